// The reply engine: what the tool does with each record it hears and with
// the passing of time, in every way of working, decided without a socket, a
// clock or a report. It is told "heard this record, from this address, on
// this socket, at this time" and "the time is now this", and answers with a
// list of actions (announce a sorter, send a record, report an event, wake
// me then, the run is over) that the loop in exchange/loop.cpp carries out.
//
// Every run is a set of rows, each the settings one sorter is to be given:
// a plan's rows; a targeted run's one row, the command line's record; a
// listening run's none. Firewall mode sends its one row at the start.
#pragma once

#include <cstdint>

#include "engine/actions.h"
#include "engine/known_sorters.h"
#include "model/exit_status.h"
#include "model/run_mode.h"
#include "protocol/sndp_msg.h"

constexpr int MAX_ROWS = 256;           // as many sorters as one run keeps apart
constexpr int MAX_LISTENERS = 64;       // one socket per interface of a well-equipped host
constexpr int FIREWALL_SEND_COUNT = 40;

// How a run goes, each setting with its value when its option is absent.
struct EngineConfig {
    RunMode mode = RunMode::listening;
    int timeout_seconds = 0;  // -t: 0 waits without end
    int verify_seconds = 0;   // -w: 0 does not wait for the restart
    bool preview = false;     // a plan's -t without -w: listen, send nothing
    bool bind_all = false;    // -b all
    // -r: where a targeted or firewall reply goes by unicast; broadcast otherwise.
    bool unicast_reply = false;
    IpAddress remote_address{};
    std::uint16_t sorter_port = 0;  // where firewall mode sends
    // The bound address of each socket, by its place in the set.
    IpAddress listeners[MAX_LISTENERS]{};
    int listener_count = 0;
    int firewall_listener = 0;  // the socket firewall mode sends by
    const char* plan_file = nullptr;  // as its name was typed, for the plan's summary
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

// One row as the run goes.
struct RowRun {
    enum class State { waiting, answered, verified, not_verified, not_heard, skipped, would_send };
    const SndpCfgMsg* settings;
    State state;
    bool already;  // verified without a reply
    bool fixed;    // the row assigns `address` (DHCP off)
    IpAddress address;
    int attempts;                  // replies sent
    std::uint64_t first_reply;     // ms: -w counts from it
    std::uint64_t last_reply_us;   // us
    std::uint64_t copy_at;         // ms; 0 when no copy is due
    int reply_listener;            // the socket and destination the reply went by, for its copy
    Endpoint reply_to;
    SndpCfgMsg reply;   // completed once; every attempt sends these bytes
    SndpCfgMsg before;  // what it broadcast when first answered, and from where
    IpAddress before_source;
    bool heard_after;  // what it last broadcast after the reply, and from where
    SndpCfgMsg last;
    Endpoint last_source;
    unsigned last_differences;
    bool held;  // a sorter outside the plan broadcasts from the row's address
    SndpCfgMsg holder;
    bool conflict_warned;
};

class Engine {
public:
    // A new run. Rows are added before the first tick; their settings stay
    // the caller's and must outlive the run.
    void begin(const EngineConfig& config);
    void add_row(const SndpCfgMsg& settings);

    // The time is now `now`; `stop_status` is 130 or 143 once Ctrl+C or a
    // request to end arrived, 0 before. The first tick starts the run.
    const Actions& tick(Instant now, int stop_status);
    // Only a plan's run reads the time it is given with a record; the others
    // take the time at ticks alone, which spares the receive path the clocks.
    const Actions& heard(const HeardRecord& heard, Instant now);
    bool times_records() const { return config_.mode == RunMode::plan; }

    bool over() const { return over_; }
    int sorters_known() const { return known_.count(); }

private:
    void start(Instant now);
    void wake_when_due(Instant now, bool after_record);
    void finish(int status);
    void announce_if_new(const HeardRecord& heard);

    // A targeted, listening or firewall run.
    void single_tick(Instant now);
    void single_time_ran_out();
    void single_heard(const HeardRecord& heard, Instant now);
    void answer_target(const HeardRecord& heard);
    void start_verifying(Instant now);
    void verify_heard(const HeardRecord& heard);
    void warn_of_conflict(const HeardRecord& heard);

    // A plan's run.
    void plan_tick(Instant now, int stop_status);
    void plan_heard(const HeardRecord& heard, Instant now);
    void first_hearing(RowRun& row, const HeardRecord& heard, Instant now);
    void heard_after_reply(RowRun& row, const HeardRecord& heard, Instant now);
    void note_outsider(const HeardRecord& heard);
    void send_reply(RowRun& row, const HeardRecord& heard, Instant now);
    void send_copies(std::uint64_t now);
    void expire(std::uint64_t now);
    bool all_rows_settled() const;
    void show_progress(std::uint64_t now);
    void finish_plan(std::uint64_t now, int stop_status);
    std::uint64_t plan_wake(std::uint64_t now) const;
    RowRun* find_row(const SndpCfgMsg& heard);
    std::uint64_t verify_deadline(const RowRun& row) const;
    int seconds_since_start(std::uint64_t now) const;

    EngineConfig config_;
    RowRun rows_[MAX_ROWS];
    int row_count_ = 0;
    KnownSorters known_;
    bool table_full_reported_ = false;
    Actions actions_;
    bool started_ = false;
    bool over_ = false;
    std::uint64_t started_at_ = 0;
    std::uint64_t deadline_ = 0;  // -t's, then -w's, in a targeted or listening run; NO_DEADLINE for none
    std::uint64_t next_progress_ = 0;
    // A targeted run: answered, -w's wait to start at the next tick (after
    // the reply went out: firewall mode's sends take ten seconds), then on.
    enum class Phase { waiting, verify_next, verifying } phase_ = Phase::waiting;
    PlanRowResult results_[MAX_ROWS];
};
