#include "engine/plan_run.h"

#include "engine/run.h"
#include "engine/verification.h"

namespace {

// A plan's run looks at Ctrl+C at least this often: on Windows nothing cuts
// a wait short.
constexpr std::uint64_t WAKE_MS = 250;
constexpr std::uint64_t PROGRESS_MS = 1000;
// How a row's lines name the address it gives.
const AddressNaming ROW_ADDRESS{"the row's ip", "the row's ip"};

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
    result.row = &settings_of(row);
    result.outcome = outcome_of(row, preview);
    result.differences = row.last_differences;
    result.heard_after_reply = row.heard_after;
    result.link_local = row.link_local;
    result.holder = row.holder;
    result.skip = row.skip;
    const bool replied = row.attempts > 0 || row.state == RowRun::State::would_send;
    result.changes = replied ? &row.changes : nullptr;
    result.outside = row.state == RowRun::State::would_send && row.out_of_reach ? &row.reach : nullptr;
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

// Where a row stands, as a table redrawn during the run shows it.
PlanRowState live_state(const RowRun& row, std::uint64_t now) {
    if (row.late_holder) return PlanRowState::conflict;
    switch (row.state) {
        case RowRun::State::waiting:
        case RowRun::State::heard: return PlanRowState::waiting;
        case RowRun::State::answered:
            return silent_past_restart(row, now) ? PlanRowState::restarting : PlanRowState::answered;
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
    view.row = &settings_of(row);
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
    return a.row == b.row && a.state == b.state && a.answers == b.answers && a.heard == b.heard && a.before == b.before &&
           a.back == b.back && a.after == b.after;
}

// A row heard while the run still listened, when the run is stopped:
// nothing was sent to it, and the table says how it stands by what it
// broadcasts, as it would for a row not back with its settings.
void settle_heard_row(RowRun& row) {
    complete(row, ROW_ADDRESS);
    row.last_differences = differences_from_row(row.reply, row.last, row.last_source.address);
    row.already = row.last_differences == 0;
    row.state = row.already ? RowRun::State::verified : RowRun::State::not_verified;
    row.heard_after = true;
}

}  // namespace

void PlanRun::begin() {
    next_progress_ = 0;
    views_shown_ = false;
    next_views_ = 0;
}

void PlanRun::tick(Run& run, Instant now, int stop_status) {
    end_listening_if_due(run, *this, now);
    expire_rows(run, now.ms);
    not_heard_by_deadline(run, now.ms);
    if (stop_status != 0) {
        finish(run, now.ms, stop_status);
        return;
    }
    // A preview has nothing left to learn once every row is heard and
    // judged; otherwise it listens until -t, and finishes a listening -t
    // cut short.
    const ListenFirst::State listen = run.listen.state;
    const bool listened = listen != ListenFirst::State::listening && listen != ListenFirst::State::judging;
    const bool all_final = run.rows.all_final();
    const bool done = run.config.preview ? listened && (all_final || now.ms >= run.deadline) : all_final;
    if (done) {
        finish(run, now.ms, 0);
        return;
    }
    show_progress(run, now.ms);
    show_rows(run, now.ms, false);
    send_copies(run, now.ms);
}

// It looks at its rows' times after every record it takes (a copy may be
// due, or the last row settled), and at least every WAKE_MS, which looks
// at -t too.
std::uint64_t PlanRun::wake(const Run& run, std::uint64_t now, bool after_record) const {
    if (after_record) return WAKE_AT_ONCE;
    std::uint64_t wake = now + WAKE_MS;
    if (run.listen.state == ListenFirst::State::listening) wake = earlier(wake, run.listen.until);
    if (now < run.deadline) wake = earlier(wake, run.deadline);
    return rows_wake(run, wake, true);
}

// Any sorter heard starts the listening: the plan's rows are answered once
// the run knows who is on the network.
bool PlanRun::starts_listening(const RowRun* /*row*/) const {
    return true;
}

// Completed from what its sorter broadcasts, a row is judged as one
// written whole: it may need nothing, break a rule, or give an address
// another holds.
void PlanRun::decide(Run& run, RowRun& row, Instant now) {
    const bool preview = run.config.preview;
    complete(row, ROW_ADDRESS);
    // A reply by broadcast would reconfigure both sorters of its serial.
    if (row.two_sources) {
        skip(run, row, SkipKind::serial_twice);
        return;
    }
    // On DHCP from a link-local address it has no lease: that is not done.
    const bool no_lease = row.reply.dhcp_enabled != 0 && is_link_local(row.last_source.address);
    // A pending row's sorter may broadcast these settings only until it restarts.
    if (!no_lease && !row.pending && differences_from_row(row.reply, row.last, row.last_source.address) == 0) {
        row.state = RowRun::State::verified;
        row.already = true;
        if (preview) return;
        Event event = event_of(EventKind::row_verified);
        event.row_verified = RowVerifiedEvent{row.settings, row.last_source, true};
        run.report(event);
        return;
    }
    if (row.rule.setting != 0) {
        skip(run, row, SkipKind::rule_broken);
        return;
    }
    if (holder_of_address(run, row)) {
        skip(run, row, SkipKind::address_held);
        return;
    }
    warn_before_reply(run, row, true);
    if (preview) {
        row.state = RowRun::State::would_send;
        return;
    }
    answer(run, *this, row, now);
    row.first_reply = now.ms;
}

// The row's completed settings are whole: a gateway of none asks for none,
// so a gateway broadcast differs.
unsigned PlanRun::differences(const RowRun& row, const SndpCfgMsg& heard, const IpAddress& source) const {
    return differences_from_row(row.reply, heard, source);
}

void PlanRun::verified(Run& run, RowRun& row, const Endpoint& source) {
    Event event = event_of(EventKind::row_verified);
    event.row_verified = RowVerifiedEvent{row.settings, source, false};
    run.report(event);
}

// A row ends alone: the run goes on with the others.
void PlanRun::not_verified(Run& /*run*/, RowRun& /*row*/) {}

// Nothing is sent to it, and the run goes on with the others.
void PlanRun::skip(Run& run, RowRun& row, SkipKind why) {
    row.state = RowRun::State::skipped;
    row.skip = SkipReason{why, &row.rule, row.last_source.address, row.also_at};
    if (run.config.preview) return;
    Event event = event_of(EventKind::row_skipped);
    event.row_skipped = RowSkipped{&row.reply, row.holder, row.skip};
    run.report(event);
}

// Rows not heard -t after the start (in file order). A preview listens on
// until it is done.
void PlanRun::not_heard_by_deadline(Run& run, std::uint64_t now) {
    if (now < run.deadline || run.config.preview) return;
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        if (row.state != RowRun::State::waiting) continue;
        row.state = RowRun::State::not_heard;
        Event event = event_of(EventKind::target_not_heard);
        event.record_seconds = RecordAndSeconds{row.settings, run.config.timeout_seconds};
        run.report(event);
    }
}

void PlanRun::show_progress(Run& run, std::uint64_t now) {
    if (now < next_progress_) return;
    next_progress_ = now + PROGRESS_MS;
    PlanProgress progress{0, 0, 0, run.seconds_since_start(now)};
    for (int i = 0; i < run.rows.count(); ++i) {
        const RowRun::State state = run.rows[i].state;
        progress.verified += state == RowRun::State::verified ? 1 : 0;
        progress.sent += state == RowRun::State::answered ? 1 : 0;
        progress.waiting += state == RowRun::State::waiting || state == RowRun::State::heard ? 1 : 0;
    }
    Event event = event_of(EventKind::progress);
    event.progress = progress;
    run.report(event);
}

// -l: every row, when one has changed since they were last shown, at most
// every TABLE_MS; and once more as the run ends, where they stand then.
void PlanRun::show_rows(Run& run, std::uint64_t now, bool last) {
    if (!run.config.live || (!last && now < next_views_)) return;
    bool changed = !views_shown_;
    for (int i = 0; i < run.rows.count(); ++i) {
        const PlanRowView view = view_of(run.rows[i], now);
        if (views_shown_ && same_view(view, views_[i])) continue;
        views_[i] = view;
        views_[i].changed = now;
        changed = true;
    }
    if (!changed && !last) return;
    views_shown_ = true;
    next_views_ = now + TABLE_MS;
    Event event = event_of(EventKind::live_plan);
    event.live_plan = LivePlan{views_, run.rows.count(), now, last};
    run.report(event);
}

// The table, and the status it stands for.
void PlanRun::finish(Run& run, std::uint64_t now, int stop_status) {
    const int count = run.rows.count();
    OutcomeCounts counts{};
    for (int i = 0; i < count; ++i) {
        RowRun& row = run.rows[i];
        if (row.state == RowRun::State::heard) settle_heard_row(row);
        results_[i] = result_of(row, run.config.preview);
        ++counts.rows[static_cast<int>(results_[i].outcome)];
    }
    show_rows(run, now, true);
    Event event = event_of(EventKind::plan_done);
    event.plan_done = PlanSummary{run.config.plan_file, results_, count, run.seconds_since_start(now),
                                  run.config.preview, stop_status != 0, counts};
    run.report(event);
    if (stop_status != 0) {
        run.finish(stop_status);
        return;
    }
    const int well = counts.of(RowOutcome::verified) + counts.of(RowOutcome::would_send) + counts.of(RowOutcome::already);
    run.finish(well == count ? EXIT_STATUS_SUCCESS : EXIT_STATUS_TIMED_OUT);
}
