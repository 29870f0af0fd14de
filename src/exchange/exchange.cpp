#include "exchange/exchange.h"

#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/plan.h"
#include "engine/verification.h"
#include "exchange/known_sorters.h"
#include "exchange/outgoing.h"
#include "exchange/plan_run.h"
#include "exchange/session.h"
#include "platform/platform.h"
#include "protocol/sndp_msg.h"
#include "report/json_report.h"
#include "report/report.h"
#include "report/text_report.h"

namespace {

// The end of a wait that ran out: listening was asked to stop, the target
// was asked to appear.
int wait_ran_out(Session& session) {
    if (session.run.mode == RunMode::listening) {
        session.report->listening_done(known_sorters.count, session.run.timeout_seconds);
        if (known_sorters.count == 0 && !session.run.bind_all) {
            session.report->nothing_heard(session.listeners.chosen[0].address, session.run.timeout_seconds,
                                          platform::firewall_may_drop_incoming());
        }
        release(session);
        return EXIT_STATUS_SUCCESS;
    }
    session.report->target_not_heard(session.msg, session.run.timeout_seconds);
    release(session);
    return EXIT_STATUS_TIMED_OUT;
}

// Listens until the target's record arrives, or until -t's time is up. Its
// announcement waits until the reply is out: the sorter is waiting on the
// wire, the console can wait a moment. Listening mode has an empty target
// and never answers: a passive listener must not configure a sorter that
// broadcasts an empty serial.
int wait_for_target(Session& session, Heard* target) {
    const bool listening = session.run.mode == RunMode::listening;
    const std::uint64_t deadline = deadline_after(session.run.timeout_seconds);
    for (;;) {
        switch (receive_record(session, target, deadline)) {
            case Arrival::socket_error: return fail(session, "Could not receive datagram: %d");
            case Arrival::timed_out: return wait_ran_out(session);
            case Arrival::stopped: continue;  // no handler is installed: never
            case Arrival::record: break;
        }
        if (!listening && same_serial(target->record, session.msg)) return CARRY_ON;
        announce_if_new(session, *target);
    }
}

// Completes and sends the record through the listener's socket, firewall
// mode's sends on a grid of planned instants so that a late wake-up does not
// push the rest later. Only the last send's result counts, and in firewall
// mode a send the system failed with an ICMP report of an earlier one went
// out. Leaves the destination in `peer`; false, with the error in `error`,
// when the last send did not go out whole.
bool send_reply(Session& session, int listener, platform::Endpoint* peer, int send_count, int* error) {
    complete_outgoing(session.msg);
    const bool broadcast_reply = !session.run.unicast_reply;
    peer->address = broadcast_reply ? IpAddress{{255, 255, 255, 255}} : session.run.remote_address;
    if (send_count > 1) platform::begin_fine_timing();
    const std::uint64_t start = platform::precise_microseconds();
    bool sent = false;
    for (int i = 0; i < send_count; ++i) {
        const long length =
            platform::send_datagram(session.listeners.sockets[listener], &session.msg, sizeof session.msg, *peer, broadcast_reply);
        *error = platform::last_error();
        sent = length == static_cast<long>(SNDP_MSG_SIZE) ||
               (length < 0 && send_count > 1 &&
                platform::classify_send_failure(*error) == platform::SendFailure::late_report);
        if (send_count > 1) platform::sleep_until(start + (i + 1) * FIREWALL_SEND_INTERVAL_MS * std::uint64_t{1000});
    }
    if (send_count > 1) platform::end_fine_timing();
    return sent;
}

// What the target last broadcast while the tool waited for it to restart.
struct LastHeard {
    bool heard;
    SndpCfgMsg record;
    platform::Endpoint source;
    unsigned differences;
};

int not_verified(Session& session, const LastHeard& last) {
    session.report->not_verified(NotVerifiedEvent{&session.msg, session.run.verify_seconds, last.heard ? &last.record : nullptr,
                                             last.source, last.differences});
    release(session);
    return EXIT_STATUS_TIMED_OUT;
}

// Another sorter on the address just given to the target: one of the two
// will not be reachable once the target has restarted.
void warn_of_conflict(Session& session, const Heard& heard, bool* warned) {
    IpAddress assigned{};
    if (*warned || !assigned_address(session.msg, &assigned) || assigned != heard.source.address) return;
    session.report->conflict(assigned, heard.record);
    *warned = true;
}

// After the reply, listens until the target broadcasts what it was sent,
// or until -w's time is up.
int verify_restart(Session& session) {
    session.report->verifying(session.msg, session.run.verify_seconds);
    const std::uint64_t deadline = deadline_after(session.run.verify_seconds);
    LastHeard last{};
    bool conflict_warned = false;
    for (;;) {
        Heard heard;
        switch (receive_record(session, &heard, deadline)) {
            case Arrival::socket_error: return fail(session, "Could not receive datagram: %d");
            case Arrival::timed_out: return not_verified(session, last);
            case Arrival::stopped: continue;  // no handler is installed: never
            case Arrival::record: break;
        }
        // The reply itself, heard back: a sorter that broadcasts from this
        // port is answered at it, and the system hands a broadcast to its own
        // sockets too. No sorter sends this record with this time stamp.
        if (std::memcmp(&heard.record, &session.msg, sizeof heard.record) == 0) continue;
        announce_if_new(session, heard);
        if (!same_serial(heard.record, session.msg)) {
            warn_of_conflict(session, heard, &conflict_warned);
            continue;
        }
        last = LastHeard{true, heard.record, heard.source, differences_from_sent(session.msg, heard.record, heard.source.address)};
        if (last.differences == 0) {
            session.report->verified(session.msg, heard.source);
            release(session);
            return EXIT_STATUS_SUCCESS;
        }
    }
}

// A unicast the socket's interface cannot route gets a hint after its line:
// Windows sends through the bound address's interface only.
int send_failed(Session& session, int listener, const platform::Endpoint& peer, int error) {
    const IpAddress local = session.listeners.chosen[listener].address;
    const bool no_route = session.run.unicast_reply && platform::classify_send_failure(error) == platform::SendFailure::no_route;
    const int status = fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, error,
                                        "Error sending reply message to port %d: %d", peer.port, error);
    if (no_route) session.report->no_route(local, peer.address);
    return status;
}

// Answers the target heard (or, in firewall mode, the -r address), then
// verifies its restart when -w asks.
int answer(Session& session, const Heard& target) {
    const bool firewall = session.run.mode == RunMode::firewall;
    platform::Endpoint peer = target.source;
    const int send_count = firewall ? FIREWALL_SEND_COUNT : 1;
    int error = 0;
    const bool sent = send_reply(session, target.listener, &peer, send_count, &error);
    if (!firewall) announce_if_new(session, target);
    if (!sent) return send_failed(session, target.listener, peer, error);
    session.report->sent(SentEvent{&session.msg, peer, send_count, session.listeners.chosen[target.listener].address});
    if (session.run.verify_seconds != 0) return verify_restart(session);
    release(session);
    return EXIT_STATUS_SUCCESS;
}

int run(Session& session) {
    Heard target{};
    target.source = platform::Endpoint{{{0, 0, 0, 0}}, SNDP_SORTER_PORT};
    if (int status = start_up(session, &target.listener); status != CARRY_ON) return status;
    if (session.run.mode != RunMode::firewall) {
        if (int status = wait_for_target(session, &target); status != CARRY_ON) return status;
    }
    return answer(session, target);
}

}  // namespace

int run_exchange(int argc, char* argv[], std::FILE* out, std::FILE* err) {
    Session session{};
    forget_known_sorters();
    switch (parse_arguments(argc, argv, session.msg, session.run, err)) {
        case ParseOutcome::help: print_usage(err); return EXIT_STATUS_SUCCESS;
        case ParseOutcome::usage_error: print_usage(err); return EXIT_STATUS_USAGE;
        case ParseOutcome::run: break;
    }
    // A plan is read whole, and every bad line shown, before anything opens.
    const bool plan_run = session.run.mode == RunMode::plan;
    Plan plan;
    if (plan_run && !load_plan(session.run.plan_file, &plan, err)) return EXIT_STATUS_USAGE;
    TextSettings settings;
    settings.verbose = session.run.verbose;
    settings.every_interface = session.run.bind_all;
    settings.progress = plan_run && platform::is_terminal(err);
    TextReport text(out, err, settings);
    JsonReport json(out, err, settings);
    session.report = session.run.json ? static_cast<Report*>(&json) : &text;
    return plan_run ? run_plan(session, plan) : run(session);
}
