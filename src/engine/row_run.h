// One row as the run goes, and what happens to it: heard, answered,
// answered again, copied, verified, expired. The course is the same in
// every kind of run; what it means for the run (a plan's row ends alone, a
// targeted run's ends the run) is the kind's (run_kind.h).
#pragma once

#include <cstdint>

#include "engine/actions.h"
#include "engine/config.h"
#include "model/events.h"
#include "model/setting_rules.h"
#include "model/probe.h"
#include "model/sorter_limit.h"
#include "protocol/sndp_msg.h"

struct Run;
class AnsweringRun;

struct RowRun {
    enum class State {
        waiting,       // not heard yet
        heard,         // heard while the run still listens first
        answered,      // sent; waiting for it to come back
        verified,      // back with its settings, or broadcasting them when first heard (`already`)
        not_verified,  // back with other settings, or not back within -w
        not_heard,
        skipped,       // its address is held (`holder`)
        would_send,    // a preview's
    };
    // First, on one line: what every record heard on a busy network reads
    // of each row.
    const SndpCfgMsg* settings;  // as given: each setting it does not give is empty
    FieldText serial;  // the settings' serial, read once
    State state;
    bool already;  // verified without a reply
    bool fixed;    // the row assigns `address` (DHCP off): as given until completed, then as completed
    bool late_holder;  // `holder` was found after the reply
    IpAddress address;
    int attempts;  // replies sent
    std::uint64_t copy_at;  // ms; 0 when no copy is due
    ProbeAnswer probe;
    // Its latest broadcast, from where and by which socket, and their rhythm.
    SndpCfgMsg last;
    Endpoint last_source;
    // Before the reply its serial was also heard from `also_at`: two sorters
    // with one serial, which a broadcast reply would both reconfigure. The
    // row's sorter stays the one first heard, or the one at -r.
    bool two_sources;
    IpAddress also_at;
    int heard_listener;
    std::uint64_t first_heard;  // ms
    std::uint64_t last_heard;   // ms
    std::uint64_t interval;     // ms between two of its broadcasts, the shortest seen; 0 unknown
    // The replies.
    std::uint64_t first_reply;     // ms: -w counts from it
    std::uint64_t last_reply;      // ms
    std::uint64_t last_reply_us;   // us
    int reply_listener;            // the socket and destination the reply went by, for its copy
    Endpoint reply_to;
    // Which settings the row gives (Setting bits); the others it takes from
    // its sorter when it is decided (completion.h), and from then on the
    // reply holds the row's settings: whole but for its time stamp, every
    // attempt sends these bytes, stamped as the first was.
    unsigned gives;
    bool pending;  // a rollback file's: answered even when already configured
    bool completed;
    SndpCfgMsg reply;
    bool gateway_dropped;  // the sorter's gateway, outside the new subnet, is not kept
    IpAddress dropped_gateway;
    RuleBreak rule;        // a rule the completed settings break; `setting` 0 for none
    // The address it is given lies outside every subnet of the interface
    // that hears it, `reach` the one of them the interface is bound in.
    bool out_of_reach;
    ListenerSubnet reach;
    Changes changes;       // what its reply changes, as its sorter broadcast before it
    SkipReason skip;       // skipped: why
    HeardSettings before;  // as broadcast when first answered: to tell that it still does
    bool restarted;    // fell silent after a reply and came back: never answered again
    bool heard_after;  // `last` is from after the reply
    unsigned last_differences;
    bool link_local;  // back on DHCP without a lease
    // Who holds its address: before the reply (skipped), or heard there
    // after it (conflict). A sorter's record is the known table's, or the
    // rows' copy where that table is full.
    AddressHolder holder;
};

// The run's rows, in the order they were given; a row's place is its slot.
class Rows {
public:
    void clear() { count_ = 0; }
    // The settings stay the caller's and must outlive the run; `gives`
    // says which of them it gives (Setting bits).
    void add(const SndpCfgMsg& settings, unsigned gives, bool pending);
    int count() const { return count_; }
    RowRun& operator[](int slot) { return rows_[slot]; }
    const RowRun& operator[](int slot) const { return rows_[slot]; }
    int slot_of(const RowRun& row) const { return static_cast<int>(&row - rows_); }
    // The row of that serial, or null; its slot, or -1.
    RowRun* find(const FieldText& serial);
    int find_slot(const FieldText& serial) const;
    bool all_final() const;
    // A row's late holder that the full table of known sorters could not
    // keep. Untouched, and so not in memory, otherwise.
    SndpCfgMsg& unknown_holder(int slot) { return unknown_holders_[slot]; }

private:
    RowRun rows_[MAX_SORTERS];
    int count_ = 0;
    SndpCfgMsg unknown_holders_[MAX_SORTERS];
};

// The row's settings from now on: what it gives, the rest as its sorter
// last broadcast them (completion.h). `naming` is how lines name an address
// the row gives.
void complete(RowRun& row, const AddressNaming& naming);
// The row's settings as they stand: completed, or as given before.
const SndpCfgMsg& settings_of(const RowRun& row);
// What the run says before it answers a completed row, or would in a
// preview: a gateway of the sorter's not kept, and an address this
// workstation will not reach, which the row notes. `plan`: a plan's row.
void warn_before_reply(Run& run, RowRun& row, bool plan);
// A broadcast of the row's sorter.
void row_heard(Run& run, AnsweringRun& kind, RowRun& row, const HeardRecord& heard, Instant now);
// A sorter that is no row's, heard on an address a row's sorter was given:
// one of the two will not be reachable once that sorter has restarted.
void note_other_sorter(Run& run, const HeardRecord& heard);
// The first reply to a row, as broadcast where it was heard.
void answer(Run& run, AnsweringRun& kind, RowRun& row, Instant now);
// The copies due by now, of rows still waiting for their sorter.
void send_copies(Run& run, std::uint64_t now);
// Answered rows whose -w ran out, counted from their first reply: not verified.
void expire_rows(Run& run, std::uint64_t now);
// The earlier of `wake` and every answered row's next time: its copy, and
// where `verifying`, the end of -w.
std::uint64_t rows_wake(const Run& run, std::uint64_t wake, bool verifying);
std::uint64_t verify_deadline(const Run& run, const RowRun& row);

// An answered sorter silent for longer than its restart takes: it is
// restarting, and heard again, it has restarted.
bool silent_past_restart(const RowRun& row, std::uint64_t now);
HeardSettings old_settings(const SndpCfgMsg& record, const IpAddress& source);
// Whole seconds from `from` to `to` (ms), rounded as the run's own time is.
int seconds_between(std::uint64_t from, std::uint64_t to);
// An answered row not back with its settings, and what it last broadcast.
Event not_verified_event(const RowRun& row, int seconds);
