// POSIX sockets as Linux provides them; no other POSIX system is built or
// tested. A UDP socket bound to a unicast address hears no broadcasts here,
// unlike on Windows, so a socket is bound to the wildcard address and tied to
// the interface that holds the chosen address (SO_BINDTODEVICE); its replies
// name that interface and that source address explicitly (IP_PKTINFO).
#if !defined(__linux__)
#error "platform-posix.cpp is written for Linux (SO_BINDTODEVICE, IP_PKTINFO); build on Linux or Windows"
#endif

#include "platform/platform.h"
#include "platform/icmp_error.h"
#include "platform/interface_name.h"
#include "platform/linux_errors.h"
#include "platform/neighbour_table.h"
#include "platform/whole_file.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

constexpr std::size_t HOST_NAME_BUFFER = 256;

static_assert(EADDRINUSE == LINUX_ADDRESS_IN_USE && EADDRNOTAVAIL == LINUX_ADDRESS_NOT_AVAILABLE,
              "Linux error numbers");

in_addr to_in_addr(const IpAddress& address) {
    in_addr result{};
    std::memcpy(&result.s_addr, address.octets, 4);
    return result;
}

IpAddress from_in_addr(in_addr address) {
    IpAddress result{};
    std::memcpy(result.octets, &address.s_addr, 4);
    return result;
}

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(endpoint.port);
    result.sin_addr = to_in_addr(endpoint.address);
    return result;
}

const sockaddr_in* ipv4_of(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return nullptr;
    return reinterpret_cast<const sockaddr_in*>(address);
}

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

std::uint32_t translate_flags(unsigned system_flags) {
    std::uint32_t flags = 0;
    if (system_flags & IFF_UP) flags |= INTERFACE_UP;
    if (system_flags & IFF_BROADCAST) flags |= INTERFACE_BROADCAST;
    if (system_flags & IFF_LOOPBACK) flags |= INTERFACE_LOOPBACK;
    if (system_flags & IFF_POINTOPOINT) flags |= INTERFACE_POINT_TO_POINT;
    if (system_flags & IFF_MULTICAST) flags |= INTERFACE_MULTICAST;
    return flags;
}

// getifaddrs holds a broadcast address only for an interface that
// broadcasts; for an address added without one it holds the address itself.
IpAddress broadcast_slot_of(const ifaddrs* entry, std::uint32_t flags, const IpAddress& address,
                              const IpAddress& netmask) {
    const sockaddr_in* system = (entry->ifa_flags & IFF_BROADCAST) != 0 ? ipv4_of(entry->ifa_broadaddr) : nullptr;
    const IpAddress system_broadcast = from_in_addr(system != nullptr ? system->sin_addr : in_addr{});
    return broadcast_slot_address(flags, address, netmask, system != nullptr ? &system_broadcast : nullptr);
}

// The name `ip link` shows for the interface of an entry. An address
// added with a label (eth0:1) carries the label, not the interface's name.
void device_name(const ifaddrs* entry, unsigned index, char* name, std::size_t capacity) {
    char found[IF_NAMESIZE + 1] = {};
    if (index == 0 || if_indextoname(index, found) == nullptr) {
        std::strncpy(found, entry->ifa_name, IF_NAMESIZE);
        char* label = std::strchr(found, ':');
        if (label != nullptr) *label = '\0';
    }
    copy_interface_name(found, name, capacity);
}

InterfaceRecord interface_record(const ifaddrs* entry) {
    InterfaceRecord record{};
    record.index = if_nametoindex(entry->ifa_name);
    device_name(entry, record.index, record.name, sizeof record.name);
    record.flags = translate_flags(entry->ifa_flags);
    const sockaddr_in* netmask = ipv4_of(entry->ifa_netmask);
    record.address = from_in_addr(ipv4_of(entry->ifa_addr)->sin_addr);
    record.netmask = from_in_addr(netmask != nullptr ? netmask->sin_addr : in_addr{});
    record.broadcast = broadcast_slot_of(entry, record.flags, record.address, record.netmask);
    return record;
}

// `datagram` once a socket of the set has something to read, `ready` then
// saying which (by their places in the set), or how the wait ended. A
// deadline already passed still takes a datagram that is waiting.
ReceiveStatus wait_readable(const SocketSet& set, std::uint64_t deadline, bool* ready) {
    epoll_event events[MAX_SOCKETS];
    for (;;) {
        // Without a deadline there is no time to read: each wake of a busy
        // network would pay for it.
        const bool forever = deadline == NO_DEADLINE;
        const std::uint64_t now = forever ? 0 : monotonic_milliseconds();
        const std::uint64_t remaining = deadline > now ? deadline - now : 0;
        int timeout = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
        if (forever) timeout = -1;
        const int count = epoll_wait(set.epoll_fd, events, MAX_SOCKETS, timeout);
        if (count < 0) return errno == EINTR ? ReceiveStatus::interrupted : ReceiveStatus::failed;
        for (int i = 0; i < count; ++i) ready[events[i].data.u32] = true;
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
    // One socket and no deadline: the receive itself waits, one system call
    // a batch however busy or quiet the network.
    if (set->count == 1 && deadline == NO_DEADLINE) {
        receive_waiting(set, 0, batch, BATCH_CAPACITY, &status, 0);
        return status;
    }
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

bool resolve_host_addresses(IpAddress* addresses, int capacity, int* count) {
    char name[HOST_NAME_BUFFER];
    if (gethostname(name, sizeof name) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';  // a cut name need not end in a NUL
    *count = 0;
    if (name[0] == '\0') return false;
    // gethostbyname keeps the order of the hosts file or the name server;
    // getaddrinfo would re-sort it by RFC 6724 and put a link-local address
    // first. The tool has one thread, so its static result is safe here.
    const hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4) return false;
    for (char** entry = host->h_addr_list; *entry != nullptr && *count < capacity; ++entry) {
        in_addr address{};
        std::memcpy(&address.s_addr, *entry, 4);
        addresses[(*count)++] = from_in_addr(address);
    }
    return *count > 0;
}

bool query_interface_list(UdpSocket* /*socket*/, InterfaceRecord* records, int capacity, int* count) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    int found = 0;
    bool fits = true;
    for (const ifaddrs* entry = list; entry != nullptr && fits; entry = entry->ifa_next) {
        if (ipv4_of(entry->ifa_addr) == nullptr) continue;
        fits = found < capacity;
        if (fits) records[found++] = interface_record(entry);
    }
    freeifaddrs(list);
    if (!fits) {
        errno = ENOBUFS;
        return false;
    }
    *count = found;
    return true;
}

NamedInterface find_named_interface(const char* name, IpAddress* address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return NamedInterface::failed;
    NamedInterface result = NamedInterface::not_found;
    for (const ifaddrs* entry = list; entry != nullptr && result == NamedInterface::not_found;
         entry = entry->ifa_next) {
        const sockaddr_in* ipv4 = ipv4_of(entry->ifa_addr);
        if (ipv4 == nullptr) continue;
        char found[IF_NAMESIZE + 1];
        device_name(entry, if_nametoindex(entry->ifa_name), found, sizeof found);
        if (std::strcmp(found, name) != 0) continue;
        *address = from_in_addr(ipv4->sin_addr);
        result = NamedInterface::found;
    }
    freeifaddrs(list);
    return result;
}

BindFailure classify_bind_failure(int error) {
    return linux_bind_failure(error);
}

namespace {

// Set by the signal handler, read by the run between waits.
volatile std::sig_atomic_t stop_status = 0;

void note_stop(int signal) {
    stop_status = signal == SIGINT ? 130 : 143;
}

}  // namespace

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

TerminalSize terminal_size(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return TerminalSize{0, 0};
    return TerminalSize{size.ws_row, size.ws_col};
}

// A Unix terminal takes the sequences as it is.
bool enable_cursor_control(std::FILE* stream, TerminalMode* before) {
    *before = TerminalMode{0, false};
    return is_terminal(stream);
}

void restore_terminal(std::FILE*, const TerminalMode&) {}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait in poll() ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_requested() {
    return stop_status;
}

FileRead read_file(const char* path, char* buffer, std::size_t capacity, std::size_t* size, int* error) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        *error = errno;
        return FileRead::failed;
    }
    return read_whole_file(file, buffer, capacity, size, error);
}

bool path_exists(const char* path) {
    struct stat status {};
    return lstat(path, &status) == 0;
}

NewFile create_new_file(const char* path, std::FILE** file, int* error) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return errno == EEXIST ? NewFile::exists : NewFile::failed;
    }
    *file = fdopen(fd, "wb");
    if (*file != nullptr) return NewFile::created;
    *error = errno;
    close(fd);
    unlink(path);
    return NewFile::failed;
}

bool close_synced(std::FILE* file, int* error) {
    bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (!written) *error = errno;
    if (std::fclose(file) != 0 && written) {
        *error = errno;
        written = false;
    }
    return written;
}

// link() fails where the name is held, where rename() would replace it.
Rename rename_new(const char* from, const char* to, int* error) {
    if (link(from, to) != 0) {
        *error = errno;
        return errno == EEXIST ? Rename::taken : Rename::failed;
    }
    unlink(from);
    return Rename::done;
}

void remove_file(const char* path) {
    unlink(path);
}

void current_utc_time(CalendarTime* now) {
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    std::tm utc{};
    gmtime_r(&clock.tv_sec, &utc);
    now->year = static_cast<std::uint16_t>(utc.tm_year + 1900);
    now->month = static_cast<std::uint16_t>(utc.tm_mon + 1);
    now->day_of_week = static_cast<std::uint16_t>(utc.tm_wday);
    now->day = static_cast<std::uint16_t>(utc.tm_mday);
    now->hour = static_cast<std::uint16_t>(utc.tm_hour);
    now->minute = static_cast<std::uint16_t>(utc.tm_min);
    now->second = static_cast<std::uint16_t>(utc.tm_sec > 59 ? 59 : utc.tm_sec);
    now->milliseconds = static_cast<std::uint16_t>(clock.tv_nsec / 1000000);
}

SendFailure classify_send_failure(int /*error*/) {
    // An unconnected UDP socket hears of no ICMP report here, and a route
    // the bound interface lacks is the system's own failure to report.
    return SendFailure::other;
}

// The kernel resolves an address itself before it sends a datagram there:
// a probe sends one and reads in the neighbour table what came of it. That
// needs no raw socket and no privilege. The kernel looks an entry up only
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
    int netlink_fd;  // -1 after a failed dump, until the next reading opens another
    int udp_fd;
    std::uint32_t sequence;
    long ticks_per_second;  // of the neighbour table's ages (USER_HZ)
    ProbeSlot slots[MAX_PROBES];
    // The kernel hands a dump over in parts of at most 32 KiB.
    alignas(nlmsghdr) unsigned char dump[32768];
};

namespace {

// The discard service: whoever holds the address ignores the datagram.
constexpr std::uint16_t DISCARD_PORT = 9;
// Room in the send buffer for an empty datagram to every slot's address at
// once: each waits in the kernel until its address is resolved or given up.
constexpr int PROBE_SEND_BUFFER = MAX_PROBES * 2048;
// Room in the receive buffer, which the error queue shares, for an ICMP
// error from every slot's address between two readings.
constexpr int PROBE_RECEIVE_BUFFER = MAX_PROBES * 2048;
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
        for (ProbeSlot& probe : prober->slots) {
            const bool same = std::memcmp(probe.address.octets, destination.octets, sizeof destination.octets) == 0;
            if (probe.probing && same) probe.sent_back = true;
        }
    }
}

}  // namespace

ArpProber* open_arp_prober() {
    ArpProber* prober = static_cast<ArpProber*>(std::calloc(1, sizeof(ArpProber)));
    if (prober == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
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
    const int room = PROBE_SEND_BUFFER;
    setsockopt(prober->udp_fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const int errors_room = PROBE_RECEIVE_BUFFER;
    setsockopt(prober->udp_fd, SOL_SOCKET, SO_RCVBUF, &errors_room, sizeof errors_room);
    return prober;
}

void close_arp_prober(ArpProber* prober) {
    if (prober->netlink_fd >= 0) close(prober->netlink_fd);
    if (prober->udp_fd >= 0) close(prober->udp_fd);
    std::free(prober);
}

bool start_probe(ArpProber* prober, int slot, const IpAddress& address) {
    if (slot < 0 || slot >= MAX_PROBES) {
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

ProbeVerdict probe_verdict(ArpProber* prober, int slot, HardwareAddress* hardware) {
    if (slot < 0 || slot >= MAX_PROBES || !prober->slots[slot].probing) return ProbeVerdict::not_supported;
    read_sent_back(prober);
    const ProbeSlot& probe = prober->slots[slot];
    const std::uint64_t elapsed = monotonic_milliseconds() - probe.started;
    NeighbourReading now{};
    // A table that cannot be read says nothing: never "no one answers".
    if (!read_neighbours(prober, probe.address, &now)) return ProbeVerdict::not_supported;
    const HardwareAddress* answer =
        answering_hardware(probe.at_start, now, elapsed, prober->ticks_per_second, probe.sent_back);
    if (answer == nullptr) return ProbeVerdict::no_answer;
    *hardware = *answer;
    return ProbeVerdict::answered;
}

bool firewall_may_drop_incoming() {
    return false;
}

bool command_line_keeps_bytes() {
    return true;
}

void read_command_line(int argc, char** argv, int* count, char*** words) {
    *count = argc;
    *words = argv;
}

std::uint64_t precise_microseconds() {
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<std::uint64_t>(clock.tv_sec) * 1000000u + static_cast<std::uint64_t>(clock.tv_nsec) / 1000u;
}

void sleep_until(std::uint64_t instant_microseconds) {
    const timespec instant{static_cast<time_t>(instant_microseconds / 1000000u),
                           static_cast<long>(instant_microseconds % 1000000u) * 1000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &instant, nullptr) == EINTR) {
    }
}

// clock_nanosleep wakes on the high-resolution timer: nothing to ask for.
void begin_fine_timing() {}
void end_fine_timing() {}

std::uint64_t monotonic_milliseconds() {
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<std::uint64_t>(clock.tv_sec) * 1000u + static_cast<std::uint64_t>(clock.tv_nsec) / 1000000u;
}

}  // namespace platform
