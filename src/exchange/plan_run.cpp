#include "exchange/plan_run.h"

#include <cstring>

#include "engine/verification.h"
#include "exchange/exchange.h"
#include "exchange/outgoing.h"

namespace {

// A sorter that broadcasts about once a second is answered again at its
// next broadcast, not every other one.
constexpr std::uint64_t RESEND_GAP_MS = 500;
constexpr int MOST_ATTEMPTS = 11;  // the first reply and ten more
// Every reply goes out twice: a lost one is otherwise only made good at the
// sorter's next broadcast, a whole interval later. The copy comes late
// enough that a loss of a moment spares it, and long before any sorter can
// have restarted: one waiting to restart keeps waiting when the same
// configuration arrives again.
constexpr std::uint64_t COPY_AFTER_MS = 100;
// A wait looks at Ctrl+C at least this often: on Windows nothing cuts it short.
constexpr std::uint64_t WAKE_MS = 250;
constexpr std::uint64_t PROGRESS_MS = 1000;

enum class RowState { waiting, answered, verified, not_verified, not_heard, skipped, would_send };

// One row of the plan as the run goes.
struct RowRun {
    RowState state;
    bool already;          // verified without a reply
    bool fixed;            // the row assigns `address` (DHCP off)
    IpAddress address;
    int attempts;          // replies sent
    std::uint64_t first_reply;        // on the monotonic clock, in ms: -w counts from it
    std::uint64_t last_reply_us;      // on the fine clock: Windows' tick would shave the 500 ms
    std::uint64_t copy_at;            // on the monotonic clock; 0 when no copy is due
    int reply_listener;               // the socket and port the reply went by, for its copy
    std::uint16_t reply_port;
    SndpCfgMsg reply;      // completed once; every attempt sends these bytes
    SndpCfgMsg before;     // what it broadcast when first answered, and from where
    IpAddress before_source;
    bool heard_after;      // what it last broadcast after the reply, and from where
    SndpCfgMsg last;
    platform::Endpoint last_source;
    unsigned last_differences;
    bool held;             // a sorter outside the plan broadcasts from the row's address
    SndpCfgMsg holder;
    bool conflict_warned;
};

struct PlanRun {
    Session* session;
    const Plan* plan;
    RowRun rows[MAX_PLAN_ROWS];
    std::uint64_t started;
    std::uint64_t not_heard_by;  // the -t deadline
    std::uint64_t next_progress;
};

int seconds_since(const PlanRun& run, std::uint64_t now) {
    return static_cast<int>((now - run.started + 500) / 1000);
}

const SndpCfgMsg& settings_of(const PlanRun& run, int row) {
    return run.plan->rows[row].settings;
}

int find_row(const PlanRun& run, const SndpCfgMsg& heard) {
    const FieldText serial = read_text_field(heard, heard.serial);
    for (int i = 0; i < run.plan->count; ++i) {
        const char* planned = settings_of(run, i).serial;
        if (std::strlen(planned) == serial.length && std::memcmp(planned, serial.text, serial.length) == 0) return i;
    }
    return -1;
}

// Still the settings it broadcast when first answered: the reply was lost,
// or the sorter has not restarted yet.
bool still_old(const RowRun& row, const Heard& heard) {
    const FieldText was = read_text_field(row.before, row.before.subnet_mask);
    const FieldText is = read_text_field(heard.record, heard.record.subnet_mask);
    return heard.source.address == row.before_source && was.length == is.length &&
           std::memcmp(was.text, is.text, was.length) == 0 &&
           gateway_address(row.before) == gateway_address(heard.record) &&
           (row.before.dhcp_enabled != 0) == (heard.record.dhcp_enabled != 0);
}

// A sorter outside the plan: it holds the address of any row not answered
// yet, and conflicts with a row already answered.
void note_outsider(PlanRun& run, const Heard& heard) {
    for (int i = 0; i < run.plan->count; ++i) {
        RowRun& row = run.rows[i];
        if (!row.fixed || row.address != heard.source.address) continue;
        if (row.state == RowState::waiting && !row.held) {
            row.held = true;
            row.holder = heard.record;
        } else if (row.state != RowState::waiting && row.state != RowState::skipped && !row.conflict_warned) {
            run.session->report->conflict(row.address, heard.record);
            row.conflict_warned = true;
        }
    }
}

// A sorter is answered at its port by broadcast: it need not be reachable
// at the address it broadcasts from.
platform::Endpoint reply_destination(std::uint16_t port) {
    return platform::Endpoint{{{255, 255, 255, 255}}, port};
}

// The row's reply through the listener's socket.
int send_reply_by(PlanRun& run, RowRun& row, int listener, std::uint16_t port) {
    Session& session = *run.session;
    const platform::Endpoint destination = reply_destination(port);
    const long sent =
        platform::send_datagram(session.listeners.sockets[listener], &row.reply, sizeof row.reply, destination, true);
    if (sent == static_cast<long>(SNDP_MSG_SIZE)) return CARRY_ON;
    const int error = platform::last_error();
    return fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, error, "Error sending reply message to port %d: %d",
                            destination.port, error);
}

int send_to(PlanRun& run, int index, const Heard& heard) {
    RowRun& row = run.rows[index];
    Session& session = *run.session;
    if (int status = send_reply_by(run, row, heard.listener, heard.source.port); status != CARRY_ON) return status;
    ++row.attempts;
    row.last_reply_us = platform::precise_microseconds();
    row.copy_at = platform::monotonic_milliseconds() + COPY_AFTER_MS;
    row.reply_listener = heard.listener;
    row.reply_port = heard.source.port;
    session.report->row_answered(RowAnsweredEvent{&row.reply, reply_destination(heard.source.port),
                                                  session.listeners.chosen[heard.listener].address, row.attempts});
    return CARRY_ON;
}

// The copies due by now, of rows still waiting for their sorter.
int send_copies(PlanRun& run, std::uint64_t now) {
    for (int i = 0; i < run.plan->count; ++i) {
        RowRun& row = run.rows[i];
        if (row.copy_at == 0 || now < row.copy_at) continue;
        row.copy_at = 0;
        if (row.state != RowState::answered) continue;
        if (int status = send_reply_by(run, row, row.reply_listener, row.reply_port); status != CARRY_ON) return status;
    }
    return CARRY_ON;
}

// The first time a planned sorter is heard: it needs nothing, may not be
// answered, or is answered at once.
int first_hearing(PlanRun& run, int index, const Heard& heard, std::uint64_t now) {
    RowRun& row = run.rows[index];
    const SndpCfgMsg& settings = settings_of(run, index);
    if (differences_from_row(settings, heard.record, heard.source.address) == 0) {
        row.state = RowState::verified;
        row.already = true;
        if (!run.session->run.plan_preview) {
            run.session->report->row_verified(RowVerifiedEvent{&settings, heard.source, true});
        }
        return CARRY_ON;
    }
    if (row.held) {
        row.state = RowState::skipped;
        if (!run.session->run.plan_preview) run.session->report->row_skipped(settings, row.holder);
        return CARRY_ON;
    }
    if (run.session->run.plan_preview) {
        row.state = RowState::would_send;
        return CARRY_ON;
    }
    row.state = RowState::answered;
    row.reply = settings;
    complete_outgoing(row.reply);
    row.first_reply = now;
    row.before = heard.record;
    row.before_source = heard.source.address;
    return send_to(run, index, heard);
}

// An answered sorter heard again: back with the settings, still on its old
// ones, or on something else, as old firmware that keeps its gateway is.
int heard_after_reply(PlanRun& run, int index, const Heard& heard) {
    RowRun& row = run.rows[index];
    row.heard_after = true;
    row.last = heard.record;
    row.last_source = heard.source;
    row.last_differences = differences_from_row(settings_of(run, index), heard.record, heard.source.address);
    if (row.last_differences == 0) {
        row.state = RowState::verified;
        run.session->report->row_verified(RowVerifiedEvent{&settings_of(run, index), heard.source, false});
        return CARRY_ON;
    }
    const bool too_soon = platform::precise_microseconds() - row.last_reply_us < RESEND_GAP_MS * 1000u;
    if (!still_old(row, heard) || too_soon || row.attempts >= MOST_ATTEMPTS) return CARRY_ON;
    return send_to(run, index, heard);
}

int take(PlanRun& run, const Heard& heard) {
    const int index = find_row(run, heard.record);
    RowRun* row = index >= 0 ? &run.rows[index] : nullptr;
    // Its own reply, heard back: a sorter that broadcasts from the tool's
    // port is answered at it. No sorter sends these bytes.
    if (row != nullptr && row->attempts > 0 && std::memcmp(&heard.record, &row->reply, sizeof row->reply) == 0) {
        return CARRY_ON;
    }
    announce_if_new(*run.session, heard);
    if (row == nullptr) {
        note_outsider(run, heard);
        return CARRY_ON;
    }
    const std::uint64_t now = platform::monotonic_milliseconds();
    if (row->state == RowState::waiting) return first_hearing(run, index, heard, now);
    if (row->state == RowState::answered) return heard_after_reply(run, index, heard);
    return CARRY_ON;
}

std::uint64_t verify_deadline(const PlanRun& run, const RowRun& row) {
    return row.first_reply + static_cast<std::uint64_t>(run.session->run.verify_seconds) * 1000u;
}

// Rows whose time ran out: not verified -w after their first reply, not
// heard -t after the start (in file order).
void expire(PlanRun& run, std::uint64_t now) {
    Session& session = *run.session;
    for (int i = 0; i < run.plan->count; ++i) {
        RowRun& row = run.rows[i];
        if (row.state != RowState::answered || now < verify_deadline(run, row)) continue;
        row.state = RowState::not_verified;
        session.report->not_verified(NotVerifiedEvent{&row.reply, session.run.verify_seconds,
                                                      row.heard_after ? &row.last : nullptr, row.last_source,
                                                      row.last_differences});
    }
    if (now < run.not_heard_by || session.run.plan_preview) return;
    for (int i = 0; i < run.plan->count; ++i) {
        if (run.rows[i].state != RowState::waiting) continue;
        run.rows[i].state = RowState::not_heard;
        session.report->target_not_heard(settings_of(run, i), session.run.timeout_seconds);
    }
}

bool finished(const PlanRun& run) {
    for (int i = 0; i < run.plan->count; ++i) {
        if (run.rows[i].state == RowState::waiting || run.rows[i].state == RowState::answered) return false;
    }
    return true;
}

std::uint64_t next_wake(const PlanRun& run, std::uint64_t now) {
    std::uint64_t wake = now + WAKE_MS;
    if (now < run.not_heard_by && run.not_heard_by < wake) wake = run.not_heard_by;
    for (int i = 0; i < run.plan->count; ++i) {
        const RowRun& row = run.rows[i];
        if (row.state == RowState::answered && verify_deadline(run, row) < wake) wake = verify_deadline(run, row);
        if (row.copy_at != 0 && row.copy_at < wake) wake = row.copy_at;
    }
    return wake;
}

void show_progress(PlanRun& run, std::uint64_t now) {
    if (now < run.next_progress) return;
    run.next_progress = now + PROGRESS_MS;
    PlanProgress progress{0, 0, 0, seconds_since(run, now)};
    for (int i = 0; i < run.plan->count; ++i) {
        const RowState state = run.rows[i].state;
        progress.verified += state == RowState::verified ? 1 : 0;
        progress.sent += state == RowState::answered ? 1 : 0;
        progress.waiting += state == RowState::waiting ? 1 : 0;
    }
    run.session->report->progress(progress);
}

RowOutcome outcome_of(const RowRun& row, bool preview) {
    switch (row.state) {
        case RowState::verified:
            if (preview) return RowOutcome::already;
            return RowOutcome::verified;
        case RowState::not_verified: return RowOutcome::not_verified;
        case RowState::skipped: return preview ? RowOutcome::would_skip : RowOutcome::skipped;
        case RowState::answered: return RowOutcome::pending;
        case RowState::would_send: return RowOutcome::would_send;
        case RowState::waiting:
        case RowState::not_heard: return RowOutcome::not_heard;
    }
    return RowOutcome::not_heard;
}

// The table, and the status it stands for.
int finish(PlanRun& run, int stop_status) {
    Session& session = *run.session;
    const bool preview = session.run.plan_preview;
    PlanRowResult results[MAX_PLAN_ROWS];
    bool all_well = true;
    for (int i = 0; i < run.plan->count; ++i) {
        const RowRun& row = run.rows[i];
        results[i] = PlanRowResult{&settings_of(run, i), outcome_of(row, preview), row.last_differences, row.heard_after};
        const RowOutcome outcome = results[i].outcome;
        all_well = all_well && (outcome == RowOutcome::verified || outcome == RowOutcome::would_send ||
                                outcome == RowOutcome::already);
    }
    const int seconds = seconds_since(run, platform::monotonic_milliseconds());
    session.report->plan_done(
        PlanSummary{session.run.plan_file, results, run.plan->count, seconds, preview, stop_status != 0});
    release(session);
    if (stop_status != 0) return stop_status;
    return all_well ? EXIT_STATUS_SUCCESS : EXIT_STATUS_TIMED_OUT;
}

int serve(PlanRun& run) {
    Session& session = *run.session;
    for (;;) {
        const std::uint64_t now = platform::monotonic_milliseconds();
        expire(run, now);
        if (platform::stop_requested() != 0) return finish(run, platform::stop_requested());
        const bool listening_over = session.run.plan_preview ? now >= run.not_heard_by : finished(run);
        if (listening_over) return finish(run, 0);
        show_progress(run, now);
        if (int status = send_copies(run, now); status != CARRY_ON) return status;
        Heard heard;
        switch (receive_record(session, &heard, next_wake(run, now))) {
            case Arrival::socket_error: return fail(session, "Could not receive datagram: %d");
            case Arrival::stopped:
            case Arrival::timed_out: continue;
            case Arrival::record: break;
        }
        if (int status = take(run, heard); status != CARRY_ON) return status;
    }
}

}  // namespace

int run_plan(Session& session, const Plan& plan) {
    platform::install_stop_handlers();
    session.plan_rows = plan.count;
    int firewall_listener = 0;
    if (int status = start_up(session, &firewall_listener); status != CARRY_ON) return status;
    PlanRun run{};
    run.session = &session;
    run.plan = &plan;
    run.started = platform::monotonic_milliseconds();
    run.not_heard_by = deadline_after(session.run.timeout_seconds);
    run.next_progress = run.started;
    for (int i = 0; i < plan.count; ++i) run.rows[i].fixed = assigned_address(plan.rows[i].settings, &run.rows[i].address);
    return serve(run);
}
