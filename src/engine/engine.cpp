#include "engine/engine.h"

#include <cstring>

#include "engine/rhythm.h"
#include "engine/sorter_watch.h"
#include "engine/verification.h"

namespace {

constexpr std::uint64_t NO_DEADLINE = ~std::uint64_t{0};
constexpr IpAddress EVERYONE{{255, 255, 255, 255}};

// Listening first: before any reply the run hears who is on the network for
// one round of broadcasts, so that it knows which addresses are held. A
// second hearing closer than LISTEN_GAP_MS to the first is the same
// broadcast arriving by another interface.
constexpr std::uint64_t LISTEN_MS = 5000;
constexpr std::uint64_t LISTEN_GAP_MS = 200;
// A firewall run hears nobody: it waits this long for an answer to its
// probe before its first send. A host on the same cable answers in
// milliseconds.
constexpr std::uint64_t FIREWALL_PROBE_MS = 1000;
// Firewall mode, which hears no broadcast to answer, sends its reply as a
// series: this many, one every interval, about ten seconds in all.
constexpr int FIREWALL_SEND_COUNT = 40;
constexpr std::uint32_t FIREWALL_SEND_INTERVAL_MS = 250;
// A sorter that broadcasts about once a second is answered again at its
// next broadcast, not every other one.
constexpr std::uint64_t RESEND_GAP_MS = 500;
constexpr int MOST_ATTEMPTS = 11;  // the first reply and ten more
// Every reply that is verified goes out twice: a lost one is otherwise only
// made good at the sorter's next broadcast, a whole interval later. The
// copy comes late enough that a loss of a moment spares it, and long before
// any sorter can have restarted: one waiting to restart keeps waiting when
// the same configuration arrives again.
constexpr std::uint64_t COPY_AFTER_MS = 100;
// A plan's run looks at Ctrl+C at least this often: on Windows nothing cuts
// a wait short.
constexpr std::uint64_t WAKE_MS = 250;
constexpr std::uint64_t PROGRESS_MS = 1000;
// A table redrawn more often than this only flickers.
constexpr std::uint64_t ROWS_MS = 250;

std::uint64_t after_seconds(std::uint64_t now, int seconds) {
    if (seconds == 0) return NO_DEADLINE;
    return now + static_cast<std::uint64_t>(seconds) * 1000u;
}

std::uint64_t earlier(std::uint64_t a, std::uint64_t b) {
    return a < b ? a : b;
}

Action event_action(const Event& event) {
    Action action{};
    action.kind = ActionKind::report;
    action.event = event;
    return action;
}

Event event_of(EventKind kind) {
    Event event{};
    event.kind = kind;
    return event;
}

bool in_any_network(const EngineConfig& config, const IpAddress& address) {
    for (int i = 0; i < config.network_count; ++i) {
        if (in_subnet(address, config.networks[i].address, config.networks[i].netmask)) return true;
    }
    return false;
}

// Whether -r reaches every sorter that hears it: 0.x.x.x (sent as a
// limited broadcast), the limited broadcast itself, or a directed
// broadcast of one of the workstation's subnets.
bool remote_broadcasts(const EngineConfig& config) {
    if (!config.unicast_reply || config.remote_address == EVERYONE) return true;
    for (int i = 0; i < config.network_count; ++i) {
        const Network& network = config.networks[i];
        const std::uint32_t mask = ipv4_value(network.netmask);
        if (mask != 0xFFFFFFFFu && ipv4_address(broadcast_of(ipv4_value(network.address), mask)) == config.remote_address) {
            return true;
        }
    }
    return false;
}

// An answered row not back with its settings, and what it last broadcast.
Event not_verified(const RowRun& row, int seconds) {
    Event event = event_of(EventKind::not_verified);
    event.not_verified = NotVerifiedEvent{&row.reply, seconds, row.heard_after ? &row.last : nullptr, row.last_source,
                                          row.last_differences, row.link_local};
    return event;
}

HeardSettings old_settings(const SndpCfgMsg& record, const IpAddress& source) {
    HeardSettings old{};
    old.source = source;
    const FieldText mask = read_text_field(record, record.subnet_mask);
    old.mask_length = static_cast<std::uint8_t>(mask.length);
    std::memcpy(old.mask, mask.text, mask.length < sizeof old.mask ? mask.length : sizeof old.mask);
    std::memcpy(old.gateway, record.gateway, sizeof old.gateway);
    old.dhcp = record.dhcp_enabled != 0;
    return old;
}

// Still the settings it broadcast when first answered: the reply was lost,
// or the sorter has not restarted yet.
bool still_old(const RowRun& row, const HeardRecord& heard) {
    const HeardSettings is = old_settings(*heard.record, heard.source.address);
    const HeardSettings& was = row.before;
    return is.source == was.source && is.mask_length == was.mask_length &&
           std::memcmp(is.mask, was.mask, sizeof is.mask) == 0 &&
           std::memcmp(is.gateway, was.gateway, sizeof is.gateway) == 0 && is.dhcp == was.dhcp;
}

// How long the sorter must be silent after a reply to count as restarted.
std::uint64_t restart_silence(const RowRun& row) {
    return restart_silence_for(row.interval);
}

RowOutcome outcome_of(const RowRun& row, bool preview) {
    if (row.late_holder) return RowOutcome::conflict;
    switch (row.state) {
        case RowRun::State::verified:
            return preview || row.already ? RowOutcome::already : RowOutcome::verified;
        case RowRun::State::not_verified: return RowOutcome::not_verified;
        case RowRun::State::skipped: return preview ? RowOutcome::would_skip : RowOutcome::skipped;
        case RowRun::State::answered: return RowOutcome::pending;
        case RowRun::State::would_send: return RowOutcome::would_send;
        case RowRun::State::waiting:
        case RowRun::State::heard:
        case RowRun::State::not_heard: return RowOutcome::not_heard;
    }
    return RowOutcome::not_heard;
}

// A row's end: its outcome, and what it broadcast before and after the
// replies. Unanswered, its latest broadcast is the one before; an answered
// row's latest is after the reply once it was heard since.
PlanRowResult result_of(const RowRun& row, bool preview) {
    PlanRowResult result{};
    result.row = row.settings;
    result.outcome = outcome_of(row, preview);
    result.differences = row.last_differences;
    result.heard_after_reply = row.heard_after;
    result.link_local = row.link_local;
    result.holder = row.holder;
    result.attempts = row.attempts;
    result.heard = row.first_heard != 0;
    if (!result.heard) return result;
    if (row.attempts == 0) {
        result.before = old_settings(row.last, row.last_source.address);
        result.back = result.outcome == RowOutcome::already;
        result.after = result.before;
    } else {
        result.before = row.before;
        result.back = row.heard_after;
        result.after = old_settings(row.last, row.last_source.address);
    }
    return result;
}

// Where a row stands, as a table redrawn during the run shows it. An
// answered sorter silent for longer than its restart takes is restarting.
PlanRowState live_state(const RowRun& row, std::uint64_t now) {
    if (row.late_holder) return PlanRowState::conflict;
    switch (row.state) {
        case RowRun::State::waiting:
        case RowRun::State::heard: return PlanRowState::waiting;
        case RowRun::State::answered: {
            const std::uint64_t silent_since = row.last_heard > row.last_reply ? row.last_heard : row.last_reply;
            const bool silent = now > silent_since && now - silent_since > restart_silence(row);
            return silent ? PlanRowState::restarting : PlanRowState::answered;
        }
        case RowRun::State::verified: return PlanRowState::verified;
        case RowRun::State::not_verified: return PlanRowState::not_verified;
        case RowRun::State::not_heard: return PlanRowState::not_heard;
        case RowRun::State::skipped: return PlanRowState::skipped;
        case RowRun::State::would_send: return PlanRowState::would_send;
    }
    return PlanRowState::waiting;
}

PlanRowView view_of(const RowRun& row, std::uint64_t now) {
    PlanRowView view{};
    view.row = row.settings;
    view.state = live_state(row, now);
    view.answers = row.attempts;
    view.heard = row.first_heard != 0;
    if (view.heard) view.before = row.attempts > 0 ? row.before.source : row.last_source.address;
    // Still on its old settings it is not back yet: the reply was lost, or
    // it has not restarted.
    const bool ended = row.state == RowRun::State::verified || row.state == RowRun::State::not_verified;
    view.back = row.attempts > 0 && row.heard_after && (row.restarted || ended);
    if (view.back) view.after = row.last_source.address;
    return view;
}

bool same_view(const PlanRowView& a, const PlanRowView& b) {
    return a.state == b.state && a.answers == b.answers && a.heard == b.heard && a.before == b.before &&
           a.back == b.back && a.after == b.after;
}

}  // namespace

void Engine::begin(const EngineConfig& config) {
    config_ = config;
    row_count_ = 0;
    known_.forget();
    table_full_reported_ = false;
    started_ = false;
    over_ = false;
    listen_ = Listen::not_yet;
    probes_started_ = false;
    not_supported_noted_ = false;
    firewall_started_ = false;
    probe_judged_at_ = 0;
    phase_ = Phase::waiting;
    views_shown_ = false;
    next_views_ = 0;
}

void Engine::add_row(const SndpCfgMsg& settings) {
    RowRun& row = rows_[row_count_++];
    row = RowRun{};
    row.settings = &settings;
    row.serial = read_text_field(settings, settings.serial);
    row.reply = settings;
    mark_as_reply(row.reply);
    row.fixed = assigned_address(settings, &row.address);
}

const Actions& Engine::tick(Instant now, int stop_status) {
    actions_.clear();
    if (over_) return actions_;
    if (!started_) start(now);
    if (config_.mode == RunMode::plan) {
        plan_tick(now, stop_status);
    } else {
        single_tick(now, stop_status);
    }
    push_wake(now, false);
    return actions_;
}

const Actions& Engine::heard(const HeardRecord& heard, Instant now) {
    actions_.clear();
    if (over_) return actions_;
    // Firewall mode hears nothing before its series is out: it may wait a
    // moment for its probe, and that is no reason to announce anyone.
    if (config_.mode == RunMode::firewall && rows_[0].attempts == 0) {
        push_wake(now, true);
        return actions_;
    }
    // Read once: every record heard is looked up among the rows and the
    // known sorters by it.
    const FieldText serial = read_text_field(*heard.record, heard.record->serial);
    RowRun* row = find_row(serial);
    // Its own reply, heard back: a sorter that broadcasts from the tool's
    // port is answered at it, and the system hands a broadcast to its own
    // sockets too. No sorter sends these bytes, whatever their time stamp.
    if (row != nullptr && row->attempts > 0 && same_but_time_stamp(*heard.record, row->reply)) {
        push_wake(now, true);
        return actions_;
    }
    announce_if_new(heard, serial, now.ms);
    if (config_.mode != RunMode::listening) {
        if (row != nullptr) {
            row_heard(*row, heard, now);
        } else {
            note_other_sorter(heard);
        }
        const bool starts = config_.mode == RunMode::plan || (config_.mode == RunMode::targeted && row != nullptr);
        if (listen_ == Listen::not_yet && starts) {
            start_listening(*heard.record, now.ms);
        } else if (listen_ == Listen::listening && same_serial(*heard.record, listen_first_) &&
                   now.ms >= listen_started_ + LISTEN_GAP_MS) {
            end_listening(now);
        }
    }
    push_wake(now, true);
    return actions_;
}

const Actions& Engine::probed(const ProbeAnswers& answers, Instant now) {
    actions_.clear();
    if (over_) return actions_;
    for (int i = 0; i < row_count_; ++i) {
        if (rows_[i].probe.outcome != ProbeOutcome::no_answer) continue;
        rows_[i].probe = answers.answers[i];
        if (rows_[i].probe.outcome != ProbeOutcome::not_supported || not_supported_noted_) continue;
        not_supported_noted_ = true;
        if (!config_.verbose) continue;
        Event event = event_of(EventKind::probe_note);
        event.probe_note = ProbeNote{ProbeNoteKind::not_supported, rows_[i].address};
        actions_.push(event_action(event));
    }
    listen_ = Listen::over;
    if (config_.mode == RunMode::firewall) {
        const RowRun& row = rows_[0];
        if (row.probe.outcome == ProbeOutcome::answered) {
            refuse(RefusalKind::host_address, row.settings->ip_address, AddressHolder{nullptr, row.probe.hardware});
        } else {
            firewall_send();
        }
    } else {
        decide_heard_rows(now);
    }
    // A plan's run looks at its rows again at once: the last may be settled.
    push_wake(now, true);
    return actions_;
}

const Actions* Engine::sent(int index, const SendResult& result) {
    const SendAction send = actions_.items[index].send;
    if (went_out(send, result)) return nullptr;
    keep_announcements_after(index);
    Event event = event_of(EventKind::send_failed);
    const bool no_route = !send.broadcast && result.fault == SendFault::no_route;
    event.send_failed = SendFailed{send.destination, result.error, no_route, config_.listeners[send.listener]};
    actions_.push(event_action(event));
    finish(EXIT_STATUS_NETWORK_FAILURE);
    return &actions_;
}

// The answer after a failed send: what is left of it, less all but the
// announcements.
void Engine::keep_announcements_after(int index) {
    const int count = actions_.count;
    actions_.clear();
    for (int i = index + 1; i < count; ++i) {
        if (actions_.items[i].kind == ActionKind::announce) actions_.push(actions_.items[i]);
    }
}

void Engine::start(Instant now) {
    started_ = true;
    started_at_ = now.ms;
    deadline_ = after_seconds(now.ms, config_.timeout_seconds);
    next_progress_ = now.ms;
}

// A plan's run looks at its rows' times after every record it takes (a
// copy may be due, or the last row settled); the others at their next time.
void Engine::push_wake(Instant now, bool after_record) {
    if (over_) return;
    Action action{};
    action.kind = ActionKind::wake;
    action.wake_at = after_record && config_.mode == RunMode::plan ? WAKE_AT_ONCE : next_wake(now.ms);
    actions_.push(action);
}

std::uint64_t Engine::next_wake(std::uint64_t now) const {
    // -l wakes for its next table at a time of its own: a wake moved on by
    // every record would never come on a busy network.
    if (config_.mode == RunMode::listening) return config_.live ? earlier(deadline_, next_views_) : deadline_;
    if (phase_ == Phase::verify_next) return WAKE_AT_ONCE;
    std::uint64_t wake = config_.mode == RunMode::plan ? now + WAKE_MS : NO_DEADLINE;
    if (listen_ == Listen::listening) wake = earlier(wake, listen_until_);
    if (config_.mode == RunMode::firewall && firewall_started_ && rows_[0].attempts == 0) {
        wake = earlier(wake, probe_judged_at_);
    }
    // A past -t still wakes a targeted run that has not heard its target:
    // a record taken just after it must not leave the run waiting without
    // end. A plan's periodic wake looks at -t anyway.
    const bool first_hearing_due = config_.mode == RunMode::targeted && rows_[0].state == RowRun::State::waiting;
    if (now < deadline_ || first_hearing_due) wake = earlier(wake, deadline_);
    const bool verifying = config_.mode == RunMode::plan || phase_ == Phase::verifying;
    for (int i = 0; i < row_count_; ++i) {
        const RowRun& row = rows_[i];
        if (row.state != RowRun::State::answered) continue;
        if (verifying && config_.verify_seconds != 0) wake = earlier(wake, verify_deadline(row));
        if (row.copy_at != 0) wake = earlier(wake, row.copy_at);
    }
    return wake;
}

void Engine::finish(int status) {
    Action action{};
    action.kind = ActionKind::finish;
    action.exit_status = status;
    actions_.push(action);
    over_ = true;
}

// Announces a sorter heard for the first time, and keeps where each sorter
// broadcasts from. Returns its place among the known sorters, or -1 once
// the table is full.
int Engine::announce_if_new(const HeardRecord& heard, const FieldText& serial, std::uint64_t now) {
    int known = known_.find(serial);
    if (known >= 0) {
        // One cable on two interfaces: the sorter stays with the one that
        // first heard it at its address, unless only the other has that
        // address in a subnet, and so can reach it.
        PlantRow& row = plant_[known];
        const bool moved = known_.source(known) != heard.source.address;
        const ListenerSubnet* subnets = config_.listener_subnets;
        const int subnet_count = config_.listener_subnet_count;
        if (moved || (!in_listeners_subnet(subnets, subnet_count, row.listener, heard.source.address) &&
                      in_listeners_subnet(subnets, subnet_count, heard.listener, heard.source.address))) {
            row.listener = heard.listener;
        }
        if (config_.live) watch_heard(live_[known], row.last_heard, now, moved || other_settings(known_.record(known), *heard.record));
        row.last_heard = now;
        known_.heard_again(known, *heard.record, heard.source.address);
        return known;
    }
    if (!known_.remember(*heard.record, heard.source.address)) {
        if (!table_full_reported_) {
            Event event = event_of(EventKind::table_full);
            event.table_capacity = MAX_KNOWN_SORTERS;
            actions_.push(event_action(event));
        }
        table_full_reported_ = true;
        return -1;
    }
    known = known_.count() - 1;
    plant_[known] = PlantRow{};
    plant_[known].listener = heard.listener;
    plant_[known].last_heard = now;
    if (config_.live) watch_heard(live_[known], 0, now, true);
    Action action{};
    action.kind = ActionKind::announce;
    const bool reachable = reachable_by(config_.listener_subnets, config_.listener_subnet_count, heard.listener,
                                        heard.source.address);
    action.announce = AnnounceAction{heard.record, heard.source, heard.listener, reachable};
    actions_.push(action);
    if (config_.mode == RunMode::listening) warn_of_duplicate(heard, known);
    return known;
}

// A listening run names a new sorter that broadcasts from an address
// another sorter already does: one of the two is not reachable there.
void Engine::warn_of_duplicate(const HeardRecord& heard, int known) {
    const int holder = known_.holder_of(heard.source.address, &known_.record(known));
    if (holder < 0) return;
    Event event = event_of(EventKind::conflict);
    event.conflict = Conflict{heard.source.address, &known_.record(holder), &known_.record(known)};
    actions_.push(event_action(event));
}

// ---- Listening first, and the probes it gives time to.

void Engine::start_listening(const SndpCfgMsg& first, std::uint64_t now) {
    listen_ = Listen::listening;
    listen_first_ = first;
    listen_started_ = now;
    listen_until_ = now + LISTEN_MS;
    start_probes();
}

// Every address the run may give is probed at once; the answers are judged
// when listening ends, so probing adds no wait of its own.
void Engine::start_probes() {
    if (!config_.probe) return;
    for (int i = 0; i < row_count_; ++i) {
        RowRun& row = rows_[i];
        if (!row.fixed) continue;
        if (!in_any_network(config_, row.address)) {
            if (!config_.verbose) continue;
            Event event = event_of(EventKind::probe_note);
            event.probe_note = ProbeNote{ProbeNoteKind::off_network, row.address};
            actions_.push(event_action(event));
            continue;
        }
        Action action{};
        action.kind = ActionKind::probe;
        action.probe = ProbeAction{i, row.address};
        actions_.push(action);
        row.probe.outcome = ProbeOutcome::no_answer;
        probes_started_ = true;
    }
}

void Engine::end_listening(Instant now) {
    if (probes_started_) {
        listen_ = Listen::judging;
        Action action{};
        action.kind = ActionKind::judge;
        actions_.push(action);
        return;
    }
    listen_ = Listen::over;
    decide_heard_rows(now);
}

void Engine::decide_heard_rows(Instant now) {
    for (int i = 0; i < row_count_ && !over_; ++i) {
        if (rows_[i].state == RowRun::State::heard) decide(rows_[i], now);
    }
}

// A row heard, once the run has listened: it needs nothing, may not be
// answered, or is answered now.
void Engine::decide(RowRun& row, Instant now) {
    const bool plan = config_.mode == RunMode::plan;
    // On DHCP from a link-local address it has no lease: that is not done.
    const bool no_lease = row.settings->dhcp_enabled != 0 && is_link_local(row.last_source.address);
    if (plan && !no_lease && differences_from_row(*row.settings, row.last, row.last_source.address) == 0) {
        row.state = RowRun::State::verified;
        row.already = true;
        if (config_.preview) return;
        Event event = event_of(EventKind::row_verified);
        event.row_verified = RowVerifiedEvent{row.settings, row.last_source, true};
        actions_.push(event_action(event));
        return;
    }
    if (holder_of_address(row, &row.holder)) {
        if (!plan) {
            refuse(row.holder.sorter != nullptr ? RefusalKind::sorter_address : RefusalKind::host_address,
                   row.settings->ip_address, row.holder);
            return;
        }
        row.state = RowRun::State::skipped;
        if (config_.preview) return;
        Event event = event_of(EventKind::row_skipped);
        event.row_skipped = RowSkipped{row.settings, row.holder};
        actions_.push(event_action(event));
        return;
    }
    if (config_.preview) {
        row.state = RowRun::State::would_send;
        return;
    }
    if (plan) {
        row.state = RowRun::State::answered;
        row.before = old_settings(row.last, row.last_source.address);
        row.first_reply = now.ms;
        send_reply(row, now);
        return;
    }
    answer_target(row, now);
}

// Who holds the address the row gives: another sorter that broadcasts from
// it (in a plan, one outside the plan: a sorter of the plan on it is moved
// away by its own row), or else a host that answered the probe for it. An
// answer for an address some sorter broadcasts from is that sorter's.
bool Engine::holder_of_address(RowRun& row, AddressHolder* holder) {
    if (!row.fixed) return false;
    const bool plan = config_.mode == RunMode::plan;
    for (int i = known_.holder_of(row.address, row.settings); i >= 0; i = known_.holder_of(row.address, row.settings, i + 1)) {
        if (plan && in_plan(known_.record(i))) continue;
        *holder = AddressHolder{&known_.record(i), HardwareAddress{}};
        return true;
    }
    if (row.probe.outcome != ProbeOutcome::answered || known_.holder_of(row.address, nullptr) >= 0) return false;
    *holder = AddressHolder{nullptr, row.probe.hardware};
    return true;
}

void Engine::refuse(RefusalKind kind, const char* address, const AddressHolder& holder) {
    Event event = event_of(EventKind::refused);
    event.refused = Refusal{kind, address, holder};
    actions_.push(event_action(event));
    finish(EXIT_STATUS_USAGE);
}

// ---- A targeted, listening or firewall run: one row, or none.

void Engine::single_tick(Instant now, int stop_status) {
    // -l: the last table comes before the lines that end the run.
    if (config_.mode == RunMode::listening) show_plant(now.ms, stop_status != 0 || now.ms >= deadline_);
    if (config_.mode == RunMode::listening && stop_status != 0) {
        end_listening_run(now.ms, stop_status);
        return;
    }
    if (config_.mode == RunMode::firewall && !firewall_started_) {
        firewall_start(now);
        return;
    }
    if (config_.mode == RunMode::firewall && rows_[0].attempts == 0) {
        if (now.ms >= probe_judged_at_ && listen_ != Listen::judging) {
            listen_ = Listen::judging;
            Action action{};
            action.kind = ActionKind::judge;
            actions_.push(action);
        }
        return;
    }
    if (phase_ == Phase::verify_next) {
        start_verifying(now);
        return;
    }
    if (listen_ == Listen::listening && now.ms >= listen_until_) {
        end_listening(now);
        if (over_) return;
    }
    if (phase_ == Phase::verifying) {
        send_copies(now.ms);
        if (now.ms >= verify_deadline(rows_[0])) single_time_ran_out();
        return;
    }
    const bool waiting = config_.mode == RunMode::listening || rows_[0].state == RowRun::State::waiting;
    if (waiting && now.ms >= deadline_) single_time_ran_out();
}

// -w ran out on a target not back with its settings, or -t on a target not
// heard, or on a listening run, which then ends as asked.
void Engine::single_time_ran_out() {
    const RowRun& row = rows_[0];
    if (phase_ == Phase::verifying) {
        actions_.push(event_action(not_verified(row, config_.verify_seconds)));
        finish(EXIT_STATUS_TIMED_OUT);
        return;
    }
    if (config_.mode == RunMode::listening) {
        end_listening_run(0, 0);
        return;
    }
    Event event = event_of(EventKind::target_not_heard);
    event.record_seconds = RecordAndSeconds{row.settings, config_.timeout_seconds};
    actions_.push(event_action(event));
    finish(EXIT_STATUS_TIMED_OUT);
}

// A listening run ends when -t runs out, or as asked (`stop_status`, at
// `now`): the count, a hint where nothing was heard, and the plant.
void Engine::end_listening_run(std::uint64_t now, int stop_status) {
    const int seconds = stop_status != 0 ? seconds_since_start(now) : config_.timeout_seconds;
    Event done = event_of(EventKind::listening_done);
    done.sorters_heard = SortersHeard{known_.count(), seconds};
    actions_.push(event_action(done));
    if (stop_status == 0 && known_.count() == 0 && !config_.bind_all) {
        Event nothing = event_of(EventKind::nothing_heard);
        nothing.nothing_heard = NothingHeard{config_.listeners[0], config_.timeout_seconds};
        actions_.push(event_action(nothing));
    }
    Event table = event_of(EventKind::plant);
    table.plant = plant();
    actions_.push(event_action(table));
    finish(stop_status != 0 ? stop_status : EXIT_STATUS_SUCCESS);
}

Plant Engine::plant() {
    const int count = known_.count();
    for (int i = 0; i < count; ++i) {
        PlantRow& row = plant_[i];
        row.record = &known_.record(i);
        row.source = known_.source(i);
        row.interface = config_.listeners[row.listener];
        row.arrival = i;
    }
    note_plant(plant_, count, config_.listener_subnets, config_.listener_subnet_count);
    return Plant{plant_, count};
}

// Firewall mode hears nobody first. Without a serial, a broadcast would
// give one static address to every sorter that hears it; with one, the
// address is probed before the first send.
void Engine::firewall_start(Instant now) {
    firewall_started_ = true;
    RowRun& row = rows_[0];
    if (serial_is_empty(*row.settings) && row.settings->dhcp_enabled == 0 && remote_broadcasts(config_)) {
        refuse(RefusalKind::open_broadcast, row.settings->ip_address, AddressHolder{});
        return;
    }
    const bool own_address = config_.unicast_reply && config_.remote_address == row.address;
    if (!config_.probe || !row.fixed || own_address) {
        firewall_send();
        return;
    }
    start_probes();
    if (!probes_started_) {
        firewall_send();
        return;
    }
    probe_judged_at_ = now.ms + FIREWALL_PROBE_MS;
}

// Firewall mode's series has gone out when its last send has. A send the
// system failed with an ICMP report of an earlier datagram went out all
// the same; the one reply of any other run has no later send to vouch for
// it.
bool Engine::went_out(const SendAction& send, const SendResult& result) const {
    if (result.length == static_cast<long>(SNDP_MSG_SIZE)) return true;
    return result.length < 0 && send.count > 1 && result.fault == SendFault::late_report;
}

void Engine::firewall_send() {
    RowRun& row = rows_[0];
    const bool broadcast = !config_.unicast_reply;
    const Endpoint destination{broadcast ? EVERYONE : config_.remote_address, config_.sorter_port};
    row.attempts = 1;
    row.state = RowRun::State::answered;
    Action send{};
    send.kind = ActionKind::send;
    send.send = SendAction{&row.reply, 0, true, destination, broadcast, config_.firewall_listener,
                           FIREWALL_SEND_COUNT, FIREWALL_SEND_INTERVAL_MS};
    actions_.push(send);
    Event sent = event_of(EventKind::sent);
    sent.sent = SentEvent{&row.reply, destination, FIREWALL_SEND_COUNT, config_.listeners[config_.firewall_listener]};
    actions_.push(event_action(sent));
    if (config_.verify_seconds == 0) {
        finish(EXIT_STATUS_SUCCESS);
        return;
    }
    phase_ = Phase::verify_next;
}

// A targeted reply goes where -r says, even to an address the sorter does
// not broadcast from; the user hears of it first.
void Engine::answer_target(RowRun& row, Instant now) {
    if (!remote_broadcasts(config_) && config_.remote_address != row.last_source.address) {
        Event event = event_of(EventKind::wrong_remote);
        event.wrong_remote = WrongRemote{row.settings, row.last_source.address, config_.remote_address};
        actions_.push(event_action(event));
    }
    row.state = RowRun::State::answered;
    row.before = old_settings(row.last, row.last_source.address);
    send_reply(row, now);
    if (config_.verify_seconds == 0) {
        finish(EXIT_STATUS_SUCCESS);
        return;
    }
    phase_ = Phase::verify_next;
}

void Engine::start_verifying(Instant now) {
    phase_ = Phase::verifying;
    Event event = event_of(EventKind::verifying);
    event.record_seconds = RecordAndSeconds{&rows_[0].reply, config_.verify_seconds};
    actions_.push(event_action(event));
    // Firewall mode's series ends now: the sorter's silence counts from here.
    rows_[0].first_reply = now.ms;
    if (rows_[0].last_reply < now.ms) rows_[0].last_reply = now.ms;
}

void Engine::end_single(int status) {
    finish(rows_[0].late_holder && status == EXIT_STATUS_SUCCESS ? EXIT_STATUS_TIMED_OUT : status);
}

// ---- Every row, in every way of working.

void Engine::note_hearing(RowRun& row, const HeardRecord& heard, std::uint64_t now) {
    if (row.last_heard != 0 && now >= row.last_heard + SAME_BROADCAST_MS) {
        const std::uint64_t gap = now - row.last_heard;
        if (row.interval == 0 || gap < row.interval) row.interval = gap;
    }
    if (row.first_heard == 0) row.first_heard = now;
    row.last_heard = now;
    row.last = *heard.record;
    row.last_source = heard.source;
    if (row.attempts == 0) row.heard_listener = heard.listener;
}

void Engine::row_heard(RowRun& row, const HeardRecord& heard, Instant now) {
    switch (row.state) {
        case RowRun::State::waiting:
            note_hearing(row, heard, now.ms);
            row.state = RowRun::State::heard;
            if (listen_ == Listen::over) decide(row, now);
            return;
        case RowRun::State::heard: note_hearing(row, heard, now.ms); return;
        case RowRun::State::answered: heard_after_reply(row, heard, now); return;
        default: return;
    }
}

// An answered sorter heard again: back with the settings, back from a
// restart with others (as old firmware that keeps its gateway is), on DHCP
// still without a lease, or still on its old settings, when the reply may
// have been lost.
void Engine::heard_after_reply(RowRun& row, const HeardRecord& heard, Instant now) {
    const std::uint64_t silent_since = row.last_heard > row.last_reply ? row.last_heard : row.last_reply;
    if (now.ms > silent_since && now.ms - silent_since > restart_silence(row)) row.restarted = true;
    note_hearing(row, heard, now.ms);
    const SndpCfgMsg& record = *heard.record;
    row.heard_after = true;
    row.last_differences = config_.mode == RunMode::plan
                               ? differences_from_row(*row.settings, record, heard.source.address)
                               : differences_from_sent(row.reply, record, heard.source.address);
    row.link_local = row.settings->dhcp_enabled != 0 && record.dhcp_enabled != 0 && is_link_local(heard.source.address);
    if (row.last_differences == 0 && !row.link_local) {
        verified(row, heard);
        return;
    }
    if (row.link_local) return;  // it may yet get a lease
    if (row.restarted) {
        not_verified_now(row);
        return;
    }
    const bool too_soon = now.us - row.last_reply_us < RESEND_GAP_MS * 1000u;
    if (config_.mode == RunMode::firewall || !still_old(row, heard) || too_soon || row.attempts >= MOST_ATTEMPTS) return;
    row.heard_listener = heard.listener;
    send_reply(row, now);
}

void Engine::verified(RowRun& row, const HeardRecord& heard) {
    row.state = RowRun::State::verified;
    if (config_.mode == RunMode::plan) {
        Event event = event_of(EventKind::row_verified);
        event.row_verified = RowVerifiedEvent{row.settings, heard.source, false};
        actions_.push(event_action(event));
        return;
    }
    Event event = event_of(EventKind::verified);
    event.verified = VerifiedTarget{&row.reply, heard.source};
    actions_.push(event_action(event));
    end_single(EXIT_STATUS_SUCCESS);
}

// Back from its restart without the settings: waiting longer changes nothing.
void Engine::not_verified_now(RowRun& row) {
    row.state = RowRun::State::not_verified;
    actions_.push(event_action(not_verified(row, config_.verify_seconds)));
    if (config_.mode != RunMode::plan) end_single(EXIT_STATUS_TIMED_OUT);
}

// A sorter that is no row's, heard on an address already given: one of the
// two will not be reachable once the row's sorter has restarted.
void Engine::note_other_sorter(const HeardRecord& heard) {
    for (int i = 0; i < row_count_; ++i) {
        RowRun& row = rows_[i];
        if (row.attempts == 0 || !row.fixed || row.late_holder || row.address != heard.source.address) continue;
        row.late_holder = true;
        const int known = known_.find(*heard.record);
        const SndpCfgMsg* holder = known >= 0 ? &known_.record(known) : &unknown_holders_[i];
        if (known < 0) unknown_holders_[i] = *heard.record;
        row.holder = AddressHolder{holder, HardwareAddress{}};
        Event event = event_of(EventKind::conflict);
        event.conflict = Conflict{row.address, holder, row.settings};
        actions_.push(event_action(event));
    }
}

// A reply to the row's sorter at the port of its latest broadcast: by
// broadcast (it need not be reachable at the address it broadcasts from),
// or at a targeted run's -r address. The first is stamped.
void Engine::send_reply(RowRun& row, Instant now) {
    const bool unicast = config_.mode == RunMode::targeted && config_.unicast_reply;
    const Endpoint destination{unicast ? config_.remote_address : EVERYONE, row.last_source.port};
    Action send{};
    send.kind = ActionKind::send;
    send.send = SendAction{&row.reply, slot_of(row), row.attempts == 0, destination, !unicast, row.heard_listener, 1, 0};
    actions_.push(send);
    ++row.attempts;
    row.last_reply = now.ms;
    row.last_reply_us = now.us;
    row.copy_at = config_.verify_seconds != 0 ? now.ms + COPY_AFTER_MS : 0;
    row.reply_listener = row.heard_listener;
    row.reply_to = destination;
    if (row.interval == 0 && now.ms >= row.first_heard + SAME_BROADCAST_MS) row.interval = now.ms - row.first_heard;
    const IpAddress from = config_.listeners[row.heard_listener];
    if (config_.mode != RunMode::plan && row.attempts == 1) {
        Event event = event_of(EventKind::sent);
        event.sent = SentEvent{&row.reply, destination, 1, from};
        actions_.push(event_action(event));
        return;
    }
    Event event = event_of(EventKind::row_answered);
    event.row_answered = RowAnsweredEvent{&row.reply, destination, from, row.attempts};
    actions_.push(event_action(event));
}

// The copies due by now, of rows still waiting for their sorter.
void Engine::send_copies(std::uint64_t now) {
    for (int i = 0; i < row_count_; ++i) {
        RowRun& row = rows_[i];
        if (row.copy_at == 0 || now < row.copy_at) continue;
        row.copy_at = 0;
        if (row.state != RowRun::State::answered) continue;
        Action send{};
        send.kind = ActionKind::send;
        send.send = SendAction{&row.reply, i, false, row.reply_to, row.reply_to.address == EVERYONE, row.reply_listener, 1, 0};
        actions_.push(send);
    }
}

std::uint64_t Engine::verify_deadline(const RowRun& row) const {
    return row.first_reply + static_cast<std::uint64_t>(config_.verify_seconds) * 1000u;
}

// ---- A plan's run: every row answered once the run has listened, answered
// again while it still broadcasts its old settings, and verified once it is
// back.

void Engine::plan_tick(Instant now, int stop_status) {
    if (listen_ == Listen::listening && now.ms >= listen_until_) end_listening(now);
    expire(now.ms);
    if (stop_status != 0) {
        finish_plan(now.ms, stop_status);
        return;
    }
    // A preview has nothing left to learn once every row is heard and
    // judged; otherwise it listens until -t, and finishes a listening -t
    // cut short.
    const bool listened = listen_ != Listen::listening && listen_ != Listen::judging;
    const bool done = config_.preview ? listened && (all_rows_final() || now.ms >= deadline_) : all_rows_final();
    if (done) {
        finish_plan(now.ms, 0);
        return;
    }
    show_progress(now.ms);
    show_rows(now.ms, false);
    send_copies(now.ms);
}

RowRun* Engine::find_row(const FieldText& serial) {
    if (config_.mode == RunMode::listening) return nullptr;
    for (int i = 0; i < row_count_; ++i) {
        const FieldText& planned = rows_[i].serial;
        if (planned.length == serial.length && std::memcmp(planned.text, serial.text, serial.length) == 0) {
            return &rows_[i];
        }
    }
    return nullptr;
}

bool Engine::in_plan(const SndpCfgMsg& heard) {
    return find_row(read_text_field(heard, heard.serial)) != nullptr;
}

// Rows whose time ran out: not verified -w after their first reply, not
// heard -t after the start (in file order).
void Engine::expire(std::uint64_t now) {
    for (int i = 0; i < row_count_; ++i) {
        RowRun& row = rows_[i];
        if (row.state != RowRun::State::answered || now < verify_deadline(row)) continue;
        row.state = RowRun::State::not_verified;
        actions_.push(event_action(not_verified(row, config_.verify_seconds)));
    }
    if (now < deadline_ || config_.preview) return;
    for (int i = 0; i < row_count_; ++i) {
        if (rows_[i].state != RowRun::State::waiting) continue;
        rows_[i].state = RowRun::State::not_heard;
        Event event = event_of(EventKind::target_not_heard);
        event.record_seconds = RecordAndSeconds{rows_[i].settings, config_.timeout_seconds};
        actions_.push(event_action(event));
    }
}

bool Engine::all_rows_final() const {
    for (int i = 0; i < row_count_; ++i) {
        const RowRun::State state = rows_[i].state;
        if (state == RowRun::State::waiting || state == RowRun::State::heard || state == RowRun::State::answered) {
            return false;
        }
    }
    return true;
}

int Engine::seconds_since_start(std::uint64_t now) const {
    return static_cast<int>((now - started_at_ + 500) / 1000);
}

void Engine::show_progress(std::uint64_t now) {
    if (now < next_progress_) return;
    next_progress_ = now + PROGRESS_MS;
    PlanProgress progress{0, 0, 0, seconds_since_start(now)};
    for (int i = 0; i < row_count_; ++i) {
        const RowRun::State state = rows_[i].state;
        progress.verified += state == RowRun::State::verified ? 1 : 0;
        progress.sent += state == RowRun::State::answered ? 1 : 0;
        progress.waiting += state == RowRun::State::waiting || state == RowRun::State::heard ? 1 : 0;
    }
    Event event = event_of(EventKind::progress);
    event.progress = progress;
    actions_.push(event_action(event));
}

// -l: every row, when one has changed since they were last shown, at most
// every ROWS_MS; and once more as the run ends, where they stand then.
void Engine::show_rows(std::uint64_t now, bool last) {
    if (!config_.live || (!last && now < next_views_)) return;
    bool changed = !views_shown_;
    for (int i = 0; i < row_count_; ++i) {
        const PlanRowView view = view_of(rows_[i], now);
        if (views_shown_ && same_view(view, views_[i])) continue;
        views_[i] = view;
        views_[i].changed = now;
        changed = true;
    }
    if (!changed && !last) return;
    views_shown_ = true;
    next_views_ = now + ROWS_MS;
    Event event = event_of(EventKind::plan_rows);
    event.plan_rows = PlanRowsView{views_, row_count_, now, last};
    actions_.push(event_action(event));
}

// -l in a listening run: every sorter heard, whether it still broadcasts,
// every ROWS_MS; and once more as the run ends.
void Engine::show_plant(std::uint64_t now, bool last) {
    if (!config_.live) return;
    for (int i = 0; i < known_.count(); ++i) watch_silence(live_[i], plant_[i].last_heard, now);
    if (!last && now < next_views_) return;
    next_views_ = now + ROWS_MS;
    const Plant rows = plant();
    Event event = event_of(EventKind::plant_rows);
    event.plant_rows = LivePlant{rows, live_, now, last};
    actions_.push(event_action(event));
}

// A row heard while the run still listened, when the run is stopped:
// nothing was sent to it, and the table says how it stands by what it
// broadcasts, as it would for a row not back with its settings.
void Engine::settle_heard_row(RowRun& row) {
    row.last_differences = differences_from_row(*row.settings, row.last, row.last_source.address);
    row.already = row.last_differences == 0;
    row.state = row.already ? RowRun::State::verified : RowRun::State::not_verified;
    row.heard_after = true;
}

// The table, and the status it stands for.
void Engine::finish_plan(std::uint64_t now, int stop_status) {
    OutcomeCounts counts{};
    for (int i = 0; i < row_count_; ++i) {
        RowRun& row = rows_[i];
        if (row.state == RowRun::State::heard) settle_heard_row(row);
        results_[i] = result_of(row, config_.preview);
        ++counts.rows[static_cast<int>(results_[i].outcome)];
    }
    show_rows(now, true);
    Event event = event_of(EventKind::plan_done);
    event.plan_done = PlanSummary{config_.plan_file, results_, row_count_, seconds_since_start(now), config_.preview,
                                  stop_status != 0, counts};
    actions_.push(event_action(event));
    if (stop_status != 0) {
        finish(stop_status);
        return;
    }
    const int well = counts.of(RowOutcome::verified) + counts.of(RowOutcome::would_send) + counts.of(RowOutcome::already);
    finish(well == row_count_ ? EXIT_STATUS_SUCCESS : EXIT_STATUS_TIMED_OUT);
}
