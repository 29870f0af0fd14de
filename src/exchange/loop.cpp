#include "exchange/loop.h"

#include <cstring>

#include "exchange/exchange.h"
#include "exchange/rollback_file.h"
#include "model/sorter_limit.h"
#include "platform/arp_prober.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/sockets.h"

namespace {

// A configuration record as it arrived: from whom, and by which interface.
struct Heard {
    SndpCfgMsg record;
    platform::Endpoint source;
    int listener;
};

enum class Arrival {
    record,
    timed_out,
    socket_error,
    stopped,  // Ctrl+C or a request to end, where the run installed a handler
};

// What carrying out one answer of the engine left: when to wake it next,
// and whether the run is over.
struct LoopState {
    std::uint64_t wake = platform::NO_DEADLINE;
    bool over = false;
    int status = EXIT_STATUS_SUCCESS;
    bool judge = false;  // the engine asks what the probes found
    bool acted = false;  // it did more than ask for a wake: time may have passed
    // Each row's time stamp, by its place, written at its reply's first send:
    // the copy and every later send of that reply carry the same.
    SndpTimestamp stamps[MAX_SORTERS]{};
};

// The datagrams of the last read from the sockets, taken one at a time in
// the order they arrived.
struct Inbox {
    platform::DatagramBatch batch;
    int next = 0;
};

static_assert(platform::DATAGRAM_CAPACITY == SNDP_MSG_SIZE, "a batch's slot holds one record");

Instant read_clocks() {
    return Instant{platform::monotonic_milliseconds(), platform::precise_microseconds()};
}

// Takes the next 128-byte datagram that carries the magic: what the last
// read left first, then a new read from any of the sockets, in which case
// `*read` is set. Anything else on the port is a stray packet and goes
// unremarked.
Arrival receive_record(Session& session, Inbox& inbox, Heard* heard, std::uint64_t deadline, bool* read) {
    for (;;) {
        // A stop noted since the last wait ended would not cut the next one
        // short: a listening run without -t may wait for a datagram that
        // never comes.
        if (platform::stop_requested() != 0) return Arrival::stopped;
        platform::DatagramBatch& batch = inbox.batch;
        if (inbox.next >= batch.count) {
            switch (platform::receive_batch(session.listeners.set, &batch, deadline)) {
                case platform::ReceiveStatus::failed: return Arrival::socket_error;
                case platform::ReceiveStatus::timed_out: return Arrival::timed_out;
                case platform::ReceiveStatus::interrupted:
                case platform::ReceiveStatus::truncated:
                    if (platform::stop_requested() != 0) return Arrival::stopped;
                    continue;
                case platform::ReceiveStatus::datagram: break;
            }
            inbox.next = 0;
            *read = true;
        }
        const platform::ReceivedDatagram& got = batch.datagrams[inbox.next];
        const unsigned char* bytes = batch.data[inbox.next];
        ++inbox.next;
        if (got.truncated || got.length != SNDP_MSG_SIZE) continue;
        std::memcpy(&heard->record, bytes, SNDP_MSG_SIZE);
        if (!has_magic(heard->record)) continue;
        heard->source = got.source;
        heard->listener = batch.which;
        return Arrival::record;
    }
}

SendFault fault_of(platform::SendFailure failure) {
    switch (failure) {
        case platform::SendFailure::other: return SendFault::other;
        case platform::SendFailure::late_report: return SendFault::late_report;
        case platform::SendFailure::no_route: return SendFault::no_route;
    }
    return SendFault::other;
}

// The one place a reply leaves: once, or as a series on the grid the
// action plans. Returns the last send's result, for the engine to judge.
SendResult send(Session& session, const SendAction& send, SndpTimestamp* stamps) {
    SndpCfgMsg datagram = *send.record;
    SndpTimestamp& stamp = stamps[send.slot];
    if (send.stamp) {
        CalendarTime now;
        platform::current_utc_time(&now);
        stamp_time(datagram, now);
        stamp = datagram.timestamp;
    } else {
        datagram.timestamp = stamp;
    }
    platform::UdpSocket* socket = session.listeners.sockets[send.listener];
    const bool series = send.count > 1;
    if (series) platform::begin_fine_timing();
    const std::uint64_t start = platform::precise_microseconds();
    SendResult result{};
    // A stop cuts a series short: what went out is one reply all the same.
    for (int i = 0; i < send.count && !(i > 0 && platform::stop_requested() != 0); ++i) {
        result.length = platform::send_datagram(socket, &datagram, sizeof datagram, send.destination, send.broadcast);
        result.error = platform::last_error();
        if (series) platform::sleep_until(start + (i + 1) * send.interval_ms * std::uint64_t{1000});
    }
    if (series) platform::end_fine_timing();
    if (result.length != static_cast<long>(sizeof datagram)) {
        result.fault = fault_of(platform::classify_send_failure(result.error));
    }
    return result;
}

// A unicast the socket's interface cannot route gets a hint after its line:
// Windows sends through the bound address's interface only.
void report_send_failure(Session& session, const SendFailed& failed) {
    fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, failed.error, "Error sending reply message to port %d: %d",
                     failed.destination.port, failed.error);
    if (failed.no_route) session.report.no_route(failed.from, failed.destination.address);
}

void announce(Session& session, const AnnounceAction& heard) {
    session.report.sorter(SorterEvent{heard.record, heard.source, interface_of(session, heard.listener), heard.reachable});
}

void report(Session& session, const Event& event) {
    Report& report = session.report;
    switch (event.kind) {
        case EventKind::table_full: report.table_full(event.table_capacity); break;
        case EventKind::sent: report.sent(event.sent); break;
        case EventKind::target_not_heard:
            report.target_not_heard(*event.record_seconds.record, event.record_seconds.seconds,
                                    session.every_interface_hint);
            break;
        case EventKind::listening_done:
            report.listening_done(event.listening_done.sorters, event.listening_done.seconds);
            break;
        case EventKind::sorter_table:
            report.sorter_table(SorterTableEvent{event.sorter_table, session.listeners.names});
            break;
        case EventKind::nothing_heard:
            report.nothing_heard(event.nothing_heard.listened_on, event.nothing_heard.seconds,
                                 platform::firewall_may_drop_incoming());
            break;
        case EventKind::verifying: report.verifying(*event.record_seconds.record, event.record_seconds.seconds); break;
        case EventKind::verified: report.verified(*event.verified.record, event.verified.source); break;
        case EventKind::not_verified: report.not_verified(event.not_verified); break;
        case EventKind::conflict:
            report.conflict(event.conflict.address, *event.conflict.holder, *event.conflict.other);
            break;
        case EventKind::refused: report.refused(event.refused); break;
        case EventKind::probe_note: report.probe_note(event.probe_note.kind, event.probe_note.address); break;
        case EventKind::wrong_remote:
            report.wrong_remote(*event.wrong_remote.target, event.wrong_remote.broadcasts_from,
                                event.wrong_remote.remote);
            break;
        case EventKind::send_failed: report_send_failure(session, event.send_failed); break;
        case EventKind::row_answered: report.row_answered(event.row_answered); break;
        case EventKind::row_verified: report.row_verified(event.row_verified); break;
        case EventKind::row_skipped:
            report.row_skipped(*event.row_skipped.row, event.row_skipped.holder, event.row_skipped.why);
            break;
        case EventKind::changing: report.changing(event.changing); break;
        case EventKind::interrupted: report.interrupted(event.interrupted); break;
        case EventKind::warning: {
            const char* name = session.listeners.names[event.warning.listener];
            report.warning(event.warning, name != nullptr ? name : "");
            break;
        }
        case EventKind::progress: report.progress(event.progress); break;
        case EventKind::plan_done: report.plan_done(event.plan_done, session.listeners.names); break;
        case EventKind::live_plan: report.live_plan(event.live_plan); break;
        case EventKind::live_sorters: report.live_sorters(event.live_sorters, session.listeners.names); break;
    }
}

// Carries out one answer of the engine, in order. A send's result goes
// back to the engine at once: after a failed one, what the engine answers
// to that takes the place of the rest.
void carry_out(Session& session, Engine& engine, const Actions& actions, LoopState& state) {
    for (int i = 0; i < actions.count; ++i) {
        const Action& action = actions.items[i];
        if (action.kind != ActionKind::wake) state.acted = true;
        switch (action.kind) {
            case ActionKind::announce: announce(session, action.announce); break;
            case ActionKind::send: {
                const Actions* instead = engine.sent(i, send(session, action.send, state.stamps));
                if (instead == nullptr) break;
                carry_out(session, engine, *instead, state);
                return;
            }
            case ActionKind::report: report(session, action.event); break;
            case ActionKind::wake: state.wake = action.wake_at; break;
            case ActionKind::finish:
                state.over = true;
                state.status = action.exit_status;
                break;
            case ActionKind::probe:
                if (session.prober != nullptr) platform::start_probe(session.prober, action.probe.slot, action.probe.address);
                break;
            case ActionKind::judge: state.judge = true; break;
            case ActionKind::keep_before:
                // What the file does not hold is not sent.
                if (session.rollback->keep(action.keep)) break;
                state.over = true;
                state.status = EXIT_STATUS_NETWORK_FAILURE;
                return;
        }
    }
}

ProbeOutcome outcome_of(platform::ProbeVerdict verdict) {
    switch (verdict) {
        case platform::ProbeVerdict::no_answer: return ProbeOutcome::no_answer;
        case platform::ProbeVerdict::answered: return ProbeOutcome::answered;
        case platform::ProbeVerdict::not_supported: return ProbeOutcome::not_supported;
    }
    return ProbeOutcome::not_supported;
}

// What every probe found by now. A run whose prober could not be made
// could not ask.
void read_probes(Session& session, ProbeAnswers* answers) {
    for (int slot = 0; slot < PROBE_SLOTS; ++slot) {
        ProbeAnswer& answer = answers->answers[slot];
        answer = ProbeAnswer{ProbeOutcome::not_supported, HardwareAddress{}, 0};
        if (session.prober == nullptr) continue;
        answer.outcome =
            outcome_of(platform::probe_verdict(session.prober, slot, &answer.hardware, &answer.seconds_ago));
    }
}

// Carries out an answer of the engine, and what it answers to the probes'
// findings when it asked for them.
void carry_out_all(Session& session, Engine& engine, const Actions& actions, LoopState& state, Instant now) {
    carry_out(session, engine, actions, state);
    while (state.judge && !state.over) {
        state.judge = false;
        ProbeAnswers answers;
        read_probes(session, &answers);
        carry_out(session, engine, engine.probed(answers, now), state);
    }
}

}  // namespace

int run_loop(Session& session, Engine& engine) {
    LoopState state;
    Inbox inbox;
    inbox.batch.count = 0;
    Instant now = read_clocks();
    // `now` is the time of the last read from the sockets, and nothing that
    // takes time has been done since: the records of that read share it.
    bool read_now = false;
    bool due = true;  // the first tick starts the run
    for (;;) {
        while (due) {
            carry_out_all(session, engine, engine.tick(now, platform::stop_requested()), state, now);
            if (state.over) return state.status;
            read_now = false;
            // -w's wait begins once firewall mode's series is out: at once,
            // before anything waiting on the sockets.
            due = state.wake <= now.ms;
            if (due) now = read_clocks();
        }
        Heard heard;
        bool read = false;
        const Arrival arrival = receive_record(session, inbox, &heard, state.wake, &read);
        if (arrival == Arrival::socket_error) {
            fail(session, "Could not receive datagram: %d");
            return session.failure_status;
        }
        if (arrival != Arrival::record || (engine.times_records() && (read || !read_now))) {
            now = read_clocks();
            read_now = true;
        }
        if (arrival == Arrival::record) {
            state.acted = false;
            carry_out_all(session, engine, engine.heard(HeardRecord{&heard.record, heard.source, heard.listener}, now),
                          state, now);
            if (state.over) return state.status;
            if (state.acted) read_now = false;
            due = state.wake == WAKE_AT_ONCE || platform::stop_requested() != 0;
            if (due && !engine.times_records()) now = read_clocks();
        } else {
            due = true;
        }
    }
}
