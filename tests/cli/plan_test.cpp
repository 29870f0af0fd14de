#include "cli/plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fakes/test_support.h"

namespace {

using namespace std::string_literals;
using test_support::Arguments;
using test_support::bytes_of;
using test_support::SameBytes;

// A row the plan should hold, named by the options that give the command
// line the same settings: its record has to be the one parse_arguments
// builds from them, byte for byte.
struct Row {
    int line;
    std::vector<std::string> options;
};

struct Bad {
    int line;  // 0 for the file as a whole
    std::string text;
};

struct PlanCase {
    const char* name;
    std::string bytes;
    std::vector<Row> rows;    // the plan, when it is usable
    std::vector<Bad> errors;  // the errors shown, when it is not
    int bad_lines = -1;       // every bad line, shown or not; -1: as many as shown
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

void take_line(void* context, const CommandLineFault& fault) {
    std::string& text = *static_cast<std::string*>(context);
    text += fault.before;
    if (fault.typed != nullptr) text += fault.typed;
    text += fault.after;
}

// A serial outside ASCII reaches parse_arguments as bytes, as on Linux.
test_support::Bytes command_line_record(const std::vector<std::string>& options) {
    Arguments arguments(options);
    std::string err;
    SndpCfgMsg msg;
    RunOptions run;
    const CommandLine line{arguments.argc(), arguments.argv(), true};
    const ParseOutcome outcome = parse_arguments(line, msg, run, FaultSink{take_line, &err});
    EXPECT_EQ(outcome, ParseOutcome::run) << "the command line refuses the row's options: " << err;
    return bytes_of(msg);
}

// The plan and its errors, from a plan and errors full of junk that
// parse_plan has to replace.
struct Parsed {
    bool usable;
    std::unique_ptr<Plan> plan;
    PlanErrors errors;
};

Parsed parse(const std::string& bytes) {
    Parsed parsed{false, std::make_unique<Plan>(), {}};
    std::memset(parsed.plan.get(), 0x5A, sizeof(Plan));
    std::memset(&parsed.errors, 0x5A, sizeof parsed.errors);
    parsed.usable = parse_plan(bytes.data(), bytes.size(), parsed.plan.get(), &parsed.errors);
    return parsed;
}

class ParsePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ParsePlan, ReadsRowsOrReportsEveryBadLine) {
    const PlanCase& c = GetParam();
    const Parsed parsed = parse(c.bytes);
    EXPECT_EQ(parsed.usable, c.errors.empty());
    const int bad_lines = c.bad_lines >= 0 ? c.bad_lines : static_cast<int>(c.errors.size());
    ASSERT_EQ(parsed.errors.count, bad_lines);
    for (int i = 0; i < bad_lines && i < PLAN_ERRORS_SHOWN; ++i) {
        SCOPED_TRACE("error " + std::to_string(i));
        EXPECT_EQ(parsed.errors.shown[i].line, c.errors.at(i).line);
        EXPECT_EQ(parsed.errors.shown[i].text, c.errors.at(i).text);
    }
    if (!c.errors.empty()) return;  // the rows of a refused plan are not to be used
    ASSERT_EQ(parsed.plan->count, static_cast<int>(c.rows.size()));
    for (int i = 0; i < parsed.plan->count; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(parsed.plan->rows[i].line, c.rows[i].line);
        EXPECT_TRUE(SameBytes(command_line_record(c.rows[i].options), bytes_of(parsed.plan->rows[i].settings)));
    }
}

// Row options for a sorter with DHCP off in 10.9.0.0/24.
std::vector<std::string> fixed(const std::string& serial, const std::string& ip, const std::string& gateway = "") {
    std::vector<std::string> options = {"-s", serial, "-d", "off", "-i", ip, "-u", "255.255.255.0"};
    if (!gateway.empty()) options.insert(options.end(), {"-g", gateway});
    return options;
}

// `count` good rows, sorters S001... in 10.1.0.0/16, from line `first` on.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "S%03d,10.1.%d.%d,255.255.0.0\n", i + 1, i / 250, i % 250 + 1);
        text += line;
    }
    return text;
}

std::vector<Row> numbered_rows(int count) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        char serial[8];
        char ip[16];
        std::snprintf(serial, sizeof serial, "S%03d", i + 1);
        std::snprintf(ip, sizeof ip, "10.1.%d.%d", i / 250, i % 250 + 1);
        rows.push_back({i + 1, {"-s", serial, "-i", ip, "-u", "255.255.0.0"}});
    }
    return rows;
}

const std::string NOT_FOUR = "is not four decimal numbers joined by dots";
const std::string TOO_MANY_FIELDS = "without a header a row holds serial,ip,mask,gateway,dhcp";

// `count` lines that each give an address of three numbers.
std::string bad_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "B" + std::to_string(i) + ",10.9.0,255.255.255.0\n";
    return text;
}

std::vector<Bad> bad_line_errors(int count) {
    std::vector<Bad> errors;
    for (int i = 1; i <= count; ++i) errors.push_back({i, "ip '10.9.0' " + NOT_FOUR});
    return errors;
}

const std::string ROW_1 = "A1,10.9.0.101,255.255.255.0\n";

// A line of exactly `length` bytes before its line end: a row padded with spaces.
std::string padded_row(std::size_t length) {
    std::string line = "A1,10.9.0.101,255.255.255.0";
    line.append(length - line.size(), ' ');
    return line;
}

const PlanCase plan_cases[] = {
    // Without a header the fields are serial,ip,mask,gateway,dhcp, and the
    // trailing ones may be left out.
    {"serial_ip_mask", ROW_1, {{1, fixed("A1", "10.9.0.101")}}, {}},
    {"all_five_fields", "A1,10.9.0.101,255.255.255.0,10.9.0.1,off\n", {{1, fixed("A1", "10.9.0.101", "10.9.0.1")}},
     {}},
    {"last_line_without_line_end", "A1,10.9.0.101,255.255.255.0", {{1, fixed("A1", "10.9.0.101")}}, {}},
    {"dhcp_on_needs_no_address", "A1,,,,on\n", {{1, {"-s", "A1", "-d", "on"}}}, {}},
    {"dhcp_in_any_letter_case", "A1,,,,oN\nA2,10.9.0.102,255.255.255.0,,OFF\n",
     {{1, {"-s", "A1", "-d", "on"}}, {2, fixed("A2", "10.9.0.102")}}, {}},
    {"dhcp_on_keeps_a_gateway", "A1,,,10.9.0.1,on\n", {{1, {"-s", "A1", "-d", "on", "-g", "10.9.0.1"}}}, {}},
    // The gateway is read as -g reads it; "0.0.0.0", like an empty one, is none.
    {"gateway_read_as_the_option_reads_it", "A1,10.9.0.101,255.255.255.0,0x0A.9.0.0376\n",
     {{1, fixed("A1", "10.9.0.101", "10.9.0.254")}}, {}},
    {"gateway_zero_is_none", "A1,10.9.0.101,255.255.255.0,0.0.0.0\n", {{1, fixed("A1", "10.9.0.101")}}, {}},
    // Trailing separators are empty fields, not more columns.
    {"trailing_separators", "A1,10.9.0.101,255.255.255.0,,,,,\n", {{1, fixed("A1", "10.9.0.101")}}, {}},

    // As spreadsheets write it.
    {"byte_order_mark", "\xEF\xBB\xBF" + ROW_1, {{1, fixed("A1", "10.9.0.101")}}, {}},
    {"byte_order_mark_before_a_header", "\xEF\xBB\xBFSerial,IP,Mask\r\nA1,10.9.0.101,255.255.255.0\r\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}},
    {"crlf", "A1,10.9.0.101,255.255.255.0,10.9.0.1,off\r\nA2,,,,on\r\n",
     {{1, fixed("A1", "10.9.0.101", "10.9.0.1")}, {2, {"-s", "A2", "-d", "on"}}}, {}},
    {"semicolons", "A1;10.9.0.101;255.255.255.0;10.9.0.1;off\n", {{1, fixed("A1", "10.9.0.101", "10.9.0.1")}}, {}},
    // A comment does not decide the separator, and a quoted one does not count.
    {"separator_from_the_first_line_of_content", "# serial, ip, mask\n\"A,1\";10.9.0.101;255.255.255.0\n",
     {{2, fixed("A,1", "10.9.0.101")}}, {}},
    {"quoted_fields", "\"A,1\",\"10.9.0.101\",\"255.255.255.0\",\"\",\"off\"\n", {{1, fixed("A,1", "10.9.0.101")}},
     {}},
    {"doubled_quotes", "\"say \"\"A1\"\"\",10.9.0.101,255.255.255.0\n\"\"\"\",10.9.0.102,255.255.255.0\n",
     {{1, fixed("say \"A1\"", "10.9.0.101")}, {2, fixed("\"", "10.9.0.102")}}, {}},
    {"quoted_separator_of_the_other_kind", "\"A;1\",10.9.0.101,255.255.255.0\n", {{1, fixed("A;1", "10.9.0.101")}},
     {}},
    {"header_in_another_order", "Serial,DHCP,Gateway,Mask,IP\nA1,off,10.9.0.1,255.255.255.0,10.9.0.101\n",
     {{2, fixed("A1", "10.9.0.101", "10.9.0.1")}}, {}},
    {"header_with_an_extra_column", "serial;location;ip;mask\nA1;\"Hall 2; line 4\";10.9.0.101;255.255.255.0\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}},
    {"extra_column_holding_the_separator", "serial,location,ip,mask,note\nA1,\"Hall 2, line 4\",10.9.0.101,255.255.255.0,x,y\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}},
    {"header_without_optional_columns", "SERIAL,dhcp\nA1,on\n", {{2, {"-s", "A1", "-d", "on"}}}, {}},
    {"comments_and_empty_lines_keep_line_numbers", "# plant 4\n\nA1,10.9.0.101,255.255.255.0\n   \n\t# hall 2\n\r\n"
     "A2,10.9.0.102,255.255.255.0\n",
     {{3, fixed("A1", "10.9.0.101")}, {7, fixed("A2", "10.9.0.102")}}, {}},
    {"comment_line_before_the_header", "# exported\nserial,ip,mask\nA1,10.9.0.101,255.255.255.0\n",
     {{3, fixed("A1", "10.9.0.101")}}, {}},
    {"spaces_around_fields", " A1 ,\t10.9.0.101 , 255.255.255.0 ,  10.9.0.1  ,  Off  \n",
     {{1, fixed("A1", "10.9.0.101", "10.9.0.1")}}, {}},
    {"spaces_around_a_quoted_field", "  \"A 1\"  , \"10.9.0.101\" ,255.255.255.0\n", {{1, fixed("A 1", "10.9.0.101")}},
     {}},

    // A serial is its bytes: any of them but NUL, 1 to 27.
    {"serial_outside_ascii", "S\xC3\xB6rter-1,10.9.0.101,255.255.255.0\n",
     {{1, fixed("S\xC3\xB6rter-1", "10.9.0.101")}}, {}},
    {"serial_of_27_bytes", std::string(27, 'S') + ",10.9.0.101,255.255.255.0\n",
     {{1, fixed(std::string(27, 'S'), "10.9.0.101")}}, {}},
    // Only DHCP-off rows hold an address: DHCP-on rows, which leave it
    // empty, are not alike for that; rows may trade addresses.
    {"dhcp_on_rows_hold_no_address", "A1,,,,on\nA2,,,,on\nA3,10.9.0.101,255.255.255.0\n",
     {{1, {"-s", "A1", "-d", "on"}}, {2, {"-s", "A2", "-d", "on"}}, {3, fixed("A3", "10.9.0.101")}}, {}},
    {"rows_trade_addresses", "A1,10.9.0.102,255.255.255.0\nA2,10.9.0.101,255.255.255.0\n",
     {{1, fixed("A1", "10.9.0.102")}, {2, fixed("A2", "10.9.0.101")}}, {}},
    {"line_of_1024_bytes", padded_row(1024) + "\r\n", {{1, fixed("A1", "10.9.0.101")}}, {}},
    {"256_rows", numbered_lines(256), numbered_rows(256), {}},

    // Each bad value is refused on its line with the phrase its option uses.
    {"bad_ip", "A1,10.9.0,255.255.255.0\n", {}, {{1, "ip '10.9.0' " + NOT_FOUR}}},
    {"ip_with_a_leading_zero", "A1,10.9.0.010,255.255.255.0\n", {},
     {{1, "ip '10.9.0.010' has a number with a leading zero, which some devices read as octal"}}},
    {"ip_of_no_host", "A1,127.0.0.5,255.0.0.0\n", {}, {{1, "ip '127.0.0.5' is a loopback address (127.0.0.0/8)"}}},
    {"ip_longer_than_its_field", "A1,10.9.0.101.000000,255.255.255.0\n", {},
     {{1, "ip '10.9.0.101.000000' is longer than 15 characters"}}},
    {"network_address", "A1,10.9.0.0,255.255.255.0\n", {},
     {{1, "ip '10.9.0.0' is the network address of its subnet 10.9.0.0/24"}}},
    {"bad_mask", "A1,10.9.0.101,255.0.255.0\n", {},
     {{1, "mask '255.0.255.0' is not a subnet mask: its one-bits are not contiguous"}}},
    {"mask_without_room", "A1,10.9.0.101,255.255.255.254\n", {},
     {{1, "mask '255.255.255.254' leaves no subnet of hosts: a mask has 1 to 30 one-bits"}}},
    {"bad_gateway", "A1,10.9.0.101,255.255.255.0,router\n", {}, {{1, "gateway 'router' is not an IPv4 address"}}},
    {"gateway_outside_the_subnet", "A1,10.9.0.101,255.255.255.0,10.8.0.1\n", {},
     {{1, "gateway '10.8.0.1' is outside the subnet 10.9.0.0/24 of the row's ip"}}},
    {"gateway_is_the_rows_ip", "A1,10.9.0.101,255.255.255.0,10.9.0.101\n", {},
     {{1, "gateway '10.9.0.101' is the row's ip"}}},
    {"bad_dhcp", "A1,10.9.0.101,255.255.255.0,,yes\n", {}, {{1, "dhcp must be 'on' or 'off', not 'yes'"}}},
    {"dhcp_off_without_ip", "A1,,255.255.255.0\n", {}, {{1, "with DHCP off a row needs an ip and a mask"}}},
    {"dhcp_off_without_mask", "A1,10.9.0.101\n", {}, {{1, "with DHCP off a row needs an ip and a mask"}}},
    // With DHCP on the sorter takes neither, good or bad: the row is refused for having them at all.
    {"dhcp_on_with_ip_and_mask", "A1,10.9.0.101,255.255.255.0,10.9.0.1,on\n", {},
     {{1, "ip and mask are not used with dhcp on"}}},
    {"dhcp_on_with_ip", "A1,10.9.0.101,,,ON\n", {}, {{1, "ip and mask are not used with dhcp on"}}},
    {"dhcp_on_with_mask", "A1,,255.255.255.0,,on\n", {}, {{1, "ip and mask are not used with dhcp on"}}},
    {"dhcp_on_with_a_bad_ip", "A1,10.9.0,,,on\n", {}, {{1, "ip and mask are not used with dhcp on"}}},
    {"empty_serial", ",10.9.0.101,255.255.255.0\n", {}, {{1, "the serial is empty"}}},
    {"serial_of_28_bytes", std::string(28, 'S') + ",10.9.0.101,255.255.255.0\n", {},
     {{1, "serial '" + std::string(28, 'S') + "' is longer than 27 characters"}}},
    // What the file says is shown escaped, so that it cannot drive the
    // terminal, and cut when it is long.
    {"value_shown_escaped", "A1,10.9.0.101,255.255.255.0,\x1B[2J\\\n", {},
     {{1, "gateway '\\x1B[2J\\\\' is not an IPv4 address"}}},
    {"long_value_shown_cut", std::string(100, 'S') + ",10.9.0.101,255.255.255.0\n", {},
     {{1, "serial '" + std::string(63, 'S') + "...' is longer than 27 characters"}}},

    // A sorter, or a fixed address, once: the later line is refused.
    {"duplicate_serial", ROW_1 + "A2,10.9.0.102,255.255.255.0\nA1,,,,on\n", {}, {{3, "serial 'A1' is also on line 1"}}},
    {"duplicate_ip", ROW_1 + "# spare\nA2,10.9.0.101,255.255.255.0\n", {}, {{3, "ip 10.9.0.101 is also on line 1"}}},

    // Lines no spreadsheet writes.
    {"quoted_field_past_the_line_end", ROW_1 + "\"A2,10.9.0.102,255.255.255.0\n\"A3\",10.9.0.103,255.255.255.0\n", {},
     {{2, "a quoted field runs past the end of the line"}}},
    {"text_after_a_closing_quote", "\"A1\"x,10.9.0.101,255.255.255.0\n", {}, {{1, "text follows a closing quote"}}},
    {"quote_inside_an_unquoted_field", "A\"1,10.9.0.101,255.255.255.0\n", {},
     {{1, "a double quote stands inside an unquoted field"}}},
    {"six_fields_without_a_header", "A1,10.9.0.101,255.255.255.0,10.9.0.1,off,hall 2\n", {},
     {{1, "has 6 fields; " + TOO_MANY_FIELDS}}},
    {"line_of_1025_bytes", ROW_1 + padded_row(1025) + "\r\n", {}, {{2, "is longer than 1024 bytes"}}},
    {"nul_byte", ROW_1 + "A2,10.9.0.102\0,255.255.255.0\n"s, {}, {{2, "holds a NUL byte"}}},
    // Only the first line of content can name the columns: a later one
    // cannot reorder them for the rows after it.
    {"header_after_the_first_line", "serial,ip,mask\n" + ROW_1 + "Serial,mask,ip\n", {},
     {{3, "ip 'mask' " + NOT_FOUR}}},
    {"header_naming_a_column_twice", "serial,ip,IP,mask\n", {}, {{1, "the header names the column 'ip' twice"}}},
    // One line for a bad line, however much is wrong with it.
    {"header_naming_two_columns_twice", "serial,ip,IP,mask,MASK\n", {}, {{1, "the header names the column 'ip' twice"}}},
    // The separator is the first line's: a row written with the other one is one field.
    {"separator_kept_from_the_first_line", "A1;10.9.0.101;255.255.255.0\nA2,10.9.0.102,255.0.0.0\n", {},
     {{2, "with DHCP off a row needs an ip and a mask"}}},

    // Every bad line is reported, each once, the good ones between them not.
    {"every_bad_line", ROW_1 + "A2,10.9.0.300,255.255.255.0\nA3,10.9.0.103,255.255.255.0\nA4,,,,maybe\n", {},
     {{2, "ip '10.9.0.300' has a number outside 0 to 255"}, {4, "dhcp must be 'on' or 'off', not 'maybe'"}}},
    {"more_than_20_bad_lines", bad_lines(21), {}, bad_line_errors(20), 21},
    {"sorter_257", numbered_lines(257), {}, {{257, "is sorter 257; a plan holds at most 256"}}},
    {"sorters_257_and_258", numbered_lines(258), {},
     {{257, "is sorter 257; a plan holds at most 256"}, {258, "is sorter 258; a plan holds at most 256"}}},

    // A plan has to name a sorter.
    {"empty_file", "", {}, {{0, "holds no sorter"}}},
    {"header_and_comments_only", "\xEF\xBB\xBF# nothing yet\r\nserial;ip;mask\r\n\r\n", {}, {{0, "holds no sorter"}}},
    // A spreadsheet writes an empty row inside its range as separators
    // alone; it is an empty line, not a sorter without a serial.
    {"empty_spreadsheet_rows", "serial,ip,mask\r\n" + ROW_1 + ",,\r\n  ,  ,\r\n", {{2, fixed("A1", "10.9.0.101")}}, {}},
    {"empty_rows_before_a_semicolon_header", ";;;;\r\nserial;ip;mask\r\nA1;10.9.0.101;255.255.255.0\r\n",
     {{3, fixed("A1", "10.9.0.101")}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Plans, ParsePlan, ::testing::ValuesIn(plan_cases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
