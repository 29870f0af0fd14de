#include "planfile/plan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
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
// builds from them, byte for byte, and it gives the settings they name. A
// row that keeps the sorter's DHCP setting is named without -d, -i and -u,
// which the command line cannot leave out.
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
    std::vector<Bad> errors;  // the faults shown, when it is not
    int bad_lines = -1;       // every bad line, shown or not; -1: the lines of the faults shown
    // With a location column: the start of each row's location that the plan keeps.
    std::vector<std::string> locations = {};
    // The rows whose note says `pending`, by their place in the plan.
    std::vector<int> pending = {};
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

bool names(const std::vector<std::string>& options, const char* option) {
    for (const std::string& word : options) {
        if (word == option) return true;
    }
    return false;
}

bool names_dhcp(const std::vector<std::string>& options) {
    return names(options, "-d") || names(options, "-i") || names(options, "-u");
}

// The settings the options give: DHCP with -d, or off with -i and -u, and
// then the address and the mask; the gateway with -g.
unsigned gives_of(const std::vector<std::string>& options) {
    unsigned gives = names(options, "-g") ? unsigned{SETTING_GATEWAY} : 0u;
    if (!names_dhcp(options)) return gives;
    const bool dhcp_on = names(options, "on") || names(options, "ON");
    return gives | SETTING_DHCP | (dhcp_on ? 0u : unsigned{SETTING_IP | SETTING_MASK});
}

// The row's record: the command line's, or for a row that keeps the
// sorter's DHCP setting, that of the same options with DHCP on, less the flag.
test_support::Bytes expected_record(const std::vector<std::string>& options) {
    if (names_dhcp(options)) return command_line_record(options);
    std::vector<std::string> with_dhcp = options;
    with_dhcp.insert(with_dhcp.end(), {"-d", "on"});
    test_support::Bytes record = command_line_record(with_dhcp);
    record[offsetof(SndpCfgMsg, dhcp_enabled)] = 0;
    return record;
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
    int lines_shown = 0;
    for (std::size_t i = 0; i < c.errors.size(); ++i) lines_shown += i == 0 || c.errors[i].line != c.errors[i - 1].line;
    const int bad_lines = c.bad_lines >= 0 ? c.bad_lines : lines_shown;
    EXPECT_EQ(parsed.errors.count, bad_lines);
    EXPECT_EQ(parsed.errors.not_shown, bad_lines - lines_shown);
    ASSERT_EQ(parsed.errors.shown_count, static_cast<int>(c.errors.size()));
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
        SCOPED_TRACE("error " + std::to_string(i));
        EXPECT_EQ(parsed.errors.shown[i].line, c.errors[i].line);
        EXPECT_EQ(parsed.errors.shown[i].text, c.errors[i].text);
    }
    if (!c.errors.empty()) return;  // the rows of a refused plan are not to be used
    ASSERT_EQ(parsed.plan->count, static_cast<int>(c.rows.size()));
    for (int i = 0; i < parsed.plan->count; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(parsed.plan->rows[i].line, c.rows[i].line);
        EXPECT_TRUE(SameBytes(expected_record(c.rows[i].options), bytes_of(parsed.plan->rows[i].settings)));
        EXPECT_EQ(parsed.plan->rows[i].gives, gives_of(c.rows[i].options));
        const bool pending = std::find(c.pending.begin(), c.pending.end(), i) != c.pending.end();
        EXPECT_EQ(parsed.plan->rows[i].pending, pending);
    }
    ASSERT_EQ(parsed.plan->has_location, !c.locations.empty());
    for (std::size_t i = 0; i < c.locations.size(); ++i) EXPECT_EQ(parsed.plan->locations[i].text, c.locations[i]);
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

// Text as Excel's "Unicode Text" and Calc's "Unicode" write it: UTF-16 with
// its byte-order mark. A u"" literal may hold half a surrogate pair as "\xD800".
std::string utf16(const std::u16string& text, bool big_endian = false) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

const std::string REFORMATTED = "' looks like a number a spreadsheet reformatted: format the column as text";

// Each line a serial as a spreadsheet shows a long number, quoted where it
// holds the separator.
const char* const REFORMATTED_SERIALS[] = {
    "5.1456E+08", "\"5,1456E+08\"", "5.1456e+08", "1.23457E+11", "-5.1E-05", "5E+08", "514.56E+06",
    "\"514,560,012\"", "514.560.012", "514 560 012", "514\xC2\xA0" "560\xC2\xA0" "012", "1\xE2\x80\xAF" "514\xE2\x80\xAF" "560",
    "514'560'012", "\"514,560,012.00\"", "\"514.560.012,5\"",
};

std::string reformatted_lines() {
    std::string text;
    for (std::size_t i = 0; i < std::size(REFORMATTED_SERIALS); ++i) {
        text += std::string(REFORMATTED_SERIALS[i]) + ",10.9.0." + std::to_string(101 + i) + ",255.255.255.0\n";
    }
    return text;
}

std::vector<Bad> reformatted_errors() {
    std::vector<Bad> errors;
    for (std::size_t i = 0; i < std::size(REFORMATTED_SERIALS); ++i) {
        std::string serial = REFORMATTED_SERIALS[i];
        if (serial[0] == '"') serial = serial.substr(1, serial.size() - 2);
        std::string escaped;
        for (const unsigned char c : serial) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            escaped += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        errors.push_back({static_cast<int>(i) + 1, "serial '" + escaped + REFORMATTED});
    }
    return errors;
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
    // The gateway is read as -g reads it; "0.0.0.0", like "none" in any
    // letter case, gives no gateway.
    {"gateway_read_as_the_option_reads_it", "A1,10.9.0.101,255.255.255.0,0x0A.9.0.0376\n",
     {{1, fixed("A1", "10.9.0.101", "10.9.0.254")}}, {}},
    {"gateway_none", "A1,10.9.0.101,255.255.255.0,0.0.0.0\nA2,10.9.0.102,255.255.255.0,none\nA3,,,NONE,on\n",
     {{1, fixed("A1", "10.9.0.101", "0.0.0.0")}, {2, fixed("A2", "10.9.0.102", "none")},
      {3, {"-s", "A3", "-d", "on", "-g", "none"}}},
     {}},
    // A setting left empty, or without a column or a field, keeps what the
    // sorter broadcasts: an ip or a mask turns DHCP off, and a row that
    // gives none of the three keeps the sorter's DHCP setting, address and
    // mask. Such rows fix no address that another row could repeat.
    {"empty_cells_keep_the_sorters", "A1,10.9.0.101,255.255.255.0,,\nA2,,,10.9.0.1\nA3,,,none,\nA4\nA5,,,,on\n",
     {{1, {"-s", "A1", "-i", "10.9.0.101", "-u", "255.255.255.0"}}, {2, {"-s", "A2", "-g", "10.9.0.1"}},
      {3, {"-s", "A3", "-g", "none"}}, {4, {"-s", "A4"}}, {5, {"-s", "A5", "-d", "on"}}},
     {}},
    {"only_gateways", "Serial Number;Gateway\nA1;10.9.0.1\nA2;\nA3;none\n",
     {{2, {"-s", "A1", "-g", "10.9.0.1"}}, {3, {"-s", "A2"}}, {4, {"-s", "A3", "-g", "none"}}}, {}},
    {"header_without_a_gateway", "serial,ip,mask,dhcp\nA1,10.9.0.101,255.255.255.0,off\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}},
    // A gateway with the sorter's own address and mask is judged once they are known.
    {"gateway_for_a_kept_address", "A1,,,10.8.0.1\n", {{1, {"-s", "A1", "-g", "10.8.0.1"}}}, {}},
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
    {"header_with_an_extra_column", "serial;note;ip;mask\nA1;\"Hall 2; line 4\";10.9.0.101;255.255.255.0\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}},
    {"extra_column_holding_the_separator", "serial,location,ip,mask,note\nA1,\"Hall 2, line 4\",10.9.0.101,255.255.255.0,\"x,y\"\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}, -1, {"Hall 2, line 4"}},
    // A rollback file: the inventory's columns and a note, `pending` for a
    // sorter answered but not yet back; any other note is a remark. The
    // location is kept whole as well as cut for the table.
    {"rollback_file_with_pending_rows",
     "# rollback of plan 'p.csv', written 2024-05-01 10:00:00 UTC\n"
     "serial,ip,mask,gateway,dhcp,location,interface_ip,interface_name,note\n"
     "A1,10.9.0.101,255.255.255.0,none,off,Hall 2 line 4 by the north door,10.9.0.2,eth0,pending\n"
     "A2,,,10.9.0.1,on,Hall 3,10.9.0.2,eth0,\n"
     "A3,10.9.0.103,255.255.255.0,none,off,,10.9.0.2,eth0,Pending\n"
     "A4,10.9.0.104,255.255.255.0,none,off,,10.9.0.2,eth0,checked by Ann\n",
     {{3, fixed("A1", "10.9.0.101", "none")},
      {4, {"-s", "A2", "-d", "on", "-g", "10.9.0.1"}},
      {5, fixed("A3", "10.9.0.103", "none")},
      {6, fixed("A4", "10.9.0.104", "none")}},
     {}, -1, {"Hall 2 line 4 by the ", "Hall 3", "", ""}, {0, 2}},
    {"header_without_optional_columns", "SERIAL,dhcp\nA1,on\n", {{2, {"-s", "A1", "-d", "on"}}}, {}},
    // The serial column makes a first line the header, wherever it stands,
    // by its name or by the label the tool shows it under.
    {"serial_column_anywhere_in_the_header", "Location;IP;Serial;Mask\nHall 2;10.9.0.101;A1;255.255.255.0\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}, -1, {"Hall 2"}},
    {"the_tools_own_labels", "Serial Number,IP Address,Subnet mask,Gateway,DHCP\nA1,10.9.0.101,255.255.255.0,10.9.0.1,Off\n",
     {{2, fixed("A1", "10.9.0.101", "10.9.0.1")}}, {}},
    {"labels_in_any_case_and_order", "dhcp;SUBNET MASK;  ip address ;serial number\noff;255.255.255.0;10.9.0.101;A1\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}},
    // Nor "Serial No" nor "Seriennummer": without the serial column the first line is a row.
    {"a_first_line_without_the_serial_column", "Serial No,IP,Mask\n", {},
     {{1, "ip 'IP' " + NOT_FOUR}, {1, "mask 'Mask' " + NOT_FOUR}}},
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

    // A tab separates fields as "," and ";" do: the first of the three
    // outside quotes decides. Spaces around a field are still trimmed, but
    // the tabs between two fields keep the empty one between them.
    {"tabs", "serial\tip\tmask\tgateway\tdhcp\nA1\t10.9.0.101\t255.255.255.0\t\toff\nA2\t\t\t\ton\n A3 \t 10.9.0.103 \t255.255.255.0\n",
     {{2, fixed("A1", "10.9.0.101")}, {3, {"-s", "A2", "-d", "on"}}, {4, fixed("A3", "10.9.0.103")}}, {}},
    {"tab_before_an_empty_first_field", "location\tserial\tip\tmask\n\tA1\t10.9.0.101\t255.255.255.0\n",
     {{2, fixed("A1", "10.9.0.101")}}, {}, -1, {""}},
    {"tab_first_outside_quotes", "\"S,1;\"\t10.9.0.101\t255.255.255.0\n", {{1, fixed("S,1;", "10.9.0.101")}}, {}},
    {"tab_inside_a_comma_separated_field", "A1,\t10.9.0.101\t,255.255.255.0\n", {{1, fixed("A1", "10.9.0.101")}}, {}},
    {"tab_separated_row_with_an_empty_serial", "\t10.9.0.101\t255.255.255.0\n", {}, {{1, "the serial is empty"}}},

    // UTF-16 with its byte-order mark is read as the UTF-8 it converts to,
    // in either byte order, characters past U+FFFF too.
    {"utf16_as_excel_writes_it",
     utf16(u"Location\tSerial Number\tIP Address\tSubnet mask\tGateway\tDHCP\r\n"
           u"Halle 2 \u2013 S\u00fcd \U0001F3ED\tW\u00e4ge-1\t10.9.0.101\t255.255.255.0\t\toff\r\n"),
     {{2, fixed("W\xC3\xA4ge-1", "10.9.0.101")}}, {}, -1, {"Halle 2 \xE2\x80\x93 S\xC3\xBC" "d \xF0\x9F\x8F\xAD"}},
    {"utf16_big_endian", utf16(u"serial,ip,mask\nA1,10.9.0.101,255.255.255.0\n", true),
     {{2, fixed("A1", "10.9.0.101")}}, {}},
    {"utf16_line_of_1024_bytes", utf16(u"serial,location,ip,mask\r\nA1," + std::u16string(996, u'x') +
                                       u",10.9.0.101,255.255.255.0\r\n"),
     {{2, fixed("A1", "10.9.0.101")}}, {}, -1, {std::string(LOCATION_COLUMNS + 1, 'x')}},
    // The limit holds for the line as UTF-8: 342 euro signs are 684 bytes of UTF-16, 1,026 of UTF-8.
    {"utf16_line_past_1024_bytes", utf16(u"A1,10.9.0.101,255.255.255.0\n" + std::u16string(342, u'\u20ac') + u"\n"), {},
     {{2, "is longer than 1024 bytes"}}},
    // An address is ASCII: a look-alike is named for what it is.
    {"utf16_no_break_space_after_an_ip", utf16(u"A1,10.9.0.101\u00a0,255.255.255.0\r\n"), {},
     {{1, "ip '10.9.0.101\\xC2\\xA0' holds a character outside ASCII"}}},
    {"full_width_digits", "A1,10.9.0.101,255.255.255.0,\xEF\xBC\x91" "0.9.0.1,\xEF\xBD\x8F" "ff\n", {},
     {{1, "dhcp '\\xEF\\xBD\\x8Fff' holds a character outside ASCII"},
      {1, "gateway '\\xEF\\xBC\\x91" "0.9.0.1' holds a character outside ASCII"}}},
    {"utf16_nul", utf16(u"A1,10.9.0.101,255.255.255.0\n"s + u'\0' + u"A2,10.9.0.102,255.255.255.0\n"), {},
     {{2, "holds a NUL byte"}}},
    // Half a surrogate pair is no character: the line is bad, and read for
    // its other faults.
    {"utf16_half_a_surrogate_pair",
     utf16(u"A1,10.9.0.101,255.255.255.0\nA\xD800,10.9.0.102,255.255.255.0\n\xDC00" u"A3,10.9.0.300,255.255.255.0\n"
           u"A4,10.9.0.104,255.255.255.0,,off\xD83C\n"),
     {},
     {{2, "holds half a UTF-16 character (a surrogate without its pair)"},
      {3, "holds half a UTF-16 character (a surrogate without its pair)"},
      {3, "ip '10.9.0.300' has a number outside 0 to 255"},
      {4, "holds half a UTF-16 character (a surrogate without its pair)"},
      {4, "dhcp 'off\\xEF\\xBF\\xBD' holds a character outside ASCII"}}},
    // An odd number of bytes: the last is half a character, and not read.
    {"utf16_odd_byte_count", utf16(u"A1,10.9.0.101,255.255.255.0\n") + "\x0A", {},
     {{0, "is UTF-16 but ends in half a character (an odd number of bytes)"}}},
    {"utf16_byte_order_mark_alone", "\xFF\xFE", {}, {{0, "holds no sorter"}}},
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
    // A row that turns DHCP off takes its address and mask from the plan,
    // never from what the sorter broadcasts while on DHCP.
    {"dhcp_off_without_ip", "A1,,255.255.255.0\n", {}, {{1, "with DHCP off a row needs an ip and a mask"}}},
    {"dhcp_off_without_mask", "A1,10.9.0.101\n", {}, {{1, "with DHCP off a row needs an ip and a mask"}}},
    {"dhcp_off_alone", "A1,,,10.9.0.1,off\n", {}, {{1, "with DHCP off a row needs an ip and a mask"}}},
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

    // A long number that a spreadsheet reformatted is no serial any more.
    {"serials_a_spreadsheet_reformatted", reformatted_lines(), {}, reformatted_errors()},
    {"serials_that_only_look_alike",
     "5.1456E08,10.9.0.101,255.255.255.0\nSN-5.1E+08,10.9.0.102,255.255.255.0\n1.234,10.9.0.103,255.255.255.0\n"
     "1.234.56,10.9.0.104,255.255.255.0\n1234.567.890,10.9.0.105,255.255.255.0\n10.9.0.101,10.9.0.106,255.255.255.0\n"
     "514.560 012,10.9.0.107,255.255.255.0\n5.1456E+08x,10.9.0.108,255.255.255.0\n0514560012345,10.9.0.109,255.255.255.0\n",
     {{1, fixed("5.1456E08", "10.9.0.101")}, {2, fixed("SN-5.1E+08", "10.9.0.102")}, {3, fixed("1.234", "10.9.0.103")},
      {4, fixed("1.234.56", "10.9.0.104")}, {5, fixed("1234.567.890", "10.9.0.105")},
      {6, fixed("10.9.0.101", "10.9.0.106")}, {7, fixed("514.560 012", "10.9.0.107")},
      {8, fixed("5.1456E+08x", "10.9.0.108")}, {9, fixed("0514560012345", "10.9.0.109")}},
     {}},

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
    // A field past the header's last column has no name: the row does not
    // say what it means. Empty ones, as spreadsheets end rows with, do not count.
    {"field_past_the_header", "serial,ip,mask,,\nA1,10.9.0.101,255.255.255.0,,,\nA2,10.9.0.102,255.255.255.0,,x\n", {},
     {{3, "has 5 fields; the header has 3 columns"}}},
    {"line_of_1025_bytes", ROW_1 + padded_row(1025) + "\r\n", {}, {{2, "is longer than 1024 bytes"}}},
    {"nul_byte", ROW_1 + "A2,10.9.0.102\0,255.255.255.0\n"s, {}, {{2, "holds a NUL byte"}}},
    // Only the first line of content can name the columns: a later one
    // cannot reorder them for the rows after it.
    {"header_after_the_first_line", "serial,ip,mask\n" + ROW_1 + "Serial,mask,ip\n", {},
     {{3, "ip 'mask' " + NOT_FOUR}, {3, "mask 'ip' " + NOT_FOUR}}},
    {"header_naming_a_column_twice", "serial,ip,IP,mask\n", {}, {{1, "the header names the column 'ip' twice"}}},
    {"header_naming_columns_twice_by_name_and_label", "Serial Number,serial,ip,IP Address,mask,location,Location\n", {},
     {{1, "the header names the column 'serial' twice"},
      {1, "the header names the column 'ip' twice"},
      {1, "the header names the column 'location' twice"}}},
    // The separator is the first line's: a row written with the other one
    // is one field, a serial that gives nothing.
    {"separator_kept_from_the_first_line", "A1;10.9.0.101;255.255.255.0\nA2,10.9.0.102,255.0.0.0\n",
     {{1, fixed("A1", "10.9.0.101")}, {2, {"-s", "A2,10.9.0.102,255.0.0.0"}}}, {}},

    // Every bad line is reported, each once, the good ones between them not.
    {"every_bad_line", ROW_1 + "A2,10.9.0.300,255.255.255.0\nA3,10.9.0.103,255.255.255.0\nA4,,,,maybe\n", {},
     {{2, "ip '10.9.0.300' has a number outside 0 to 255"}, {4, "dhcp must be 'on' or 'off', not 'maybe'"}}},
    // Every fault of a line, in the order of the settings; with dhcp unknown
    // an ip and a mask are held to their own rules only.
    {"every_fault_of_a_line", "5.1456E+08,10.9.0,255.0.255.0,router,maybe,Hall 2\n", {},
     {{1, "has 6 fields; " + TOO_MANY_FIELDS},
      {1, "serial '5.1456E+08" + REFORMATTED},
      {1, "dhcp must be 'on' or 'off', not 'maybe'"},
      {1, "ip '10.9.0' " + NOT_FOUR},
      {1, "mask '255.0.255.0' is not a subnet mask: its one-bits are not contiguous"},
      {1, "gateway 'router' is not an IPv4 address"}}},
    {"every_fault_of_a_subnet", ",10.9.0.0,255.255.255.0,10.8.0.1\n", {},
     {{1, "the serial is empty"},
      {1, "ip '10.9.0.0' is the network address of its subnet 10.9.0.0/24"},
      {1, "gateway '10.8.0.1' is outside the subnet 10.9.0.0/24 of the row's ip"}}},
    {"missing_mask_and_bad_ip", "A1,10.9.0\n", {},
     {{1, "ip '10.9.0' " + NOT_FOUR}, {1, "with DHCP off a row needs an ip and a mask"}}},
    // A serial once among all rows, bad or not: each repeat names the first.
    {"serial_of_a_bad_row_repeated", "A1,10.9.0,255.255.255.0\nA1,10.9.0.102,255.255.255.0\nA1,10.9.0.300,255.255.255.0\n",
     {},
     {{1, "ip '10.9.0' " + NOT_FOUR},
      {2, "serial 'A1' is also on line 1"},
      {3, "ip '10.9.0.300' has a number outside 0 to 255"},
      {3, "serial 'A1' is also on line 1"}}},
    {"more_than_20_bad_lines", bad_lines(21), {}, bad_line_errors(20), 21},
    // Twenty faults are shown, each line with all of its own or not at all.
    {"faults_of_the_20th_line_fit", bad_lines(18) + "B19,10.9.0,255.0.0.0,x\n", {},
     [] {
         std::vector<Bad> errors = bad_line_errors(18);
         errors.push_back({19, "ip '10.9.0' " + NOT_FOUR});
         errors.push_back({19, "gateway 'x' is not an IPv4 address"});
         return errors;
     }()},
    {"faults_of_the_20th_line_do_not_fit", bad_lines(19) + "B20,10.9.0,255.0.0.0,x\nB21,10.9.0\n", {},
     bad_line_errors(19), 21},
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

// The table shows the start of a location; a rollback file keeps it whole.
TEST(ParsePlanLocation, KeptWholeBesideTheTablesCut) {
    const std::string location(MAX_PLAN_LINE - 40, 'L');
    const Parsed parsed = parse("serial,ip,mask,location\nA1,10.9.0.101,255.255.255.0," + location + "\n");
    ASSERT_TRUE(parsed.usable);
    EXPECT_EQ(parsed.plan->whole_locations[0], location);
    EXPECT_EQ(std::string(parsed.plan->locations[0].text), location.substr(0, LOCATION_COLUMNS + 1));
}
