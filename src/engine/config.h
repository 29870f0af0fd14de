// What the engine is told: how the run goes, set once when it begins, and
// as it goes the time, each record heard and what the probes found.
#pragma once

#include <cstdint>

#include "model/probe.h"
#include "model/run_mode.h"
#include "model/sorter_limit.h"
#include "model/sorter_table.h"
#include "protocol/sndp_msg.h"

constexpr int MAX_LISTENERS = 64;  // one socket per interface of a well-equipped host
constexpr int MAX_NETWORKS = 64;   // every address of a well-equipped host

// One of the workstation's own subnets: an address there may be held by a
// host that answers ARP.
struct Network {
    IpAddress address;
    IpAddress netmask;
    const char* name = nullptr;  // its interface's, as the system spells it; empty or null where it has none
};

// How a run goes, each setting with its value when its option is absent.
struct EngineConfig {
    RunMode mode = RunMode::listening;
    int timeout_seconds = 0;  // -t: 0 waits without end
    int verify_seconds = 0;   // -w: 0 does not wait for the restart
    bool preview = false;     // a plan's -t without -w: listen, send nothing
    bool bind_all = false;    // -b all
    bool verbose = false;     // -v: say what is not probed
    bool probe = true;        // -n: false
    // -r: where a targeted or firewall reply goes by unicast; broadcast otherwise.
    bool unicast_reply = false;
    IpAddress remote_address{};
    std::uint16_t sorter_port = 0;  // where firewall mode sends
    // The bound address of each socket, by its place in the set.
    IpAddress listeners[MAX_LISTENERS]{};
    int listener_count = 0;
    int firewall_listener = 0;  // the socket firewall mode sends by
    Network networks[MAX_NETWORKS]{};
    int network_count = 0;
    // The subnets of each socket's interface, where the system's list says
    // them: a sorter outside all of its interface's is noted in the table of
    // the sorters heard.
    ListenerSubnet listener_subnets[MAX_NETWORKS]{};
    int listener_subnet_count = 0;
    const char* plan_file = nullptr;  // as its name was typed, for the plan's summary
    bool live = false;
    // -o in a run that answers: each row's settings as its sorter broadcast
    // them are kept before its first reply leaves (ActionKind::keep_before).
    bool keeps_before = false;                // -l: where every row stands, as it changes
};

// Two readings of the same moment: the monotonic clock that deadlines are
// set on, and the fine one that a resend's gap is measured on (Windows'
// tick would shave a 500 ms gap on the coarse one).
struct Instant {
    std::uint64_t ms;
    std::uint64_t us;
};

struct HeardRecord {
    const SndpCfgMsg* record;  // whole, with the magic; the caller's until the actions are carried out
    Endpoint source;
    int listener;
};

// A probe's slot is its row's place; firewall mode's -r has the one after
// the last a row can have.
constexpr int REMOTE_PROBE_SLOT = MAX_SORTERS;
constexpr int PROBE_SLOTS = MAX_SORTERS + 1;

// What every probe found, by slot, for Engine::probed().
struct ProbeAnswers {
    ProbeAnswer answers[PROBE_SLOTS];
};
