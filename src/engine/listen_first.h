// Listening first: before any reply the run hears who is on the network
// for one round of broadcasts, so that it knows which addresses are held;
// and the probes of the addresses it gives, which that round gives time
// to. A row heard meanwhile is decided when it ends.
#pragma once

#include <cstdint>

#include "engine/config.h"
#include "protocol/sndp_msg.h"

struct Run;
struct RowRun;
class AnsweringRun;

struct ListenFirst {
    // From the first hearing of the sorter that starts it until that sorter
    // is heard again, and at most LISTEN_MS; then, where anything was
    // probed, until the answers are judged.
    enum class State { not_yet, listening, judging, over };
    State state = State::not_yet;
    SndpCfgMsg first;  // the sorter whose second hearing ends the listening
    std::uint64_t started = 0;  // ms
    std::uint64_t until = 0;    // ms
    bool probes_started = false;
    bool not_supported_noted = false;
    // Firewall mode's probe of -r, in a slot of its own (REMOTE_PROBE_SLOT).
    ProbeAnswer remote;

    void forget();
    bool is_over() const { return state == State::over; }
};

// A record heard: it may start the listening (`starts`), or end it.
void listening_heard(Run& run, AnsweringRun& kind, const HeardRecord& heard, bool starts, Instant now);
void end_listening_if_due(Run& run, AnsweringRun& kind, Instant now);
// Every address the run may give is probed at once; the answers are judged
// when listening ends, so probing adds no wait of its own.
void start_probes(Run& run);
// And the -r address, where firewall mode sends to it by unicast.
void start_remote_probe(Run& run);
// Asks the loop for what the probes found.
void judge_probes(Run& run);
// What the probes found: listening first is over.
void take_probe_answers(Run& run, const ProbeAnswers& answers);
void decide_heard_rows(Run& run, AnsweringRun& kind, Instant now);
// Who holds the address the row gives, into its `holder`: another sorter
// that broadcasts from it (not one among the rows: that one is moved away
// by its own row), or else a host that answered the probe for it. An answer
// for an address some sorter broadcasts from is that sorter's.
bool holder_of_address(const Run& run, RowRun& row);
// The first of the workstation's networks whose subnet holds `address`;
// null where none does.
const Network* network_holding(const EngineConfig& config, const IpAddress& address);
