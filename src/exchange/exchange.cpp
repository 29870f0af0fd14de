#include "exchange/exchange.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "exchange/interface_list.h"
#include "exchange/known_sorters.h"
#include "exchange/local_address.h"
#include "exchange/verification.h"
#include "platform/platform.h"
#include "protocol/sndp_msg.h"
#include "report/json_report.h"
#include "report/report.h"
#include "report/text_report.h"

namespace {

// A step's result when the run goes on; otherwise a step returns the exit status.
constexpr int CARRY_ON = -1;
// For a failure line that carries no error number.
constexpr int NO_ERROR_NUMBER = -1;
constexpr std::size_t FAILURE_LINE_CAPACITY = 160;

// The interfaces the run listens on, one socket each: one interface, or
// with -b all every one that broadcasts. A run on one interface is a set of one.
struct Listeners {
    ListenAddress chosen[platform::MAX_SOCKETS];
    int count;  // chosen
    platform::UdpSocket* sockets[platform::MAX_SOCKETS];
    int opened;       // the first `opened` sockets exist, and the first `count` of them are bound
    int last_served;  // the socket the last datagram came from
};

struct Exchange {
    SndpCfgMsg msg;  // the outgoing record, filled by the command line
    RunOptions run;
    bool network_started;
    Listeners listeners;
    bool table_full_reported;
    Report* report;
};

void release(Exchange& ex) {
    for (int i = 0; i < ex.listeners.opened; ++i) platform::close_socket(ex.listeners.sockets[i]);
    if (ex.network_started) platform::stop_network();
    ex.listeners.opened = 0;
    ex.network_started = false;
}

// Reports the failure line, formatted from `format`, and the error number
// it carries (NO_ERROR_NUMBER for none), then releases what the run holds.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
int fail_with_status(Exchange& ex, int status, int error, const char* format, ...) {
    char message[FAILURE_LINE_CAPACITY];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    ex.report->failed(FailedEvent{message, error != NO_ERROR_NUMBER, error});
    release(ex);
    return status;
}

// A network failure, whose line carries the platform's last error number.
int fail(Exchange& ex, const char* format_with_number) {
    const int error = platform::last_error();
    char message[FAILURE_LINE_CAPACITY];
    std::snprintf(message, sizeof message, format_with_number, error);
    return fail_with_status(ex, EXIT_STATUS_NETWORK_FAILURE, error, "%s", message);
}

LocalInterface interface_of(const Exchange& ex, int listener) {
    const ListenAddress& chosen = ex.listeners.chosen[listener];
    return LocalInterface{chosen.address, chosen.netmask};
}

// Opens one more socket, with broadcast enabled.
int open_socket(Exchange& ex) {
    platform::UdpSocket* socket = platform::open_udp_socket();
    if (socket == nullptr) return fail(ex, "fatal: could not create socket: %d");
    ex.listeners.sockets[ex.listeners.opened++] = socket;
    if (!platform::enable_broadcast(socket)) return fail(ex, "Error setting socket 'SO_BROADCAST' option: %d");
    return CARRY_ON;
}

// The interface list, read on the first socket before it is bound: shown
// with -v, chosen from with -b all.
int read_interfaces(Exchange& ex, InterfaceList* list) {
    if (ex.run.verbose) ex.report->scanning_interfaces();
    const int capacity = ex.run.bind_all ? ALL_INTERFACES_CAPACITY : INTERFACE_LIST_CAPACITY;
    if (!read_interface_list(ex.listeners.sockets[0], capacity, list)) return fail(ex, "WSAIoctl fails with error %d");
    if (!ex.run.verbose) return CARRY_ON;
    for (int i = 0; i < list->count; ++i) ex.report->interface(list->records[i]);
    return CARRY_ON;
}

int choose_interfaces(Exchange& ex, const InterfaceList& list) {
    Listeners& listeners = ex.listeners;
    if (ex.run.bind_all) {
        listeners.count = choose_every_interface(list, listeners.chosen, platform::MAX_SOCKETS);
        if (listeners.count > 0) return CARRY_ON;
        return fail_with_status(ex, EXIT_STATUS_NETWORK_FAILURE, NO_ERROR_NUMBER,
                                "fatal: no interface is up, broadcasts and holds an IPv4 address.");
    }
    listeners.count = 1;
    if (choose_local_address(ex.run, listeners.sockets[0], &listeners.chosen[0].address)) return CARRY_ON;
    return fail_with_status(ex, EXIT_STATUS_NETWORK_FAILURE, NO_ERROR_NUMBER, "Could not get host name.");
}

// Binds one socket to each chosen interface, opening the ones still missing.
int bind_interfaces(Exchange& ex) {
    Listeners& listeners = ex.listeners;
    for (int i = 0; i < listeners.count; ++i) {
        if (i == listeners.opened) {
            if (int status = open_socket(ex); status != CARRY_ON) return status;
        }
        const platform::Endpoint local{listeners.chosen[i].address, SNDP_LISTEN_PORT};
        if (!platform::bind_socket(listeners.sockets[i], local)) return fail(ex, "Could not bind to socket: %d");
    }
    return CARRY_ON;
}

// The interface firewall mode sends through: the one bound, or with -b all
// the first whose subnet holds the -r address.
int choose_firewall_interface(Exchange& ex, int* listener) {
    *listener = 0;
    if (!ex.run.bind_all) return CARRY_ON;
    for (int i = 0; i < ex.listeners.count; ++i) {
        const ListenAddress& chosen = ex.listeners.chosen[i];
        if (in_subnet(ex.run.remote_address, chosen.address, chosen.netmask)) {
            *listener = i;
            return CARRY_ON;
        }
    }
    return fail_with_status(ex, EXIT_STATUS_USAGE, NO_ERROR_NUMBER,
                            "fatal: no interface's subnet holds the '-r' address %s; bind the interface that "
                            "reaches it with -b.",
                            dotted(ex.run.remote_address).text);
}

// Starts the library, opens, sets up and binds the sockets.
int start_up(Exchange& ex, int* firewall_listener) {
    if (!platform::start_network()) return fail(ex, "fatal: could not open initialize the network library: %d.");
    ex.network_started = true;
    if (int status = open_socket(ex); status != CARRY_ON) return status;
    InterfaceList list{};
    if (ex.run.verbose || ex.run.bind_all) {
        if (int status = read_interfaces(ex, &list); status != CARRY_ON) return status;
    }
    if (int status = choose_interfaces(ex, list); status != CARRY_ON) return status;
    if (ex.run.mode == RunMode::firewall) {
        if (int status = choose_firewall_interface(ex, firewall_listener); status != CARRY_ON) return status;
    }
    if (int status = bind_interfaces(ex); status != CARRY_ON) return status;
    IpAddress bound[platform::MAX_SOCKETS];
    for (int i = 0; i < ex.listeners.count; ++i) bound[i] = ex.listeners.chosen[i].address;
    ex.report->started(StartedEvent{bound, ex.listeners.count, SNDP_LISTEN_PORT, ex.run.mode, &ex.msg});
    return CARRY_ON;
}

std::uint64_t deadline_after(int seconds) {
    if (seconds == 0) return platform::NO_DEADLINE;
    return platform::monotonic_milliseconds() + static_cast<std::uint64_t>(seconds) * 1000u;
}

// A configuration record as it arrived: from whom, and by which interface.
struct Heard {
    SndpCfgMsg record;
    platform::Endpoint source;
    int listener;
};

enum class Arrival { record, timed_out, socket_error };

// Waits for the next 128-byte datagram that carries the magic, on any of the
// sockets. Anything else on the port is a stray packet and goes unremarked.
Arrival receive_record(Exchange& ex, Heard* heard, std::uint64_t deadline) {
    Listeners& listeners = ex.listeners;
    for (;;) {
        std::size_t length = 0;
        switch (platform::receive_datagram(listeners.sockets, listeners.count, &listeners.last_served, &heard->record,
                                           sizeof heard->record, &length, &heard->source, deadline)) {
            case platform::ReceiveStatus::failed: return Arrival::socket_error;
            case platform::ReceiveStatus::timed_out: return Arrival::timed_out;
            case platform::ReceiveStatus::interrupted:
            case platform::ReceiveStatus::truncated: continue;
            case platform::ReceiveStatus::datagram: break;
        }
        heard->listener = listeners.last_served;
        if (length == SNDP_MSG_SIZE && has_magic(heard->record)) return Arrival::record;
    }
}

void announce_if_new(Exchange& ex, const Heard& heard) {
    if (is_known_sorter(heard.record)) return;
    if (!remember_sorter(heard.record)) {
        if (!ex.table_full_reported) ex.report->table_full(MAX_KNOWN_SORTERS);
        ex.table_full_reported = true;
        return;
    }
    ex.report->sorter(SorterEvent{&heard.record, heard.source, interface_of(ex, heard.listener)});
}

// The end of a wait that ran out: listening was asked to stop, the target
// was asked to appear.
int wait_ran_out(Exchange& ex) {
    if (ex.run.mode == RunMode::listening) {
        ex.report->listening_done(known_sorters.count, ex.run.timeout_seconds);
        if (known_sorters.count == 0 && !ex.run.bind_all) {
            ex.report->nothing_heard(ex.listeners.chosen[0].address, ex.run.timeout_seconds,
                                     platform::firewall_may_drop_incoming());
        }
        release(ex);
        return EXIT_STATUS_SUCCESS;
    }
    ex.report->target_not_heard(ex.msg, ex.run.timeout_seconds);
    release(ex);
    return EXIT_STATUS_TIMED_OUT;
}

// Listens until the target's record arrives, or until -t's time is up. Its
// announcement waits until the reply is out: the sorter is waiting on the
// wire, the console can wait a moment. Listening mode has an empty target
// and never answers: a passive listener must not configure a sorter that
// broadcasts an empty serial.
int wait_for_target(Exchange& ex, Heard* target) {
    const bool listening = ex.run.mode == RunMode::listening;
    const std::uint64_t deadline = deadline_after(ex.run.timeout_seconds);
    for (;;) {
        switch (receive_record(ex, target, deadline)) {
            case Arrival::socket_error: return fail(ex, "Could not receive datagram: %d");
            case Arrival::timed_out: return wait_ran_out(ex);
            case Arrival::record: break;
        }
        if (!listening && same_serial(target->record, ex.msg)) return CARRY_ON;
        announce_if_new(ex, *target);
    }
}

// Completes and sends the record through the listener's socket, firewall
// mode's sends on a grid of planned instants so that a late wake-up does not
// push the rest later. Only the last send's result counts, and in firewall
// mode a send the system failed with an ICMP report of an earlier one went
// out. Leaves the destination in `peer`; false, with the error in `error`,
// when the last send did not go out whole.
bool send_reply(Exchange& ex, int listener, platform::Endpoint* peer, int send_count, int* error) {
    complete_outgoing(ex.msg);
    const bool broadcast_reply = !ex.run.unicast_reply;
    peer->address = broadcast_reply ? IpAddress{{255, 255, 255, 255}} : ex.run.remote_address;
    const std::uint64_t start = platform::precise_microseconds();
    bool sent = false;
    for (int i = 0; i < send_count; ++i) {
        const long length =
            platform::send_datagram(ex.listeners.sockets[listener], &ex.msg, sizeof ex.msg, *peer, broadcast_reply);
        *error = platform::last_error();
        sent = length == static_cast<long>(SNDP_MSG_SIZE) ||
               (length < 0 && send_count > 1 &&
                platform::classify_send_failure(*error) == platform::SendFailure::late_report);
        if (send_count > 1) platform::sleep_until(start + (i + 1) * FIREWALL_SEND_INTERVAL_MS * std::uint64_t{1000});
    }
    return sent;
}

// What the target last broadcast while the tool waited for it to restart.
struct LastHeard {
    bool heard;
    SndpCfgMsg record;
    platform::Endpoint source;
    unsigned differences;
};

int not_verified(Exchange& ex, const LastHeard& last) {
    ex.report->not_verified(NotVerifiedEvent{&ex.msg, ex.run.verify_seconds, last.heard ? &last.record : nullptr,
                                             last.source, last.differences});
    release(ex);
    return EXIT_STATUS_TIMED_OUT;
}

// Another sorter on the address just given to the target: one of the two
// will not be reachable once the target has restarted.
void warn_of_conflict(Exchange& ex, const Heard& heard, bool* warned) {
    IpAddress assigned{};
    if (*warned || !assigned_address(ex.msg, &assigned) || assigned != heard.source.address) return;
    ex.report->conflict(assigned, heard.record);
    *warned = true;
}

// After the reply, listens until the target broadcasts what it was sent,
// or until -w's time is up.
int verify_restart(Exchange& ex) {
    ex.report->verifying(ex.msg, ex.run.verify_seconds);
    const std::uint64_t deadline = deadline_after(ex.run.verify_seconds);
    LastHeard last{};
    bool conflict_warned = false;
    for (;;) {
        Heard heard;
        switch (receive_record(ex, &heard, deadline)) {
            case Arrival::socket_error: return fail(ex, "Could not receive datagram: %d");
            case Arrival::timed_out: return not_verified(ex, last);
            case Arrival::record: break;
        }
        // The reply itself, heard back: a sorter that broadcasts from this
        // port is answered at it, and the system hands a broadcast to its own
        // sockets too. No sorter sends this record with this time stamp.
        if (std::memcmp(&heard.record, &ex.msg, sizeof heard.record) == 0) continue;
        announce_if_new(ex, heard);
        if (!same_serial(heard.record, ex.msg)) {
            warn_of_conflict(ex, heard, &conflict_warned);
            continue;
        }
        last = LastHeard{true, heard.record, heard.source, differences_from_sent(ex.msg, heard.record, heard.source.address)};
        if (last.differences == 0) {
            ex.report->verified(ex.msg, heard.source);
            release(ex);
            return EXIT_STATUS_SUCCESS;
        }
    }
}

// A unicast the socket's interface cannot route gets a hint after its line:
// Windows sends through the bound address's interface only.
int send_failed(Exchange& ex, int listener, const platform::Endpoint& peer, int error) {
    const IpAddress local = ex.listeners.chosen[listener].address;
    const bool no_route = ex.run.unicast_reply && platform::classify_send_failure(error) == platform::SendFailure::no_route;
    const int status = fail_with_status(ex, EXIT_STATUS_NETWORK_FAILURE, error,
                                        "Error sending reply message to port %d: %d", peer.port, error);
    if (no_route) ex.report->no_route(local, peer.address);
    return status;
}

// Answers the target heard (or, in firewall mode, the -r address), then
// verifies its restart when -w asks.
int answer(Exchange& ex, const Heard& target) {
    const bool firewall = ex.run.mode == RunMode::firewall;
    platform::Endpoint peer = target.source;
    const int send_count = firewall ? FIREWALL_SEND_COUNT : 1;
    int error = 0;
    const bool sent = send_reply(ex, target.listener, &peer, send_count, &error);
    if (!firewall) announce_if_new(ex, target);
    if (!sent) return send_failed(ex, target.listener, peer, error);
    ex.report->sent(SentEvent{&ex.msg, peer, send_count, ex.listeners.chosen[target.listener].address});
    if (ex.run.verify_seconds != 0) return verify_restart(ex);
    release(ex);
    return EXIT_STATUS_SUCCESS;
}

int run(Exchange& ex) {
    Heard target{};
    target.source = platform::Endpoint{{{0, 0, 0, 0}}, SNDP_SORTER_PORT};
    if (int status = start_up(ex, &target.listener); status != CARRY_ON) return status;
    if (ex.run.mode != RunMode::firewall) {
        if (int status = wait_for_target(ex, &target); status != CARRY_ON) return status;
    }
    return answer(ex, target);
}

}  // namespace

int run_exchange(int argc, char* argv[], std::FILE* out, std::FILE* err) {
    Exchange ex{};
    forget_known_sorters();
    switch (parse_arguments(argc, argv, ex.msg, ex.run, err)) {
        case ParseOutcome::help: print_usage(err); return EXIT_STATUS_SUCCESS;
        case ParseOutcome::usage_error: print_usage(err); return EXIT_STATUS_USAGE;
        case ParseOutcome::run: break;
    }
    TextReport text(out, err, ex.run.verbose, ex.run.bind_all);
    JsonReport json(out, err, ex.run.verbose, ex.run.bind_all);
    ex.report = ex.run.json ? static_cast<Report*>(&json) : &text;
    return run(ex);
}
