// Arbitrary bytes as a command line: the input split at its NUL bytes into
// the argument words after the program name, taken through the option
// scanner, parse_command_line and then run_exchange on the scripted platform.
// Whatever is typed, the outgoing record and the run settings may hold only
// what their fields can carry, and nothing ends the process.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/get_option.h"
#include "exchange/command_line_output.h"
#include "exchange/exchange.h"
#include "fakes/fake_platform.h"
#include "fuzz_support.h"
#include "json_check.h"
#include "model/settings.h"

namespace {

bool all_zero(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

bool terminated(const char* field, std::size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

// The word that holds `text`, or -1.
int word_holding(const char* text, const std::vector<char*>& argv) {
    for (std::size_t k = 0; k + 1 < argv.size(); ++k) {
        if (text >= argv[k] && text <= argv[k] + std::strlen(argv[k])) return static_cast<int>(k);
    }
    return -1;
}

// A text field is an option's argument: some word is that text or ends in it.
bool typed(const char* field, const std::vector<char*>& argv) {
    const std::size_t length = std::strlen(field);
    if (length == 0) return true;
    for (std::size_t k = 1; k + 1 < argv.size(); ++k) {
        const std::size_t word = std::strlen(argv[k]);
        if (word >= length && std::memcmp(argv[k] + word - length, field, length) == 0) return true;
    }
    return false;
}

void scan_options(int argc, const std::vector<char*>& argv, std::size_t letters) {
    OptionScanner scanner;
    std::size_t calls = 0;
    for (int letter; (letter = scanner.next(argc, argv.data(), OPTION_STRING)) != -1;) {
        CHECK(++calls <= letters + static_cast<std::size_t>(argc) + 1, "the scanner does not end");
        CHECK(scanner.index >= 1 && scanner.index <= argc, "index %d of %d", scanner.index, argc);
        if (letter == '?') {
            // What it stands for, as the line that refuses the command line names it.
            CHECK(scanner.word != nullptr && word_holding(scanner.word, argv) >= 1 && scanner.word[0] == '-' &&
                      std::strchr(scanner.word + 1, scanner.letter) != nullptr,
                  "'?' for letter %d outside its word", scanner.letter);
            const char* known = std::strchr(OPTION_STRING, scanner.letter);
            CHECK(!scanner.missing_argument || (known != nullptr && known[1] == ':'),
                  "-%c has no argument to miss", scanner.letter);
            continue;
        }
        const char* entry = std::strchr(OPTION_STRING, letter);
        CHECK(letter != ':' && entry != nullptr, "letter %d is no option", letter);
        if (entry[1] == ':') {
            CHECK(scanner.argument != nullptr && word_holding(scanner.argument, argv) >= 1,
                  "-%c has no argument from the command line", letter);
        }
    }
    CHECK(scanner.index >= 0 && scanner.index <= argc, "index %d of %d at the end", scanner.index, argc);
}

// "a.b.c.d" in plain decimal, read here apart from the tool's own reader.
bool plain_address(const char* text, std::uint32_t* value) {
    unsigned parts[4];
    int used = 0;
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) != 4 ||
        text[used] != '\0') {
        return false;
    }
    *value = 0;
    for (const unsigned part : parts) {
        if (part > 255) return false;
        *value = *value << 8 | part;
    }
    char again[16];
    std::snprintf(again, sizeof again, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    return std::strcmp(again, text) == 0;  // no sign, space or leading zero
}

// What a usable command line asks a sorter to take: an address of a host, a
// mask with room for hosts, and with DHCP off one subnet for both and the
// gateway.
void check_settings_a_network_accepts(const SndpCfgMsg& msg) {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    const bool has_address = msg.ip_address[0] != '\0';
    const bool has_mask = msg.subnet_mask[0] != '\0';
    if (has_address) {
        CHECK(plain_address(msg.ip_address, &address), "address %s sent", msg.ip_address);
        const std::uint32_t first = address >> 24;
        CHECK(first != 0 && first != 127 && first < 224, "address %s names no host", msg.ip_address);
    }
    if (has_mask) {
        CHECK(plain_address(msg.subnet_mask, &mask), "mask %s sent", msg.subnet_mask);
        const std::uint32_t hosts = ~mask;
        CHECK((hosts & (hosts + 1)) == 0 && mask >= 0x80000000u && hosts >= 3, "mask %s sent", msg.subnet_mask);
    }
    if (msg.dhcp_enabled != 0 || !has_address || !has_mask) return;
    CHECK((address & ~mask) != 0 && (address & ~mask) != ~mask, "%s is no host of its subnet", msg.ip_address);
    const std::uint32_t gateway = static_cast<std::uint32_t>(msg.gateway[0]) << 24 |
                                  static_cast<std::uint32_t>(msg.gateway[1]) << 16 |
                                  static_cast<std::uint32_t>(msg.gateway[2]) << 8 | msg.gateway[3];
    if (gateway == 0) return;
    CHECK((gateway & mask) == (address & mask) && gateway != address, "gateway outside the subnet or the address");
}

// A line at least, the first a "fatal: " line; a line quotes what was
// typed whole, line feeds included, so only the first is known to open so.
bool names_its_fault(const std::string& err) {
    return err.compare(0, 7, "fatal: ") == 0 && err.back() == '\n';
}

struct Parsed {
    ParseOutcome outcome;
    SndpCfgMsg msg;
    RunOptions run;
    std::string err;
};

Parsed parse(int argc, const std::vector<char*>& argv) {
    Parsed parsed;
    std::memset(&parsed.msg, 0xA5, sizeof parsed.msg);  // parse_arguments must clear it
    std::memset(&parsed.run, 0, sizeof parsed.run);
    parsed.run.verbose = true;                           // and set this itself
    Captured err;
    parsed.outcome = parse_command_line(argc, argv.data(), parsed.msg, parsed.run, err.file);
    parsed.err = err.close();
    return parsed;
}

void check_fields(const Parsed& p, const std::vector<char*>& argv) {
    const SndpCfgMsg& msg = p.msg;
    CHECK(p.outcome == ParseOutcome::run || p.outcome == ParseOutcome::help || p.outcome == ParseOutcome::usage_error,
          "outcome %d", static_cast<int>(p.outcome));
    CHECK(terminated(msg.serial, sizeof msg.serial), "serial without NUL");
    CHECK(terminated(msg.ip_address, sizeof msg.ip_address), "address without NUL");
    CHECK(terminated(msg.subnet_mask, sizeof msg.subnet_mask), "mask without NUL");
    CHECK(msg.dhcp_enabled == 0 || msg.dhcp_enabled == 1, "dhcp %u", msg.dhcp_enabled);
    CHECK(all_zero(reinterpret_cast<const std::uint8_t*>(msg.magic), sizeof msg.magic) &&
              all_zero(msg.msg_type, sizeof msg.msg_type),
          "magic or type written before the reply");
    CHECK(all_zero(msg.reserved_a, sizeof msg.reserved_a) && all_zero(msg.reserved_b, sizeof msg.reserved_b) &&
              all_zero(msg.reserved_c, sizeof msg.reserved_c) && all_zero(msg.reserved_d, sizeof msg.reserved_d),
          "a reserved byte is not zero");
    CHECK(all_zero(reinterpret_cast<const std::uint8_t*>(&msg.timestamp), sizeof msg.timestamp),
          "time stamp written before the reply");
    // Every refusal names its fault; help has none.
    if (p.outcome == ParseOutcome::usage_error) {
        CHECK(names_its_fault(p.err), "a refusal without its line: '%s'", p.err.c_str());
    }
    if (p.outcome == ParseOutcome::help) CHECK(p.err.empty(), "help with a fault: %s", p.err.c_str());
    if (p.outcome != ParseOutcome::run) return;
    // A first number of 0 counts as absent: no bind, and a broadcast reply.
    CHECK(p.run.bind_given == (p.run.bind_address.octets[0] != 0), "-b given %d", p.run.bind_given);
    CHECK(p.run.unicast_reply == (p.run.remote_address.octets[0] != 0), "-r unicast %d", p.run.unicast_reply);
    CHECK((p.run.mode == RunMode::listening) == (msg.serial[0] == '\0') || p.run.mode == RunMode::firewall ||
              p.run.mode == RunMode::plan,
          "mode %d", static_cast<int>(p.run.mode));
    CHECK((p.run.mode == RunMode::plan) == (p.run.plan_file != nullptr), "-p and the plan mode disagree");
    CHECK(p.run.mode != RunMode::plan || msg.serial[0] == '\0', "a plan's run with a serial of its own");
    CHECK(p.err.empty(), "a usable command line explained an error: %s", p.err.c_str());
    CHECK(typed(msg.serial, argv) && typed(msg.ip_address, argv) && typed(msg.subnet_mask, argv),
          "a text field holds what was not typed");
    check_settings_a_network_accepts(msg);
    // What a run sends becomes the sorter's settings: with DHCP off an
    // address and a mask, with DHCP on neither.
    if (p.run.mode == RunMode::targeted || p.run.mode == RunMode::firewall) {
        const bool address = msg.ip_address[0] != '\0';
        const bool mask = msg.subnet_mask[0] != '\0';
        CHECK(msg.dhcp_enabled != 0 ? !address && !mask : address && mask,
              "a run that sends DHCP %u with address '%s' and mask '%s'", msg.dhcp_enabled, msg.ip_address,
              msg.subnet_mask);
        // It gives what it names: DHCP, with it off the address and the
        // mask, and a gateway only where -g named one; firewall mode, which
        // cannot keep the sorter's gateway, names it with DHCP off.
        const unsigned fixed = msg.dhcp_enabled != 0 ? 0u : unsigned{SETTING_IP | SETTING_MASK};
        CHECK((p.run.gives & ~unsigned{SETTING_GATEWAY}) == (SETTING_DHCP | fixed), "gives %#x", p.run.gives);
        CHECK((p.run.gives & SETTING_GATEWAY) != 0 || all_zero(msg.gateway, sizeof msg.gateway),
              "a gateway not given");
        CHECK(p.run.mode != RunMode::firewall || msg.dhcp_enabled != 0 || (p.run.gives & SETTING_GATEWAY) != 0,
              "firewall mode keeps a gateway it never heard");
    } else {
        CHECK(p.run.gives == 0, "a run without a record of its own gives %#x", p.run.gives);
    }
    for (const int seconds : {p.run.timeout_seconds, p.run.verify_seconds}) {
        CHECK(seconds >= 0 && seconds <= 86400, "a wait of %d seconds", seconds);
    }
    CHECK(p.run.verify_seconds == 0 || msg.serial[0] != '\0' || p.run.mode == RunMode::plan, "-w without a serial");
}

// Nothing arrives on the scripted platform: a receive without a deadline
// fails, one with a deadline times out.
int status_with_nothing_heard(const Parsed& p) {
    const bool listening = p.msg.serial[0] == '\0';
    if (p.run.mode == RunMode::firewall) return p.run.verify_seconds != 0 ? EXIT_STATUS_TIMED_OUT : EXIT_STATUS_SUCCESS;
    if (p.run.timeout_seconds == 0) return EXIT_STATUS_NETWORK_FAILURE;
    return listening ? EXIT_STATUS_SUCCESS : EXIT_STATUS_TIMED_OUT;
}

// The events a run with nothing heard reports, in order, after any -v
// interfaces.
std::vector<std::string> events_with_nothing_heard(const Parsed& p) {
    if (p.run.mode == RunMode::firewall) {
        if (p.run.verify_seconds != 0) return {"started", "sent", "not_verified"};
        return {"started", "sent"};
    }
    if (p.run.timeout_seconds == 0) return {"started", "failed"};  // the receive fails
    // A listening run ends with its count and then the table of every sorter.
    if (p.msg.serial[0] == '\0') return {"started", "done", "plant"};
    return {"started", "timeout"};
}

// Under -j the serial typed with -s reaches started, sent, timeout and
// not_verified: every line must be a JSON object, and each serial must give
// the typed bytes back.
void check_json_output(const std::string& out, const Parsed& p) {
    const std::string serial(p.msg.serial, strnlen(p.msg.serial, sizeof p.msg.serial));
    std::vector<std::string> events;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        CHECK(end != std::string::npos, "output does not end with a line feed");
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        json_check::Value event;
        CHECK(json_check::Reader(line).read_document(&event) && event.kind == json_check::Value::object,
              "not a JSON object: %s", line.c_str());
        const auto name = event.members.find("event");
        std::string name_bytes;
        CHECK(name != event.members.end() && name->second.kind == json_check::Value::string &&
                  json_check::latin1_bytes(name->second.text, &name_bytes),
              "no event name: %s", line.c_str());
        if (name_bytes != "interface") events.push_back(name_bytes);
        if (event.members.count("serial") == 0) continue;
        const char* why = json_check::text_member_mismatch(event, "serial", "serial_hex", serial);
        CHECK(why == nullptr, "serial: %s in %s", why, line.c_str());
    }
    CHECK(events == events_with_nothing_heard(p), "%zu events, not the ones expected", events.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"vormcfg"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    scan_options(argc, argv, size);

    const Parsed first = parse(argc, argv);
    check_fields(first, argv);
    // Each parse scans afresh: a second parse must not see the first.
    const Parsed again = parse(argc, argv);
    CHECK(again.outcome == first.outcome && std::memcmp(&again.msg, &first.msg, sizeof first.msg) == 0 &&
              again.err == first.err,
          "a second parse differs");

    // A plan's run reads the file its -p names, which is no input of this
    // target's: the plan reader has a target of its own.
    if (first.outcome == ParseOutcome::run && first.run.mode == RunMode::plan) return 0;
    // Nor does a run write the file its -o names: a name made of fuzzed
    // bytes could land anywhere on the machine.
    if (first.outcome == ParseOutcome::run && first.run.output_file != nullptr) return 0;
    fake::reset();
    Captured out;
    Captured err;
    const std::unique_ptr<RunTables> tables(new RunTables());
    const int status = run_exchange(argc, argv.data(), out.file, err.file, *tables);
    const std::string out_text = out.close();
    err.close();
    // The fake host has no interfaces and no terminal, so a -b that names
    // an interface names none there, and -l has nowhere to draw: the run is
    // refused as a bad command line is.
    const bool ran = first.outcome == ParseOutcome::run && first.run.bind_name == nullptr && !first.run.live;
    CHECK(ran || out_text.empty(), "the usage text went to the output stream");
    if (ran && first.run.json) check_json_output(out_text, first);
    int expected = EXIT_STATUS_USAGE;
    if (first.outcome == ParseOutcome::help) expected = EXIT_STATUS_SUCCESS;
    if (ran) expected = status_with_nothing_heard(first);
    CHECK(status == expected, "run_exchange ended with %d, expected %d", status, expected);
    const fake::Platform& p = fake::state();
    CHECK(p.sockets_closed == p.sockets_opened && p.network_stops == p.network_starts, "not released");
    const bool sent = ran && first.run.mode == RunMode::firewall;
    CHECK(p.sent.size() == (sent ? 40u : 0u), "%zu sent", p.sent.size());
    return 0;
}
