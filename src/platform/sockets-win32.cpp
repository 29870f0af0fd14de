// Windows Sockets. A datagram socket bound to an interface's own address
// hears that interface's broadcasts here, so the chosen address itself is
// bound and the socket needs no further tie to its interface.
#include "platform/sockets.h"

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/win32_sockets_internal.h"
#include "platform/winsock_errors.h"

#include <mswsock.h>

#include <climits>
#include <new>

namespace platform {

struct SocketSet {
    int count;
    UdpSocket* sockets[MAX_SOCKETS];
    ReceiveTurn turn;
};

namespace {

// Version 1.1 is all the tool needs; later Winsock versions grant it too.
constexpr WORD WINSOCK_VERSION_WANTED = MAKEWORD(1, 1);
// Room for every address of a well-equipped host, unlike the caller's
// fixed-size list.
constexpr int HELD_ADDRESS_CAPACITY = 128;
// The console's control handler runs on a thread of its own and cannot cut
// select() short: a wait looks for a stop this often, so that a Ctrl+C
// ends even a wait without a deadline on a quiet network.
constexpr std::uint64_t STOP_LOOK_MS = 200;

static_assert(WINSOCK_ACCESS_DENIED == WSAEACCES && WINSOCK_ADDRESS_IN_USE == WSAEADDRINUSE &&
                  WINSOCK_ADDRESS_NOT_AVAILABLE == WSAEADDRNOTAVAIL,
              "Winsock error numbers of a bind");
static_assert(WINSOCK_INTERRUPTED == WSAEINTR && WINSOCK_MESSAGE_TOO_LONG == WSAEMSGSIZE &&
                  WINSOCK_NETWORK_UNREACHABLE == WSAENETUNREACH && WINSOCK_NETWORK_RESET == WSAENETRESET &&
                  WINSOCK_CONNECTION_RESET == WSAECONNRESET && WINSOCK_HOST_UNREACHABLE == WSAEHOSTUNREACH,
              "Winsock error numbers");
static_assert(FD_SETSIZE >= MAX_SOCKETS, "one select() watches every socket");

// Not in every SDK's headers: the ICMP "time exceeded" report's switch.
#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

// WSAStartup reports its failure by its result, not through WSAGetLastError
// (which needs a started library).
int startup_error = 0;

int clamp_length(std::size_t length) {
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// By default Windows turns an ICMP "port unreachable" or "time exceeded"
// that a sent datagram drew into an error of the socket's next receive or
// send. Neither says anything about the datagram at hand, so they are
// switched off; where a system lacks the switches (Wine), the receive and
// send paths take the errors for what they are.
void switch_off_icmp_reports(SOCKET handle) {
    const DWORD controls[] = {static_cast<DWORD>(SIO_UDP_CONNRESET), static_cast<DWORD>(SIO_UDP_NETRESET)};
    for (const DWORD control : controls) {
        BOOL report = FALSE;
        DWORD returned = 0;
        WSAIoctl(handle, control, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    }
}

// Windows refuses to bind an address that no interface of the host holds
// (WSAEADDRNOTAVAIL). Wine binds any address, to the wildcard address
// underneath, and the tool would then wait on an interface that is not
// there; so the host's own list is asked first. Where it cannot be read,
// bind() decides.
bool held_by_this_host(SOCKET handle, in_addr address) {
    const u_long host_order = ntohl(address.s_addr);
    if (host_order == INADDR_ANY || (host_order >> 24) == 127) return true;  // 127/8 is all loopback
    INTERFACE_INFO list[HELD_ADDRESS_CAPACITY];
    DWORD returned = 0;
    if (WSAIoctl(handle, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr) != 0) {
        return true;
    }
    for (DWORD i = 0; i < returned / sizeof list[0]; ++i) {
        if (list[i].iiAddress.AddressIn.sin_addr.s_addr == address.s_addr) return true;
    }
    return false;
}

// Which of the sockets have something to read, or how the wait ended: a
// stop noted before it or during it ends it as interrupted, within
// STOP_LOOK_MS. A deadline already passed still takes a datagram that is
// waiting.
ReceiveStatus wait_readable(const SocketSet& set, std::uint64_t deadline, fd_set* readable) {
    for (;;) {
        if (stop_requested() != 0) return ReceiveStatus::interrupted;
        const std::uint64_t now = monotonic_milliseconds();
        const std::uint64_t remaining = deadline > now ? deadline - now : 0;
        const std::uint64_t waited = remaining > STOP_LOOK_MS ? STOP_LOOK_MS : remaining;
        FD_ZERO(readable);
        for (int i = 0; i < set.count; ++i) FD_SET(set.sockets[i]->handle, readable);
        timeval timeout{static_cast<long>(waited / 1000), static_cast<long>(waited % 1000) * 1000};
        const int ready = select(0, readable, nullptr, nullptr, &timeout);
        if (ready == SOCKET_ERROR) {
            return WSAGetLastError() == WSAEINTR ? ReceiveStatus::interrupted : ReceiveStatus::failed;
        }
        if (ready > 0) return ReceiveStatus::datagram;
        if (remaining == 0) return ReceiveStatus::timed_out;
    }
}

ReceiveStatus receive_from(SOCKET handle, void* buffer, std::size_t capacity, std::size_t* received,
                           Endpoint* source) {
    sockaddr_in from{};
    int from_length = sizeof from;
    const int length = recvfrom(handle, static_cast<char*>(buffer), clamp_length(capacity), 0,
                                reinterpret_cast<sockaddr*>(&from), &from_length);
    if (length == SOCKET_ERROR) {
        const ReceiveStatus status = winsock_receive_status(WSAGetLastError());
        // A datagram too long for the buffer leaves its first part there.
        if (status == ReceiveStatus::truncated) *received = capacity;
        source->address = from_in_addr(from.sin_addr);
        source->port = ntohs(from.sin_port);
        return status;
    }
    *received = static_cast<std::size_t>(length);
    source->address = from_in_addr(from.sin_addr);
    source->port = ntohs(from.sin_port);
    return ReceiveStatus::datagram;
}

}  // namespace

bool start_network() {
    WSADATA data{};
    startup_error = WSAStartup(WINSOCK_VERSION_WANTED, &data);
    return startup_error == 0;
}

void stop_network() {
    WSACleanup();
}

int last_error() {
    return startup_error != 0 ? startup_error : WSAGetLastError();
}

UdpSocket* open_udp_socket() {
    const SOCKET handle = socket(AF_INET, SOCK_DGRAM, 0);
    if (handle == INVALID_SOCKET) return nullptr;
    switch_off_icmp_reports(handle);
    UdpSocket* created = new (std::nothrow) UdpSocket{handle};
    if (created == nullptr) {
        closesocket(handle);
        WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
    }
    return created;
}

void close_socket(UdpSocket* socket) {
    closesocket(socket->handle);
    delete socket;
}

bool enable_broadcast(UdpSocket* socket) {
    const int on = 1;
    return setsockopt(socket->handle, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool bind_socket(UdpSocket* socket, const Endpoint& local) {
    const sockaddr_in address = to_sockaddr(local);
    if (!held_by_this_host(socket->handle, address.sin_addr)) {
        WSASetLastError(WSAEADDRNOTAVAIL);
        return false;
    }
    // Without it another program's wildcard socket on the port, or ours
    // beside it, would share the broadcasts in a way nobody documents;
    // with it a second bind fails (10048, or 10013 for another user's).
    const int exclusive = 1;
    if (setsockopt(socket->handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0) {
        return false;
    }
    return bind(socket->handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

SocketSet* open_socket_set(UdpSocket* const* sockets, int count) {
    SocketSet* set = new (std::nothrow) SocketSet{count, {}, ReceiveTurn{0, 0, false}};
    if (set == nullptr) {
        WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) set->sockets[i] = sockets[i];
    return set;
}

void close_socket_set(SocketSet* set) {
    delete set;
}

// Winsock has no call that takes several datagrams: a batch is one.
ReceiveStatus receive_batch(SocketSet* set, DatagramBatch* batch, std::uint64_t deadline) {
    fd_set readable;
    const ReceiveStatus readiness = wait_readable(*set, deadline, &readable);
    if (readiness != ReceiveStatus::datagram) return readiness;
    bool continues = false;
    const int first = first_to_read(set->turn, set->count, &continues);
    for (int step = 0; step < set->count; ++step) {
        const int next = (first + step) % set->count;
        if (!FD_ISSET(set->sockets[next]->handle, &readable)) continue;
        note_served(&set->turn, next, continues);
        batch->which = next;
        ReceivedDatagram& got = batch->datagrams[0];
        const ReceiveStatus status =
            receive_from(set->sockets[next]->handle, batch->data[0], DATAGRAM_CAPACITY, &got.length, &got.source);
        if (status != ReceiveStatus::datagram && status != ReceiveStatus::truncated) return status;
        got.truncated = status == ReceiveStatus::truncated;
        batch->count = 1;
        return ReceiveStatus::datagram;
    }
    return ReceiveStatus::interrupted;
}

long send_datagram(UdpSocket* socket, const void* data, std::size_t length, const Endpoint& destination,
                   bool dont_route) {
    const sockaddr_in to = to_sockaddr(destination);
    const int sent = sendto(socket->handle, static_cast<const char*>(data), clamp_length(length),
                            dont_route ? MSG_DONTROUTE : 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == SOCKET_ERROR ? -1L : static_cast<long>(sent);
}

BindFailure classify_bind_failure(int error) {
    return winsock_bind_failure(error);
}

SendFailure classify_send_failure(int error) {
    return winsock_send_failure(error);
}

bool firewall_may_drop_incoming() {
    return true;
}

}  // namespace platform
