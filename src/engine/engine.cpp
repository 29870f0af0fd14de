#include "engine/engine.h"

#include <cstring>

#include "engine/verification.h"

namespace {

constexpr std::uint64_t NO_DEADLINE = ~std::uint64_t{0};
constexpr IpAddress EVERYONE{{255, 255, 255, 255}};

// A sorter that broadcasts about once a second is answered again at its
// next broadcast, not every other one.
constexpr std::uint64_t RESEND_GAP_MS = 500;
constexpr int MOST_ATTEMPTS = 11;  // the first reply and ten more
// Every reply of a plan goes out twice: a lost one is otherwise only made
// good at the sorter's next broadcast, a whole interval later. The copy
// comes late enough that a loss of a moment spares it, and long before any
// sorter can have restarted: one waiting to restart keeps waiting when the
// same configuration arrives again.
constexpr std::uint64_t COPY_AFTER_MS = 100;
// A plan's run looks at Ctrl+C at least this often: on Windows nothing cuts
// a wait short.
constexpr std::uint64_t WAKE_MS = 250;
constexpr std::uint64_t PROGRESS_MS = 1000;

std::uint64_t after_seconds(std::uint64_t now, int seconds) {
    if (seconds == 0) return NO_DEADLINE;
    return now + static_cast<std::uint64_t>(seconds) * 1000u;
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

// A row answered but not back with its settings when -w ran out, and what
// it last broadcast.
Event not_verified(const RowRun& row, int seconds) {
    Event event = event_of(EventKind::not_verified);
    event.not_verified = NotVerifiedEvent{&row.reply, seconds, row.heard_after ? &row.last : nullptr, row.last_source,
                                          row.last_differences};
    return event;
}

// Still the settings it broadcast when first answered: the reply was lost,
// or the sorter has not restarted yet.
bool still_old(const RowRun& row, const HeardRecord& heard) {
    const FieldText was = read_text_field(row.before, row.before.subnet_mask);
    const FieldText is = read_text_field(*heard.record, heard.record->subnet_mask);
    return heard.source.address == row.before_source && was.length == is.length &&
           std::memcmp(was.text, is.text, was.length) == 0 &&
           gateway_address(row.before) == gateway_address(*heard.record) &&
           (row.before.dhcp_enabled != 0) == (heard.record->dhcp_enabled != 0);
}

RowOutcome outcome_of(const RowRun& row, bool preview) {
    switch (row.state) {
        case RowRun::State::verified: return preview ? RowOutcome::already : RowOutcome::verified;
        case RowRun::State::not_verified: return RowOutcome::not_verified;
        case RowRun::State::skipped: return preview ? RowOutcome::would_skip : RowOutcome::skipped;
        case RowRun::State::answered: return RowOutcome::pending;
        case RowRun::State::would_send: return RowOutcome::would_send;
        case RowRun::State::waiting:
        case RowRun::State::not_heard: return RowOutcome::not_heard;
    }
    return RowOutcome::not_heard;
}

}  // namespace

void Engine::begin(const EngineConfig& config) {
    config_ = config;
    row_count_ = 0;
    known_.forget();
    table_full_reported_ = false;
    started_ = false;
    over_ = false;
    phase_ = Phase::waiting;
}

void Engine::add_row(const SndpCfgMsg& settings) {
    RowRun& row = rows_[row_count_++];
    row = RowRun{};
    row.settings = &settings;
    row.reply = settings;
    row.fixed = assigned_address(settings, &row.address);
}

const Actions& Engine::tick(Instant now, int stop_status) {
    actions_.clear();
    if (over_) return actions_;
    if (!started_) start(now);
    if (config_.mode == RunMode::plan) {
        plan_tick(now, stop_status);
    } else {
        single_tick(now);
    }
    wake_when_due(now, false);
    return actions_;
}

const Actions& Engine::heard(const HeardRecord& heard, Instant now) {
    actions_.clear();
    if (over_) return actions_;
    if (config_.mode == RunMode::plan) {
        plan_heard(heard, now);
    } else {
        single_heard(heard, now);
    }
    wake_when_due(now, true);
    return actions_;
}

void Engine::start(Instant now) {
    started_ = true;
    started_at_ = now.ms;
    deadline_ = after_seconds(now.ms, config_.timeout_seconds);
    next_progress_ = now.ms;
}

// A plan's run looks at its rows' times after every record it takes (a
// copy may be due, or the last row settled); a targeted run once -w's wait
// is to start, and else at its one deadline.
void Engine::wake_when_due(Instant now, bool after_record) {
    if (over_) return;
    Action action{};
    action.kind = ActionKind::wake;
    if (config_.mode == RunMode::plan) {
        action.wake_at = after_record ? WAKE_AT_ONCE : plan_wake(now.ms);
    } else {
        action.wake_at = phase_ == Phase::verify_next ? WAKE_AT_ONCE : deadline_;
    }
    actions_.push(action);
}

void Engine::finish(int status) {
    Action action{};
    action.kind = ActionKind::finish;
    action.exit_status = status;
    actions_.push(action);
    over_ = true;
}

void Engine::announce_if_new(const HeardRecord& heard) {
    if (known_.knows(*heard.record)) return;
    if (!known_.remember(*heard.record)) {
        if (!table_full_reported_) {
            Event event = event_of(EventKind::table_full);
            event.table_capacity = MAX_KNOWN_SORTERS;
            actions_.push(event_action(event));
        }
        table_full_reported_ = true;
        return;
    }
    Action action{};
    action.kind = ActionKind::announce;
    action.announce = AnnounceAction{heard.record, heard.source, heard.listener};
    actions_.push(action);
}

// ---- A targeted, listening or firewall run: one row, or none.

// Firewall mode answers at the start; the others wait for -t's deadline.
void Engine::single_tick(Instant now) {
    if (config_.mode == RunMode::firewall && rows_[0].attempts == 0) {
        answer_target(HeardRecord{nullptr, Endpoint{{{0, 0, 0, 0}}, config_.sorter_port}, config_.firewall_listener});
    } else if (phase_ == Phase::verify_next) {
        start_verifying(now);
    } else if (now.ms >= deadline_) {
        single_time_ran_out();
    }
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
        Event done = event_of(EventKind::listening_done);
        done.sorters_heard = SortersHeard{known_.count(), config_.timeout_seconds};
        actions_.push(event_action(done));
        if (known_.count() == 0 && !config_.bind_all) {
            Event nothing = event_of(EventKind::nothing_heard);
            nothing.nothing_heard = NothingHeard{config_.listeners[0], config_.timeout_seconds};
            actions_.push(event_action(nothing));
        }
        finish(EXIT_STATUS_SUCCESS);
        return;
    }
    Event event = event_of(EventKind::target_not_heard);
    event.record_seconds = RecordAndSeconds{row.settings, config_.timeout_seconds};
    actions_.push(event_action(event));
    finish(EXIT_STATUS_TIMED_OUT);
}

// A listening run never answers: a passive listener must not configure a
// sorter that broadcasts an empty serial.
void Engine::single_heard(const HeardRecord& heard, Instant) {
    if (phase_ != Phase::waiting) {
        verify_heard(heard);
        return;
    }
    if (config_.mode == RunMode::targeted && same_serial(*heard.record, *rows_[0].settings)) {
        answer_target(heard);
        return;
    }
    announce_if_new(heard);
}

// The announcement of the target waits until the reply is out: the sorter
// is waiting on the wire, the console can wait a moment.
void Engine::answer_target(const HeardRecord& heard) {
    RowRun& row = rows_[0];
    const bool firewall = config_.mode == RunMode::firewall;
    const bool broadcast = !config_.unicast_reply;
    const Endpoint destination{broadcast ? EVERYONE : config_.remote_address, heard.source.port};
    const int count = firewall ? FIREWALL_SEND_COUNT : 1;
    row.attempts = 1;
    row.state = RowRun::State::answered;
    Action send{};
    send.kind = ActionKind::send;
    send.send = SendAction{&row.reply, true, destination, broadcast, heard.listener, count};
    actions_.push(send);
    if (!firewall) announce_if_new(heard);
    Event sent = event_of(EventKind::sent);
    sent.sent = SentEvent{&row.reply, destination, count, config_.listeners[heard.listener]};
    actions_.push(event_action(sent));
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
    deadline_ = after_seconds(now.ms, config_.verify_seconds);
}

// After the reply: the target back with what it was sent ends the run.
void Engine::verify_heard(const HeardRecord& heard) {
    RowRun& row = rows_[0];
    // The reply itself, heard back: a sorter that broadcasts from this port
    // is answered at it, and the system hands a broadcast to its own sockets
    // too. No sorter sends this record with this time stamp.
    if (std::memcmp(heard.record, &row.reply, sizeof row.reply) == 0) return;
    announce_if_new(heard);
    if (!same_serial(*heard.record, row.reply)) {
        warn_of_conflict(heard);
        return;
    }
    row.heard_after = true;
    row.last = *heard.record;
    row.last_source = heard.source;
    row.last_differences = differences_from_sent(row.reply, *heard.record, heard.source.address);
    if (row.last_differences != 0) return;
    Event event = event_of(EventKind::verified);
    event.verified = VerifiedTarget{&row.reply, heard.source};
    actions_.push(event_action(event));
    finish(EXIT_STATUS_SUCCESS);
}

// Another sorter on the address just given to the target: one of the two
// will not be reachable once the target has restarted.
void Engine::warn_of_conflict(const HeardRecord& heard) {
    RowRun& row = rows_[0];
    if (row.conflict_warned || !row.fixed || row.address != heard.source.address) return;
    Event event = event_of(EventKind::conflict);
    event.conflict = Conflict{row.address, heard.record};
    actions_.push(event_action(event));
    row.conflict_warned = true;
}

// ---- A plan's run: every row answered as soon as its sorter is heard,
// answered again while it still broadcasts its old settings, and verified
// once it is back.

void Engine::plan_tick(Instant now, int stop_status) {
    expire(now.ms);
    if (stop_status != 0) {
        finish_plan(now.ms, stop_status);
        return;
    }
    const bool listening_over = config_.preview ? now.ms >= deadline_ : all_rows_settled();
    if (listening_over) {
        finish_plan(now.ms, 0);
        return;
    }
    show_progress(now.ms);
    send_copies(now.ms);
}

void Engine::plan_heard(const HeardRecord& heard, Instant now) {
    RowRun* row = find_row(*heard.record);
    // Its own reply, heard back: a sorter that broadcasts from the tool's
    // port is answered at it. No sorter sends these bytes.
    if (row != nullptr && row->attempts > 0 && std::memcmp(heard.record, &row->reply, sizeof row->reply) == 0) return;
    announce_if_new(heard);
    if (row == nullptr) {
        note_outsider(heard);
        return;
    }
    if (row->state == RowRun::State::waiting) first_hearing(*row, heard, now);
    else if (row->state == RowRun::State::answered) heard_after_reply(*row, heard, now);
}

RowRun* Engine::find_row(const SndpCfgMsg& heard) {
    const FieldText serial = read_text_field(heard, heard.serial);
    for (int i = 0; i < row_count_; ++i) {
        const char* planned = rows_[i].settings->serial;
        if (std::strlen(planned) == serial.length && std::memcmp(planned, serial.text, serial.length) == 0) {
            return &rows_[i];
        }
    }
    return nullptr;
}

// The first time a planned sorter is heard: it needs nothing, may not be
// answered, or is answered at once.
void Engine::first_hearing(RowRun& row, const HeardRecord& heard, Instant now) {
    if (differences_from_row(*row.settings, *heard.record, heard.source.address) == 0) {
        row.state = RowRun::State::verified;
        row.already = true;
        if (config_.preview) return;
        Event event = event_of(EventKind::row_verified);
        event.row_verified = RowVerifiedEvent{row.settings, heard.source, true};
        actions_.push(event_action(event));
        return;
    }
    if (row.held) {
        row.state = RowRun::State::skipped;
        if (config_.preview) return;
        Event event = event_of(EventKind::row_skipped);
        event.row_skipped = RowSkipped{row.settings, &row.holder};
        actions_.push(event_action(event));
        return;
    }
    if (config_.preview) {
        row.state = RowRun::State::would_send;
        return;
    }
    row.state = RowRun::State::answered;
    row.first_reply = now.ms;
    row.before = *heard.record;
    row.before_source = heard.source.address;
    send_reply(row, heard, now);
}

// An answered sorter heard again: back with the settings, still on its old
// ones, or on something else, as old firmware that keeps its gateway is.
void Engine::heard_after_reply(RowRun& row, const HeardRecord& heard, Instant now) {
    row.heard_after = true;
    row.last = *heard.record;
    row.last_source = heard.source;
    row.last_differences = differences_from_row(*row.settings, *heard.record, heard.source.address);
    if (row.last_differences == 0) {
        row.state = RowRun::State::verified;
        Event event = event_of(EventKind::row_verified);
        event.row_verified = RowVerifiedEvent{row.settings, heard.source, false};
        actions_.push(event_action(event));
        return;
    }
    const bool too_soon = now.us - row.last_reply_us < RESEND_GAP_MS * 1000u;
    if (!still_old(row, heard) || too_soon || row.attempts >= MOST_ATTEMPTS) return;
    send_reply(row, heard, now);
}

// A sorter outside the plan: it holds the address of any row not answered
// yet, and conflicts with a row already answered.
void Engine::note_outsider(const HeardRecord& heard) {
    for (int i = 0; i < row_count_; ++i) {
        RowRun& row = rows_[i];
        if (!row.fixed || row.address != heard.source.address) continue;
        if (row.state == RowRun::State::waiting && !row.held) {
            row.held = true;
            row.holder = *heard.record;
        } else if (row.state != RowRun::State::waiting && row.state != RowRun::State::skipped && !row.conflict_warned) {
            Event event = event_of(EventKind::conflict);
            event.conflict = Conflict{row.address, heard.record};
            actions_.push(event_action(event));
            row.conflict_warned = true;
        }
    }
}

// A sorter of a plan is answered at its port by broadcast: it need not be
// reachable at the address it broadcasts from.
void Engine::send_reply(RowRun& row, const HeardRecord& heard, Instant now) {
    const Endpoint destination{EVERYONE, heard.source.port};
    Action send{};
    send.kind = ActionKind::send;
    send.send = SendAction{&row.reply, row.attempts == 0, destination, true, heard.listener, 1};
    actions_.push(send);
    ++row.attempts;
    row.last_reply_us = now.us;
    row.copy_at = now.ms + COPY_AFTER_MS;
    row.reply_listener = heard.listener;
    row.reply_to = destination;
    Event event = event_of(EventKind::row_answered);
    event.row_answered = RowAnsweredEvent{&row.reply, destination, config_.listeners[heard.listener], row.attempts};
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
        send.send = SendAction{&row.reply, false, row.reply_to, true, row.reply_listener, 1};
        actions_.push(send);
    }
}

std::uint64_t Engine::verify_deadline(const RowRun& row) const {
    return row.first_reply + static_cast<std::uint64_t>(config_.verify_seconds) * 1000u;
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

bool Engine::all_rows_settled() const {
    for (int i = 0; i < row_count_; ++i) {
        if (rows_[i].state == RowRun::State::waiting || rows_[i].state == RowRun::State::answered) return false;
    }
    return true;
}

std::uint64_t Engine::plan_wake(std::uint64_t now) const {
    std::uint64_t wake = now + WAKE_MS;
    if (now < deadline_ && deadline_ < wake) wake = deadline_;
    for (int i = 0; i < row_count_; ++i) {
        const RowRun& row = rows_[i];
        if (row.state == RowRun::State::answered && verify_deadline(row) < wake) wake = verify_deadline(row);
        if (row.copy_at != 0 && row.copy_at < wake) wake = row.copy_at;
    }
    return wake;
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
        progress.waiting += state == RowRun::State::waiting ? 1 : 0;
    }
    Event event = event_of(EventKind::progress);
    event.progress = progress;
    actions_.push(event_action(event));
}

// The table, and the status it stands for.
void Engine::finish_plan(std::uint64_t now, int stop_status) {
    bool all_well = true;
    for (int i = 0; i < row_count_; ++i) {
        const RowRun& row = rows_[i];
        results_[i] = PlanRowResult{row.settings, outcome_of(row, config_.preview), row.last_differences, row.heard_after};
        const RowOutcome outcome = results_[i].outcome;
        all_well = all_well && (outcome == RowOutcome::verified || outcome == RowOutcome::would_send ||
                                outcome == RowOutcome::already);
    }
    Event event = event_of(EventKind::plan_done);
    event.plan_done = PlanSummary{config_.plan_file, results_, row_count_, seconds_since_start(now), config_.preview,
                                  stop_status != 0};
    actions_.push(event_action(event));
    if (stop_status != 0) {
        finish(stop_status);
        return;
    }
    finish(all_well ? EXIT_STATUS_SUCCESS : EXIT_STATUS_TIMED_OUT);
}
