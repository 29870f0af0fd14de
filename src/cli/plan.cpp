#include "cli/plan.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/field_rules.h"
#include "protocol/ascii.h"

namespace {

enum Column { SERIAL, IP, MASK, GATEWAY, DHCP, COLUMN_COUNT };
const char* const COLUMN_NAMES[COLUMN_COUNT] = {"serial", "ip", "mask", "gateway", "dhcp"};
constexpr int NO_COLUMN = -1;
// A line of 1,024 bytes holds at most this many fields.
constexpr int MAX_FIELDS = static_cast<int>(MAX_PLAN_LINE) + 1;
// A value from the file shown in an error, escaped, at most this long.
constexpr std::size_t SHOWN_VALUE = 64;

struct Line {
    const char* text;
    std::size_t length;
};

// The fields of one line, unquoted, each ended by a NUL in `storage`.
struct Fields {
    char storage[MAX_PLAN_LINE + MAX_FIELDS];
    const char* text[MAX_FIELDS];
    std::size_t length[MAX_FIELDS];
    int count;
};

// What the lines read so far say about the ones to come.
struct Reader {
    char separator;  // decided by the first line of content
    bool content_seen;
    int column_of[COLUMN_COUNT];  // which field holds each column
    int field_limit;              // without a header, at most the five columns
    int sorters_past_limit;       // good rows that came once the plan was full
};

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void add_error(PlanErrors* errors, int line, const char* format, ...) {
    if (errors->count < PLAN_ERRORS_SHOWN) {
        PlanError& error = errors->shown[errors->count];
        error.line = line;
        std::va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(error.text, sizeof error.text, format, arguments);
        va_end(arguments);
    }
    ++errors->count;
}

// A value from the file as an error line shows it: bytes that are not
// printable ASCII escaped, and a long one cut.
struct ShownValue {
    char text[SHOWN_VALUE + 4];
};

ShownValue shown(const char* text, std::size_t length) {
    ShownValue result{};
    if (escape_received_text(text, length, result.text, SHOWN_VALUE) >= SHOWN_VALUE) {
        std::strcat(result.text, "...");
    }
    return result;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

Line next_line(const char* bytes, std::size_t size, std::size_t* at) {
    const char* start = bytes + *at;
    const void* feed = std::memchr(start, '\n', size - *at);
    std::size_t length = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : size - *at;
    *at += length + (feed != nullptr ? 1 : 0);
    if (length > 0 && start[length - 1] == '\r') --length;
    return Line{start, length};
}

// The first "," or ";" outside double quotes; "," where there is none.
char first_separator(const Line& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.length; ++i) {
        if (line.text[i] == '"') quoted = !quoted;
        if (!quoted && (line.text[i] == ',' || line.text[i] == ';')) return line.text[i];
    }
    return ',';
}

// One field from `*at` up to the separator or the line's end. A quoted
// field keeps the separator and takes "" as one quote. False, with the
// reason, for a field no spreadsheet writes.
bool read_field(const Line& line, char separator, std::size_t* at, char* out, std::size_t* length,
                const char** fault) {
    std::size_t i = *at;
    while (i < line.length && is_blank(line.text[i])) ++i;
    std::size_t n = 0;
    if (i < line.length && line.text[i] == '"') {
        for (++i;; ++i) {
            if (i == line.length) {
                *fault = "a quoted field runs past the end of the line";
                return false;
            }
            if (line.text[i] == '"' && i + 1 < line.length && line.text[i + 1] == '"') {
                out[n++] = '"';
                ++i;
            } else if (line.text[i] == '"') {
                break;
            } else {
                out[n++] = line.text[i];
            }
        }
        for (++i; i < line.length && is_blank(line.text[i]); ++i) {
        }
        if (i < line.length && line.text[i] != separator) {
            *fault = "text follows a closing quote";
            return false;
        }
    } else {
        for (; i < line.length && line.text[i] != separator; ++i) {
            if (line.text[i] == '"') {
                *fault = "a double quote stands inside an unquoted field";
                return false;
            }
            out[n++] = line.text[i];
        }
        while (n > 0 && is_blank(out[n - 1])) --n;
    }
    *length = n;
    *at = i + 1;  // past the separator, or past the end
    return true;
}

bool split_fields(const Line& line, char separator, Fields* fields, const char** fault) {
    fields->count = 0;
    char* out = fields->storage;
    for (std::size_t at = 0; at <= line.length && fields->count < MAX_FIELDS;) {
        std::size_t length = 0;
        if (!read_field(line, separator, &at, out, &length, fault)) return false;
        out[length] = '\0';
        fields->text[fields->count] = out;
        fields->length[fields->count] = length;
        ++fields->count;
        out += length + 1;
    }
    return true;
}

bool holds_nul(const Fields& fields) {
    for (int i = 0; i < fields.count; ++i) {
        if (std::strlen(fields.text[i]) != fields.length[i]) return true;
    }
    return false;
}

// A header line names the columns; any it does not know are left alone.
void take_header(const Fields& fields, int line, Reader* reader, PlanErrors* errors) {
    for (int c = 0; c < COLUMN_COUNT; ++c) reader->column_of[c] = NO_COLUMN;
    reader->field_limit = MAX_FIELDS;
    const char* twice = nullptr;
    for (int i = 0; i < fields.count; ++i) {
        for (int c = 0; c < COLUMN_COUNT; ++c) {
            if (!equals_ignoring_case(fields.text[i], COLUMN_NAMES[c])) continue;
            // The first of the two stands, so that the rows are judged by a
            // whole header.
            if (reader->column_of[c] == NO_COLUMN) {
                reader->column_of[c] = i;
            } else if (twice == nullptr) {
                twice = COLUMN_NAMES[c];
            }
        }
    }
    if (twice != nullptr) add_error(errors, line, "the header names the column '%s' twice", twice);
}

const char* column_text(const Reader& reader, const Fields& fields, Column column) {
    const int at = reader.column_of[column];
    return at != NO_COLUMN && at < fields.count ? fields.text[at] : "";
}

// A text setting into its field of the record, where it fits.
bool copy_setting(char* field, std::size_t size, const char* name, const char* text, int line, PlanErrors* errors) {
    const std::size_t length = std::strlen(text);
    if (length >= size) {
        add_error(errors, line, "%s '%s' is longer than %zu characters", name, shown(text, length).text, size - 1);
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

bool refuse(const char* name, const char* text, const Fault& fault, int line, PlanErrors* errors) {
    if (fault.found) add_error(errors, line, "%s '%s' %s", name, shown(text, std::strlen(text)).text, fault.phrase);
    return !fault.found;
}

// The row's settings, held to the rules the options follow on the command
// line; false, with its one error, for the first that a row breaks.
bool read_settings(const char* const text[COLUMN_COUNT], int line, SndpCfgMsg* settings, PlanErrors* errors) {
    if (text[SERIAL][0] == '\0') {
        add_error(errors, line, "the serial is empty");
        return false;
    }
    if (!copy_setting(settings->serial, sizeof settings->serial, "serial", text[SERIAL], line, errors)) return false;
    if (text[DHCP][0] != '\0' && !read_dhcp(text[DHCP], &settings->dhcp_enabled)) {
        add_error(errors, line, "dhcp must be 'on' or 'off', not '%s'", shown(text[DHCP], std::strlen(text[DHCP])).text);
        return false;
    }
    // The sorter takes neither from the record with DHCP on: one written
    // there says an address the sorter will not have.
    if (settings->dhcp_enabled != 0 && (text[IP][0] != '\0' || text[MASK][0] != '\0')) {
        add_error(errors, line, "ip and mask are not used with dhcp on");
        return false;
    }
    if (!copy_setting(settings->ip_address, sizeof settings->ip_address, "ip", text[IP], line, errors) ||
        !refuse("ip", text[IP], host_address_fault(text[IP]), line, errors) ||
        !copy_setting(settings->subnet_mask, sizeof settings->subnet_mask, "mask", text[MASK], line, errors) ||
        !refuse("mask", text[MASK], subnet_mask_fault(text[MASK]), line, errors)) {
        return false;
    }
    if (text[GATEWAY][0] != '\0' && !read_gateway(text[GATEWAY], settings->gateway)) {
        add_error(errors, line, "gateway '%s' is not an IPv4 address",
                  shown(text[GATEWAY], std::strlen(text[GATEWAY])).text);
        return false;
    }
    if (settings->dhcp_enabled == 0 && (text[IP][0] == '\0' || text[MASK][0] == '\0')) {
        add_error(errors, line, "with DHCP off a row needs an ip and a mask");
        return false;
    }
    const SubnetFaults faults = subnet_faults(*settings, AddressNaming{"the row's ip", "the row's ip"});
    return refuse("ip", text[IP], faults.address, line, errors) &&
           refuse("gateway", text[GATEWAY], faults.gateway, line, errors);
}

// A row may not name a sorter, or a fixed address, that an earlier row has.
bool unique(const Plan& plan, const PlanRow& row, PlanErrors* errors) {
    const SndpCfgMsg& mine = row.settings;
    for (int i = 0; i < plan.count; ++i) {
        const SndpCfgMsg& theirs = plan.rows[i].settings;
        if (std::strcmp(theirs.serial, mine.serial) == 0) {
            add_error(errors, row.line, "serial '%s' is also on line %d",
                      shown(mine.serial, std::strlen(mine.serial)).text, plan.rows[i].line);
            return false;
        }
        if (mine.dhcp_enabled == 0 && theirs.dhcp_enabled == 0 && std::strcmp(theirs.ip_address, mine.ip_address) == 0) {
            add_error(errors, row.line, "ip %s is also on line %d", mine.ip_address, plan.rows[i].line);
            return false;
        }
    }
    return true;
}

// The fields up to the last that is not empty: a spreadsheet may end a row
// with separators.
int filled_fields(const Fields& fields) {
    int count = fields.count;
    while (count > 0 && fields.length[count - 1] == 0) --count;
    return count;
}

void take_row(Reader* reader, const Fields& fields, int line, Plan* plan, PlanErrors* errors) {
    if (filled_fields(fields) > reader->field_limit) {
        add_error(errors, line, "has %d fields; without a header a row holds serial,ip,mask,gateway,dhcp",
                  filled_fields(fields));
        return;
    }
    const char* text[COLUMN_COUNT];
    for (int c = 0; c < COLUMN_COUNT; ++c) text[c] = column_text(*reader, fields, static_cast<Column>(c));
    PlanRow row{};
    row.line = line;
    if (!read_settings(text, line, &row.settings, errors) || !unique(*plan, row, errors)) return;
    if (plan->count == MAX_PLAN_ROWS) {
        // Each sorter past the limit is named by its own number, not all by the 257th.
        add_error(errors, line, "is sorter %d; a plan holds at most %d", MAX_PLAN_ROWS + ++reader->sorters_past_limit,
                  MAX_PLAN_ROWS);
        return;
    }
    plan->rows[plan->count++] = row;
}

// A spreadsheet writes an empty row inside its range as separators alone:
// an empty line, not a sorter without a serial.
bool only_separators(const Line& line) {
    for (std::size_t i = 0; i < line.length; ++i) {
        if (!is_blank(line.text[i]) && line.text[i] != ',' && line.text[i] != ';') return false;
    }
    return true;
}

void take_line(const Line& line, int number, Reader* reader, Plan* plan, PlanErrors* errors) {
    if (line.length > MAX_PLAN_LINE) {
        add_error(errors, number, "is longer than %zu bytes", MAX_PLAN_LINE);
        return;
    }
    std::size_t first = 0;
    while (first < line.length && is_blank(line.text[first])) ++first;
    if (first == line.length || line.text[first] == '#' || only_separators(line)) return;
    if (reader->separator == '\0') reader->separator = first_separator(line);
    Fields fields;
    const char* fault = nullptr;
    if (!split_fields(line, reader->separator, &fields, &fault)) {
        add_error(errors, number, "%s", fault);
    } else if (holds_nul(fields)) {
        add_error(errors, number, "holds a NUL byte");
    } else if (!reader->content_seen && equals_ignoring_case(fields.text[0], "serial")) {
        take_header(fields, number, reader, errors);
    } else {
        take_row(reader, fields, number, plan, errors);
    }
    reader->content_seen = true;
}

}  // namespace

bool parse_plan(const char* bytes, std::size_t size, Plan* plan, PlanErrors* errors) {
    plan->count = 0;
    errors->count = 0;
    Reader reader{'\0', false, {SERIAL, IP, MASK, GATEWAY, DHCP}, COLUMN_COUNT, 0};
    std::size_t at = 0;
    if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) at = 3;
    for (int number = 1; at < size; ++number) take_line(next_line(bytes, size, &at), number, &reader, plan, errors);
    if (plan->count == 0 && errors->count == 0) add_error(errors, 0, "holds no sorter");
    return errors->count == 0;
}
