/*
 * Brings up and tears down the network side of a run, and reports its failures. start_up() starts
 * the network library and opens a first socket. It reads the interface list through that socket,
 * chooses the addresses to listen on, and binds one broadcast-enabled UDP socket to
 * SNDP_LISTEN_PORT on each. It then gathers the sockets in a set and reports the start. The
 * Session owns the sockets, the set and the prober, and its destructor releases whatever got
 * opened, so a start-up that stops halfway leaves nothing open. Each failure reports its line
 * through fail_with_status() and leaves its exit status in failure_status.
 */
#include "exchange/session.h"

#include <cstdarg>
#include <cstdio>

#include "engine/config.h"
#include "exchange/exchange.h"
#include "exchange/local_address.h"

namespace {

constexpr std::size_t FAILURE_LINE_CAPACITY = 160;

}  // namespace

Session::~Session() {
    // The prober and the socket set are closed before the sockets. Only the first `opened` sockets
    // exist, however far start_up() got.
    if (prober != nullptr) platform::close_arp_prober(prober);
    if (listeners.set != nullptr) platform::close_socket_set(listeners.set);
    for (int i = 0; i < listeners.opened; ++i) platform::close_socket(listeners.sockets[i]);
    // network_started_ is set only after start_network() succeeded, so the library is stopped only
    // when it was started.
    if (network_started_) platform::stop_network();
}

void fail_with_status(Session& session, int status, int error, const char* format, ...) {
    char message[FAILURE_LINE_CAPACITY];
    std::va_list arguments;
    va_start(arguments, format);
    // A longer message is cut to FAILURE_LINE_CAPACITY - 1 characters.
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // NO_ERROR_NUMBER marks a failure without a system error, and the event then carries no
    // number.
    session.report.failed(FailedEvent{message, error != NO_ERROR_NUMBER, error});
    session.failure_status = status;
}

BindExplanation explain_bind_failure(platform::BindFailure failure, const IpAddress& address, unsigned port) {
    // Zero-initialized, so for BindFailure::other the text stays empty, and failed_bind() passes
    // null instead.
    BindExplanation explanation{};
    char* text = explanation.text;
    const std::size_t size = sizeof explanation.text;
    switch (failure) {
        case platform::BindFailure::address_in_use:
            std::snprintf(text, size, "Another program holds UDP port %u on %s: is another vormcfg running?", port,
                          dotted(address).text);
            break;
        case platform::BindFailure::address_not_available:
            std::snprintf(text, size, "%s is not an address of this workstation; 'vormcfg -v' lists them.",
                          dotted(address).text);
            break;
        case platform::BindFailure::access_denied:
            std::snprintf(text, size,
                          "Another user's or a service's program holds UDP port %u, or Hyper-V or WinNAT reserved a "
                          "range that includes it: 'netsh int ipv4 show excludedportrange protocol=udp' lists "
                          "those ranges.",
                          port);
            break;
        case platform::BindFailure::other: break;
    }
    return explanation;
}

void fail(Session& session, const char* format_with_number) {
    // The error number is read first, before any later call can replace it.
    const int error = platform::last_error();
    char message[FAILURE_LINE_CAPACITY];
    std::snprintf(message, sizeof message, format_with_number, error);
    // The finished message goes through "%s", so a '%' in it is not taken for a conversion.
    fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, error, "%s", message);
}

LocalInterface interface_of(const Session& session, int listener) {
    const ListenAddress& chosen = session.listeners.chosen[listener];
    return LocalInterface{chosen.address, chosen.netmask, chosen.name};
}

namespace {

// A failed step: its line is reported, and the run ends.
bool failed(Session& session, const char* format_with_number) {
    fail(session, format_with_number);
    return false;
}

// The bind failure line, and the line that says what its number means.
bool failed_bind(Session& session, const platform::Endpoint& local) {
    // Read before anything else, as in fail(); the same number feeds both the message and its
    // classification.
    const int error = platform::last_error();
    char message[FAILURE_LINE_CAPACITY];
    std::snprintf(message, sizeof message, "Could not bind to socket: %d", error);
    const BindExplanation explanation =
        explain_bind_failure(platform::classify_bind_failure(error), local.address, local.port);
    session.report.failed(
        FailedEvent{message, true, error, explanation.text[0] != '\0' ? explanation.text : nullptr});
    session.failure_status = EXIT_STATUS_NETWORK_FAILURE;
    return false;
}

// Opens one more socket, with broadcast enabled.
bool open_socket(Session& session) {
    platform::UdpSocket* socket = platform::open_udp_socket();
    if (socket == nullptr) return failed(session, "fatal: could not create socket: %d");
    // The socket is counted as opened before broadcast is enabled, so the destructor closes it
    // even when that step fails.
    session.listeners.sockets[session.listeners.opened++] = socket;
    if (!platform::enable_broadcast(socket)) return failed(session, "Error setting socket 'SO_BROADCAST' option: %d");
    return true;
}

// The interface list, read on the first socket before it is bound: shown
// with -v, chosen from with -b all, and in a run that gives addresses, the
// workstation's networks, where a host may answer for one.
bool read_interfaces(Session& session, InterfaceList* list) {
    if (session.run.verbose) session.report.scanning_interfaces();
    // With -b all, the list is what the sockets are chosen from, so it is read at the larger
    // ALL_INTERFACES_CAPACITY.
    const int capacity = session.run.bind_all ? ALL_INTERFACES_CAPACITY : INTERFACE_LIST_CAPACITY;
    if (!read_interface_list(session.listeners.sockets[0], capacity, list)) return failed(session, "WSAIoctl fails with error %d");
    if (!session.run.verbose) return true;
    for (int i = 0; i < list->count; ++i) session.report.interface(list->records[i]);
    return true;
}

bool choose_interfaces(Session& session, const InterfaceList& list) {
    Listeners& listeners = session.listeners;
    if (session.run.bind_all) {
        // At most platform::MAX_SOCKETS interfaces are chosen, one socket each; choosing none is
        // fatal.
        listeners.count = choose_every_interface(list, listeners.chosen, platform::MAX_SOCKETS);
        if (listeners.count > 0) return true;
        fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, NO_ERROR_NUMBER,
                         "fatal: no interface is up, broadcasts and holds an IPv4 address.");
        return false;
    }
    // Without -b all, exactly one address is listened on, chosen with the first socket; its name
    // comes from the list, which may be empty.
    listeners.count = 1;
    if (choose_local_address(session.run, listeners.sockets[0], &listeners.chosen[0].address)) {
        listeners.chosen[0].name = name_of(list, listeners.chosen[0].address);
        return true;
    }
    fail_with_status(session, EXIT_STATUS_NETWORK_FAILURE, NO_ERROR_NUMBER, "Could not get host name.");
    return false;
}

// Binds one socket to each chosen interface, opening the ones still missing.
bool bind_interfaces(Session& session) {
    Listeners& listeners = session.listeners;
    for (int i = 0; i < listeners.count; ++i) {
        // Socket 0 exists from start_up(); the others are opened in turn, so `opened` never runs
        // ahead of the index being bound.
        if (i == listeners.opened && !open_socket(session)) return false;
        const platform::Endpoint local{listeners.chosen[i].address, SNDP_LISTEN_PORT};
        if (!platform::bind_socket(listeners.sockets[i], local)) return failed_bind(session, local);
    }
    return true;
}

// The interface firewall mode sends through: the one bound, or with -b all
// the first whose subnet holds the -r address.
bool choose_firewall_interface(Session& session) {
    // With -b all, the first chosen interface in order whose subnet holds the -r address wins.
    // When none does, the run ends with EXIT_STATUS_USAGE, not a network failure.
    session.firewall_listener = 0;
    if (!session.run.bind_all) return true;
    for (int i = 0; i < session.listeners.count; ++i) {
        const ListenAddress& chosen = session.listeners.chosen[i];
        if (in_subnet(session.run.remote_address, chosen.address, chosen.netmask)) {
            session.firewall_listener = i;
            return true;
        }
    }
    fail_with_status(session, EXIT_STATUS_USAGE, NO_ERROR_NUMBER,
                     "fatal: no interface's subnet holds the '-r' address %s; bind the interface that "
                     "reaches it with -b.",
                     dotted(session.run.remote_address).text);
    return false;
}

}  // namespace

bool start_up(Session& session) {
    // The order matters: the library first, then one socket, because the interface list is read
    // through a socket before any bind, and interfaces are chosen before sockets are bound to
    // them.
    if (!platform::start_network()) return failed(session, "fatal: could not open initialize the network library: %d.");
    session.network_started_ = true;
    if (!open_socket(session)) return false;
    InterfaceList& list = session.listeners.interfaces;
    // Where -v or -b all needs the list, failing to read it ends the run.
    if ((session.run.verbose || session.run.bind_all) && !read_interfaces(session, &list)) return false;
    const bool gives_addresses = session.run.mode != RunMode::listening;
    if (!session.run.verbose && !session.run.bind_all) {
        // Read quietly, for the bound interface's name and the networks an
        // address may be given in: a run that could not read it still runs
        // (-v then says which addresses it gives without asking).
        if (!read_interface_list(session.listeners.sockets[0], ALL_INTERFACES_CAPACITY, &list)) list.count = 0;
    }
    // The ARP prober is opened only in a run that gives addresses and only when probing is asked
    // for.
    if (gives_addresses && session.run.probe) session.prober = platform::open_arp_prober(PROBE_SLOTS);
    if (!choose_interfaces(session, list)) return false;
    Listeners& listeners = session.listeners;
    // The names are copied into their own array, which the started event and the rollback file's
    // rows read.
    for (int i = 0; i < listeners.count; ++i) listeners.names[i] = listeners.chosen[i].name;
    if (session.run.mode == RunMode::targeted && !session.run.bind_all) {
        // Only a targeted run bound to a single address sets every_interface_hint, from the list
        // and that address.
        session.every_interface_hint = every_interface_beside(list, listeners.chosen[0].address);
    }
    if (session.run.mode == RunMode::firewall && !choose_firewall_interface(session)) return false;
    if (!bind_interfaces(session)) return false;
    session.listeners.set = platform::open_socket_set(session.listeners.sockets, session.listeners.count);
    if (session.listeners.set == nullptr) return failed(session, "fatal: could not create socket: %d");
    IpAddress bound[platform::MAX_SOCKETS];
    // The started event gets a local copy of the bound addresses, one for each listener.
    for (int i = 0; i < listeners.count; ++i) bound[i] = listeners.chosen[i].address;
    StartedEvent started{bound, listeners.count, SNDP_LISTEN_PORT, session.run.mode,
                         &session.msg, session.run.plan_file, session.plan_row_count,
                         session.run.plan_preview};
    started.names = listeners.names;
    session.report.started(started);
    return true;
}
