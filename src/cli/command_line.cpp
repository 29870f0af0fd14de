#include "cli/command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/address_text.h"
#include "cli/field_rules.h"
#include "cli/get_option.h"
#include "model/setting_rules.h"
#include "model/settings.h"

namespace {

constexpr std::size_t GATEWAY_TEXT_LIMIT = 1023;

// A line that quotes nothing the user typed.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(const FaultSink& faults, const char* format, ...) {
    CommandLineFault fault{};
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(fault.before, sizeof fault.before, format, arguments);
    va_end(arguments);
    faults.take(faults.context, fault);
}

// A line that quotes what was typed between `before` and the rest.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void quote(const FaultSink& faults, const char* before, const char* typed, const char* after_format, ...) {
    CommandLineFault fault{};
    std::snprintf(fault.before, sizeof fault.before, "%s", before);
    fault.typed = typed;
    std::va_list arguments;
    va_start(arguments, after_format);
    std::vsnprintf(fault.after, sizeof fault.after, after_format, arguments);
    va_end(arguments);
    faults.take(faults.context, fault);
}

// How most lines about a bad argument open: "fatal: the '-t' argument '".
struct Opening {
    char text[32];
};

Opening argument_opening(char letter) {
    Opening opening{};
    std::snprintf(opening.text, sizeof opening.text, "fatal: the '-%c' argument '", letter);
    return opening;
}

bool fits(const char* text, std::size_t limit, char letter, const FaultSink& faults) {
    if (std::strlen(text) <= limit) return true;
    say(faults, "fatal: the '-%c' argument is longer than %zu characters.\n", letter, limit);
    return false;
}

bool refuse(const FaultSink& faults, char letter, const char* text, const Fault& fault) {
    if (!fault.found) return true;
    quote(faults, argument_opening(letter).text, text, "' %s.\n", fault.phrase);
    return false;
}

// The settings' subnet, as the options gave them; the gateway is named by
// the text it came from.
bool check_subnet(const SndpCfgMsg& msg, const char* gateway_text, const FaultSink& faults) {
    const SubnetFaults subnet = subnet_faults(msg, AddressNaming{"the '-i' address", "the address given with '-i'"});
    const bool address_ok = refuse(faults, 'i', msg.ip_address, subnet.address);
    return refuse(faults, 'g', gateway_text, subnet.gateway) && address_ok;
}

// A whole number of seconds, as -t and -w take it.
bool set_seconds(int* seconds, const char* text, char letter, const FaultSink& faults) {
    long value = 0;
    const char* cursor = text;
    for (; *cursor >= '0' && *cursor <= '9' && value <= LONGEST_WAIT_SECONDS; ++cursor) {
        value = value * 10 + (*cursor - '0');
    }
    if (cursor == text || *cursor != '\0' || value < 1 || value > LONGEST_WAIT_SECONDS) {
        quote(faults, argument_opening(letter).text, text, "' must be a whole number of seconds from 1 to %d.\n",
              LONGEST_WAIT_SECONDS);
        return false;
    }
    *seconds = static_cast<int>(value);
    return true;
}

// A command line that arrives as text rather than bytes cannot say which
// bytes a character outside ASCII stands for in a serial; guessing could
// configure another sorter.
bool check_serial_text(const char* text, bool keeps_bytes, const FaultSink& faults) {
    if (keeps_bytes) return true;
    for (const char* c = text; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) > 0x7F) {
            say(faults,
                "fatal: the '-s' argument holds characters outside ASCII, which this command line cannot pass "
                "exactly; use a plan file.\n");
            return false;
        }
    }
    return true;
}

// A repeated -s, -i or -u copies the new text and its NUL over the start of
// the field and leaves the bytes after that NUL as they were.
bool copy_text_option(char* field, std::size_t field_size, const char* text, char letter, const FaultSink& faults) {
    if (!fits(text, field_size - 1, letter, faults)) return false;
    std::memcpy(field, text, std::strlen(text) + 1);
    return true;
}

bool set_gateway(SndpCfgMsg& msg, const char* text, const FaultSink& faults) {
    if (!fits(text, GATEWAY_TEXT_LIMIT, 'g', faults)) return false;
    std::uint8_t address[4];
    if (!read_gateway(text, address)) {
        quote(faults, argument_opening('g').text, text,
              "' is not an IPv4 address (four numbers, as in 192.168.1.1).\n");
        return false;
    }
    std::memcpy(msg.gateway, address, sizeof msg.gateway);
    return true;
}

bool set_dhcp(SndpCfgMsg& msg, const char* text, const FaultSink& faults) {
    if (read_dhcp(text, &msg.dhcp_enabled)) return true;
    quote(faults, "fatal: the '-d' argument must be 'on' or 'off', not '", text, "'.\n");
    return false;
}

// A failed conversion leaves the address not given; a number outside
// 0..255 would address another host.
OctetsParse set_address(IpAddress* address, const char* text, char letter, const FaultSink& faults) {
    const OctetsParse result = parse_octets(text, address);
    if (result == OctetsParse::converted) return result;
    *address = IpAddress{};
    if (result == OctetsParse::out_of_range) {
        quote(faults, argument_opening(letter).text, text, "' has a number outside 0 to 255.\n");
    } else {
        quote(faults, argument_opening(letter).text, text,
              "' is not an IPv4 address (four numbers, as in 192.168.1.101).\n");
    }
    return result;
}

// -b takes four numbers as an address, `all` in any case, and anything
// else as the name of an interface, which is looked up when the run starts.
bool set_bind(RunOptions& run, const char* text, const FaultSink& faults) {
    run.bind_all = equals_ignoring_case(text, "all");
    run.bind_name = nullptr;
    run.bind_address = IpAddress{};
    if (run.bind_all) return true;
    if (text[0] == '\0') {
        say(faults,
            "fatal: the '-b' argument is empty: give an address or interface name of this workstation, or 'all'; "
            "'vormcfg -v' lists them.\n");
        return false;
    }
    IpAddress address{};
    const OctetsParse result = parse_octets(text, &address);
    if (result == OctetsParse::converted) {
        run.bind_address = address;
        return true;
    }
    if (result == OctetsParse::out_of_range) {
        quote(faults, argument_opening('b').text, text, "' has a number outside 0 to 255.\n");
        return false;
    }
    run.bind_name = text;
    return true;
}

// An empty serial would turn a run meant for one sorter into one that only
// listens.
bool set_serial(SndpCfgMsg& msg, const char* text, bool keeps_bytes, const FaultSink& faults) {
    if (text[0] == '\0') {
        say(faults,
            "fatal: the '-s' argument is empty: give the sorter's serial number, or leave out '-s' to listen.\n");
        return false;
    }
    return check_serial_text(text, keeps_bytes, faults) &&
           copy_text_option(msg.serial, sizeof msg.serial, text, 's', faults);
}

// The name the usage text gives an option's argument ("serial" for -s), so
// that a line shows the option as it is typed.
struct ArgumentName {
    char text[16];
};

ArgumentName argument_name(char letter) {
    ArgumentName name{};
    char entry[16];
    std::snprintf(entry, sizeof entry, "\n    -%c ", letter);
    const char* at = std::strstr(usage_text(), entry);
    if (at == nullptr) return name;
    at += std::strlen(entry);
    while (*at == ' ') ++at;
    for (std::size_t n = 0; at[n] != '\0' && at[n] != ' ' && n + 1 < sizeof name.text; ++n) name.text[n] = at[n];
    return name;
}

bool is_printable(char c) {
    return c > ' ' && c < 0x7F;
}

// The same letter in the other case, when that one is an option.
char other_case_option(char letter) {
    char other = '\0';
    if (letter >= 'a' && letter <= 'z') other = static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z') other = static_cast<char>(letter - 'A' + 'a');
    return other != '\0' && std::strchr(OPTION_STRING, other) != nullptr ? other : '\0';
}

// A '?' from the scanner that does not ask for help: a letter that is no
// option, or one whose argument never came. The scan ends there.
void name_scan_fault(const OptionScanner& scanner, const FaultSink& faults) {
    const char letter = scanner.letter;
    const char* word = scanner.word;
    if (scanner.missing_argument) {
        say(faults, "fatal: the '-%c' option needs its argument after it, as in '-%c %s'.\n", letter, letter,
            argument_name(letter).text);
        return;
    }
    if (word[1] == '-') {
        quote(faults, "fatal: '", word,
              "' is not an option: options are single letters after one dash, as listed below.\n");
        return;
    }
    if (!is_printable(letter)) {
        quote(faults, "fatal: '", word,
              "' holds a character that is no option letter; the options are listed below.\n");
        return;
    }
    char advice[64];
    const char other = other_case_option(letter);
    if (other != '\0') {
        std::snprintf(advice, sizeof advice, "option letters are case-sensitive: did you mean '-%c'?", other);
    } else {
        std::snprintf(advice, sizeof advice, "the options are listed below.");
    }
    if (word[2] == '\0') {
        say(faults, "fatal: there is no option '-%c'; %s\n", letter, advice);
        return;
    }
    char before[48];
    std::snprintf(before, sizeof before, "fatal: there is no option '-%c' (in '", letter);
    quote(faults, before, word, "'); %s\n", advice);
}

// What the options say as they are read, beyond the record and RunOptions.
struct Scan {
    bool ok = true;
    bool firewall = false;          // -f
    const char* gateway_text = "";  // the text the gateway came from, for a line about its subnet
    bool gateway_typed = false;     // -g, none included: the sorter's own gateway is not kept
    char sorter_options[8] = {};    // which of -s -i -u -g -d -r -f were given, in the order first seen
    // Whether the last -i and -u typed asked for something, refused or not:
    // a refused one has its own line, and is not missing as well.
    bool address_typed = false;
    bool mask_typed = false;
    bool dhcp_refused = false;  // a -d argument was neither on nor off: DHCP is not known
    // A refused -s or -r has its own line; the serial or the address it
    // left out is not missing as well.
    bool serial_refused = false;
    bool remote_refused = false;
};

// The options that name one sorter or its settings, which a plan gives per row.
constexpr const char* SORTER_OPTIONS = "siugdrf";

void note_sorter_option(int letter, Scan& scan) {
    if (std::strchr(SORTER_OPTIONS, letter) == nullptr || std::strchr(scan.sorter_options, letter) != nullptr) return;
    scan.sorter_options[std::strlen(scan.sorter_options)] = static_cast<char>(letter);
}

// Applies one option. `run` while the scan goes on; help or usage_error
// when it ends here.
ParseOutcome apply_option(int letter, const OptionScanner& scanner, bool keeps_bytes, SndpCfgMsg& msg, RunOptions& run,
                          Scan& scan, const FaultSink& faults) {
    const char* argument = scanner.argument;
    bool& ok = scan.ok;
    note_sorter_option(letter, scan);
    switch (letter) {
        case 'h': return ok ? ParseOutcome::help : ParseOutcome::usage_error;
        case '?':
            if (scanner.asked_for_help()) return ok ? ParseOutcome::help : ParseOutcome::usage_error;
            name_scan_fault(scanner, faults);
            return ParseOutcome::usage_error;
        case 'v': run.verbose = true; break;
        case 'f': scan.firewall = true; break;
        case 'j': run.json = true; break;
        case 'n': run.probe = false; break;
        case 'l': run.live = true; break;
        case 's':
            if (set_serial(msg, argument, keeps_bytes, faults)) break;
            scan.serial_refused = true;
            ok = false;
            break;
        case 'i':
            scan.address_typed = argument[0] != '\0';
            ok = copy_text_option(msg.ip_address, sizeof msg.ip_address, argument, 'i', faults) &&
                 refuse(faults, 'i', argument, host_address_fault(argument)) && ok;
            break;
        case 'u':
            scan.mask_typed = argument[0] != '\0';
            ok = copy_text_option(msg.subnet_mask, sizeof msg.subnet_mask, argument, 'u', faults) &&
                 refuse(faults, 'u', argument, subnet_mask_fault(argument)) && ok;
            break;
        case 'g':
            scan.gateway_typed = true;
            if (set_gateway(msg, argument, faults)) {
                scan.gateway_text = argument;
            } else {
                ok = false;
            }
            break;
        case 'd':
            if (!set_dhcp(msg, argument, faults)) {
                scan.dhcp_refused = true;
                ok = false;
            }
            break;
        case 'b': ok = set_bind(run, argument, faults) && ok; break;
        case 'r': {
            // Four numbers count as a given -r for -f, in range or not; a
            // refused -r has its own line, and -f does not call it missing.
            const OctetsParse result = set_address(&run.remote_address, argument, 'r', faults);
            run.remote_given = run.remote_given || result != OctetsParse::failed;
            scan.remote_refused = scan.remote_refused || result != OctetsParse::converted;
            ok = result == OctetsParse::converted && ok;
            break;
        }
        case 't': ok = set_seconds(&run.timeout_seconds, argument, 't', faults) && ok; break;
        case 'w': ok = set_seconds(&run.verify_seconds, argument, 'w', faults) && ok; break;
        case 'p': run.plan_file = argument; break;
        case 'o':
            if (argument[0] == '\0') {
                say(faults, "fatal: the '-o' argument is empty: name the plan file to write.\n");
                ok = false;
            } else {
                ok = fits(argument, OUTPUT_NAME_LIMIT, 'o', faults) && ok;
                run.output_file = argument;
            }
            break;
    }
    return ParseOutcome::run;
}

// What follows from the options taken together; the one place the run's
// mode is decided.
void settle(const SndpCfgMsg& msg, const Scan& scan, RunOptions& run) {
    run.bind_given = run.bind_address.octets[0] != 0;
    run.unicast_reply = run.remote_address.octets[0] != 0;
    if (run.plan_file != nullptr) {
        run.mode = RunMode::plan;
    } else if (scan.firewall) {
        run.mode = RunMode::firewall;
    } else {
        run.mode = serial_is_empty(msg) ? RunMode::listening : RunMode::targeted;
    }
    run.plan_preview = run.mode == RunMode::plan && run.verify_seconds == 0;
    // The command line names its sorter's DHCP setting, off unless -d on,
    // and with it off the address and the mask; the gateway only with -g.
    run.gives = 0;
    if (run.mode == RunMode::targeted || run.mode == RunMode::firewall) {
        run.gives = SETTING_DHCP | (msg.dhcp_enabled == 0 ? SETTING_IP | SETTING_MASK : 0u);
        if (scan.gateway_typed) run.gives |= SETTING_GATEWAY;
    }
}

// A plan gives every sorter its settings and is there to be verified; a
// preview only listens.
bool check_plan(const RunOptions& run, const Scan& scan, const FaultSink& faults) {
    bool ok = true;
    if (scan.sorter_options[0] != '\0') {
        say(faults,
            "fatal: the '-p' option takes no '-%c': the plan gives each sorter its settings; leave '-%c' out.\n",
            scan.sorter_options[0], scan.sorter_options[0]);
        ok = false;
    }
    if (run.verify_seconds == 0 && run.timeout_seconds == 0) {
        say(faults, "fatal: the '-p' option needs '-w' to verify the plan, or '-t' alone to preview it.\n");
        ok = false;
    }
    return ok;
}

// What a run sends becomes the sorter's settings: with DHCP off, a sorter
// sent no address or no mask drops off the network; with DHCP on, it takes
// neither from the record, so one typed along only misleads whoever reads
// the command line. A run that only listens sends nothing.
bool check_sent_settings(const SndpCfgMsg& msg, const RunOptions& run, const Scan& scan, const FaultSink& faults) {
    if ((run.mode != RunMode::targeted && run.mode != RunMode::firewall) || scan.dhcp_refused) return true;
    bool ok = true;
    if (msg.dhcp_enabled == 0 && !(scan.address_typed && scan.mask_typed)) {
        say(faults, "fatal: a static configuration needs -i and -u (or give -d on).\n");
        ok = false;
    }
    if (msg.dhcp_enabled != 0 && (scan.address_typed || scan.mask_typed)) {
        say(faults, "fatal: -i and -u are not used with -d on: leave them out, or give -d off.\n");
        ok = false;
    }
    // A gateway left out keeps the one the sorter broadcasts, which firewall
    // mode never hears: it would send none.
    if (run.mode == RunMode::firewall && msg.dhcp_enabled == 0 && !scan.gateway_typed) {
        say(faults, "fatal: firewall mode cannot hear the sorter's gateway: give -g ADDRESS or -g none.\n");
        ok = false;
    }
    return ok;
}

// The live table stands where the other lines of a run would: it watches
// a listening run or a plan, and takes the place of what -v and -j show.
bool check_live(const RunOptions& run, const Scan& scan, const FaultSink& faults) {
    if (!run.live) return true;
    bool ok = true;
    for (const char* letter = "sf"; *letter != '\0'; ++letter) {
        if (std::strchr(scan.sorter_options, *letter) == nullptr) continue;
        say(faults, "fatal: the '-l' option takes no '-%c': it watches a listening run or a plan.\n", *letter);
        ok = false;
    }
    if (run.verbose) {
        say(faults, "fatal: the '-l' option takes no '-v': its table shows every sorter's settings.\n");
        ok = false;
    }
    if (run.json) {
        say(faults, "fatal: the '-l' option takes no '-j': its table is drawn for a person, not a program.\n");
        ok = false;
    }
    return ok;
}

// -o writes what a listening run heard, or what a targeted run or a plan
// changes, to undo it: a run that sends before it hears, or sends nothing,
// has nothing to undo.
bool check_output(const RunOptions& run, const FaultSink& faults) {
    if (run.output_file == nullptr) return true;
    if (run.mode == RunMode::firewall) {
        say(faults,
            "fatal: the '-o' option takes no '-f': firewall mode hears nothing before it sends, so there is nothing "
            "to undo.\n");
        return false;
    }
    // A plan with neither -w nor -t has its own line.
    if (run.plan_preview && run.timeout_seconds != 0) {
        say(faults, "fatal: a preview sends nothing, so there is nothing to undo: leave out -o.\n");
        return false;
    }
    return true;
}

// The rules between options, once all are read.
bool check_whole(const SndpCfgMsg& msg, const RunOptions& run, const Scan& scan, const FaultSink& faults) {
    const bool live_ok = check_live(run, scan, faults);
    const bool output_ok = check_output(run, faults);
    if (run.mode == RunMode::plan) return check_plan(run, scan, faults) && scan.ok && output_ok && live_ok;
    bool ok = scan.ok && output_ok;
    if (scan.firewall && !run.remote_given && !scan.remote_refused) {
        say(faults, "fatal: when using the '-f' option, you must also specify the '-r' option.\n");
        ok = false;
    }
    ok = check_subnet(msg, scan.gateway_text, faults) && ok;
    if (run.verify_seconds != 0 && serial_is_empty(msg) && !scan.serial_refused) {
        say(faults, "fatal: the '-w' option needs the serial number of the sorter to verify, given with '-s'.\n");
        ok = false;
    }
    return check_sent_settings(msg, run, scan, faults) && ok && live_ok;
}

}  // namespace

ParseOutcome parse_arguments(const CommandLine& line, SndpCfgMsg& msg, RunOptions& run, const FaultSink& faults) {
    std::memset(&msg, 0, sizeof msg);
    run = RunOptions{};
    Scan scan;
    OptionScanner scanner;
    ParseOutcome outcome = ParseOutcome::run;
    for (int letter;
         outcome == ParseOutcome::run && (letter = scanner.next(line.argc, line.argv, OPTION_STRING)) != -1;) {
        outcome = apply_option(letter, scanner, line.keeps_bytes, msg, run, scan, faults);
    }
    settle(msg, scan, run);
    if (outcome != ParseOutcome::run) return outcome;
    return check_whole(msg, run, scan, faults) ? ParseOutcome::run : ParseOutcome::usage_error;
}

const char* usage_text() {
    return "\n"
           "vormcfg v1.0.0.7 - network settings for sorters\n"
           "\n"
           "  vormcfg [device-id] [configuration-options] [tool-settings]\n\n"
           "  device-id - identifies the target sorter:\n"
           "    -s serial : identifies the target sorter's serial number\n"
           "    -r ipaddr : identifies the target sorter's current IP address.\n\n"
           "  configuration-options - specify new configuration parameters:\n"
           "    -i ip     : ip address to assign to the sorter\n"
           "    -u mask   : subnet mask to assign to the sorter\n"
           "    -g gtwy   : gateway address to assign to the sorter\n"
           "                (Requires scanner firmware v2.7 or above)\n"
           "                -g none: no gateway; left out: the sorter keeps its gateway\n"
           "    -d on|off : enable/disable DHCP on the sorter\n\n"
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
           "  Ex: Setup static IP addressing for sorter 514555555 using 192.168.1.101:\n\n"
           "  C:\\>vormcfg -s 514555555 -d off -i 192.168.1.101 -u 255.255.255.0\n\n";
}
