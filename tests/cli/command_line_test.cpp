/*
 * Tests the command-line parser, parse_arguments, against the record it fills, the RunOptions it
 * sets and the fault lines it writes. Every check goes through parse(). It fills the record with
 * 0xAA bytes, presets the parser-owned RunOptions to non-default values, and gathers every fault
 * line into one string through take_line. It also copies out the names that point into the
 * argument words before those words are freed. The table-driven ParseArguments suite compares each
 * row's outcome, error text, record bytes and Settings. Settings are built from DEFAULTS by the
 * nesting with_* helpers and checked in expect_settings. Separate tests cover the settings a
 * record gives, plan, output and live options, text field limits, and the usage text against
 * OPTION_STRING.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/test_support.h"

namespace {

using namespace std::string_literals;
using test_support::Arguments;
using test_support::AT_IP;
using test_support::AT_MASK;
using test_support::AT_SERIAL;
using test_support::bytes_of;
using test_support::RecordBytes;
using test_support::SameBytes;

// The settings one case expects from the parser. The first four fields have no initializer, so
// every value must start from DEFAULTS or name them. The rest default to a listening run: no
// timeout, no verify, text output, no bind-all, ARP probe on, no interface name.
struct Settings {
    bool verbose;
    bool firewall_mode;
    // Octets expected in bind_address. expect_settings also reads bind[0] != 0 as "a bind was
    // given", so an all-zero array means no -b address.
    std::array<int, 4> bind;
    std::array<int, 4> remote;
    // 0 means no -t. parse() presets the parser's field to 7, so a match on 0 shows that the
    // parser reset it.
    int timeout = 0;
    int verify = 0;
    bool json = false;
    bool bind_all = false;
    // Expected true by default while parse() presets false, so each row without -n proves the
    // parser sets the probe on itself.
    bool probe = true;
    // Compared through name_or_none, so nullptr expects "(none)" and any text expects it quoted.
    const char* bind_name = nullptr;
};

// The aggregate fills only the four fields without initializers. Every other field keeps its
// default: timeout 0, verify 0, json false, bind_all false, probe true, bind_name null.
const Settings DEFAULTS{false, false, {0, 0, 0, 0}, {0, 0, 0, 0}};

// Each helper takes a Settings by value and returns a changed copy, so calls nest. For example,
// with_json(with_verbose(with_timeout(10))) yields timeout 10 with verbose and json set.
Settings with_verbose(Settings s) { s.verbose = true; return s; }
Settings with_firewall(Settings s) { s.firewall_mode = true; return s; }
// The Settings argument defaults to DEFAULTS, so with_bind({10, 0, 0, 5}) alone expects only that
// bind on a listening run.
Settings with_bind(std::array<int, 4> octets, Settings s = DEFAULTS) { s.bind = octets; return s; }
Settings with_remote(std::array<int, 4> octets, Settings s = DEFAULTS) { s.remote = octets; return s; }
// Starts from DEFAULTS and takes no Settings, so it can only be the innermost call of a chain;
// with_bind_all and with_bind_name below work the same way.
Settings with_timeout(int seconds) { Settings s = DEFAULTS; s.timeout = seconds; return s; }
Settings with_verify(int seconds, Settings s = DEFAULTS) { s.verify = seconds; return s; }
Settings with_json(Settings s) { s.json = true; return s; }
Settings with_bind_all() { Settings s = DEFAULTS; s.bind_all = true; return s; }
Settings with_bind_name(const char* name) { Settings s = DEFAULTS; s.bind_name = name; return s; }
// Clears probe, the one field whose default is true, for rows that pass -n.
Settings without_probe(Settings s) { s.probe = false; return s; }

// Gives each outcome a name so EXPECT_STREQ failures print "run", "help" or "usage_error" rather
// than an enum value.
const char* outcome_name(ParseOutcome outcome) {
    switch (outcome) {
        case ParseOutcome::run: return "run";
        case ParseOutcome::help: return "help";
        case ParseOutcome::usage_error: return "usage_error";
    }
    // Reached only for a value outside the three enumerators the switch handles.
    return "?";
}

// The result of one parse, from a record full of 0xAA and settings the
// parser has to overwrite where it owns them.
struct Parsed {
    // The value parse_arguments returned, kept even when the fault lines are empty.
    ParseOutcome outcome;
    std::string err;
    // Bytes of the SndpCfgMsg after the parse. Every byte starts as 0xAA, so any byte the parser
    // leaves unwritten differs from the expected RecordBytes.
    test_support::Bytes record;
    // Copy of the options with plan_file, bind_name and output_file set to null, so nothing in
    // Parsed points at argument words that parse() frees on return.
    RunOptions run;
    std::string plan_file;  // -p's name, copied: it points into the words, which parse() does not keep
    std::string bind_name;  // -b's name, copied likewise; "(none)" when there is none
    std::string output_file;  // -o's name, copied likewise
};

// Quotes a name, so an empty name prints as '' and stays distinct from an absent one, "(none)".
std::string name_or_none(const char* text) {
    return text == nullptr ? "(none)" : "'" + std::string(text) + "'";
}

// The faults' lines as the user reads them, one after another.
void take_line(void* context, const CommandLineFault& fault) {
    // context is the std::string handed to the FaultSink in parse(), so each fault appends to that
    // test's err.
    std::string& text = *static_cast<std::string*>(context);
    // A line is built as before, then the typed text if any, then after. With typed set to "yes"
    // on -d, this yields D_LINE + "yes'.\n".
    text += fault.before;
    // typed is null for faults that quote nothing the user typed, such as the static-configuration
    // line; appending null to a std::string is undefined, hence the check.
    if (fault.typed != nullptr) text += fault.typed;
    text += fault.after;
}

// A command line of bytes, as on Linux, unless told otherwise.
Parsed parse(const std::vector<std::string>& words, bool keeps_bytes = true) {
    // Builds argc/argv from the words. It is destroyed when parse() returns, so every pointer the
    // parser stores into it must be copied out first.
    Arguments arguments(words);
    std::string err;
    SndpCfgMsg msg;
    // 0xAA in every byte: the no-arguments row expects an all-zero RecordBytes, which passes only
    // if the parser clears the whole record rather than relying on what was there.
    std::memset(&msg, 0xAA, sizeof msg);
    // Zero-initialized first, then the fields the parser owns are set away from their defaults. A
    // default seen afterwards was therefore written by the parser, not left over.
    RunOptions run{};
    run.verbose = true;  // the parser owns these
    run.timeout_seconds = 7;
    run.verify_seconds = 7;
    run.json = true;
    run.probe = false;
    Parsed parsed;
    // keeps_bytes true models a command line of bytes; false models a text one, where
    // SerialOutsideAsciiOnATextCommandLine expects non-ASCII serials to be refused.
    const CommandLine line{arguments.argc(), arguments.argv(), keeps_bytes};
    // Faults go to take_line in the order the parser reports them, so err holds every line joined
    // together.
    parsed.outcome = parse_arguments(line, msg, run, FaultSink{take_line, &err});
    parsed.err = err;
    parsed.record = bytes_of(msg);
    parsed.run = run;
    // Copied while the words still exist; an absent plan leaves plan_file empty, which PlanOptions
    // never expects.
    if (run.plan_file != nullptr) parsed.plan_file = run.plan_file;
    // Cleared so the copied RunOptions holds no pointer into the Arguments that is about to be
    // destroyed.
    parsed.run.plan_file = nullptr;
    // Kept in the quoted form expect_settings compares against, with "(none)" for null.
    parsed.bind_name = name_or_none(run.bind_name);
    parsed.run.bind_name = nullptr;
    // Same copy-then-clear as plan_file. OutputFile checks this copy only on rows that parse to
    // run.
    if (run.output_file != nullptr) parsed.output_file = run.output_file;
    parsed.run.output_file = nullptr;
    return parsed;
}

// Checks every RunOptions field that Settings models; mode is reduced to "firewall or not", so
// plan and live runs are covered by their own tests.
void expect_settings(const Parsed& parsed, const Settings& expected) {
    const RunOptions& run = parsed.run;
    EXPECT_EQ(run.verbose, expected.verbose);
    EXPECT_EQ(run.mode == RunMode::firewall, expected.firewall_mode);
    // All four octets of both addresses, with the octet index in the failure message to show which
    // one differs.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(run.bind_address.octets[i], expected.bind[i]) << "bind octet " << i;
        EXPECT_EQ(run.remote_address.octets[i], expected.remote[i]) << "remote octet " << i;
    }
    // A first number of 0 counts as absent: no bind, and a broadcast reply.
    EXPECT_EQ(run.bind_given, expected.bind[0] != 0);
    EXPECT_EQ(run.unicast_reply, expected.remote[0] != 0);
    EXPECT_EQ(run.timeout_seconds, expected.timeout);
    EXPECT_EQ(run.verify_seconds, expected.verify);
    EXPECT_EQ(run.json, expected.json);
    EXPECT_EQ(run.bind_all, expected.bind_all);
    // parse() preset false, so true here on most rows confirms the parser defaults the probe on.
    EXPECT_EQ(run.probe, expected.probe);
    EXPECT_EQ(parsed.bind_name, name_or_none(expected.bind_name));
}

// One row of the table: the words typed, the outcome, the full text of every fault line in order,
// the whole record expected afterwards, and the settings. Failing rows still check record and
// settings, showing what the parser kept.
struct ParseCase {
    const char* name;
    std::vector<std::string> words;
    ParseOutcome outcome;
    std::string err;
    RecordBytes record;
    Settings settings;
};

// Lets gtest print a row by its name rather than dumping the vectors and byte records on failure.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseArguments : public ::testing::TestWithParam<ParseCase> {};

// Runs one row through parse() with a byte command line and checks all four results; each
// expectation runs even when an earlier one fails.
TEST_P(ParseArguments, FillsRecordAndSettings) {
    const ParseCase& c = GetParam();
    const Parsed parsed = parse(c.words);
    // Compared as names so a mismatch reads "usage_error" against "run".
    EXPECT_STREQ(outcome_name(parsed.outcome), outcome_name(c.outcome));
    EXPECT_EQ(parsed.err, c.err);
    // SameBytes compares the whole record, including bytes past a string's terminator, which the
    // repeated-option rows rely on.
    EXPECT_TRUE(SameBytes(c.record, parsed.record));
    expect_settings(parsed, c.settings);
}

// Ends inside the quote: each row appends what was typed and "'.\n". For example, D_LINE +
// "enable'.\n" is the line for -d enable, and D_LINE + "'.\n" for an empty -d.
const std::string D_LINE = "fatal: the '-d' argument must be 'on' or 'off', not '";
// Expected when -f has no converted -r. A refused -r has its own line and does not produce this
// one as well.
const std::string F_LINE = "fatal: when using the '-f' option, you must also specify the '-r' option.\n";
const std::string W_LINE = "fatal: the '-w' option needs the serial number of the sorter to verify, given with '-s'.\n";
// Expected for a run that sends with DHCP off or unset and lacks a non-empty -i or -u. A value
// refused on its own does not also count as missing.
const std::string STATIC_LINE = "fatal: a static configuration needs -i and -u (or give -d on).\n";
const std::string FIREWALL_GATEWAY_LINE =
    "fatal: firewall mode cannot hear the sorter's gateway: give -g ADDRESS or -g none.\n";
const std::string DHCP_ON_LINE = "fatal: -i and -u are not used with -d on: leave them out, or give -d off.\n";
const std::string EMPTY_SERIAL_LINE =
    "fatal: the '-s' argument is empty: give the sorter's serial number, or leave out '-s' to listen.\n";
const std::string EMPTY_BIND_LINE =
    "fatal: the '-b' argument is empty: give an address or interface name of this workstation, or 'all'; "
    "'vormcfg -v' lists them.\n";
// Tail shared by the unknown-letter lines, which end with a pointer to the usage text that follows
// them.
const std::string LISTED_BELOW = "the options are listed below.\n";

// Builds the common refusal line. For example, refused("-t", "0", SECONDS_RULE) gives "fatal: the
// '-t' argument '0' must be a whole number of seconds from 1 to 86400.\n". The text is quoted
// whole, however long.
std::string refused(const char* letter, const char* text, const char* rule) {
    return "fatal: the '"s + letter + "' argument '" + text + "' " + rule + ".\n";
}

// Tails passed as rule to refused(). The two address tails differ only in their example address,
// so -g and -r refusals must use the right one.
const char* const NOT_FOUR = "is not four decimal numbers joined by dots";
const char* const OUT_OF_RANGE = "has a number outside 0 to 255";
const char* const LEADING_ZERO = "has a number with a leading zero, which some devices read as octal";
const char* const NO_ROOM = "leaves no subnet of hosts: a mask has 1 to 30 one-bits";
const char* const SECONDS_RULE = "must be a whole number of seconds from 1 to 86400";
const char* const NOT_GATEWAY = "is not an IPv4 address (four numbers, as in 192.168.1.1)";
const char* const NOT_REMOTE = "is not an IPv4 address (four numbers, as in 192.168.1.101)";

// Record of a static configuration: the -i and -u text as typed, the rest zero, extended with
// .dhcp or .gateway where a row needs them.
RecordBytes fixed(const char* ip, const char* mask) {
    return RecordBytes().ip(ip).mask(mask);
}

const ParseCase parse_cases[] = {
    // Nothing given: a zero record and listening mode.
    {"no_arguments", {}, ParseOutcome::run, "", RecordBytes(), DEFAULTS},
    {"full_configuration",
     {"-s", "514555555", "-d", "off", "-i", "192.168.1.101", "-u", "255.255.255.0", "-g", "192.168.1.1"},
     ParseOutcome::run, "",
     RecordBytes().serial("514555555").ip("192.168.1.101").mask("255.255.255.0").gateway(0xC0, 0xA8, 0x01, 0x01),
     DEFAULTS},
    {"attached_arguments", {"-s514555555", "-dON", "-vg10.0.0.5"}, ParseOutcome::run, "",
     RecordBytes().serial("514555555").dhcp(1).gateway(10, 0, 0, 5), with_verbose(DEFAULTS)},
    {"json_grouped", {"-jv", "-t", "10"}, ParseOutcome::run, "", RecordBytes(),
     with_json(with_verbose(with_timeout(10)))},
    // An empty serial is refused, not taken for listening; an earlier one stays.
    {"empty_serial", {"-s", ""}, ParseOutcome::usage_error, EMPTY_SERIAL_LINE, RecordBytes(), DEFAULTS},
    {"empty_serial_after_a_serial", {"-s", "514555555", "-s", "", "-d", "on"}, ParseOutcome::usage_error,
     EMPTY_SERIAL_LINE, RecordBytes().serial("514555555").dhcp(1), DEFAULTS},

    // A repeated text option overwrites the start of the field only.
    {"repeated_ip", {"-i", "192.168.1.101", "-i", "10.0.0.5"}, ParseOutcome::run, "",
     RecordBytes().put(AT_IP, "10.0.0.5\0.101\0"s), DEFAULTS},
    {"repeated_serial", {"-s", "514123456", "-s", "12", "-d", "on"}, ParseOutcome::run, "",
     RecordBytes().put(AT_SERIAL, "12\0""123456\0"s).dhcp(1), DEFAULTS},
    {"repeated_mask", {"-u", "255.255.255.0", "-u", "255.0.0.0"}, ParseOutcome::run, "",
     RecordBytes().put(AT_MASK, "255.0.0.0\0""5.0\0"s), DEFAULTS},

    // -d
    {"dhcp_on_mixed_case", {"-d", "oN"}, ParseOutcome::run, "", RecordBytes().dhcp(1), DEFAULTS},
    {"dhcp_off_upper_case", {"-d", "OFF"}, ParseOutcome::run, "", RecordBytes(), DEFAULTS},
    {"dhcp_last_wins", {"-d", "on", "-d", "off"}, ParseOutcome::run, "", RecordBytes(), DEFAULTS},
    {"dhcp_one", {"-d", "1"}, ParseOutcome::usage_error, D_LINE + "1'.\n", RecordBytes(), DEFAULTS},
    {"dhcp_enable", {"-d", "enable"}, ParseOutcome::usage_error, D_LINE + "enable'.\n", RecordBytes(), DEFAULTS},
    {"dhcp_empty", {"-d", ""}, ParseOutcome::usage_error, D_LINE + "'.\n", RecordBytes(), DEFAULTS},
    {"dhcp_prefix", {"-d", "o"}, ParseOutcome::usage_error, D_LINE + "o'.\n", RecordBytes(), DEFAULTS},
    {"dhcp_longer", {"-d", "onn"}, ParseOutcome::usage_error, D_LINE + "onn'.\n", RecordBytes(), DEFAULTS},
    {"dhcp_error_keeps_earlier_value", {"-d", "on", "-d", "yes"}, ParseOutcome::usage_error, D_LINE + "yes'.\n",
     RecordBytes().dhcp(1), DEFAULTS},

    // -g
    {"gateway_zero_means_none", {"-g", "0.0.0.0"}, ParseOutcome::run, "", RecordBytes(), DEFAULTS},
    {"gateway_none_in_any_letter_case", {"-g", "10.9.0.1", "-g", "NoNe"}, ParseOutcome::run, "", RecordBytes(),
     DEFAULTS},
    {"gateway_short_form", {"-g", "10.1"}, ParseOutcome::run, "", RecordBytes().gateway(10, 0, 0, 1), DEFAULTS},
    {"gateway_hex", {"-g", "0xC0.0xA8.1.0xFE"}, ParseOutcome::run, "", RecordBytes().gateway(192, 168, 1, 254),
     DEFAULTS},
    {"gateway_not_an_address", {"-g", "gateway"}, ParseOutcome::usage_error, refused("-g", "gateway", NOT_GATEWAY),
     RecordBytes(), DEFAULTS},
    {"gateway_octet_too_big", {"-g", "192.168.1.256"}, ParseOutcome::usage_error,
     refused("-g", "192.168.1.256", NOT_GATEWAY), RecordBytes(), DEFAULTS},
    {"gateway_empty", {"-g", ""}, ParseOutcome::usage_error, refused("-g", "", NOT_GATEWAY), RecordBytes(), DEFAULTS},

    // -b and -r
    {"bind", {"-b", "10.0.0.5"}, ParseOutcome::run, "", RecordBytes(), with_bind({10, 0, 0, 5})},
    {"bind_trailing_text_ignored", {"-b", "10.0.0.5x"}, ParseOutcome::run, "", RecordBytes(),
     with_bind({10, 0, 0, 5})},
    // A word that is not four numbers names an interface, looked up when the run starts.
    {"bind_three_numbers_is_a_name", {"-b", "10.0.0"}, ParseOutcome::run, "", RecordBytes(), with_bind_name("10.0.0")},
    {"bind_name", {"-b", "eth0"}, ParseOutcome::run, "", RecordBytes(), with_bind_name("eth0")},
    {"bind_name_with_a_blank", {"-b", "Ethernet 2"}, ParseOutcome::run, "", RecordBytes(),
     with_bind_name("Ethernet 2")},
    {"bind_empty", {"-b", ""}, ParseOutcome::usage_error, EMPTY_BIND_LINE, RecordBytes(), DEFAULTS},
    {"bind_number_over_255", {"-b", "300.0.0.5"}, ParseOutcome::usage_error,
     "fatal: the '-b' argument '300.0.0.5' has a number outside 0 to 255.\n", RecordBytes(), DEFAULTS},
    {"bind_negative_number", {"-b", "-1.0.0.1"}, ParseOutcome::usage_error,
     "fatal: the '-b' argument '-1.0.0.1' has a number outside 0 to 255.\n", RecordBytes(), DEFAULTS},
    {"bind_number_wrapping_32_bits", {"-b", "4294967306.0.0.1"}, ParseOutcome::usage_error,
     "fatal: the '-b' argument '4294967306.0.0.1' has a number outside 0 to 255.\n", RecordBytes(), DEFAULTS},
    // A later -b replaces an earlier one whole: address, name or all.
    {"bind_name_zeroes_earlier_octets", {"-b", "10.0.0.5", "-b", "10.0.0"}, ParseOutcome::run, "", RecordBytes(),
     with_bind_name("10.0.0")},
    {"bind_address_replaces_a_name", {"-b", "eth0", "-b", "10.0.0.5"}, ParseOutcome::run, "", RecordBytes(),
     with_bind({10, 0, 0, 5})},
    {"bind_all_replaces_a_name", {"-b", "eth0", "-b", "all"}, ParseOutcome::run, "", RecordBytes(), with_bind_all()},
    {"bind_empty_zeroes_earlier_octets", {"-b", "10.0.0.5", "-b", ""}, ParseOutcome::usage_error, EMPTY_BIND_LINE,
     RecordBytes(), DEFAULTS},
    // -b all, in any letter case; a later -b replaces an earlier one either way.
    {"bind_all", {"-b", "all"}, ParseOutcome::run, "", RecordBytes(), with_bind_all()},
    {"bind_all_upper_case", {"-b", "ALL"}, ParseOutcome::run, "", RecordBytes(), with_bind_all()},
    {"bind_all_mixed_case", {"-bAlL"}, ParseOutcome::run, "", RecordBytes(), with_bind_all()},
    {"bind_all_replaces_an_address", {"-b", "10.0.0.5", "-b", "all"}, ParseOutcome::run, "", RecordBytes(),
     with_bind_all()},
    {"bind_address_replaces_all", {"-b", "all", "-b", "10.0.0.5"}, ParseOutcome::run, "", RecordBytes(),
     with_bind({10, 0, 0, 5})},
    {"bind_all_with_more_text_is_a_name", {"-b", "alls"}, ParseOutcome::run, "", RecordBytes(),
     with_bind_name("alls")},
    {"remote", {"-r", "10.0.0.5"}, ParseOutcome::run, "", RecordBytes(), with_remote({10, 0, 0, 5})},
    {"remote_out_of_range", {"-r", "10.0.0.256"}, ParseOutcome::usage_error,
     "fatal: the '-r' argument '10.0.0.256' has a number outside 0 to 255.\n", RecordBytes(), DEFAULTS},
    {"remote_three_numbers", {"-r", "10.9.0"}, ParseOutcome::usage_error, refused("-r", "10.9.0", NOT_REMOTE),
     RecordBytes(), DEFAULTS},
    {"remote_word", {"-r", "abc"}, ParseOutcome::usage_error, refused("-r", "abc", NOT_REMOTE), RecordBytes(),
     DEFAULTS},
    {"remote_empty", {"-r", ""}, ParseOutcome::usage_error, refused("-r", "", NOT_REMOTE), RecordBytes(), DEFAULTS},
    {"remote_failure_zeroes_earlier_octets", {"-r", "10.0.0.5", "-r", "sorter"}, ParseOutcome::usage_error,
     refused("-r", "sorter", NOT_REMOTE), RecordBytes(), DEFAULTS},

    // -f needs a converted -r.
    {"firewall_with_remote", {"-v", "-f", "-r", "10.0.0.5", "-s", "514555555", "-d", "on"}, ParseOutcome::run, "",
     RecordBytes().serial("514555555").dhcp(1), with_firewall(with_remote({10, 0, 0, 5}, with_verbose(DEFAULTS)))},
    {"firewall_remote_before", {"-r", "10.0.0.5", "-d", "on", "-f"}, ParseOutcome::run, "", RecordBytes().dhcp(1),
     with_firewall(with_remote({10, 0, 0, 5}))},
    {"firewall_remote_zero_accepted", {"-f", "-r", "0.0.0.0", "-d", "on"}, ParseOutcome::run, "",
     RecordBytes().dhcp(1), with_firewall(DEFAULTS)},
    {"firewall_without_remote", {"-f", "-d", "on"}, ParseOutcome::usage_error, F_LINE, RecordBytes().dhcp(1),
     with_firewall(DEFAULTS)},
    // A refused -r has its line, which says what is wrong; -f does not call it missing as well.
    {"firewall_remote_not_converted", {"-f", "-r", "10.0.0", "-d", "on"}, ParseOutcome::usage_error,
     refused("-r", "10.0.0", NOT_REMOTE), RecordBytes().dhcp(1), with_firewall(DEFAULTS)},
    {"firewall_remote_word_before", {"-r", "abc", "-f", "-d", "on"}, ParseOutcome::usage_error,
     refused("-r", "abc", NOT_REMOTE), RecordBytes().dhcp(1), with_firewall(DEFAULTS)},
    {"firewall_remote_refused_then_given", {"-f", "-r", "abc", "-r", "10.0.0.5", "-d", "on"},
     ParseOutcome::usage_error, refused("-r", "abc", NOT_REMOTE), RecordBytes().dhcp(1),
     with_firewall(with_remote({10, 0, 0, 5}))},
    {"firewall_remote_out_of_range", {"-f", "-r", "300.0.0.5", "-d", "on"}, ParseOutcome::usage_error,
     "fatal: the '-r' argument '300.0.0.5' has a number outside 0 to 255.\n", RecordBytes().dhcp(1),
     with_firewall(DEFAULTS)},
    {"firewall_remote_out_of_range_before", {"-r", "256.0.0.1", "-f", "-d", "on"}, ParseOutcome::usage_error,
     "fatal: the '-r' argument '256.0.0.1' has a number outside 0 to 255.\n", RecordBytes().dhcp(1),
     with_firewall(DEFAULTS)},
    {"firewall_remote_not_converted_after_out_of_range", {"-f", "-r", "300.0.0.5", "-r", "10.0.0", "-d", "on"},
     ParseOutcome::usage_error,
     "fatal: the '-r' argument '300.0.0.5' has a number outside 0 to 255.\n" + refused("-r", "10.0.0", NOT_REMOTE),
     RecordBytes().dhcp(1), with_firewall(DEFAULTS)},

    // -i: four plain decimal numbers naming a host.
    {"ip_number_over_255", {"-i", "999.1.1.1"}, ParseOutcome::usage_error, refused("-i", "999.1.1.1", OUT_OF_RANGE),
     RecordBytes().ip("999.1.1.1"), DEFAULTS},
    {"ip_three_numbers", {"-i", "10.0.0"}, ParseOutcome::usage_error, refused("-i", "10.0.0", NOT_FOUR),
     RecordBytes().ip("10.0.0"), DEFAULTS},
    {"ip_leading_zero", {"-i", "010.1.1.5"}, ParseOutcome::usage_error, refused("-i", "010.1.1.5", LEADING_ZERO),
     RecordBytes().ip("010.1.1.5"), DEFAULTS},
    {"ip_trailing_space", {"-i", "10.0.0.5 "}, ParseOutcome::usage_error, refused("-i", "10.0.0.5 ", NOT_FOUR),
     RecordBytes().ip("10.0.0.5 "), DEFAULTS},
    {"ip_this_network", {"-i", "0.1.2.3"}, ParseOutcome::usage_error,
     refused("-i", "0.1.2.3", "is in 0.0.0.0/8, which names no host"), RecordBytes().ip("0.1.2.3"), DEFAULTS},
    {"ip_loopback", {"-i", "127.0.0.5"}, ParseOutcome::usage_error,
     refused("-i", "127.0.0.5", "is a loopback address (127.0.0.0/8)"), RecordBytes().ip("127.0.0.5"), DEFAULTS},
    {"ip_last_unicast", {"-i", "223.255.255.254"}, ParseOutcome::run, "", RecordBytes().ip("223.255.255.254"),
     DEFAULTS},
    {"ip_multicast", {"-i", "224.0.0.0"}, ParseOutcome::usage_error,
     refused("-i", "224.0.0.0", "is a multicast, reserved or broadcast address (224.0.0.0 and above)"),
     RecordBytes().ip("224.0.0.0"), DEFAULTS},
    {"ip_bad_then_good_stays_refused", {"-i", "10.0.0", "-i", "10.0.0.5"}, ParseOutcome::usage_error,
     refused("-i", "10.0.0", NOT_FOUR), RecordBytes().ip("10.0.0.5"), DEFAULTS},

    // -u: a contiguous mask with room for hosts.
    {"mask_slash_30", {"-u", "255.255.255.252"}, ParseOutcome::run, "", RecordBytes().mask("255.255.255.252"),
     DEFAULTS},
    {"mask_not_contiguous", {"-u", "255.0.255.0"}, ParseOutcome::usage_error,
     refused("-u", "255.0.255.0", "is not a subnet mask: its one-bits are not contiguous"),
     RecordBytes().mask("255.0.255.0"), DEFAULTS},
    {"mask_slash_31", {"-u", "255.255.255.254"}, ParseOutcome::usage_error, refused("-u", "255.255.255.254", NO_ROOM),
     RecordBytes().mask("255.255.255.254"), DEFAULTS},
    {"mask_all_ones", {"-u", "255.255.255.255"}, ParseOutcome::usage_error, refused("-u", "255.255.255.255", NO_ROOM),
     RecordBytes().mask("255.255.255.255"), DEFAULTS},
    {"mask_zero", {"-u", "0.0.0.0"}, ParseOutcome::usage_error, refused("-u", "0.0.0.0", NO_ROOM),
     RecordBytes().mask("0.0.0.0"), DEFAULTS},
    {"mask_leading_zero", {"-u", "255.255.255.000"}, ParseOutcome::usage_error,
     refused("-u", "255.255.255.000", LEADING_ZERO), RecordBytes().mask("255.255.255.000"), DEFAULTS},
    {"empty_ip_and_mask_ask_for_nothing", {"-i", "", "-u", ""}, ParseOutcome::run, "", RecordBytes(), DEFAULTS},

    // With DHCP off, address, mask and gateway make one subnet.
    {"network_address", {"-i", "10.9.0.0", "-u", "255.255.255.0"}, ParseOutcome::usage_error,
     refused("-i", "10.9.0.0", "is the network address of its subnet 10.9.0.0/24"), fixed("10.9.0.0", "255.255.255.0"),
     DEFAULTS},
    {"broadcast_address", {"-i", "10.9.0.255", "-u", "255.255.255.0"}, ParseOutcome::usage_error,
     refused("-i", "10.9.0.255", "is the broadcast address of its subnet 10.9.0.0/24"),
     fixed("10.9.0.255", "255.255.255.0"), DEFAULTS},
    {"host_of_slash_30", {"-i", "10.9.0.102", "-u", "255.255.255.252"}, ParseOutcome::run, "",
     fixed("10.9.0.102", "255.255.255.252"), DEFAULTS},
    {"broadcast_of_slash_30", {"-i", "10.9.0.103", "-u", "255.255.255.252", "-d", "off"}, ParseOutcome::usage_error,
     refused("-i", "10.9.0.103", "is the broadcast address of its subnet 10.9.0.100/30"),
     fixed("10.9.0.103", "255.255.255.252"), DEFAULTS},
    {"network_address_with_dhcp_on", {"-d", "on", "-i", "10.9.0.0", "-u", "255.255.255.0"}, ParseOutcome::run, "",
     fixed("10.9.0.0", "255.255.255.0").dhcp(1), DEFAULTS},
    {"network_address_without_mask", {"-i", "10.9.0.0"}, ParseOutcome::run, "", RecordBytes().ip("10.9.0.0"),
     DEFAULTS},
    {"gateway_inside", {"-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "10.9.0.1"}, ParseOutcome::run, "",
     fixed("10.9.0.101", "255.255.255.0").gateway(10, 9, 0, 1), DEFAULTS},
    {"gateway_outside", {"-g", "10.8.0.1", "-i", "10.9.0.101", "-u", "255.255.255.0"}, ParseOutcome::usage_error,
     refused("-g", "10.8.0.1", "is outside the subnet 10.9.0.0/24 of the '-i' address"),
     fixed("10.9.0.101", "255.255.255.0").gateway(10, 8, 0, 1), DEFAULTS},
    {"gateway_outside_as_typed", {"-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "10.1"},
     ParseOutcome::usage_error, refused("-g", "10.1", "is outside the subnet 10.9.0.0/24 of the '-i' address"),
     fixed("10.9.0.101", "255.255.255.0").gateway(10, 0, 0, 1), DEFAULTS},
    {"gateway_is_the_address", {"-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "10.9.0.101"},
     ParseOutcome::usage_error, refused("-g", "10.9.0.101", "is the address given with '-i'"),
     fixed("10.9.0.101", "255.255.255.0").gateway(10, 9, 0, 101), DEFAULTS},
    {"gateway_is_the_subnet_broadcast", {"-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "10.9.0.255"},
     ParseOutcome::usage_error, refused("-g", "10.9.0.255", "is the broadcast address of the subnet 10.9.0.0/24"),
     fixed("10.9.0.101", "255.255.255.0").gateway(10, 9, 0, 255), DEFAULTS},
    {"gateway_zero_is_none", {"-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "0.0.0.0"}, ParseOutcome::run, "",
     fixed("10.9.0.101", "255.255.255.0"), DEFAULTS},
    // An address refused for what it is has no subnet to be judged in: one line.
    {"loopback_is_not_judged_as_a_network_address", {"-i", "127.0.0.0", "-u", "255.0.0.0"}, ParseOutcome::usage_error,
     refused("-i", "127.0.0.0", "is a loopback address (127.0.0.0/8)"), fixed("127.0.0.0", "255.0.0.0"), DEFAULTS},
    {"this_network_is_not_judged_as_a_network_address", {"-i", "0.0.0.0", "-u", "255.255.255.0"},
     ParseOutcome::usage_error, refused("-i", "0.0.0.0", "is in 0.0.0.0/8, which names no host"),
     fixed("0.0.0.0", "255.255.255.0"), DEFAULTS},
    {"gateway_is_not_judged_by_a_refused_address", {"-i", "127.0.0.5", "-u", "255.0.0.0", "-g", "10.9.0.1"},
     ParseOutcome::usage_error, refused("-i", "127.0.0.5", "is a loopback address (127.0.0.0/8)"),
     fixed("127.0.0.5", "255.0.0.0").gateway(10, 9, 0, 1), DEFAULTS},
    {"address_and_gateway_both_refused", {"-i", "10.9.0.0", "-u", "255.255.255.0", "-g", "10.8.0.1"},
     ParseOutcome::usage_error,
     refused("-i", "10.9.0.0", "is the network address of its subnet 10.9.0.0/24") +
         refused("-g", "10.8.0.1", "is outside the subnet 10.9.0.0/24 of the '-i' address"),
     fixed("10.9.0.0", "255.255.255.0").gateway(10, 8, 0, 1), DEFAULTS},

    // -t and -w take whole seconds; -w verifies the sorter -s names.
    {"timeout", {"-t", "5"}, ParseOutcome::run, "", RecordBytes(), with_timeout(5)},
    {"timeout_longest", {"-t", "86400"}, ParseOutcome::run, "", RecordBytes(), with_timeout(86400)},
    {"timeout_zero", {"-t", "0"}, ParseOutcome::usage_error, refused("-t", "0", SECONDS_RULE), RecordBytes(),
     DEFAULTS},
    {"timeout_past_a_day", {"-t", "86401"}, ParseOutcome::usage_error, refused("-t", "86401", SECONDS_RULE),
     RecordBytes(), DEFAULTS},
    {"timeout_huge", {"-t", "99999999999999999999"}, ParseOutcome::usage_error,
     refused("-t", "99999999999999999999", SECONDS_RULE), RecordBytes(), DEFAULTS},
    // A faulty argument is quoted whole, however long.
    {"timeout_long_text", {"-t", std::string(600, '7')}, ParseOutcome::usage_error,
     refused("-t", std::string(600, '7').c_str(), SECONDS_RULE), RecordBytes(), DEFAULTS},
    {"timeout_negative", {"-t", "-5"}, ParseOutcome::usage_error, refused("-t", "-5", SECONDS_RULE), RecordBytes(),
     DEFAULTS},
    {"timeout_fraction", {"-t", "1.5"}, ParseOutcome::usage_error, refused("-t", "1.5", SECONDS_RULE), RecordBytes(),
     DEFAULTS},
    {"timeout_with_unit", {"-t", "5s"}, ParseOutcome::usage_error, refused("-t", "5s", SECONDS_RULE), RecordBytes(),
     DEFAULTS},
    {"timeout_empty", {"-t", ""}, ParseOutcome::usage_error, refused("-t", "", SECONDS_RULE), RecordBytes(),
     DEFAULTS},
    {"verify", {"-s", "514555555", "-d", "on", "-w", "300"}, ParseOutcome::run, "",
     RecordBytes().serial("514555555").dhcp(1), with_verify(300)},
    {"verify_bad_seconds", {"-s", "514555555", "-d", "on", "-w", "soon"}, ParseOutcome::usage_error,
     refused("-w", "soon", SECONDS_RULE), RecordBytes().serial("514555555").dhcp(1), DEFAULTS},
    {"verify_without_serial", {"-w", "300"}, ParseOutcome::usage_error, W_LINE, RecordBytes(), with_verify(300)},
    // A refused serial has its line; -w does not call it missing as well.
    {"verify_with_empty_serial", {"-s", "", "-w", "300"}, ParseOutcome::usage_error, EMPTY_SERIAL_LINE,
     RecordBytes(), with_verify(300)},
    {"verify_with_too_long_serial", {"-s", std::string(28, '7'), "-w", "300"}, ParseOutcome::usage_error,
     "fatal: the '-s' argument is longer than 27 characters.\n", RecordBytes(), with_verify(300)},

    // A run that sends gives the sorter real settings: with DHCP off an
    // address and a mask, with DHCP on neither. An empty one is not given.
    {"sent_without_ip_and_mask", {"-s", "S1"}, ParseOutcome::usage_error, STATIC_LINE, RecordBytes().serial("S1"),
     DEFAULTS},
    {"sent_without_mask", {"-s", "S1", "-d", "off", "-i", "10.9.0.101"}, ParseOutcome::usage_error, STATIC_LINE,
     RecordBytes().serial("S1").ip("10.9.0.101"), DEFAULTS},
    {"sent_without_ip", {"-s", "S1", "-u", "255.255.255.0", "-g", "10.9.0.1"}, ParseOutcome::usage_error,
     STATIC_LINE, RecordBytes().serial("S1").mask("255.255.255.0").gateway(10, 9, 0, 1), DEFAULTS},
    {"sent_with_an_empty_ip", {"-s", "S1", "-i", "", "-u", "255.255.255.0"}, ParseOutcome::usage_error, STATIC_LINE,
     RecordBytes().serial("S1").mask("255.255.255.0"), DEFAULTS},
    {"sent_with_the_ip_emptied_again", {"-s", "S1", "-i", "10.9.0.5", "-u", "255.255.255.0", "-i", ""},
     ParseOutcome::usage_error, STATIC_LINE,
     RecordBytes().serial("S1").put(AT_IP, "\0""0.9.0.5\0"s).mask("255.255.255.0"), DEFAULTS},
    {"firewall_sends_without_mask", {"-f", "-r", "10.0.0.5", "-i", "10.9.0.101", "-g", "none"},
     ParseOutcome::usage_error, STATIC_LINE, RecordBytes().ip("10.9.0.101"),
     with_firewall(with_remote({10, 0, 0, 5}))},
    {"firewall_alone", {"-f"}, ParseOutcome::usage_error, F_LINE + STATIC_LINE + FIREWALL_GATEWAY_LINE, RecordBytes(),
     with_firewall(DEFAULTS)},
    // Firewall mode hears nothing before it sends: a static configuration
    // there names its gateway, or none, for it cannot keep the sorter's.
    {"firewall_static_without_a_gateway", {"-f", "-r", "10.0.0.5", "-i", "10.9.0.101", "-u", "255.255.255.0"},
     ParseOutcome::usage_error, FIREWALL_GATEWAY_LINE, fixed("10.9.0.101", "255.255.255.0"),
     with_firewall(with_remote({10, 0, 0, 5}))},
    {"firewall_static_with_gateway_none",
     {"-f", "-r", "10.0.0.5", "-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "none"}, ParseOutcome::run, "",
     fixed("10.9.0.101", "255.255.255.0"), with_firewall(with_remote({10, 0, 0, 5}))},
    {"firewall_static_with_a_refused_gateway",
     {"-f", "-r", "10.0.0.5", "-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "router"}, ParseOutcome::usage_error,
     refused("-g", "router", NOT_GATEWAY), fixed("10.9.0.101", "255.255.255.0"),
     with_firewall(with_remote({10, 0, 0, 5}))},
    {"firewall_dhcp_on_keeps_its_gateway_unsaid", {"-f", "-r", "10.0.0.5", "-d", "on"}, ParseOutcome::run, "",
     RecordBytes().dhcp(1), with_firewall(with_remote({10, 0, 0, 5}))},
    {"sent_with_dhcp_on_and_an_ip", {"-s", "S1", "-d", "on", "-i", "10.9.0.101"}, ParseOutcome::usage_error,
     DHCP_ON_LINE, RecordBytes().serial("S1").dhcp(1).ip("10.9.0.101"), DEFAULTS},
    {"sent_with_dhcp_on_and_a_mask", {"-u", "255.255.255.0", "-s", "S1", "-d", "on"}, ParseOutcome::usage_error,
     DHCP_ON_LINE, RecordBytes().serial("S1").dhcp(1).mask("255.255.255.0"), DEFAULTS},
    {"dhcp_turned_on_after_a_static_configuration",
     {"-s", "S1", "-d", "off", "-i", "10.9.0.101", "-u", "255.255.255.0", "-d", "on"}, ParseOutcome::usage_error,
     DHCP_ON_LINE, RecordBytes().serial("S1").dhcp(1).ip("10.9.0.101").mask("255.255.255.0"), DEFAULTS},
    {"firewall_sends_dhcp_on_with_ip_and_mask",
     {"-f", "-r", "10.0.0.5", "-d", "on", "-i", "10.9.0.101", "-u", "255.255.255.0"}, ParseOutcome::usage_error,
     DHCP_ON_LINE, RecordBytes().dhcp(1).ip("10.9.0.101").mask("255.255.255.0"),
     with_firewall(with_remote({10, 0, 0, 5}))},
    {"sent_with_dhcp_on_and_empty_ip_and_mask", {"-s", "S1", "-d", "on", "-i", "", "-u", ""}, ParseOutcome::run, "",
     RecordBytes().serial("S1").dhcp(1), DEFAULTS},
    {"sent_with_dhcp_on_and_a_gateway", {"-s", "S1", "-d", "on", "-g", "10.9.0.1"}, ParseOutcome::run, "",
     RecordBytes().serial("S1").dhcp(1).gateway(10, 9, 0, 1), DEFAULTS},
    // A listening run sends nothing: the settings are not held to this.
    {"listening_with_dhcp_on_and_an_ip", {"-d", "on", "-i", "10.9.0.101"}, ParseOutcome::run, "",
     RecordBytes().dhcp(1).ip("10.9.0.101"), DEFAULTS},
    // A value refused on its own has its line, and is not missing as well;
    // a -d refused leaves DHCP unknown, so neither rule is judged.
    {"refused_ip_is_not_also_missing", {"-s", "S1", "-i", "010.9.0.101", "-u", "255.255.255.0"},
     ParseOutcome::usage_error, refused("-i", "010.9.0.101", LEADING_ZERO),
     RecordBytes().serial("S1").ip("010.9.0.101").mask("255.255.255.0"), DEFAULTS},
    {"too_long_ip_is_not_also_missing", {"-s", "S1", "-i", "10.9.0.101.10.9.0.101", "-u", "255.255.255.0"},
     ParseOutcome::usage_error, "fatal: the '-i' argument is longer than 15 characters.\n",
     RecordBytes().serial("S1").mask("255.255.255.0"), DEFAULTS},
    {"refused_mask_and_missing_ip", {"-s", "S1", "-u", "255.0.255.0"}, ParseOutcome::usage_error,
     refused("-u", "255.0.255.0", "is not a subnet mask: its one-bits are not contiguous") + STATIC_LINE,
     RecordBytes().serial("S1").mask("255.0.255.0"), DEFAULTS},
    {"refused_dhcp_judges_neither", {"-s", "S1", "-d", "yes", "-i", "10.9.0.101"}, ParseOutcome::usage_error,
     D_LINE + "yes'.\n", RecordBytes().serial("S1").ip("10.9.0.101"), DEFAULTS},
    // After the lines of the rules that came before.
    {"after_the_verify_line", {"-f", "-r", "10.0.0.5", "-w", "5", "-d", "on", "-u", "255.255.255.0"},
     ParseOutcome::usage_error, W_LINE + DHCP_ON_LINE, RecordBytes().dhcp(1).mask("255.255.255.0"),
     with_verify(5, with_firewall(with_remote({10, 0, 0, 5})))},

    // -n: no ARP probe before an address is sent; any mode takes it.
    {"no_probe_listening", {"-n"}, ParseOutcome::run, "", RecordBytes(), without_probe(DEFAULTS)},
    {"no_probe_grouped", {"-vns", "S1", "-d", "on"}, ParseOutcome::run, "", RecordBytes().serial("S1").dhcp(1),
     without_probe(with_verbose(DEFAULTS))},
    {"no_probe_firewall", {"-f", "-r", "10.0.0.5", "-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "none", "-n"},
     ParseOutcome::run, "", fixed("10.9.0.101", "255.255.255.0"),
     without_probe(with_firewall(with_remote({10, 0, 0, 5})))},

    // Every bad value is reported, in order; the good ones are kept.
    {"errors_reported_in_order", {"-d", "yes", "-s", "514555555", "-g", "nowhere"}, ParseOutcome::usage_error,
     D_LINE + "yes'.\n" + refused("-g", "nowhere", NOT_GATEWAY),
     RecordBytes().serial("514555555"), DEFAULTS},

    // Help, unknown letters and missing arguments end the scan.
    {"help", {"-h", "-d", "maybe"}, ParseOutcome::help, "", RecordBytes(), DEFAULTS},
    {"help_question_mark", {"-v", "-?", "-d", "maybe"}, ParseOutcome::help, "", RecordBytes(),
     with_verbose(DEFAULTS)},
    {"help_after_error", {"-d", "maybe", "-h"}, ParseOutcome::usage_error, D_LINE + "maybe'.\n", RecordBytes(),
     DEFAULTS},
    {"question_mark_after_error", {"-d", "maybe", "-?"}, ParseOutcome::usage_error, D_LINE + "maybe'.\n",
     RecordBytes(), DEFAULTS},
    // Each has its line, the last: what was typed, and what to type instead.
    {"unknown_letter", {"-x"}, ParseOutcome::usage_error, "fatal: there is no option '-x'; " + LISTED_BELOW,
     RecordBytes(), DEFAULTS},
    {"unknown_letter_in_a_group", {"-vXf"}, ParseOutcome::usage_error,
     "fatal: there is no option '-X' (in '-vXf'); " + LISTED_BELOW, RecordBytes(), with_verbose(DEFAULTS)},
    {"letter_in_the_wrong_case", {"-V"}, ParseOutcome::usage_error,
     "fatal: there is no option '-V'; option letters are case-sensitive: did you mean '-v'?\n", RecordBytes(),
     DEFAULTS},
    {"letter_in_the_wrong_case_in_a_group", {"-vH"}, ParseOutcome::usage_error,
     "fatal: there is no option '-H' (in '-vH'); option letters are case-sensitive: did you mean '-h'?\n",
     RecordBytes(), with_verbose(DEFAULTS)},
    {"colon", {"-:"}, ParseOutcome::usage_error, "fatal: there is no option '-:'; " + LISTED_BELOW, RecordBytes(),
     DEFAULTS},
    {"character_outside_ascii", {"-v\xC3\xA9"}, ParseOutcome::usage_error,
     "fatal: '-v\xC3\xA9' holds a character that is no option letter; " + LISTED_BELOW, RecordBytes(),
     with_verbose(DEFAULTS)},
    {"control_character", {"-\x1B"}, ParseOutcome::usage_error,
     "fatal: '-\x1B' holds a character that is no option letter; " + LISTED_BELOW, RecordBytes(), DEFAULTS},
    {"long_option", {"--verbose"}, ParseOutcome::usage_error,
     "fatal: '--verbose' is not an option: options are single letters after one dash, as listed below.\n",
     RecordBytes(), DEFAULTS},
    {"unknown_letter_stops_scan", {"-f", "-x", "-s", "514555555"}, ParseOutcome::usage_error,
     "fatal: there is no option '-x'; " + LISTED_BELOW, RecordBytes(), with_firewall(DEFAULTS)},
    {"unknown_letter_after_error", {"-d", "maybe", "-x"}, ParseOutcome::usage_error,
     D_LINE + "maybe'.\nfatal: there is no option '-x'; " + LISTED_BELOW, RecordBytes(), DEFAULTS},
    {"unknown_letter_before_help", {"-x", "-h"}, ParseOutcome::usage_error,
     "fatal: there is no option '-x'; " + LISTED_BELOW, RecordBytes(), DEFAULTS},
    {"missing_argument", {"-v", "-i"}, ParseOutcome::usage_error,
     "fatal: the '-i' option needs its argument after it, as in '-i ip'.\n", RecordBytes(), with_verbose(DEFAULTS)},
    {"missing_argument_after_a_group", {"-fvd"}, ParseOutcome::usage_error,
     "fatal: the '-d' option needs its argument after it, as in '-d on|off'.\n", RecordBytes(),
     with_verbose(with_firewall(DEFAULTS))},
    {"missing_argument_after_error", {"-t", "0", "-s"}, ParseOutcome::usage_error,
     refused("-t", "0", SECONDS_RULE) + "fatal: the '-s' option needs its argument after it, as in '-s serial'.\n",
     RecordBytes(), DEFAULTS},

    // Where the options end.
    {"plain_word_first", {"514555555", "-s", "1"}, ParseOutcome::run, "", RecordBytes(), DEFAULTS},
    {"double_dash", {"-v", "--", "-s", "1"}, ParseOutcome::run, "", RecordBytes(), with_verbose(DEFAULTS)},
};

// Each row is named after its case, as in
// CommandLines/ParseArguments.FillsRecordAndSettings/dhcp_one. Names must therefore stay unique
// and use only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(CommandLines, ParseArguments, ::testing::ValuesIn(parse_cases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A later -b that names an interface replaces an earlier one; a refused
// one stays refused.
// The settings a run's record gives: what the command line names. A
// gateway left out keeps the sorter's; -g none gives none. A run that sends
// no record of its own gives nothing.
TEST(ParseArguments, GivesTheSettingsItNames) {
    const unsigned fixed = SETTING_DHCP | SETTING_IP | SETTING_MASK;
    // Only rows that parse to run: a listening run with -g, or a plan, gives nothing because it
    // sends no record of its own.
    const struct {
        std::vector<std::string> words;
        unsigned gives;
    } cases[] = {
        {{"-s", "S1", "-i", "10.9.0.101", "-u", "255.255.255.0"}, fixed},
        {{"-s", "S1", "-d", "off", "-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "10.9.0.1"},
         fixed | SETTING_GATEWAY},
        {{"-s", "S1", "-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "none"}, fixed | SETTING_GATEWAY},
        {{"-s", "S1", "-d", "on"}, SETTING_DHCP},
        {{"-s", "S1", "-d", "on", "-g", "0.0.0.0"}, SETTING_DHCP | SETTING_GATEWAY},
        {{"-f", "-r", "10.9.0.11", "-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "none"}, fixed | SETTING_GATEWAY},
        {{"-g", "10.9.0.1"}, 0},
        {{"-p", "plan.csv", "-t", "5"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front() + " " + c.words.back());
        const Parsed parsed = parse(c.words);
        // ASSERT stops this row here, since gives means nothing for a refused line; the fault text
        // is printed to show why.
        ASSERT_EQ(parsed.outcome, ParseOutcome::run) << parsed.err;
        EXPECT_EQ(parsed.run.gives, c.gives);
    }
}

// Each line refuses its first -r or -b and then gives a valid one; the later success must not turn
// the outcome back into run.
TEST(ParseArguments, LaterSuccessDoesNotClearAnEarlierAddressFailure) {
    const std::vector<std::string> refused_first[] = {
        {"-r", "10.0.0", "-r", "10.0.0.5"},
        {"-r", "300.0.0.1", "-r", "10.0.0.5"},
        {"-b", "300.0.0.1", "-b", "10.0.0.5"},
        {"-b", "", "-b", "10.0.0.5"},
        {"-b", "", "-b", "all"},
    };
    // The words are printed as a trace so a failing line can be told apart from the other four.
    for (const std::vector<std::string>& words : refused_first) {
        SCOPED_TRACE(::testing::PrintToString(words));
        EXPECT_EQ(parse(words).outcome, ParseOutcome::usage_error);
    }
}

// An option that came last without its argument is shown as the usage text
// names the argument; every option that takes one has its row.
TEST(ParseArguments, MissingArgumentShowsTheOptionAsTyped) {
    // Each option that takes an argument, paired with the name the usage text gives that argument,
    // e.g. 'g' with "gtwy" for "-g gtwy".
    const std::pair<char, const char*> names[] = {
        {'s', "serial"}, {'i', "ip"},  {'u', "mask"},   {'g', "gtwy"}, {'d', "on|off"},
        {'b', "ifc"},    {'r', "ipaddr"}, {'t', "secs"}, {'w', "secs"}, {'p', "plan"},
        {'o', "file"},
    };
    std::string letters;
    // The option is typed last, after -v, so it has no argument and the only fault is the missing
    // one.
    for (const auto& [letter, name] : names) {
        const std::string option = std::string("-") + letter;
        SCOPED_TRACE(option);
        const Parsed parsed = parse({"-v", option});
        EXPECT_EQ(parsed.outcome, ParseOutcome::usage_error);
        // For -u the expected line is "fatal: the '-u' option needs its argument after it, as in
        // '-u mask'.\n".
        EXPECT_EQ(parsed.err, "fatal: the '" + option + "' option needs its argument after it, as in '" + option + " " +
                                  name + "'.\n");
        // Collects the letters tested so they can be compared with what OPTION_STRING declares.
        letters += letter;
    }
    std::string taking_one;
    // A letter followed by ':' is counted as taking an argument. Reading c[1] stays inside the
    // string, since at the last letter it is the terminating '\0'.
    for (const char* c = OPTION_STRING; *c != '\0'; ++c) {
        if (c[1] == ':') taking_one += *c;
    }
    // Sorted on both sides, so the table may list letters in any order but must list exactly the
    // ones taking an argument, each once.
    std::sort(letters.begin(), letters.end());
    std::sort(taking_one.begin(), taking_one.end());
    EXPECT_EQ(letters, taking_one);
}

// A command line that is text (Windows) cannot say which bytes a character
// outside ASCII stands for; one that is bytes (Linux) passes them on.
TEST(ParseArguments, SerialOutsideAsciiOnATextCommandLine) {
    // keeps_bytes picks a byte or a text command line; serial is passed as typed with -d on, so a
    // valid serial alone is a run.
    struct Case {
        bool keeps_bytes;
        const char* serial;
        ParseOutcome outcome;
    };
    // The byte 0x7F is still within ASCII, so a text command line accepts it. The same non-ASCII
    // serial is refused on a text line and accepted on a byte line.
    const Case cases[] = {
        {false, "514555555", ParseOutcome::run},
        {false, "S\xC3\xA9RIAL", ParseOutcome::usage_error},
        {false, "\x7F", ParseOutcome::run},
        {true, "S\xC3\xA9RIAL", ParseOutcome::run},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const Parsed parsed = parse({"-s", c.serial, "-d", "on"}, c.keeps_bytes);
        EXPECT_STREQ(outcome_name(parsed.outcome), outcome_name(c.outcome));
        // Accepted rows expect no fault line; refused ones expect the single ASCII line.
        EXPECT_EQ(parsed.err, c.outcome == ParseOutcome::run
                                  ? ""
                                  : "fatal: the '-s' argument holds characters outside ASCII, which this command "
                                    "line cannot pass exactly; use a plan file.\n");
    }
}

// A plan gives every sorter its settings and is there to be verified; -t
// alone previews it.
TEST(ParseArguments, PlanOptions) {
    // Expected when -p has neither -w nor -t, and after the plan refusals when those leave -w out.
    const std::string NEEDS = "fatal: the '-p' option needs '-w' to verify the plan, or '-t' alone to preview it.\n";
    struct Case {
        std::vector<std::string> words;
        ParseOutcome outcome;
        std::string err;
        bool preview;
        // Defaults to true, so only the -n row expects the probe off.
        bool probe = true;
    };
    // Every row names plan.csv. Refused rows still expect the plan mode, file and preview flag.
    // The -r row gives two lines in order: the -r refusal, then NEEDS.
    const Case cases[] = {
        {{"-p", "plan.csv", "-w", "300"}, ParseOutcome::run, "", false},
        {{"-n", "-p", "plan.csv", "-w", "300"}, ParseOutcome::run, "", false, false},
        {{"-p", "plan.csv", "-w", "300", "-t", "120", "-b", "all", "-v", "-j"}, ParseOutcome::run, "", false},
        {{"-p", "plan.csv", "-t", "60"}, ParseOutcome::run, "", true},
        {{"-p", "plan.csv"}, ParseOutcome::usage_error, NEEDS, true},
        {{"-p", "plan.csv", "-v"}, ParseOutcome::usage_error, NEEDS, true},
        {{"-p", "plan.csv", "-w", "30", "-s", "514555555"}, ParseOutcome::usage_error,
         "fatal: the '-p' option takes no '-s': the plan gives each sorter its settings; leave '-s' out.\n", false},
        {{"-p", "plan.csv", "-w", "30", "-d", "on", "-i", "10.0.0.9"}, ParseOutcome::usage_error,
         "fatal: the '-p' option takes no '-d': the plan gives each sorter its settings; leave '-d' out.\n", false},
        {{"-f", "-p", "plan.csv", "-t", "5"}, ParseOutcome::usage_error,
         "fatal: the '-p' option takes no '-f': the plan gives each sorter its settings; leave '-f' out.\n", true},
        {{"-p", "plan.csv", "-r", "10.0.0.5"}, ParseOutcome::usage_error,
         "fatal: the '-p' option takes no '-r': the plan gives each sorter its settings; leave '-r' out.\n" + NEEDS,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Parsed parsed = parse(c.words);
        EXPECT_STREQ(outcome_name(parsed.outcome), outcome_name(c.outcome));
        EXPECT_EQ(parsed.err, c.err);
        // The mode is plan on every row, failing or not, since -p alone sets it.
        EXPECT_EQ(parsed.run.mode, RunMode::plan);
        EXPECT_EQ(parsed.plan_file, "plan.csv");
        // preview is true exactly when -w is absent, including the rows refused for needing it and
        // the -f row with only -t.
        EXPECT_EQ(parsed.run.plan_preview, c.preview) << "a preview is a plan without -w";
        EXPECT_EQ(parsed.run.probe, c.probe);
    }
}

// -o writes what a listening run heard, or what a targeted run or a plan
// changes; a run that sends before it hears, or sends nothing, has nothing
// to undo.
TEST(ParseArguments, OutputFile) {
    // Firewall mode is refused with -o, since it sends before hearing anything that could be
    // written out to undo.
    const std::string NO_F =
        "fatal: the '-o' option takes no '-f': firewall mode hears nothing before it sends, so there is nothing to "
        "undo.\n";
    // A plan preview with -o is refused, since nothing is sent and so there is nothing to undo.
    const std::string PREVIEW = "fatal: a preview sends nothing, so there is nothing to undo: leave out -o.\n";
    const std::string NEEDS = "fatal: the '-p' option needs '-w' to verify the plan, or '-t' alone to preview it.\n";
    struct Case {
        std::vector<std::string> words;
        ParseOutcome outcome;
        std::string err;
    };
    // 4001 characters is one past the 4000 limit. -p with -o but no -w or -t is refused with the
    // plan line rather than an -o one.
    const Case cases[] = {
        {{"-o", "plant.csv"}, ParseOutcome::run, ""},
        {{"-b", "all", "-v", "-t", "30", "-j", "-o", "plant.csv"}, ParseOutcome::run, ""},
        {{"-o", ""}, ParseOutcome::usage_error, "fatal: the '-o' argument is empty: name the plan file to write.\n"},
        {{"-o", std::string(4001, 'x')}, ParseOutcome::usage_error,
         "fatal: the '-o' argument is longer than 4000 characters.\n"},
        {{"-o", "plant.csv", "-s", "514555555", "-d", "on"}, ParseOutcome::run, ""},
        {{"-o", "plant.csv", "-p", "plan.csv", "-w", "30"}, ParseOutcome::run, ""},
        {{"-o", "plant.csv", "-f", "-r", "10.0.0.5", "-d", "on"}, ParseOutcome::usage_error, NO_F},
        {{"-o", "plant.csv", "-p", "plan.csv", "-t", "30"}, ParseOutcome::usage_error, PREVIEW},
        {{"-p", "plan.csv", "-o", "plant.csv"}, ParseOutcome::usage_error, NEEDS},
    };
    for (const Case& c : cases) {
        // Only the first 80 characters of the words, so the 4001-character row does not flood the
        // trace.
        SCOPED_TRACE(::testing::PrintToString(c.words).substr(0, 80));
        const Parsed parsed = parse(c.words);
        EXPECT_STREQ(outcome_name(parsed.outcome), outcome_name(c.outcome));
        EXPECT_EQ(parsed.err, c.err);
        // Only accepted runs are expected to have kept the file name.
        if (c.outcome == ParseOutcome::run) {
            EXPECT_EQ(parsed.output_file, "plant.csv");
        }
    }
}

// The live table watches a listening run or a plan, and stands in for what
// -v and -j would show: each of those, and a sorter of its own, is a fault
// of its own line.
TEST(ParseArguments, LiveOptions) {
    // Each incompatible option has its own line. The -v and -j lines give different reasons from
    // the -s and -f lines.
    const std::string NO_S = "fatal: the '-l' option takes no '-s': it watches a listening run or a plan.\n";
    const std::string NO_F = "fatal: the '-l' option takes no '-f': it watches a listening run or a plan.\n";
    const std::string NO_V = "fatal: the '-l' option takes no '-v': its table shows every sorter's settings.\n";
    const std::string NO_J =
        "fatal: the '-l' option takes no '-j': its table is drawn for a person, not a program.\n";
    struct Case {
        std::vector<std::string> words;
        ParseOutcome outcome;
        std::string err;
    };
    // The row with all four options expects the lines in the order -s, -f, -v, -j, though the
    // words give -v and -j first. A plan with -w is accepted with -l.
    const Case cases[] = {
        {{"-l"}, ParseOutcome::run, ""},
        {{"-l", "-t", "60", "-b", "all", "-n"}, ParseOutcome::run, ""},
        {{"-l", "-p", "plan.csv", "-w", "300"}, ParseOutcome::run, ""},
        {{"-l", "-v"}, ParseOutcome::usage_error, NO_V},
        {{"-j", "-l"}, ParseOutcome::usage_error, NO_J},
        {{"-l", "-s", "514555555", "-d", "on"}, ParseOutcome::usage_error, NO_S},
        {{"-l", "-f", "-r", "10.0.0.5", "-d", "on"}, ParseOutcome::usage_error, NO_F},
        {{"-v", "-j", "-l", "-s", "514555555", "-f", "-r", "10.0.0.5", "-d", "on"}, ParseOutcome::usage_error,
         NO_S + NO_F + NO_V + NO_J},
        {{"-l", "-v", "-p", "plan.csv", "-w", "30"}, ParseOutcome::usage_error, NO_V},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Parsed parsed = parse(c.words);
        EXPECT_STREQ(outcome_name(parsed.outcome), outcome_name(c.outcome));
        EXPECT_EQ(parsed.err, c.err);
        // live is set by -l even on rows that are refused.
        EXPECT_TRUE(parsed.run.live);
    }
}

// Each text field has room for size - 1 characters and a terminator; one more is refused and the
// field keeps its previous text.
TEST(ParseArguments, TextFieldLimits) {
    // offset and size locate a field in the record: the serial takes 28 bytes and each address 16,
    // so the limits are 27 and 15.
    struct Field {
        const char* letter;
        std::size_t offset;
        std::size_t size;
        std::string at_limit;  // as long as the field holds, and a valid value
        std::string shorter;   // another valid value
    };
    const Field fields[] = {{"-s", AT_SERIAL, 28, std::string(27, '7'), "12"},
                            {"-i", AT_IP, 16, "192.168.100.200", "10.0.0.1"},
                            {"-u", AT_MASK, 16, "255.255.255.128", "255.0.0.0"}};
    for (const Field& field : fields) {
        SCOPED_TRACE(field.letter);
        const std::size_t limit = field.size - 1;
        // Guards the table itself, so a change to a limit shows up here before the parse checks.
        ASSERT_EQ(field.at_limit.size(), limit);

        // With DHCP on, a serial alone is a run that may send.
        const std::string& at_limit = field.at_limit;
        // -d on comes first so a lone serial is a run that may send. An address or mask is checked
        // without -s, so it is a listening run and the DHCP rule does not apply.
        const Parsed fits = parse({"-d", "on", field.letter, at_limit});
        EXPECT_EQ(fits.outcome, ParseOutcome::run);
        EXPECT_EQ(fits.err, "");
        EXPECT_TRUE(SameBytes(RecordBytes().dhcp(1).text(field.offset, at_limit), fits.record));

        // Too long: the line, and the earlier value left as it was.
        const Parsed too_long = parse({"-d", "on", field.letter, field.shorter, field.letter, "1" + at_limit});
        EXPECT_EQ(too_long.outcome, ParseOutcome::usage_error);
        EXPECT_EQ(too_long.err, "fatal: the '" + std::string(field.letter) + "' argument is longer than " +
                                    std::to_string(limit) + " characters.\n");
        // The record holds only DHCP and the earlier shorter text, with the too-long text written
        // nowhere.
        EXPECT_TRUE(SameBytes(RecordBytes().dhcp(1).text(field.offset, field.shorter), too_long.record));
    }
}

TEST(ParseArguments, GatewayTextLimit) {
    // White space ends an address, so a padded address converts up to the limit.
    const std::string at_limit = "192.168.1.1" + std::string(1023 - 11, ' ');
    const Parsed fits = parse({"-g", at_limit});
    EXPECT_EQ(fits.outcome, ParseOutcome::run);
    EXPECT_EQ(fits.err, "");
    EXPECT_TRUE(SameBytes(RecordBytes().gateway(192, 168, 1, 1), fits.record));

    // One more space makes 1024 characters. The line is refused by length alone, and the gateway
    // bytes stay zero.
    const Parsed too_long = parse({"-g", at_limit + " "});
    EXPECT_EQ(too_long.outcome, ParseOutcome::usage_error);
    EXPECT_EQ(too_long.err, "fatal: the '-g' argument is longer than 1023 characters.\n");
    EXPECT_TRUE(SameBytes(RecordBytes(), too_long.record));
}

TEST(PrintUsage, WritesTheUsageText) {
    const char* const expected =
        "\n"
        "vormcfg v1.0.0.7 - network settings for sorters\n"
        "\n"
        "  vormcfg [device-id] [configuration-options] [tool-settings]\n"
        "\n"
        "  device-id - identifies the target sorter:\n"
        "    -s serial : identifies the target sorter's serial number\n"
        "    -r ipaddr : identifies the target sorter's current IP address.\n"
        "\n"
        "  configuration-options - specify new configuration parameters:\n"
        "    -i ip     : ip address to assign to the sorter\n"
        "    -u mask   : subnet mask to assign to the sorter\n"
        "    -g gtwy   : gateway address to assign to the sorter\n"
        "                (Requires scanner firmware v2.7 or above)\n"
        "                -g none: no gateway; left out: the sorter keeps its gateway\n"
        "    -d on|off : enable/disable DHCP on the sorter\n"
        "\n"
        "  tool-settings - change the behavior of this tool\n"
        "    -b ifc    : bind to a specific network interface\n"
        "    -f        : firewall mode. Send cfg msg w/o waiting for req from sorter\n"
        "                In this mode, you must also specify the '-r ipaddr' option.\n"
        "    -v        : verbose mode\n"
        "    -t secs   : give up after secs seconds; listening mode then ends\n"
        "    -w secs   : after sending, wait up to secs seconds for the sorter to\n"
        "                restart with the new configuration, and verify it\n"
        "    -j        : write one JSON object per line instead of text\n"
        "    -p plan   : configure and verify every sorter of a plan file (CSV)\n"
        "    -n        : do not probe with ARP whether an address is already in use\n"
        "    -o file   : write the sorters heard to a plan file (CSV) to edit; with\n"
        "                -s or -p, the settings the run changes, to undo it as a plan\n"
        "    -l        : live table of the sorters (terminal only)\n"
        "\n"
        "  If the -s option is missing, a listening mode is entered and\n"
        "  information is displayed from any broadcasting sorters on the network.\n"
        "\n"
        "  Ex: Setup static IP addressing for sorter 514555555 using 192.168.1.101:\n"
        "\n"
        "  C:\\>vormcfg -s 514555555 -d off -i 192.168.1.101 -u 255.255.255.0\n"
        "\n";
    // Compared whole, so any edit to the usage text must be made here as well.
    EXPECT_EQ(std::string(usage_text()), expected);
}

// A new option needs a letter in the option string and a line in the usage
// text; neither without the other.
TEST(PrintUsage, NamesEveryOptionLetterAndNoOther) {
    const std::string usage = usage_text();
    std::string described;
    // Each option line starts with a newline, four spaces and a dash, so its letter sits 6 past
    // the match. Continuation lines are indented 16 spaces, so "-g none" inside one does not
    // match.
    for (std::size_t at = usage.find("\n    -"); at != std::string::npos; at = usage.find("\n    -", at + 1)) {
        described += usage[at + 6];
    }
    std::string taken;
    for (const char* c = OPTION_STRING; *c != '\0'; ++c) {
        // Skips the ':' argument markers and the two help letters, which have no line of their own
        // in the usage text.
        if (*c != ':' && *c != '?' && *c != 'h') taken += *c;
    }
    std::sort(described.begin(), described.end());
    std::sort(taken.begin(), taken.end());
    // Sorted on both sides, so each letter must appear once in each, in any order.
    EXPECT_EQ(described, taken);
}

}  // namespace
