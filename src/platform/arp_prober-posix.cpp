#include "platform/arp_prober.h"

#include "platform/clock.h"
#include "platform/icmp_error.h"
#include "platform/neighbour_table.h"
#include "platform/posix_arp_requests_internal.h"
#include "platform/posix_sockets_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// Where the process may open a packet socket (CAP_NET_RAW), a probe is an
// ARP request of its own (posix_arp_requests_internal.h). Otherwise the
// kernel is made to ask: it resolves an address itself before it sends a
// datagram there, so a probe sends one and reads in the neighbour table
// what came of it, which needs no privilege. The kernel looks an entry up only
// by address and interface, and which interface the address is on is the
// routing's to say: so the whole table is dumped, and the address sought.
//
// The kernel sends to a stale entry at once and asks for it again only
// seconds later, longer than a run waits: there the host's ICMP port
// unreachable, back on the socket's error queue, says that the datagram
// reached it. A host that drops the datagram without a word then gives no
// answer before the kernel asks.
struct ProbeSlot {
    IpAddress address;
    std::uint64_t started;  // monotonic milliseconds
    NeighbourReading at_start;
    bool probing;
    bool sent_back;  // an ICMP error came back from the address since the probe started
};

struct ArpProber {
    // Null where no packet socket opened; the fields after it serve only
    // the neighbour table's way.
    ArpRequests* requests;
    int netlink_fd;  // -1 after a failed dump, until the next reading opens another
    int udp_fd;
    std::uint32_t sequence;
    long ticks_per_second;  // of the neighbour table's ages (USER_HZ)
    int slot_count;
    ProbeSlot* slots;  // slot_count of them, allocated with the prober
    // The kernel hands a dump over in parts of at most 32 KiB.
    alignas(nlmsghdr) unsigned char dump[32768];
};

namespace {

// The discard service: whoever holds the address ignores the datagram.
constexpr std::uint16_t DISCARD_PORT = 9;
// Room, for each slot, in the send buffer for an empty datagram to its
// address (each waits in the kernel until its address is resolved or given
// up), and in the receive buffer, which the error queue shares, for an ICMP
// error from its address between two readings.
constexpr int PROBE_BUFFER_PER_SLOT = 2048;
// An ICMP error that came back since the error queue was last read fails
// the next send in its place, and is cleared by it: a send is tried again.
// One that fails for its own reason fails the same way each time.
constexpr int PROBE_SEND_TRIES = 4;

int open_netlink() {
    return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
}

// Receives one part of a dump from the kernel, as much as `capacity` holds.
ssize_t receive_dump_part(int fd, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        sockaddr_nl sender{};
        iovec data{buffer, capacity};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        const ssize_t length = recvmsg(fd, &message, 0);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) return -1;
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            errno = EMSGSIZE;
            return -1;
        }
        if (sender.nl_pid == 0) return length;  // from the kernel, not another program
    }
}

// What the neighbour table shows for `address` now.
bool read_neighbours(ArpProber* prober, const IpAddress& address, NeighbourReading* reading) {
    if (prober->netlink_fd < 0) prober->netlink_fd = open_netlink();
    if (prober->netlink_fd < 0) return false;
    *reading = NeighbourReading{};
    struct {
        nlmsghdr header;
        ndmsg neighbour;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++prober->sequence;
    request.neighbour.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(prober->netlink_fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    bool read = sent == static_cast<ssize_t>(sizeof request);
    for (DumpPart part = DumpPart::more; read && part == DumpPart::more;) {
        const ssize_t length = receive_dump_part(prober->netlink_fd, prober->dump, sizeof prober->dump);
        int error = 0;
        part = length < 0 ? DumpPart::failed
                          : read_neighbour_dump(prober->dump, static_cast<std::size_t>(length),
                                                request.header.nlmsg_seq, address, reading, &error);
        read = part != DumpPart::failed;
        if (!read && length >= 0) errno = error;
    }
    if (!read) {
        // The kernel refuses a dump while one is under way on the socket:
        // the rest of this one goes with it.
        const int error = errno;
        close(prober->netlink_fd);
        prober->netlink_fd = -1;
        errno = error;
    }
    return read;
}

// Takes every error waiting on the probe socket off its queue, and marks the
// probes of an address that sent one back itself. Taking the last one off
// also clears the error the socket holds for its next send.
void read_sent_back(ArpProber* prober) {
    for (;;) {
        sockaddr_in name{};
        unsigned char payload[1];  // the datagram sent, which was empty
        iovec data{payload, sizeof payload};
        alignas(cmsghdr) unsigned char control[256];
        msghdr message{};
        message.msg_name = &name;
        message.msg_namelen = sizeof name;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(prober->udp_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR) continue;
            return;  // the queue is empty
        }
        IpAddress destination{};
        if (!sent_back_by_destination(&message, &destination)) continue;
        for (int slot = 0; slot < prober->slot_count; ++slot) {
            ProbeSlot& probe = prober->slots[slot];
            const bool same = std::memcmp(probe.address.octets, destination.octets, sizeof destination.octets) == 0;
            if (probe.probing && same) probe.sent_back = true;
        }
    }
}

}  // namespace

ArpProber* open_arp_prober(int slot_count) {
    ArpProber* prober = static_cast<ArpProber*>(std::calloc(1, sizeof(ArpProber)));
    if (prober == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    prober->netlink_fd = -1;
    prober->udp_fd = -1;
    // Whether the process may is the socket's to say, not its user's.
    prober->requests = open_arp_requests(slot_count);
    if (prober->requests != nullptr) return prober;
    prober->slots = static_cast<ProbeSlot*>(std::calloc(static_cast<std::size_t>(slot_count), sizeof(ProbeSlot)));
    if (prober->slots == nullptr) {
        close_arp_prober(prober);
        errno = ENOMEM;
        return nullptr;
    }
    prober->slot_count = slot_count;
    prober->netlink_fd = open_netlink();
    prober->udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const long ticks = sysconf(_SC_CLK_TCK);
    prober->ticks_per_second = ticks > 0 ? ticks : 100;
    if (prober->netlink_fd < 0 || prober->udp_fd < 0) {
        const int error = errno;
        close_arp_prober(prober);
        errno = error;
        return nullptr;
    }
    const int on = 1;
    if (setsockopt(prober->udp_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
        const int error = errno;
        close_arp_prober(prober);
        errno = error;
        return nullptr;
    }
    // The system caps both at what an ordinary user may ask for; a send
    // that finds no room fails rather than waits, and says so, and an error
    // that finds none is lost (a stale entry's host then gives no answer).
    const long wanted = static_cast<long>(slot_count) * PROBE_BUFFER_PER_SLOT;
    const int room = wanted < INT_MAX ? static_cast<int>(wanted) : INT_MAX;
    setsockopt(prober->udp_fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(prober->udp_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    return prober;
}

void close_arp_prober(ArpProber* prober) {
    if (prober->requests != nullptr) close_arp_requests(prober->requests);
    if (prober->netlink_fd >= 0) close(prober->netlink_fd);
    if (prober->udp_fd >= 0) close(prober->udp_fd);
    std::free(prober->slots);
    std::free(prober);
}

bool start_probe(ArpProber* prober, int slot, const IpAddress& address) {
    if (prober->requests != nullptr) return request_arp(prober->requests, slot, address);
    if (slot < 0 || slot >= prober->slot_count) {
        errno = EINVAL;
        return false;
    }
    // What waits on the error queue came back before this probe started.
    read_sent_back(prober);
    ProbeSlot& probe = prober->slots[slot];
    probe = ProbeSlot{address, monotonic_milliseconds(), NeighbourReading{}, false, false};
    if (!read_neighbours(prober, address, &probe.at_start)) return false;
    // MSG_DONTROUTE: an address off the interfaces' networks fails here
    // rather than have the kernel ask for the gateway's.
    const sockaddr_in discard = to_sockaddr(Endpoint{address, DISCARD_PORT});
    ssize_t sent = -1;
    for (int tries = 0; sent < 0 && tries < PROBE_SEND_TRIES;) {
        sent = sendto(prober->udp_fd, "", 0, MSG_DONTWAIT | MSG_DONTROUTE, reinterpret_cast<const sockaddr*>(&discard),
                      sizeof discard);
        if (sent < 0 && errno != EINTR) ++tries;
    }
    probe.probing = sent == 0;
    return probe.probing;
}

ProbeVerdict probe_verdict(ArpProber* prober, int slot, HardwareAddress* hardware, int* seconds_ago) {
    *seconds_ago = 0;
    if (prober->requests != nullptr) return arp_request_verdict(prober->requests, slot, hardware);
    if (slot < 0 || slot >= prober->slot_count || !prober->slots[slot].probing) return ProbeVerdict::not_supported;
    read_sent_back(prober);
    const ProbeSlot& probe = prober->slots[slot];
    const std::uint64_t elapsed = monotonic_milliseconds() - probe.started;
    NeighbourReading now{};
    // A table that cannot be read says nothing: never "no one answers".
    if (!read_neighbours(prober, probe.address, &now)) return ProbeVerdict::not_supported;
    const NeighbourAnswer answer =
        answer_of_neighbours(probe.at_start, now, elapsed, prober->ticks_per_second, probe.sent_back);
    if (answer.hardware == nullptr) return ProbeVerdict::no_answer;
    *hardware = *answer.hardware;
    *seconds_ago = answer.seconds_ago;
    return ProbeVerdict::answered;
}

}  // namespace platform
