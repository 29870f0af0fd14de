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
#include "model/plant.h"
#include "model/probe.h"
#include "model/run_mode.h"
#include "protocol/sndp_msg.h"

constexpr int MAX_ROWS = 256;           // as many sorters as one run keeps apart
constexpr int MAX_LISTENERS = 64;       // one socket per interface of a well-equipped host
constexpr int MAX_NETWORKS = 64;        // every address of a well-equipped host
static_assert(MAX_PLANT_ROWS == MAX_KNOWN_SORTERS, "the plant holds every sorter known");

// One of the workstation's own subnets: an address there may be held by a
// host that answers ARP.
struct Network {
    IpAddress address;
    IpAddress netmask;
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
    // them: a sorter outside all of its interface's is noted in the plant.
    ListenerSubnet listener_subnets[MAX_NETWORKS]{};
    int listener_subnet_count = 0;
    const char* plan_file = nullptr;  // as its name was typed, for the plan's summary
    bool live = false;                // -l: where every row stands, as it changes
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

// What every probe found, by slot (a row's place), for Engine::probed().
struct ProbeAnswers {
    ProbeAnswer answers[MAX_ROWS];
};

// One row as the run goes.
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
    const SndpCfgMsg* settings;
    FieldText serial;  // the settings' serial, read once
    State state;
    bool already;  // verified without a reply
    bool fixed;    // the row assigns `address` (DHCP off)
    bool late_holder;  // `holder` was found after the reply
    IpAddress address;
    int attempts;  // replies sent
    std::uint64_t copy_at;  // ms; 0 when no copy is due
    ProbeAnswer probe;
    // Its latest broadcast, from where and by which socket, and their rhythm.
    SndpCfgMsg last;
    Endpoint last_source;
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
    // Completed when the row is added but for its time stamp: every attempt
    // sends these bytes, stamped as the first was.
    SndpCfgMsg reply;
    HeardSettings before;  // as broadcast when first answered: to tell that it still does
    bool restarted;    // fell silent after a reply and came back: never answered again
    bool heard_after;  // `last` is from after the reply
    unsigned last_differences;
    bool link_local;  // back on DHCP without a lease
    // Who holds its address: before the reply (skipped), or heard there
    // after it (conflict). A sorter's record is the known table's, or the
    // engine's copy where that table is full.
    AddressHolder holder;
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
    // A listening run takes the time at ticks alone, which spares its
    // receive path the clocks; the others read it with every record.
    const Actions& heard(const HeardRecord& heard, Instant now);
    bool times_records() const { return config_.mode != RunMode::listening || config_.live; }
    // What the probes found, after a judge action.
    const Actions& probed(const ProbeAnswers& answers, Instant now);
    // How the send action at `index` of the last answer went, as soon as it
    // is done. Null when it went out, and the rest of that answer is carried
    // out. Otherwise the run ends, and the answer returned takes the place of
    // the rest: only the announcements still due (those sorters were heard),
    // then the failure.
    const Actions* sent(int index, const SendResult& result);

    bool over() const { return over_; }
    int sorters_known() const { return known_.count(); }
    // Every sorter heard so far, with its notes. A listening run takes the
    // time at ticks alone, so there `last_heard` is that of the tick before.
    Plant plant();

private:
    // Listening first: from the first hearing of the target (in a plan, of
    // any sorter) until that sorter is heard again, and at most LISTEN_MS.
    enum class Listen { not_yet, listening, judging, over };

    void start(Instant now);
    void push_wake(Instant now, bool after_record);
    std::uint64_t next_wake(std::uint64_t now) const;
    void finish(int status);
    bool went_out(const SendAction& send, const SendResult& result) const;
    void keep_announcements_after(int index);
    int announce_if_new(const HeardRecord& heard, const FieldText& serial, std::uint64_t now);
    void warn_of_duplicate(const HeardRecord& heard, int known);

    void start_listening(const SndpCfgMsg& first, std::uint64_t now);
    void start_probes();
    void end_listening(Instant now);
    void decide_heard_rows(Instant now);
    void decide(RowRun& row, Instant now);
    bool holder_of_address(RowRun& row, AddressHolder* holder);
    void refuse(RefusalKind kind, const char* address, const AddressHolder& holder);

    void single_tick(Instant now, int stop_status);
    void single_time_ran_out();
    void end_listening_run(std::uint64_t now, int stop_status);
    void firewall_start(Instant now);
    void firewall_send();
    void answer_target(RowRun& row, Instant now);
    void start_verifying(Instant now);

    void note_hearing(RowRun& row, const HeardRecord& heard, std::uint64_t now);
    void row_heard(RowRun& row, const HeardRecord& heard, Instant now);
    void heard_after_reply(RowRun& row, const HeardRecord& heard, Instant now);
    void verified(RowRun& row, const HeardRecord& heard);
    void not_verified_now(RowRun& row);
    void note_other_sorter(const HeardRecord& heard);
    void send_reply(RowRun& row, Instant now);
    void send_copies(std::uint64_t now);
    void expire(std::uint64_t now);
    bool all_rows_final() const;
    void end_single(int status);

    void plan_tick(Instant now, int stop_status);
    void show_progress(std::uint64_t now);
    void show_rows(std::uint64_t now, bool last);
    void show_plant(std::uint64_t now, bool last);
    void finish_plan(std::uint64_t now, int stop_status);
    void settle_heard_row(RowRun& row);
    RowRun* find_row(const FieldText& serial);
    int slot_of(const RowRun& row) const { return static_cast<int>(&row - rows_); }
    bool in_plan(const SndpCfgMsg& heard);
    std::uint64_t verify_deadline(const RowRun& row) const;
    int seconds_since_start(std::uint64_t now) const;

    EngineConfig config_;
    RowRun rows_[MAX_ROWS];
    int row_count_ = 0;
    KnownSorters known_;
    // Beside each known sorter, by its place: the rest of its plant row.
    PlantRow plant_[MAX_PLANT_ROWS];
    // -l: whether each still broadcasts, by the same place.
    LiveSorter live_[MAX_PLANT_ROWS];
    bool table_full_reported_ = false;
    Actions actions_;
    bool started_ = false;
    bool over_ = false;
    std::uint64_t started_at_ = 0;
    std::uint64_t deadline_ = 0;  // -t's, for the first hearing; NO_DEADLINE for none
    std::uint64_t next_progress_ = 0;
    Listen listen_ = Listen::not_yet;
    SndpCfgMsg listen_first_;  // the sorter whose second hearing ends the listening
    std::uint64_t listen_started_ = 0;
    std::uint64_t listen_until_ = 0;
    bool probes_started_ = false;
    bool not_supported_noted_ = false;
    bool firewall_started_ = false;
    std::uint64_t probe_judged_at_ = 0;  // firewall mode: when its probe is judged, once started
    // A targeted or firewall run: answered, -w's wait to start at the next
    // tick (after the reply went out: firewall mode's sends take ten
    // seconds), then on.
    enum class Phase { waiting, verify_next, verifying } phase_ = Phase::waiting;
    PlanRowResult results_[MAX_ROWS];
    // -l: where each row stood when last shown, and when it may be shown next.
    PlanRowView views_[MAX_ROWS];
    bool views_shown_ = false;
    std::uint64_t next_views_ = 0;
    // A row's late holder that the full table of known sorters could not
    // keep; by the row's place. Untouched, and so not in memory, otherwise.
    SndpCfgMsg unknown_holders_[MAX_ROWS];
};
