// What the engine asks of the loop, one action at a time, in order.
#pragma once

#include <cstdint>

#include "model/events.h"
#include "model/live_plan.h"
#include "model/live_sorters.h"
#include "model/sorter_limit.h"
#include "model/sorter_table.h"
#include "protocol/sndp_msg.h"

enum class ActionKind {
    announce,  // a sorter heard for the first time
    send,      // a record through one of the run's sockets
    report,    // an event for the report
    wake,      // tick again at this time (WAKE_AT_ONCE: before anything else)
    finish,    // the run is over, with this exit status
    probe,     // ask the network whether a host answers for an address
    judge,     // read what every probe found, and hand it to Engine::probed()
    keep_before,  // a row's settings before its first reply, or that its sorter is back (-o)
};

constexpr std::uint64_t WAKE_AT_ONCE = 0;

struct AnnounceAction {
    const SndpCfgMsg* record;
    Endpoint source;
    int listener;
    bool reachable;  // at its address by that listener's interface (model/sorter_table.h)
};

// With -o: before a row's first reply, what its sorter broadcast, which a
// plan would give back; the send that follows waits until it is kept. Once
// its sorter is back with the reply's settings, the same row `verified`.
struct KeepBefore {
    int slot;
    const SndpCfgMsg* settings;  // the row's as given: its serial
    HeardSettings before;
    int listener;  // the socket that heard it
    bool verified;
};

struct ProbeAction {
    int slot;  // the row it is for
    IpAddress address;
};

// What became of a send action, as the loop hands it back to the engine:
// the result of its last datagram.
enum class SendFault {
    other,
    late_report,  // an ICMP report of an earlier datagram: this one left
    no_route,     // the socket's interface cannot reach the destination
};
struct SendResult {
    long length;  // what the system took; negative when the send failed
    int error;    // the system's error number after it
    SendFault fault;  // what `error` means, where the datagram did not go out whole
};

struct SendAction {
    // The engine's reply, whole but for its time stamp, which the loop
    // writes into its copy of the datagram: the time just before it leaves
    // where `stamp` says so (a reply's first send), and else the one the
    // row's first send carried, kept by the row's place (`slot`).
    const SndpCfgMsg* record;
    int slot;
    bool stamp;
    Endpoint destination;
    bool broadcast;
    int listener;
    // More than one: a series on a grid of instants, so that a late wake-up
    // does not push the rest later. The first goes at once, each next one
    // `interval_ms` after the one before it was planned, and the series ends
    // `count` intervals after its start.
    int count;
    std::uint32_t interval_ms;
};

// The report's events the engine decides on. Each names the handler of the
// same name; the records they point to stay put until the engine is next
// called.
enum class EventKind {
    table_full,
    sent,
    target_not_heard,
    listening_done,
    sorter_table,
    nothing_heard,
    verifying,
    verified,
    not_verified,
    conflict,
    row_answered,
    row_verified,
    row_skipped,
    progress,
    plan_done,
    live_plan,
    live_sorters,
    refused,
    probe_note,
    wrong_remote,
    send_failed,
    warning,
    changing,
    interrupted,
};

struct RecordAndSeconds {
    const SndpCfgMsg* record;
    int seconds;
};
struct ListeningDone {
    int sorters;
    int seconds;
};
struct NothingHeard {
    IpAddress listened_on;
    int seconds;
};
struct VerifiedTarget {
    const SndpCfgMsg* record;
    Endpoint source;
};
// Two sorters on one address: `holder` is the one named in the warning,
// `other` the one it shares the address with.
struct Conflict {
    IpAddress address;
    const SndpCfgMsg* holder;
    const SndpCfgMsg* other;
};
struct RowSkipped {
    const SndpCfgMsg* row;  // as completed
    AddressHolder holder;
    SkipReason why;
};
struct ProbeNote {
    ProbeNoteKind kind;
    IpAddress address;  // off_network
};
// A targeted reply by unicast to an address the sorter does not broadcast from.
struct WrongRemote {
    const SndpCfgMsg* target;
    IpAddress broadcasts_from;
    IpAddress remote;
};

// A reply that did not go out: the run ends. `no_route` asks for the hint
// after the line, from the socket's address to the destination.
struct SendFailed {
    Endpoint destination;
    int error;
    bool no_route;
    IpAddress from;
};

struct Event {
    EventKind kind;
    union {
        int table_capacity;                 // table_full
        SentEvent sent;                     // sent
        RecordAndSeconds record_seconds;    // target_not_heard, verifying
        ListeningDone listening_done;       // listening_done
        SorterTable sorter_table;           // sorter_table
        NothingHeard nothing_heard;         // nothing_heard
        VerifiedTarget verified;            // verified
        NotVerifiedEvent not_verified;      // not_verified
        Conflict conflict;                  // conflict
        RowAnsweredEvent row_answered;      // row_answered
        RowVerifiedEvent row_verified;      // row_verified
        RowSkipped row_skipped;             // row_skipped
        PlanProgress progress;              // progress
        PlanSummary plan_done;              // plan_done
        LivePlan live_plan;                 // live_plan
        LiveSorters live_sorters;           // live_sorters
        Refusal refused;                    // refused
        ProbeNote probe_note;               // probe_note
        WrongRemote wrong_remote;           // wrong_remote
        SendFailed send_failed;             // send_failed
        RowWarning warning;                 // warning
        Changing changing;                  // changing
        Interrupted interrupted;            // interrupted
    };
};

struct Action {
    ActionKind kind;
    union {
        AnnounceAction announce;
        SendAction send;
        Event event;
        std::uint64_t wake_at;  // on the monotonic clock, in ms
        int exit_status;
        ProbeAction probe;
        KeepBefore keep;
    };
};

// One answer's actions. A tick of a plan's run can expire, copy, probe or
// answer every row at once (an answer is a send and its event), and -v
// notes each address it cannot probe; nothing else adds more than a handful.
constexpr int MOST_ACTIONS = 3 * MAX_SORTERS + 32;

struct Actions {
    // Ahead of the items, on the first one's line: a record's answer is
    // mostly one action, and the table is large.
    int count = 0;
    Action items[MOST_ACTIONS];

    void clear() { count = 0; }
    void push(const Action& action) { items[count++] = action; }
};
