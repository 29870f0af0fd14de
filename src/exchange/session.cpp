#include "exchange/session.h"

#include <cstdarg>
#include <cstdio>

#include "exchange/known_sorters.h"
#include "exchange/exchange.h"
#include "exchange/local_address.h"

namespace {

constexpr std::size_t FAILURE_LINE_CAPACITY = 160;

}  // namespace

void release(Session& session) {
    if (session.listeners.set != nullptr) platform::close_socket_set(session.listeners.set);
    session.listeners.set = nullptr;
    for (int i = 0; i < session.listeners.opened; ++i) platform::close_socket(session.listeners.sockets[i]);
    if (session.network_started) platform::stop_network();
    session.listeners.opened = 0;
    session.network_started = false;
}

int fail_with_status(Session& session, int status, int error, const char* format, ...) {
    char message[FAILURE_LINE_CAPACITY];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    session.report->failed(FailedEvent{message, error != NO_ERROR_NUMBER, error});
    release(session);
    return status;
}

int fail(Session& session, const char* format_with_number) {
    const int error = platform::last_error();
    char message[FAILURE_LINE_CAPACITY];
    std::snprintf(message, sizeof message, format_with_number, error);
    return fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, error, "%s", message);
}

LocalInterface interface_of(const Session& session, int listener) {
    const ListenAddress& chosen = session.listeners.chosen[listener];
    return LocalInterface{chosen.address, chosen.netmask};
}

namespace {

// Opens one more socket, with broadcast enabled.
int open_socket(Session& session) {
    platform::UdpSocket* socket = platform::open_udp_socket();
    if (socket == nullptr) return fail(session, "fatal: could not create socket: %d");
    session.listeners.sockets[session.listeners.opened++] = socket;
    if (!platform::enable_broadcast(socket)) return fail(session, "Error setting socket 'SO_BROADCAST' option: %d");
    return CARRY_ON;
}

// The interface list, read on the first socket before it is bound: shown
// with -v, chosen from with -b all.
int read_interfaces(Session& session, InterfaceList* list) {
    if (session.run.verbose) session.report->scanning_interfaces();
    const int capacity = session.run.bind_all ? ALL_INTERFACES_CAPACITY : INTERFACE_LIST_CAPACITY;
    if (!read_interface_list(session.listeners.sockets[0], capacity, list)) return fail(session, "WSAIoctl fails with error %d");
    if (!session.run.verbose) return CARRY_ON;
    for (int i = 0; i < list->count; ++i) session.report->interface(list->records[i]);
    return CARRY_ON;
}

int choose_interfaces(Session& session, const InterfaceList& list) {
    Listeners& listeners = session.listeners;
    if (session.run.bind_all) {
        listeners.count = choose_every_interface(list, listeners.chosen, platform::MAX_SOCKETS);
        if (listeners.count > 0) return CARRY_ON;
        return fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, NO_ERROR_NUMBER,
                                "fatal: no interface is up, broadcasts and holds an IPv4 address.");
    }
    listeners.count = 1;
    if (choose_local_address(session.run, listeners.sockets[0], &listeners.chosen[0].address)) return CARRY_ON;
    return fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, NO_ERROR_NUMBER, "Could not get host name.");
}

// Binds one socket to each chosen interface, opening the ones still missing.
int bind_interfaces(Session& session) {
    Listeners& listeners = session.listeners;
    for (int i = 0; i < listeners.count; ++i) {
        if (i == listeners.opened) {
            if (int status = open_socket(session); status != CARRY_ON) return status;
        }
        const platform::Endpoint local{listeners.chosen[i].address, SNDP_LISTEN_PORT};
        if (!platform::bind_socket(listeners.sockets[i], local)) return fail(session, "Could not bind to socket: %d");
    }
    return CARRY_ON;
}

// The interface firewall mode sends through: the one bound, or with -b all
// the first whose subnet holds the -r address.
int choose_firewall_interface(Session& session, int* listener) {
    *listener = 0;
    if (!session.run.bind_all) return CARRY_ON;
    for (int i = 0; i < session.listeners.count; ++i) {
        const ListenAddress& chosen = session.listeners.chosen[i];
        if (in_subnet(session.run.remote_address, chosen.address, chosen.netmask)) {
            *listener = i;
            return CARRY_ON;
        }
    }
    return fail_with_status(session, EXIT_STATUS_USAGE, NO_ERROR_NUMBER,
                            "fatal: no interface's subnet holds the '-r' address %s; bind the interface that "
                            "reaches it with -b.",
                            dotted(session.run.remote_address).text);
}

}  // namespace

int start_up(Session& session, int* firewall_listener) {
    if (!platform::start_network()) return fail(session, "fatal: could not open initialize the network library: %d.");
    session.network_started = true;
    if (int status = open_socket(session); status != CARRY_ON) return status;
    InterfaceList& list = session.listeners.interfaces;
    if (session.run.verbose || session.run.bind_all) {
        if (int status = read_interfaces(session, &list); status != CARRY_ON) return status;
    }
    if (int status = choose_interfaces(session, list); status != CARRY_ON) return status;
    if (session.run.mode == RunMode::firewall) {
        if (int status = choose_firewall_interface(session, firewall_listener); status != CARRY_ON) return status;
    }
    if (int status = bind_interfaces(session); status != CARRY_ON) return status;
    session.listeners.set = platform::open_socket_set(session.listeners.sockets, session.listeners.count);
    if (session.listeners.set == nullptr) return fail(session, "fatal: could not create socket: %d");
    IpAddress bound[platform::MAX_SOCKETS];
    for (int i = 0; i < session.listeners.count; ++i) bound[i] = session.listeners.chosen[i].address;
    session.report->started(StartedEvent{bound, session.listeners.count, SNDP_LISTEN_PORT, session.run.mode,
                                         &session.msg, session.run.plan_file, session.plan_rows,
                                         session.run.plan_preview});
    return CARRY_ON;
}

std::uint64_t deadline_after(int seconds) {
    if (seconds == 0) return platform::NO_DEADLINE;
    return platform::monotonic_milliseconds() + static_cast<std::uint64_t>(seconds) * 1000u;
}

Arrival receive_record(Session& session, Heard* heard, std::uint64_t deadline) {
    Listeners& listeners = session.listeners;
    for (;;) {
        std::size_t length = 0;
        switch (platform::receive_datagram(listeners.set, &heard->record, sizeof heard->record, &length,
                                           &heard->source, &heard->listener, deadline)) {
            case platform::ReceiveStatus::failed: return Arrival::socket_error;
            case platform::ReceiveStatus::timed_out: return Arrival::timed_out;
            case platform::ReceiveStatus::interrupted:
                if (platform::stop_requested() != 0) return Arrival::stopped;
                continue;
            case platform::ReceiveStatus::truncated: continue;
            case platform::ReceiveStatus::datagram: break;
        }
        if (length == SNDP_MSG_SIZE && has_magic(heard->record)) return Arrival::record;
    }
}

void announce_if_new(Session& session, const Heard& heard) {
    if (is_known_sorter(heard.record)) return;
    if (!remember_sorter(heard.record)) {
        if (!session.table_full_reported) session.report->table_full(MAX_KNOWN_SORTERS);
        session.table_full_reported = true;
        return;
    }
    const ListenAddress& heard_on = session.listeners.chosen[heard.listener];
    const bool reachable = in_a_subnet_of(session.listeners.interfaces, heard_on.index, heard.source.address);
    session.report->sorter(SorterEvent{&heard.record, heard.source, interface_of(session, heard.listener), reachable});
}

