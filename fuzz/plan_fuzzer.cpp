// Arbitrary bytes as a plan file, through parse_plan. Whatever the file
// holds, nothing ends the process; a row the plan keeps is one the command
// line takes from -s, -i, -u, -g and -d with the same record, and no two
// rows name one sorter or one fixed address; a refused plan says which
// lines are bad, in printable text.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/plan.h"
#include "exchange/command_line_output.h"
#include "fakes/fake_platform.h"
#include "fuzz_support.h"

namespace {

// The file's physical lines as a person counts them: a last line without a
// line feed counts too.
int line_count(const std::uint8_t* data, std::size_t size) {
    int lines = 0;
    for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    return lines + (size > 0 && data[size - 1] != '\n');
}

bool terminated(const char* field, std::size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

void check_refusal(const PlanErrors& errors, const Plan& plan, int lines) {
    CHECK(errors.count >= 1, "a refused plan with %d errors", errors.count);
    int previous = 0;
    for (int i = 0; i < errors.count && i < PLAN_ERRORS_SHOWN; ++i) {
        const PlanError& error = errors.shown[i];
        // Line 0 is the file as a whole: only for a file that names no sorter.
        if (error.line == 0) {
            CHECK(errors.count == 1 && plan.count == 0, "a file-wide error beside %d others", errors.count - 1);
        } else {
            CHECK(error.line > previous && error.line <= lines, "error on line %d after line %d of %d", error.line,
                  previous, lines);
            previous = error.line;
        }
        // The text goes to a terminal: what came from the file is escaped.
        CHECK(terminated(error.text, sizeof error.text) && error.text[0] != '\0', "error text on line %d", error.line);
        for (const char* c = error.text; *c != '\0'; ++c) {
            CHECK(*c >= 0x20 && *c <= 0x7E, "byte 0x%02X in the error on line %d", static_cast<unsigned char>(*c),
                  error.line);
        }
    }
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
// the same record.
void check_against_the_command_line(const PlanRow& row) {
    const SndpCfgMsg& settings = row.settings;
    std::vector<std::string> words = {"vormcfg", "-s", settings.serial, "-d", settings.dhcp_enabled ? "on" : "off"};
    if (settings.ip_address[0] != '\0') words.insert(words.end(), {"-i", settings.ip_address});
    if (settings.subnet_mask[0] != '\0') words.insert(words.end(), {"-u", settings.subnet_mask});
    if (has_gateway_bytes(settings)) words.insert(words.end(), {"-g", gateway_text(settings)});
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
    CHECK(plan.count >= 1 && plan.count <= MAX_PLAN_ROWS, "%d rows", plan.count);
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
        CHECK(settings.dhcp_enabled == 1 || (settings.ip_address[0] != '\0' && settings.subnet_mask[0] != '\0'),
              "line %d: DHCP off without an address and a mask", row.line);
        check_against_the_command_line(row);
        for (int j = 0; j < i; ++j) {
            const SndpCfgMsg& earlier = plan.rows[j].settings;
            CHECK(std::strcmp(earlier.serial, settings.serial) != 0, "lines %d and %d name one sorter",
                  plan.rows[j].line, row.line);
            CHECK(settings.dhcp_enabled == 1 || earlier.dhcp_enabled == 1 ||
                      std::strcmp(earlier.ip_address, settings.ip_address) != 0,
                  "lines %d and %d fix one address", plan.rows[j].line, row.line);
        }
    }
}

// The kept rows written back as a spreadsheet would, every text quoted,
// read the same.
void check_written_back(const Plan& plan) {
    std::string text = "serial,ip,mask,gateway,dhcp\r\n";
    for (int i = 0; i < plan.count; ++i) {
        const SndpCfgMsg& settings = plan.rows[i].settings;
        text += '"';
        for (const char* c = settings.serial; *c != '\0'; ++c) text += *c == '"' ? std::string("\"\"") : std::string(1, *c);
        text += "\",";
        text += settings.ip_address;
        text += ',';
        text += settings.subnet_mask;
        text += ',';
        if (has_gateway_bytes(settings)) text += gateway_text(settings);
        text += settings.dhcp_enabled ? ",on\r\n" : ",off\r\n";
    }
    auto again = std::make_unique<Plan>();
    PlanErrors errors;
    const bool usable = parse_plan(text.data(), text.size(), again.get(), &errors);
    CHECK(usable, "the plan written back is refused: line %d: %s", errors.shown[0].line, errors.shown[0].text);
    CHECK(again->count == plan.count, "%d rows written back, %d read", plan.count, again->count);
    for (int i = 0; i < plan.count; ++i) {
        CHECK(std::memcmp(&again->rows[i].settings, &plan.rows[i].settings, sizeof(SndpCfgMsg)) == 0,
              "row %d reads back otherwise", i + 1);
        CHECK(again->rows[i].line == i + 2, "row %d read back on line %d", i + 1, again->rows[i].line);
    }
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
    CHECK(usable == (errors.count == 0), "usable %d with %d errors", usable, errors.count);
    if (!usable) {
        check_refusal(errors, *plan, lines);
        return 0;
    }
    check_rows(*plan, lines);
    check_written_back(*plan);
    return 0;
}
