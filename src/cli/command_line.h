// The command line: options into the outgoing record and the run settings.
#pragma once

#include <cstddef>

#include "model/run_mode.h"
#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

// The run's tool settings, each with its value when its option is absent.
struct RunOptions {
    RunMode mode = RunMode::listening;  // decided once, from -f and -s
    bool verbose = false;
    bool json = false;  // one JSON object per line on standard output instead of text
    // -b: bind the interface that holds this address. An address whose
    // first number is 0 counts as not given.
    bool bind_given = false;
    IpAddress bind_address{};
    // -b all: listen on every interface that is up and broadcasts.
    bool bind_all = false;
    // -b NAME: the interface of that name, as typed (the text stays in
    // argv); null when -b gave an address, all, or nothing.
    const char* bind_name = nullptr;
    // -r: any four numbers satisfy -f; the reply goes by unicast only to an
    // address whose first number is not 0, and is broadcast otherwise.
    bool remote_given = false;
    bool unicast_reply = false;
    IpAddress remote_address{};
    // 0 when not given: wait for the target without end, and end after the summary.
    int timeout_seconds = 0;
    int verify_seconds = 0;
    // -p: the plan file, as its name was typed; null when not given.
    const char* plan_file = nullptr;
    // -p with -t and without -w: listen, send nothing, show what would be done.
    bool plan_preview = false;
    // -n turns it off: before an address is sent, ask with ARP whether a
    // host already holds it.
    bool probe = true;
    // -o: where a listening run writes what it heard, as a plan to edit;
    // null when not given.
    const char* output_file = nullptr;
    // -l: a table of the sorters redrawn in place on the terminal.
    bool live = false;
    // Which settings a targeted or firewall run's record gives (Setting
    // bits); one it does not give keeps what the sorter broadcasts. 0 in a
    // run that sends no record of its own.
    unsigned gives = 0;
};

enum class ParseOutcome {
    run,          // the command line is usable
    help,         // -h or -?: the usage text, then a successful end
    usage_error,  // the usage text, then the usage-error exit status
};

constexpr const char* OPTION_STRING = "?hfvjnls:i:g:u:d:b:r:t:w:p:o:";
constexpr int LONGEST_WAIT_SECONDS = 86400;
// -o's name, and the same with ".partial", fit any path the systems take.
constexpr std::size_t OUTPUT_NAME_LIMIT = 4000;

// One line that explains why the command line cannot be used: `before`,
// then the text as it was typed, then `after`. The typed text stays in
// argv, so a line quotes it whole however long it is.
constexpr std::size_t FAULT_LINE_PART = 192;
struct CommandLineFault {
    char before[FAULT_LINE_PART];
    const char* typed;  // null when the line quotes nothing
    char after[FAULT_LINE_PART];
};

// Takes each fault as it is found; how many there are is up to what was
// typed, so none is kept here.
struct FaultSink {
    void (*take)(void* context, const CommandLineFault& fault);
    void* context;
};

struct CommandLine {
    int argc;
    char* const* argv;
    // The words arrive as the bytes typed (Linux), not as text the system
    // decoded (Windows): a serial outside ASCII is then taken as it is.
    bool keeps_bytes;
};

// Zero-fills `msg` and writes every option into it and into `run`, which
// holds its defaults. Each bad value goes to `faults` as it is found;
// settings that no network accepts (an address in no subnet, a gateway
// outside the subnet) are refused like any other bad value.
ParseOutcome parse_arguments(const CommandLine& line, SndpCfgMsg& msg, RunOptions& run, const FaultSink& faults);

// What -h shows, and what follows the faults of a command line refused.
const char* usage_text();
