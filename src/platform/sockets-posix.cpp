// POSIX sockets as Linux provides them; no other POSIX system is built or
// tested. A UDP socket bound to a unicast address hears no broadcasts here,
// unlike on Windows, so a socket is bound to the wildcard address and tied to
// the interface that holds the chosen address (SO_BINDTODEVICE); its replies
// name that interface and that source address explicitly (IP_PKTINFO).
#if !defined(__linux__)
#error "sockets-posix.cpp is written for Linux (SO_BINDTODEVICE, IP_PKTINFO); build on Linux or Windows"
#endif

#include "platform/sockets.h"

#include "platform/clock.h"
#include "platform/linux_errors.h"
#include "platform/posix_signals_internal.h"
#include "platform/posix_sockets_internal.h"
#include "platform/signals.h"

#include <cerrno>
#include <csetjmp>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace platform {

struct UdpSocket {
    int fd;
    unsigned interface_index;  // 0 until bound
    in_addr local;
};

struct SocketSet {
    int epoll_fd;
    int count;
    UdpSocket* sockets[MAX_SOCKETS];
    ReceiveTurn turn;
    // recvmmsg's headers, pointing into the batch they were made for, so
    // that a read need not make them again: the system leaves each
    // address's length as it was and only fills what it read.
    const DatagramBatch* prepared;
    mmsghdr messages[BATCH_CAPACITY];
    iovec data[BATCH_CAPACITY];
    sockaddr_in from[BATCH_CAPACITY];
};

namespace {

static_assert(EADDRINUSE == LINUX_ADDRESS_IN_USE && EADDRNOTAVAIL == LINUX_ADDRESS_NOT_AVAILABLE,
              "Linux error numbers");

struct InterfaceName {
    char name[IF_NAMESIZE + 1];
    unsigned index;
};

// The interface holding `address`; the whole 127/8 block lives on loopback
// (Debian names the host 127.0.1.1, an address no interface lists).
bool find_interface(in_addr address, InterfaceName* found) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    const bool in_loopback_block = (ntohl(address.s_addr) >> 24) == 127;
    const ifaddrs* match = nullptr;
    for (const ifaddrs* entry = list; entry != nullptr && match == nullptr; entry = entry->ifa_next) {
        const sockaddr_in* ipv4 = ipv4_of(entry->ifa_addr);
        if (ipv4 == nullptr) continue;
        if (ipv4->sin_addr.s_addr == address.s_addr) match = entry;
    }
    for (const ifaddrs* entry = list; entry != nullptr && match == nullptr && in_loopback_block; entry = entry->ifa_next) {
        if (ipv4_of(entry->ifa_addr) != nullptr && (entry->ifa_flags & IFF_LOOPBACK) != 0) match = entry;
    }
    if (match != nullptr) {
        std::strncpy(found->name, match->ifa_name, IF_NAMESIZE);
        found->name[IF_NAMESIZE] = '\0';
        found->index = if_nametoindex(found->name);
    }
    freeifaddrs(list);
    if (match == nullptr) errno = EADDRNOTAVAIL;
    return match != nullptr && found->index != 0;
}

bool tie_to_interface(int fd, const InterfaceName& interface) {
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.name,
                      static_cast<socklen_t>(std::strlen(interface.name) + 1)) == 0;
}

// The epoll tag of the stop handlers' descriptor: past every socket's place.
constexpr std::uint32_t STOP_TAG = MAX_SOCKETS;

// `datagram` once a socket of the set has something to read, `ready` then
// saying which (by their places in the set), or how the wait ended: a stop
// noted at any time before it, or during it, ends it as interrupted. A
// deadline already passed still takes a datagram that is waiting.
ReceiveStatus wait_readable(const SocketSet& set, std::uint64_t deadline, bool* ready) {
    epoll_event events[MAX_SOCKETS + 1];
    for (;;) {
        // Without a deadline there is no time to read: each wake of a busy
        // network would pay for it.
        const bool forever = deadline == NO_DEADLINE;
        const std::uint64_t now = forever ? 0 : monotonic_milliseconds();
        const std::uint64_t remaining = deadline > now ? deadline - now : 0;
        int timeout = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
        if (forever) timeout = -1;
        const int count = epoll_wait(set.epoll_fd, events, MAX_SOCKETS + 1, timeout);
        if (count < 0) return errno == EINTR ? ReceiveStatus::interrupted : ReceiveStatus::failed;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u32 == STOP_TAG) return ReceiveStatus::interrupted;
            ready[events[i].data.u32] = true;
        }
        if (count > 0) return ReceiveStatus::datagram;
        if (!forever && remaining == 0) return ReceiveStatus::timed_out;
    }
}

void prepare_headers(SocketSet* set, DatagramBatch* batch) {
    for (int i = 0; i < BATCH_CAPACITY; ++i) {
        set->data[i] = iovec{batch->data[i], DATAGRAM_CAPACITY};
        set->messages[i] = mmsghdr{};
        set->messages[i].msg_hdr.msg_name = &set->from[i];
        set->messages[i].msg_hdr.msg_namelen = sizeof set->from[i];
        set->messages[i].msg_hdr.msg_iov = &set->data[i];
        set->messages[i].msg_hdr.msg_iovlen = 1;
    }
    set->prepared = batch;
}

// What socket `which` of the set holds, up to `allowance` datagrams in one
// system call, into `batch`; false, and nothing read, if it holds none.
// With flags 0 the call waits for the first and then takes only what is
// already there.
bool receive_waiting(SocketSet* set, int which, DatagramBatch* batch, int allowance, ReceiveStatus* status,
                     int flags = MSG_DONTWAIT) {
    if (set->prepared != batch) prepare_headers(set, batch);
    mmsghdr* messages = set->messages;
    const int count = recvmmsg(set->sockets[which]->fd, messages, static_cast<unsigned>(allowance),
                               flags | MSG_WAITFORONE, nullptr);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    batch->which = which;
    if (count <= 0) {
        *status = count < 0 && errno == EINTR ? ReceiveStatus::interrupted : ReceiveStatus::failed;
        return true;
    }
    for (int i = 0; i < count; ++i) {
        ReceivedDatagram& got = batch->datagrams[i];
        const std::size_t length = messages[i].msg_len;
        got.length = length < DATAGRAM_CAPACITY ? length : DATAGRAM_CAPACITY;
        got.source.address = from_in_addr(set->from[i].sin_addr);
        got.source.port = ntohs(set->from[i].sin_port);
        got.truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        messages[i].msg_hdr.msg_namelen = sizeof set->from[i];
    }
    batch->count = count;
    *status = ReceiveStatus::datagram;
    return true;
}

// Reads socket `which` of the set without waiting, no more than its turn
// allows, and notes what it delivered; false, and nothing read, if it held
// nothing.
bool read_socket(SocketSet* set, int which, DatagramBatch* batch, bool continues, ReceiveStatus* status) {
    ReceiveTurn& turn = set->turn;
    const int allowance = read_allowance(turn, set->count, which, continues);
    turn.busy = false;
    if (!receive_waiting(set, which, batch, allowance, status)) return false;
    if (*status == ReceiveStatus::datagram) {
        note_served(&turn, which, continues, batch->count);
        turn.busy = batch->count == allowance;
    }
    return true;
}

// One socket and no deadline: the receive itself waits, one system call a
// batch however busy or quiet the network. It watches no descriptor, so a
// stop noted after the run last looked and before the call began would not
// end it: the stop handler is armed to jump out of the call's window, here.
// Datagrams taken as it jumps are left: the run is ending.
ReceiveStatus receive_until_stopped(SocketSet* set, DatagramBatch* batch) {
    sigjmp_buf escape;
    if (sigsetjmp(escape, 0) != 0) {
        after_stop_escape();
        set->prepared = nullptr;  // the jump may have cut the headers' reset short
        return ReceiveStatus::interrupted;
    }
    ReceiveStatus status = ReceiveStatus::interrupted;
    arm_stop_escape(&escape);
    if (stop_requested() == 0) receive_waiting(set, 0, batch, BATCH_CAPACITY, &status, 0);
    arm_stop_escape(nullptr);
    return status;
}

}  // namespace

bool start_network() {
    // The C library reads the time zone on its first calendar conversion;
    // do it now rather than between a sorter's broadcast and our reply.
    tzset();
    return true;
}

void stop_network() {}

int last_error() {
    return errno;
}

UdpSocket* open_udp_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return nullptr;
    // malloc rather than new keeps the C++ runtime out of the binary's start-up.
    UdpSocket* created = static_cast<UdpSocket*>(std::malloc(sizeof(UdpSocket)));
    if (created != nullptr) *created = UdpSocket{fd, 0, in_addr{}};
    if (created == nullptr) {
        close(fd);
        errno = ENOMEM;
    }
    return created;
}

void close_socket(UdpSocket* socket) {
    close(socket->fd);
    std::free(socket);
}

bool enable_broadcast(UdpSocket* socket) {
    const int on = 1;
    return setsockopt(socket->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool bind_socket(UdpSocket* socket, const Endpoint& local) {
    InterfaceName interface{};
    const in_addr address = to_in_addr(local.address);
    if (!find_interface(address, &interface)) return false;
    if (!tie_to_interface(socket->fd, interface)) return false;
    sockaddr_in wildcard = to_sockaddr(Endpoint{{{0, 0, 0, 0}}, local.port});
    if (bind(socket->fd, reinterpret_cast<const sockaddr*>(&wildcard), sizeof wildcard) != 0) return false;
    socket->interface_index = interface.index;
    socket->local = address;
    return true;
}

SocketSet* open_socket_set(UdpSocket* const* sockets, int count) {
    SocketSet* set = static_cast<SocketSet*>(std::malloc(sizeof(SocketSet)));
    if (set == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    *set = SocketSet{epoll_create1(EPOLL_CLOEXEC), count, {}, ReceiveTurn{0, 0, false}, nullptr, {}, {}, {}};
    bool made = set->epoll_fd >= 0;
    for (int i = 0; i < count && made; ++i) {
        set->sockets[i] = sockets[i];
        epoll_event watched{};
        watched.events = EPOLLIN;
        watched.data.u32 = static_cast<std::uint32_t>(i);
        made = epoll_ctl(set->epoll_fd, EPOLL_CTL_ADD, sockets[i]->fd, &watched) == 0;
    }
    if (made && stop_descriptor() >= 0) {
        epoll_event watched{};
        watched.events = EPOLLIN;
        watched.data.u32 = STOP_TAG;
        made = epoll_ctl(set->epoll_fd, EPOLL_CTL_ADD, stop_descriptor(), &watched) == 0;
    }
    if (!made) {
        const int error = errno;
        close_socket_set(set);
        errno = error;
        return nullptr;
    }
    return set;
}

void close_socket_set(SocketSet* set) {
    if (set->epoll_fd >= 0) close(set->epoll_fd);
    std::free(set);
}

ReceiveStatus receive_batch(SocketSet* set, DatagramBatch* batch, std::uint64_t deadline) {
    ReceiveTurn& turn = set->turn;
    bool continues = false;
    const int first = first_to_read(turn, set->count, &continues);
    ReceiveStatus status = ReceiveStatus::interrupted;
    if (set->count == 1 && deadline == NO_DEADLINE) return receive_until_stopped(set, batch);
    // A read that took all it was allowed most likely left more behind: read
    // that socket again before asking the system which sockets are ready. A
    // read that took less emptied the socket, and reading it again would
    // mostly find nothing: wait straight away. A lone socket has no other
    // to give way to, however long its streak.
    const bool keeps_turn = continues || set->count == 1;
    if (turn.busy && keeps_turn && read_socket(set, first, batch, continues, &status)) return status;
    for (;;) {
        bool ready[MAX_SOCKETS] = {};
        const ReceiveStatus readiness = wait_readable(*set, deadline, ready);
        if (readiness != ReceiveStatus::datagram) return readiness;
        for (int step = 0; step < set->count; ++step) {
            const int next = (first + step) % set->count;
            if (ready[next] && read_socket(set, next, batch, continues, &status)) return status;
        }
    }
}

long send_datagram(UdpSocket* socket, const void* data, std::size_t length, const Endpoint& destination,
                   bool dont_route) {
    sockaddr_in to = to_sockaddr(destination);
    iovec payload{const_cast<void*>(data), length};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    // Name the source and the way out, so that a broadcast leaves by the
    // chosen interface whatever the routing table prefers.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (socket->interface_index != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(socket->interface_index);
        info.ipi_spec_dst = socket->local;
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    ssize_t sent;
    do {
        sent = sendmsg(socket->fd, &message, dont_route ? MSG_DONTROUTE : 0);
    } while (sent < 0 && errno == EINTR);
    return static_cast<long>(sent);
}

BindFailure classify_bind_failure(int error) {
    return linux_bind_failure(error);
}

SendFailure classify_send_failure(int /*error*/) {
    // An unconnected UDP socket hears of no ICMP report here, and a route
    // the bound interface lacks is the system's own failure to report.
    return SendFailure::other;
}

bool firewall_may_drop_incoming() {
    return false;
}

}  // namespace platform
