// Arbitrary bytes as a plan file, through parse_plan. Whatever the file
// holds, nothing ends the process; a row the plan keeps that gives its DHCP
// setting is one the command line takes from -s, -i, -u, -g and -d with the
// same record, one that does not gives no address or mask either, and no
// two rows name one sorter or one fixed address; a refused plan says which
// lines are bad, in printable text, each with all its faults or counted
// past them. The kept rows read back the same written as a spreadsheet
// writes them, in UTF-8 and in UTF-16 of either byte order.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "planfile/plan.h"
#include "exchange/command_line_output.h"
#include "fakes/fake_platform.h"
#include "fuzz_support.h"

namespace {

bool is_utf16(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
}

// The file's physical lines as a person counts them: a last line without a
// line feed counts too. In UTF-16 a line feed is a unit, after the
// byte-order mark, and a last odd byte is no text.
int line_count(const std::uint8_t* data, std::size_t size) {
    int lines = 0;
    if (is_utf16(data, size)) {
        const std::size_t low = data[0] == 0xFF ? 0 : 1;
        std::size_t units = 0;
        bool ends_in_feed = false;
        for (std::size_t i = 2; i + 1 < size; i += 2, ++units) {
            ends_in_feed = data[i + low] == '\n' && data[i + 1 - low] == 0;
            lines += ends_in_feed;
        }
        return lines + (units > 0 && !ends_in_feed);
    }
    for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    return lines + (size > 0 && data[size - 1] != '\n');
}

bool terminated(const char* field, std::size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

void check_refusal(const PlanErrors& errors, const Plan& plan, int lines, bool utf16) {
    CHECK(errors.count >= 1, "a refused plan with %d bad lines", errors.count);
    CHECK(errors.shown_count >= 1 && errors.shown_count <= PLAN_ERRORS_SHOWN, "%d faults shown", errors.shown_count);
    // Every bad line is shown or counted past those shown, never both.
    int lines_shown = 0;
    int previous = -1;
    for (int i = 0; i < errors.shown_count; ++i) {
        const PlanError& error = errors.shown[i];
        // Line 0 is the file as a whole: first, for half a UTF-16 character
        // at its end, or alone, for a file that names no sorter.
        if (error.line == 0) {
            CHECK(i == 0, "a file-wide error after %d others", i);
            CHECK((utf16 && std::strstr(error.text, "half a character") != nullptr) ||
                      (errors.count == 1 && plan.count == 0),
                  "a file-wide error beside %d others: %s", errors.count - 1, error.text);
        } else {
            CHECK(error.line >= previous && error.line <= lines, "error on line %d after line %d of %d", error.line,
                  previous, lines);
        }
        lines_shown += error.line != previous;
        previous = error.line;
        // The text goes to a terminal: what came from the file is escaped.
        CHECK(terminated(error.text, sizeof error.text) && error.text[0] != '\0', "error text on line %d", error.line);
        for (const char* c = error.text; *c != '\0'; ++c) {
            CHECK(*c >= 0x20 && *c <= 0x7E, "byte 0x%02X in the error on line %d", static_cast<unsigned char>(*c),
                  error.line);
        }
    }
    CHECK(lines_shown + errors.not_shown == errors.count, "%d bad lines shown, %d not, of %d", lines_shown,
          errors.not_shown, errors.count);
}

std::string gateway_text(const SndpCfgMsg& settings) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", settings.gateway[0], settings.gateway[1], settings.gateway[2],
                  settings.gateway[3]);
    return text;
}

bool has_gateway_bytes(const SndpCfgMsg& settings) {
    return (settings.gateway[0] | settings.gateway[1] | settings.gateway[2] | settings.gateway[3]) != 0;
}

// The row's settings as options: the command line must take them and build
// the same record. One that keeps the sorter's DHCP setting is given DHCP on
// for the command line, which names no sorter without it.
void check_against_the_command_line(const PlanRow& row) {
    SndpCfgMsg settings = row.settings;
    const bool gives_dhcp = (row.gives & SETTING_DHCP) != 0;
    if (!gives_dhcp) settings.dhcp_enabled = 1;
    std::vector<std::string> words = {"vormcfg", "-s", settings.serial, "-d", settings.dhcp_enabled ? "on" : "off"};
    if (settings.ip_address[0] != '\0') words.insert(words.end(), {"-i", settings.ip_address});
    if (settings.subnet_mask[0] != '\0') words.insert(words.end(), {"-u", settings.subnet_mask});
    if (row.gives & SETTING_GATEWAY) words.insert(words.end(), {"-g", gateway_text(settings)});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    SndpCfgMsg msg;
    RunOptions run;
    Captured err;
    const ParseOutcome outcome = parse_command_line(static_cast<int>(words.size()), argv.data(), msg, run, err.file);
    const std::string said = err.close();
    CHECK(outcome == ParseOutcome::run, "line %d: the command line refuses the row: %s", row.line, said.c_str());
    CHECK(run.mode == RunMode::targeted, "line %d: mode %d", row.line, static_cast<int>(run.mode));
    CHECK(std::memcmp(&msg, &settings, sizeof msg) == 0, "line %d: the command line builds another record", row.line);
}

void check_rows(const Plan& plan, int lines) {
    CHECK(plan.count >= 1 && plan.count <= MAX_SORTERS, "%d rows", plan.count);
    int previous = 0;
    for (int i = 0; i < plan.count; ++i) {
        const PlanRow& row = plan.rows[i];
        const SndpCfgMsg& settings = row.settings;
        CHECK(row.line > previous && row.line <= lines, "row on line %d after line %d of %d", row.line, previous,
              lines);
        previous = row.line;
        CHECK(terminated(settings.serial, sizeof settings.serial) && settings.serial[0] != '\0',
              "line %d: serial of no length or over 27 bytes", row.line);
        CHECK(terminated(settings.ip_address, sizeof settings.ip_address) &&
                  terminated(settings.subnet_mask, sizeof settings.subnet_mask),
              "line %d: address or mask without NUL", row.line);
        CHECK(settings.dhcp_enabled <= 1, "line %d: dhcp %u", row.line, settings.dhcp_enabled);
        CHECK(!plan.has_location || terminated(plan.locations[i].text, sizeof plan.locations[i].text),
              "line %d: location without NUL", row.line);
        const unsigned gives = row.gives;
        const unsigned fixed = SETTING_DHCP | SETTING_IP | SETTING_MASK;
        CHECK((gives & ~EVERY_SETTING) == 0, "line %d: gives %#x", row.line, gives);
        // DHCP off with an address and a mask, DHCP on alone, or none of the three.
        if ((gives & SETTING_DHCP) != 0 && settings.dhcp_enabled == 0) {
            CHECK((gives & fixed) == fixed && settings.ip_address[0] != '\0' && settings.subnet_mask[0] != '\0',
                  "line %d: DHCP off without an address and a mask", row.line);
        } else {
            CHECK((gives & (SETTING_IP | SETTING_MASK)) == 0 && settings.ip_address[0] == '\0' &&
                      settings.subnet_mask[0] == '\0',
                  "line %d: an address or a mask without DHCP off", row.line);
        }
        CHECK((gives & SETTING_GATEWAY) != 0 || !has_gateway_bytes(settings), "line %d: a gateway not given",
              row.line);
        check_against_the_command_line(row);
        for (int j = 0; j < i; ++j) {
            const SndpCfgMsg& earlier = plan.rows[j].settings;
            CHECK(std::strcmp(earlier.serial, settings.serial) != 0, "lines %d and %d name one sorter",
                  plan.rows[j].line, row.line);
            CHECK((gives & SETTING_IP) == 0 || (plan.rows[j].gives & SETTING_IP) == 0 ||
                      std::strcmp(earlier.ip_address, settings.ip_address) != 0,
                  "lines %d and %d fix one address", plan.rows[j].line, row.line);
        }
    }
}

// A quoted field as a spreadsheet writes one.
std::string quoted(const char* text) {
    std::string field = "\"";
    for (const char* c = text; *c != '\0'; ++c) field += *c == '"' ? std::string("\"\"") : std::string(1, *c);
    return field + '"';
}

// UTF-8 text as UTF-16 with its byte-order mark; false for text that is
// not UTF-8 (a serial may be any bytes).
bool to_utf16(const std::string& text, bool big_endian, std::string* out) {
    *out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    const auto put = [&](unsigned unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        *out += big_endian ? std::string{high, low} : std::string{low, high};
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(static_cast<unsigned>(code));
        }
        i += length;
    }
    return true;
}

void check_reads_back(const std::string& text, const Plan& plan, const char* as) {
    auto again = std::make_unique<Plan>();
    PlanErrors errors;
    const bool usable = parse_plan(text.data(), text.size(), again.get(), &errors);
    CHECK(usable, "the plan written back as %s is refused: line %d: %s", as, errors.shown[0].line, errors.shown[0].text);
    CHECK(again->count == plan.count, "%d rows written back as %s, %d read", plan.count, as, again->count);
    CHECK(again->has_location == plan.has_location, "written back as %s: a location column %d, read %d", as,
          plan.has_location, again->has_location);
    for (int i = 0; i < plan.count; ++i) {
        CHECK(std::memcmp(&again->rows[i].settings, &plan.rows[i].settings, sizeof(SndpCfgMsg)) == 0 &&
                  again->rows[i].gives == plan.rows[i].gives,
              "row %d reads back as %s otherwise", i + 1, as);
        CHECK(again->rows[i].line == i + 2, "row %d read back as %s on line %d", i + 1, as, again->rows[i].line);
        CHECK(!plan.has_location || std::strcmp(again->locations[i].text, plan.locations[i].text) == 0,
              "row %d's location reads back as %s otherwise", i + 1, as);
    }
}

// The kept rows written back as a spreadsheet would, every text quoted,
// the columns in another order, separated by tabs, read the same; and as
// UTF-16, where what they hold is UTF-8.
void check_written_back(const Plan& plan) {
    std::string text = plan.has_location ? "Location\tDHCP\tSerial Number\tIP Address\tSubnet mask\tGateway\r\n"
                                         : "DHCP\tSerial Number\tIP Address\tSubnet mask\tGateway\r\n";
    for (int i = 0; i < plan.count; ++i) {
        const SndpCfgMsg& settings = plan.rows[i].settings;
        const unsigned gives = plan.rows[i].gives;
        if (plan.has_location) text += quoted(plan.locations[i].text) + '\t';
        if (gives & SETTING_DHCP) text += settings.dhcp_enabled ? "on" : "off";
        text += '\t' + quoted(settings.serial) + '\t';
        text += std::string(settings.ip_address) + '\t' + settings.subnet_mask + '\t';
        if (gives & SETTING_GATEWAY) text += has_gateway_bytes(settings) ? gateway_text(settings) : "none";
        text += "\r\n";
    }
    check_reads_back(text, plan, "UTF-8");
    std::string utf16;
    if (!to_utf16(text, false, &utf16)) return;
    check_reads_back(utf16, plan, "UTF-16 LE");
    to_utf16(text, true, &utf16);
    check_reads_back(utf16, plan, "UTF-16 BE");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The command line takes a serial's bytes as they are, as on Linux.
    fake::reset();
    static auto plan = std::make_unique<Plan>();
    static PlanErrors errors;
    // Whatever a run before left: parse_plan has to set what it reports.
    std::memset(plan.get(), 0xA5, sizeof(Plan));
    std::memset(&errors, 0xA5, sizeof errors);
    const bool usable = parse_plan(reinterpret_cast<const char*>(data), size, plan.get(), &errors);
    const int lines = line_count(data, size);
    CHECK(usable == (errors.count == 0), "usable %d with %d bad lines", usable, errors.count);
    if (!usable) {
        check_refusal(errors, *plan, lines, is_utf16(data, size));
        return 0;
    }
    check_rows(*plan, lines);
    check_written_back(*plan);
    return 0;
}
