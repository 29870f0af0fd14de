#include "platform/posix_arp_requests_internal.h"

#include "platform/arp_frames.h"
#include "platform/posix_sockets_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// A probe asks as an ordinary ARP request would, from the interface's own
// address rather than RFC 5227's 0.0.0.0: the address is this
// workstation's, every stack answers such a request, and a sorter that is
// itself probing for the address (DHCP's check before it takes one) would
// take a probe from 0.0.0.0 for a rival claim and give the address up.
//
// Only a reply to the asking interface's hardware address read after the
// request went out answers it. The kernel's neighbour table is neither
// read nor written: an entry the kernel holds from minutes ago says nothing
// here. (Where the table already holds the address, the kernel refreshes
// that entry from the reply itself, as from any reply addressed to it.)

// An interface that can ask: up, with ARP, on Ethernet.
struct AskingInterface {
    int index;
    IpAddress netmask;
    ArpAsker asker;
};

struct RequestSlot {
    ArpWatch watch;
    bool probing;
    bool frames_lost;  // the socket dropped frames since the request went out
};

struct ArpRequests {
    int fd;
    int slot_count;
    RequestSlot* slots;  // slot_count of them
    int interface_count;
    AskingInterface* interfaces;  // as the system listed them when the prober opened
};

namespace {

// Room, for each slot, in the socket's buffers for its request and its reply.
constexpr int BUFFER_PER_SLOT = 2048;
// An ARP frame and the padding of a short one; a longer frame is cut, and
// its ARP part kept.
constexpr std::size_t FRAME_ROOM = 128;

// The kernel queues only ARP replies for the socket: requests, which every
// host on the cable broadcasts, would fill its buffer between two readings.
int open_packet_socket() {
    // Protocol 0 takes no frame until the socket is bound: none comes in
    // before the filter is in place.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sock_filter replies_only[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 20),  // the ARP operation, after the Ethernet header
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARPOP_REPLY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof replies_only / sizeof replies_only[0]),
                             replies_only};
    sockaddr_ll arp{};
    arp.sll_family = AF_PACKET;
    arp.sll_protocol = htons(ETH_P_ARP);
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&arp), sizeof arp) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Beyond what an ordinary user may ask for where the process may
// (CAP_NET_ADMIN). A send that finds no room fails rather than waits: its
// probe then says nothing. A reply that finds none is dropped, and counted.
void size_buffers(int fd, int slot_count) {
    const long wanted = static_cast<long>(slot_count) * BUFFER_PER_SLOT;
    const int room = wanted < INT_MAX ? static_cast<int>(wanted) : INT_MAX;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
}

// getifaddrs names an address by its label: its interface's name, or that
// name, a colon and more (eth0:1).
bool is_link_of(const ifaddrs& link, const char* label) {
    const std::size_t length = std::strlen(link.ifa_name);
    return std::strncmp(label, link.ifa_name, length) == 0 && (label[length] == '\0' || label[length] == ':');
}

bool read_ethernet_link(const ifaddrs& link, AskingInterface* found) {
    if (link.ifa_addr == nullptr || link.ifa_addr->sa_family != AF_PACKET) return false;
    const sockaddr_ll* hardware = reinterpret_cast<const sockaddr_ll*>(link.ifa_addr);
    if (hardware->sll_hatype != ARPHRD_ETHER || hardware->sll_halen != sizeof found->asker.hardware.bytes) {
        return false;
    }
    found->index = hardware->sll_ifindex;
    std::memcpy(found->asker.hardware.bytes, hardware->sll_addr, sizeof found->asker.hardware.bytes);
    return true;
}

// An IPv4 address of the list whose interface can ask, with that interface.
bool read_asking_interface(const ifaddrs* list, const ifaddrs& entry, AskingInterface* found) {
    const sockaddr_in* address = ipv4_of(entry.ifa_addr);
    const sockaddr_in* netmask = ipv4_of(entry.ifa_netmask);
    if (address == nullptr || netmask == nullptr || (entry.ifa_flags & IFF_UP) == 0 ||
        (entry.ifa_flags & (IFF_LOOPBACK | IFF_NOARP | IFF_POINTOPOINT)) != 0) {
        return false;
    }
    for (const ifaddrs* link = list; link != nullptr; link = link->ifa_next) {
        if (!is_link_of(*link, entry.ifa_name) || !read_ethernet_link(*link, found)) continue;
        found->asker.address = from_in_addr(address->sin_addr);
        found->netmask = from_in_addr(netmask->sin_addr);
        return true;
    }
    return false;
}

bool read_asking_interfaces(ArpRequests* requests) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::size_t addresses = 1;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (ipv4_of(entry->ifa_addr) != nullptr) ++addresses;
    }
    requests->interfaces = static_cast<AskingInterface*>(std::calloc(addresses, sizeof(AskingInterface)));
    if (requests->interfaces == nullptr) {
        freeifaddrs(list);
        errno = ENOMEM;
        return false;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        AskingInterface& next = requests->interfaces[requests->interface_count];
        if (read_asking_interface(list, *entry, &next)) ++requests->interface_count;
    }
    freeifaddrs(list);
    return true;
}

// The interface of the narrowest subnet that holds `address`, as routing
// would choose it; null where none does.
const AskingInterface* interface_for(const ArpRequests& requests, const IpAddress& address) {
    const AskingInterface* chosen = nullptr;
    for (int i = 0; i < requests.interface_count; ++i) {
        const AskingInterface& candidate = requests.interfaces[i];
        if (!in_subnet(address, candidate.asker.address, candidate.netmask)) continue;
        if (chosen == nullptr || ipv4_value(candidate.netmask) > ipv4_value(chosen->netmask)) chosen = &candidate;
    }
    return chosen;
}

// Hands every frame waiting on the socket to each probe under way.
void read_replies(ArpRequests* requests) {
    for (;;) {
        std::uint8_t frame[FRAME_ROOM];
        const ssize_t length = recv(requests->fd, frame, sizeof frame, MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) break;
        for (int slot = 0; slot < requests->slot_count; ++slot) {
            RequestSlot& probe = requests->slots[slot];
            if (probe.probing) watch_frame(&probe.watch, frame, static_cast<std::size_t>(length));
        }
    }
    // The kernel counts from zero again at each reading.
    tpacket_stats counts{};
    socklen_t size = sizeof counts;
    if (getsockopt(requests->fd, SOL_PACKET, PACKET_STATISTICS, &counts, &size) != 0 || counts.tp_drops == 0) return;
    for (int slot = 0; slot < requests->slot_count; ++slot) {
        if (requests->slots[slot].probing) requests->slots[slot].frames_lost = true;
    }
}

}  // namespace

ArpRequests* open_arp_requests(int slot_count) {
    const int fd = open_packet_socket();
    if (fd < 0) return nullptr;
    ArpRequests* requests = static_cast<ArpRequests*>(std::calloc(1, sizeof(ArpRequests)));
    if (requests == nullptr) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    requests->fd = fd;
    requests->slots = static_cast<RequestSlot*>(std::calloc(static_cast<std::size_t>(slot_count), sizeof(RequestSlot)));
    if (requests->slots == nullptr) errno = ENOMEM;
    if (requests->slots == nullptr || !read_asking_interfaces(requests)) {
        const int error = errno;
        close_arp_requests(requests);
        errno = error;
        return nullptr;
    }
    requests->slot_count = slot_count;
    size_buffers(fd, slot_count);
    return requests;
}

void close_arp_requests(ArpRequests* requests) {
    close(requests->fd);
    std::free(requests->slots);
    std::free(requests->interfaces);
    std::free(requests);
}

bool request_arp(ArpRequests* requests, int slot, const IpAddress& address) {
    if (slot < 0 || slot >= requests->slot_count) {
        errno = EINVAL;
        return false;
    }
    // What waits on the socket came in before this request.
    read_replies(requests);
    RequestSlot& probe = requests->slots[slot];
    probe = RequestSlot{};
    const AskingInterface* interface = interface_for(*requests, address);
    if (interface == nullptr) {
        errno = ENETUNREACH;
        return false;
    }
    probe.watch = ArpWatch{interface->asker, address, true, false, HardwareAddress{}};
    std::uint8_t frame[ARP_FRAME_LENGTH];
    build_arp_request(interface->asker, address, frame);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = interface->index;
    ssize_t sent;
    do {
        sent = sendto(requests->fd, frame, sizeof frame, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to);
    } while (sent < 0 && errno == EINTR);
    probe.probing = sent == static_cast<ssize_t>(sizeof frame);
    return probe.probing;
}

ProbeVerdict arp_request_verdict(ArpRequests* requests, int slot, HardwareAddress* hardware) {
    if (slot < 0 || slot >= requests->slot_count || !requests->slots[slot].probing) return ProbeVerdict::not_supported;
    read_replies(requests);
    const RequestSlot& probe = requests->slots[slot];
    if (probe.watch.answered) {
        *hardware = probe.watch.answer;
        return ProbeVerdict::answered;
    }
    return probe.frames_lost ? ProbeVerdict::not_supported : ProbeVerdict::no_answer;
}

}  // namespace platform
