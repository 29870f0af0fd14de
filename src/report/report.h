// What a run tells its user. The driver says what happened, one call per
// event; a form of the report decides how it is shown: TextReport for a
// person at a console, JsonReport for scripts. Every handler is pure, so a
// form that misses one does not compile, and each has its own name, so two
// cannot be swapped. Failures come through here too.
#pragma once

#include <cstdint>

#include "model/difference.h"
#include "model/events.h"
#include "model/live_plan.h"
#include "model/live_sorters.h"
#include "model/run_mode.h"
#include "model/sorter_table.h"
#include "platform/interfaces.h"
#include "platform/sockets.h"
#include "protocol/sndp_msg.h"

struct StartedEvent {
    const IpAddress* interfaces;  // every bound address, in the order of the interface list
    int interface_count;
    std::uint16_t port;
    RunMode mode;
    const SndpCfgMsg* msg;  // the outgoing record: its serial names the target
    // A plan's run: its file as named, its rows, and whether it only previews.
    const char* plan_file;
    int plan_row_count;
    bool preview;
    // The bound interfaces' names, beside `interfaces` (each empty where
    // unknown); null where none is known.
    const char* const* names = nullptr;
};

// The local interface a datagram came in by.
struct LocalInterface {
    IpAddress address;
    IpAddress netmask;  // 0.0.0.0 where the run did not read it (without -b all)
    const char* name = "";  // as the interface list names it; empty where unknown
};

struct SorterEvent {
    const SndpCfgMsg* record;  // as received
    platform::Endpoint source;
    LocalInterface heard_on;
    // Whether its address lies in a subnet of any address of that
    // interface: if not, it is on this cable but cannot be reached there.
    bool reachable;
};

// The sorters a listening run heard, when it ends.
struct SorterTableEvent {
    SorterTable table;
    // The names of the interfaces, by the listener's place; each empty
    // where unknown.
    const char* const* interface_names;
};

// -o: the plan file written when a listening run ended.
struct InventoryWritten {
    const char* file;  // as its name was typed
    int sorters;       // every sorter heard, as a row or a comment
    int comments;      // those written as comments
};

struct FailedEvent {
    const char* message;  // the line, without its line feed
    bool has_error;       // whether the line carries an error number
    int error;
    // A line after it that says what the number means; null for none.
    const char* explanation = nullptr;
};

class Report {
public:
    // Before the interface list is read, and each record of it.
    virtual void scanning_interfaces() = 0;
    virtual void interface(const platform::InterfaceRecord& record) = 0;
    virtual void started(const StartedEvent& event) = 0;
    // A sorter heard for the first time.
    virtual void sorter(const SorterEvent& event) = 0;
    virtual void table_full(int capacity) = 0;
    virtual void sent(const SentEvent& event) = 0;
    // `every_interface`: a targeted run bound to one interface of several
    // that broadcast, how many -b all would listen on; 0 otherwise.
    virtual void target_not_heard(const SndpCfgMsg& msg, int seconds, int every_interface) = 0;
    virtual void listening_done(int sorters, int seconds) = 0;
    // Every sorter heard, after the count.
    virtual void sorter_table(const SorterTableEvent& event) = 0;
    virtual void inventory_written(const InventoryWritten& event) = 0;
    // -o in a run that sent nothing: there is nothing to undo.
    virtual void rollback_not_written(const char* file) = 0;
    // A listening run on one interface heard nobody: perhaps the wrong one,
    // or a host firewall that drops what arrives.
    virtual void nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) = 0;
    virtual void verifying(const SndpCfgMsg& msg, int seconds) = 0;
    virtual void verified(const SndpCfgMsg& msg, const platform::Endpoint& source) = 0;
    virtual void not_verified(const NotVerifiedEvent& event) = 0;
    // Two sorters broadcast from one address: `holder` is the one the
    // warning names (the one heard there first while listening, or one heard
    // on an address just given), `other` the sorter it shares it with.
    virtual void conflict(const IpAddress& address, const SndpCfgMsg& holder, const SndpCfgMsg& other) = 0;
    // A reply not sent, for who holds its address; the run ends.
    virtual void refused(const Refusal& refusal) = 0;
    // With -v: an address the run gives without asking the network first.
    virtual void probe_note(ProbeNoteKind kind, const IpAddress& address) = 0;
    // A targeted reply by unicast to an address the target does not broadcast from.
    virtual void wrong_remote(const SndpCfgMsg& target, const IpAddress& broadcasts_from, const IpAddress& remote) = 0;
    // What a reply about to be sent does that its sorter's user should know:
    // `interface_name` names the interface of an out_of_reach warning, empty
    // where the system gives no name.
    virtual void warning(const RowWarning& warning, const char* interface_name) = 0;
    // A targeted run's reply, just before it is sent.
    virtual void changing(const Changing& changing) = 0;
    virtual void failed(const FailedEvent& event) = 0;
    // After a failed unicast: the bound interface has no route to it.
    virtual void no_route(const IpAddress& local, const IpAddress& destination) = 0;
    // A targeted or firewall run stopped: whether its sorter was sent anything.
    virtual void interrupted(const Interrupted& event) = 0;

    // A plan's run, beside the events above that it shares.
    virtual void row_answered(const RowAnsweredEvent& event) = 0;
    virtual void row_verified(const RowVerifiedEvent& event) = 0;
    virtual void row_skipped(const SndpCfgMsg& row, const AddressHolder& holder, const SkipReason& why) = 0;
    // While it waits, at most once a second.
    virtual void progress(const PlanProgress& progress) = 0;
    virtual void plan_done(const PlanSummary& summary, const char* const* interface_names) = 0;

    // -l: the table redrawn in place, a few times a second and once more as
    // the run ends: a plan's rows, or the sorters a listening run hears.
    virtual void live_plan(const LivePlan& plan) = 0;
    // `interface_names` by the listener's place, each empty where unknown.
    virtual void live_sorters(const LiveSorters& sorters, const char* const* interface_names) = 0;

protected:
    // Not virtual: no form is ever deleted through this interface, and a
    // virtual destructor would pull in the C++ runtime.
    ~Report() = default;
};
