#include "planfile/plan.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/field_rules.h"
#include "protocol/ascii.h"

namespace {

enum Column { SERIAL, IP, MASK, GATEWAY, DHCP, LOCATION, COLUMN_COUNT };
// The settings a row without a header gives, in this order.
constexpr int SETTING_COUNT = LOCATION;
// A header names each column by its short name or by the label the tool
// shows it under, in any letter case.
struct ColumnName {
    const char* name;   // as errors name the column
    const char* label;  // lower case; null where it is the name
};
const ColumnName COLUMN_NAMES[COLUMN_COUNT] = {
    {"serial", "serial number"}, {"ip", "ip address"}, {"mask", "subnet mask"},
    {"gateway", nullptr},        {"dhcp", nullptr},    {"location", nullptr},
};
constexpr int NO_COLUMN = -1;
// A line of 1,024 bytes holds at most this many fields.
constexpr int MAX_FIELDS = static_cast<int>(MAX_PLAN_LINE) + 1;
// A value from the file shown in an error, escaped, at most this long.
constexpr std::size_t SHOWN_VALUE = 64;

enum class Encoding { utf8, utf16_le, utf16_be };

// The file's bytes, read a line at a time. A UTF-16 line is converted to
// UTF-8 in `converted` first: it holds a line of the longest a plan may
// have, with its CR.
struct Source {
    const unsigned char* bytes;
    std::size_t size;
    std::size_t at;
    Encoding encoding;
    char converted[MAX_PLAN_LINE + 1];
};

struct Line {
    const char* text;  // for a line longer than MAX_PLAN_LINE, not all of it
    std::size_t length;
    bool half_a_character;  // a UTF-16 surrogate without its pair, read as U+FFFD
};

// The fields of one line, unquoted, each ended by a NUL in `storage`.
struct Fields {
    char storage[MAX_PLAN_LINE + MAX_FIELDS];
    const char* text[MAX_FIELDS];
    std::size_t length[MAX_FIELDS];
    int count;
};

constexpr std::size_t SERIAL_SIZE = sizeof(SndpCfgMsg{}.serial);

// The serials of the first rows, bad or not, so that a repeat is found
// whatever else is wrong with either row. Among this many rows at most
// MAX_PLAN_ROWS are good: the other PLAN_ERRORS_SHOWN or more are bad, so
// every fault that can still be shown is found; past them only the count
// of bad lines may come out short.
constexpr int SERIALS_KEPT = MAX_PLAN_ROWS + PLAN_ERRORS_SHOWN;
struct SeenSerial {
    char text[SERIAL_SIZE];
    int line;
};

// What the lines read so far say about the ones to come.
struct Reader {
    char separator;  // decided by the first line of content
    bool content_seen;
    bool header;
    int column_of[COLUMN_COUNT];  // which field holds each column
    int field_limit;              // the header's columns, or the five settings
    int sorters_past_limit;       // good rows that came once the plan was full
    SeenSerial serials[SERIALS_KEPT];
    int serial_count;
};

// The errors as the lines' faults come. A line's faults are shown together:
// one that does not fit whole is taken back, and nothing after it is shown.
struct Faults {
    PlanErrors* errors;
    int line;
    int first_of_line;  // where the line's faults start in `shown`
    bool line_bad;
    bool line_cut;
    bool showing_ended;
};

void begin_line(Faults* faults, int line) {
    faults->line = line;
    faults->first_of_line = faults->errors->shown_count;
    faults->line_bad = false;
    faults->line_cut = false;
}

void end_line(Faults* faults) {
    if (!faults->line_bad) return;
    PlanErrors& errors = *faults->errors;
    ++errors.count;
    if (faults->line_cut) {
        errors.shown_count = faults->first_of_line;
        faults->showing_ended = true;
    }
    if (faults->showing_ended) ++errors.not_shown;
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void add_error(Faults* faults, const char* format, ...) {
    faults->line_bad = true;
    PlanErrors& errors = *faults->errors;
    if (faults->showing_ended || faults->line_cut) return;
    if (errors.shown_count == PLAN_ERRORS_SHOWN) {
        faults->line_cut = true;
        return;
    }
    PlanError& error = errors.shown[errors.shown_count++];
    error.line = faults->line;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.text, sizeof error.text, format, arguments);
    va_end(arguments);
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

ShownValue shown(const char* text) {
    return shown(text, std::strlen(text));
}

// Spaces and tabs around a field are not its text; a tab that separates
// fields is no blank.
bool is_blank(char c, char separator) {
    return c == ' ' || (c == '\t' && separator != '\t');
}

bool is_separator(char c) {
    return c == ',' || c == ';' || c == '\t';
}

// --- the file's text ---------------------------------------------------------

Encoding encoding_of(const unsigned char* bytes, std::size_t size, std::size_t* start) {
    *start = 0;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        *start = 2;
        return Encoding::utf16_le;
    }
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        *start = 2;
        return Encoding::utf16_be;
    }
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) *start = 3;
    return Encoding::utf8;
}

bool has_more(const Source& source) {
    // A last byte that is half a UTF-16 unit is no text.
    return source.encoding == Encoding::utf8 ? source.at < source.size : source.at + 1 < source.size;
}

unsigned unit_at(const Source& source, std::size_t at) {
    const unsigned first = source.bytes[at];
    const unsigned second = source.bytes[at + 1];
    return source.encoding == Encoding::utf16_le ? first | second << 8 : first << 8 | second;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The next character of UTF-16 text from `*at`, which it passes; a
// surrogate without its pair is U+FFFD, and `*half` says so.
unsigned long next_code_point(const Source& source, std::size_t* at, bool* half) {
    const unsigned unit = unit_at(source, *at);
    *at += 2;
    if (is_high_surrogate(unit) && *at + 1 < source.size && is_low_surrogate(unit_at(source, *at))) {
        const unsigned low = unit_at(source, *at);
        *at += 2;
        return 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        *half = true;
        return 0xFFFD;
    }
    return unit;
}

std::size_t utf8_length(unsigned long code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// The code point's UTF-8 bytes at `out`, which has room for them.
void put_utf8(unsigned long code_point, char* out) {
    const std::size_t length = utf8_length(code_point);
    if (length == 1) {
        out[0] = static_cast<char>(code_point);
        return;
    }
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
        code_point >>= 6;
    }
    out[0] = static_cast<char>(lead[length] | code_point);
}

Line next_utf16_line(Source* source) {
    Line line{source->converted, 0, false};
    bool carriage_return = false;
    while (source->at + 1 < source->size) {
        const unsigned long code_point = next_code_point(*source, &source->at, &line.half_a_character);
        if (code_point == '\n') break;
        // What does not fit is counted, not kept: the line is too long to be read.
        const std::size_t length = utf8_length(code_point);
        if (line.length + length <= sizeof source->converted) put_utf8(code_point, source->converted + line.length);
        line.length += length;
        carriage_return = code_point == '\r';
    }
    if (carriage_return) --line.length;
    return line;
}

Line next_line(Source* source) {
    if (source->encoding != Encoding::utf8) return next_utf16_line(source);
    const char* start = reinterpret_cast<const char*>(source->bytes) + source->at;
    const std::size_t rest = source->size - source->at;
    const void* feed = std::memchr(start, '\n', rest);
    std::size_t length = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : rest;
    source->at += length + (feed != nullptr ? 1 : 0);
    if (length > 0 && start[length - 1] == '\r') --length;
    return Line{start, length, false};
}

// --- fields --------------------------------------------------------------------

// The first ",", ";" or tab outside double quotes; "," where there is none.
char first_separator(const Line& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.length; ++i) {
        if (line.text[i] == '"') quoted = !quoted;
        if (!quoted && is_separator(line.text[i])) return line.text[i];
    }
    return ',';
}

// One field from `*at` up to the separator or the line's end. A quoted
// field keeps the separator and takes "" as one quote. False, with the
// reason, for a field no spreadsheet writes.
bool read_field(const Line& line, char separator, std::size_t* at, char* out, std::size_t* length,
                const char** fault) {
    std::size_t i = *at;
    while (i < line.length && is_blank(line.text[i], separator)) ++i;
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
        for (++i; i < line.length && is_blank(line.text[i], separator); ++i) {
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
        while (n > 0 && is_blank(out[n - 1], separator)) --n;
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

// The fields up to the last that is not empty: a spreadsheet may end a row
// with separators.
int filled_fields(const Fields& fields) {
    int count = fields.count;
    while (count > 0 && fields.length[count - 1] == 0) --count;
    return count;
}

// --- the header ------------------------------------------------------------------

bool names_column(const char* field, Column column) {
    const ColumnName& names = COLUMN_NAMES[column];
    return equals_ignoring_case(field, names.name) ||
           (names.label != nullptr && equals_ignoring_case(field, names.label));
}

bool is_header(const Fields& fields) {
    for (int i = 0; i < fields.count; ++i) {
        if (names_column(fields.text[i], SERIAL)) return true;
    }
    return false;
}

// A header line names the columns; any it does not know are left alone.
void take_header(const Fields& fields, Reader* reader, Plan* plan, Faults* faults) {
    for (int c = 0; c < COLUMN_COUNT; ++c) reader->column_of[c] = NO_COLUMN;
    reader->header = true;
    reader->field_limit = filled_fields(fields);
    bool twice[COLUMN_COUNT] = {};
    for (int i = 0; i < fields.count; ++i) {
        for (int c = 0; c < COLUMN_COUNT; ++c) {
            if (!names_column(fields.text[i], static_cast<Column>(c))) continue;
            // The first of the two stands, so that the rows are judged by a
            // whole header.
            if (reader->column_of[c] == NO_COLUMN) {
                reader->column_of[c] = i;
            } else {
                twice[c] = true;
            }
        }
    }
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (twice[c]) add_error(faults, "the header names the column '%s' twice", COLUMN_NAMES[c].name);
    }
    plan->has_location = reader->column_of[LOCATION] != NO_COLUMN;
}

// --- a row -----------------------------------------------------------------------

const char* column_text(const Reader& reader, const Fields& fields, Column column) {
    const int at = reader.column_of[column];
    return at != NO_COLUMN && at < fields.count ? fields.text[at] : "";
}

bool is_ascii(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    }
    return true;
}

// A text setting into its field of the record, where it fits.
bool copy_setting(char* field, std::size_t size, const char* name, const char* text, Faults* faults) {
    const std::size_t length = std::strlen(text);
    if (length >= size) {
        add_error(faults, "%s '%s' is longer than %zu characters", name, shown(text, length).text, size - 1);
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

bool refuse(const char* name, const char* text, const Fault& fault, Faults* faults) {
    if (fault.found) add_error(faults, "%s '%s' %s", name, shown(text).text, fault.phrase);
    return !fault.found;
}

// An address or the dhcp switch is ASCII, whatever the file's encoding: a
// look-alike (a no-break space, a full-width digit) is named as what it is.
bool ascii_setting(const char* name, const char* text, Faults* faults) {
    if (is_ascii(text)) return true;
    add_error(faults, "%s '%s' holds a character outside ASCII", name, shown(text).text);
    return false;
}

// "514,560,012", its thousands grouped by one separator: ",", ".", "'", a
// space, or a no-break, narrow no-break or apostrophe character in UTF-8,
// with a decimal part after the other decimal sign perhaps.
bool is_grouped_number(const char* text) {
    static const char* const group_separators[] = {",", ".", "'", " ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x99"};
    std::size_t lead = 0;
    while (lead < 4 && is_digit(text[lead])) ++lead;
    if (lead == 0 || lead > 3) return false;
    for (const char* separator : group_separators) {
        const std::size_t width = std::strlen(separator);
        std::size_t at = lead;
        int groups = 0;
        while (std::strncmp(text + at, separator, width) == 0 && is_digit(text[at + width]) &&
               is_digit(text[at + width + 1]) && is_digit(text[at + width + 2])) {
            at += width + 3;
            ++groups;
        }
        // Seven digits or more: a long number, not a serial with a dot in it.
        if (groups < 2) continue;
        if (text[at] == '\0') return true;
        if ((text[at] == '.' || text[at] == ',') && text[at] != separator[0] && is_digit(text[at + 1])) {
            for (++at; is_digit(text[at]); ++at) {
            }
            return text[at] == '\0';
        }
    }
    return false;
}

// "5.1456E+08" or "5,1456E+08": scientific notation, as a spreadsheet shows
// a long number in a column of its general format.
bool is_scientific_number(const char* text) {
    std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const std::size_t first_digit = at;
    while (is_digit(text[at])) ++at;
    if (at == first_digit || at - first_digit > 3) return false;
    if (text[at] == '.' || text[at] == ',') {
        if (!is_digit(text[++at])) return false;
        while (is_digit(text[at])) ++at;
    }
    if (text[at] != 'E' && text[at] != 'e') return false;
    if (text[at + 1] != '+' && text[at + 1] != '-') return false;
    at += 2;
    if (!is_digit(text[at])) return false;
    while (is_digit(text[at])) ++at;
    return text[at] == '\0';
}

// What a spreadsheet makes of a long serial of digits in a column that is
// not formatted as text. Such a serial is lost: the sorter's own is not in
// the file any more.
bool looks_reformatted(const char* serial) {
    return is_scientific_number(serial) || is_grouped_number(serial);
}

void read_serial(const char* text, SndpCfgMsg* settings, Faults* faults) {
    if (text[0] == '\0') {
        add_error(faults, "the serial is empty");
    } else if (copy_setting(settings->serial, sizeof settings->serial, "serial", text, faults) &&
               looks_reformatted(text)) {
        add_error(faults, "serial '%s' looks like a number a spreadsheet reformatted: format the column as text",
                  shown(text).text);
    }
}

// An ip or a mask, held to its rule; false when it breaks it.
bool read_address(char* field, std::size_t size, const char* name, const char* text, Fault (*rule)(const char*),
                  Faults* faults) {
    if (text[0] == '\0') return true;
    return ascii_setting(name, text, faults) && copy_setting(field, size, name, text, faults) &&
           refuse(name, text, rule(text), faults);
}

enum class Dhcp { off, on, unknown };

// The row's settings, held to the rules the options follow on the command
// line, with every fault the row has.
void read_settings(const char* const text[COLUMN_COUNT], SndpCfgMsg* settings, Faults* faults) {
    read_serial(text[SERIAL], settings, faults);
    Dhcp dhcp = Dhcp::off;
    if (text[DHCP][0] != '\0') {
        if (!ascii_setting("dhcp", text[DHCP], faults)) {
            dhcp = Dhcp::unknown;
        } else if (!read_dhcp(text[DHCP], &settings->dhcp_enabled)) {
            add_error(faults, "dhcp must be 'on' or 'off', not '%s'", shown(text[DHCP]).text);
            dhcp = Dhcp::unknown;
        } else {
            dhcp = settings->dhcp_enabled != 0 ? Dhcp::on : Dhcp::off;
        }
    }
    const bool has_ip = text[IP][0] != '\0';
    const bool has_mask = text[MASK][0] != '\0';
    bool subnet_known = false;
    // The sorter takes neither from the record with DHCP on: one written
    // there says an address the sorter will not have.
    if (dhcp == Dhcp::on && (has_ip || has_mask)) {
        add_error(faults, "ip and mask are not used with dhcp on");
    } else {
        const bool ip_good = read_address(settings->ip_address, sizeof settings->ip_address, "ip", text[IP],
                                          host_address_fault, faults);
        const bool mask_good = read_address(settings->subnet_mask, sizeof settings->subnet_mask, "mask", text[MASK],
                                            subnet_mask_fault, faults);
        if (dhcp == Dhcp::off && (!has_ip || !has_mask)) {
            add_error(faults, "with DHCP off a row needs an ip and a mask");
        }
        subnet_known = dhcp == Dhcp::off && has_ip && has_mask && ip_good && mask_good;
    }
    const bool has_gateway = text[GATEWAY][0] != '\0';
    if (has_gateway && ascii_setting("gateway", text[GATEWAY], faults) &&
        !read_gateway(text[GATEWAY], settings->gateway)) {
        add_error(faults, "gateway '%s' is not an IPv4 address", shown(text[GATEWAY]).text);
    }
    if (!subnet_known) return;
    const SubnetFaults subnet = subnet_faults(*settings, AddressNaming{"the row's ip", "the row's ip"});
    refuse("ip", text[IP], subnet.address, faults);
    refuse("gateway", text[GATEWAY], subnet.gateway, faults);
}

// A row may not name a sorter that an earlier row names, good or bad.
void check_serial_once(Reader* reader, const char* serial, int line, Faults* faults) {
    if (serial[0] == '\0' || std::strlen(serial) >= SERIAL_SIZE) return;
    for (int i = 0; i < reader->serial_count; ++i) {
        if (std::strcmp(reader->serials[i].text, serial) == 0) {
            add_error(faults, "serial '%s' is also on line %d", shown(serial).text, reader->serials[i].line);
            return;
        }
    }
    if (reader->serial_count == SERIALS_KEPT) return;
    SeenSerial& seen = reader->serials[reader->serial_count++];
    std::memcpy(seen.text, serial, std::strlen(serial) + 1);
    seen.line = line;
}

// A fixed address once among the good rows.
void check_address_once(const Plan& plan, const PlanRow& row, Faults* faults) {
    const SndpCfgMsg& mine = row.settings;
    for (int i = 0; i < plan.count; ++i) {
        const SndpCfgMsg& theirs = plan.rows[i].settings;
        if (mine.dhcp_enabled == 0 && theirs.dhcp_enabled == 0 && std::strcmp(theirs.ip_address, mine.ip_address) == 0) {
            add_error(faults, "ip %s is also on line %d", mine.ip_address, plan.rows[i].line);
            return;
        }
    }
}

void keep_location(const char* text, RowLocation* location) {
    const std::size_t length = std::strlen(text);
    const std::size_t kept = length < sizeof location->text - 1 ? length : sizeof location->text - 1;
    std::memcpy(location->text, text, kept);
    location->text[kept] = '\0';
}

void take_row(Reader* reader, const Fields& fields, int line, Plan* plan, Faults* faults) {
    const int filled = filled_fields(fields);
    if (filled > reader->field_limit && reader->header) {
        add_error(faults, "has %d fields; the header has %d columns", filled, reader->field_limit);
    } else if (filled > reader->field_limit) {
        add_error(faults, "has %d fields; without a header a row holds serial,ip,mask,gateway,dhcp", filled);
    }
    const char* text[COLUMN_COUNT];
    for (int c = 0; c < COLUMN_COUNT; ++c) text[c] = column_text(*reader, fields, static_cast<Column>(c));
    PlanRow row{};
    row.line = line;
    read_settings(text, &row.settings, faults);
    check_serial_once(reader, text[SERIAL], line, faults);
    if (!faults->line_bad && !row.settings.dhcp_enabled) check_address_once(*plan, row, faults);
    if (faults->line_bad) return;
    if (plan->count == MAX_PLAN_ROWS) {
        // Each sorter past the limit is named by its own number, not all by the 257th.
        add_error(faults, "is sorter %d; a plan holds at most %d", MAX_PLAN_ROWS + ++reader->sorters_past_limit,
                  MAX_PLAN_ROWS);
        return;
    }
    keep_location(text[LOCATION], &plan->locations[plan->count]);
    plan->rows[plan->count++] = row;
}

// A spreadsheet writes an empty row inside its range as separators alone:
// an empty line, not a sorter without a serial.
bool only_separators(const Line& line) {
    for (std::size_t i = 0; i < line.length; ++i) {
        if (line.text[i] != ' ' && !is_separator(line.text[i])) return false;
    }
    return true;
}

void take_line(const Line& line, Reader* reader, Plan* plan, Faults* faults) {
    if (line.length > MAX_PLAN_LINE) {
        add_error(faults, "is longer than %zu bytes", MAX_PLAN_LINE);
        return;
    }
    std::size_t first = 0;
    while (first < line.length && (line.text[first] == ' ' || line.text[first] == '\t')) ++first;
    if (first == line.length || line.text[first] == '#' || only_separators(line)) return;
    if (line.half_a_character) add_error(faults, "holds half a UTF-16 character (a surrogate without its pair)");
    if (reader->separator == '\0') reader->separator = first_separator(line);
    Fields fields;
    const char* fault = nullptr;
    if (!split_fields(line, reader->separator, &fields, &fault)) {
        add_error(faults, "%s", fault);
    } else if (holds_nul(fields)) {
        add_error(faults, "holds a NUL byte");
    } else if (!reader->content_seen && is_header(fields)) {
        take_header(fields, reader, plan, faults);
    } else {
        take_row(reader, fields, faults->line, plan, faults);
    }
    reader->content_seen = true;
}

}  // namespace

bool parse_plan(const char* bytes, std::size_t size, Plan* plan, PlanErrors* errors) {
    plan->count = 0;
    plan->has_location = false;
    errors->shown_count = 0;
    errors->count = 0;
    errors->not_shown = 0;
    Faults faults{errors, 0, 0, false, false, false};
    Source source;
    source.bytes = reinterpret_cast<const unsigned char*>(bytes);
    source.size = size;
    source.encoding = encoding_of(source.bytes, size, &source.at);
    if (source.encoding != Encoding::utf8 && (size - source.at) % 2 != 0) {
        begin_line(&faults, 0);
        add_error(&faults, "is UTF-16 but ends in half a character (an odd number of bytes)");
        end_line(&faults);
    }
    Reader reader{};
    reader.field_limit = SETTING_COUNT;
    for (int c = 0; c < COLUMN_COUNT; ++c) reader.column_of[c] = c < SETTING_COUNT ? c : NO_COLUMN;
    for (int number = 1; has_more(source); ++number) {
        const Line line = next_line(&source);
        begin_line(&faults, number);
        take_line(line, &reader, plan, &faults);
        end_line(&faults);
    }
    if (plan->count == 0 && errors->count == 0) {
        begin_line(&faults, 0);
        add_error(&faults, "holds no sorter");
        end_line(&faults);
    }
    return errors->count == 0;
}

std::size_t plan_text_size(const char* bytes, std::size_t size) {
    Source source;
    source.bytes = reinterpret_cast<const unsigned char*>(bytes);
    source.size = size;
    source.encoding = encoding_of(source.bytes, size, &source.at);
    if (source.encoding == Encoding::utf8) return size;
    std::size_t length = 0;
    bool half = false;
    while (has_more(source)) length += utf8_length(next_code_point(source, &source.at, &half));
    return length;
}
