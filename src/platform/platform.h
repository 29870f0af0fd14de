// The operating system as the tool sees it: UDP sockets, one per interface
// the tool listens on, the host's addresses and interfaces, the calendar and
// monotonic clocks, a pause and the last error.
// Everything above this header is portable; each platform has its own file
// beside it and only those files include system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "protocol/calendar_time.h"
#include "protocol/ipv4.h"

namespace platform {

using Endpoint = ::Endpoint;

// The system fills the record's own calendar struct, so the record needs
// no clock of its own.
using CalendarTime = ::CalendarTime;

constexpr std::uint32_t INTERFACE_UP = 0x1;
constexpr std::uint32_t INTERFACE_BROADCAST = 0x2;
constexpr std::uint32_t INTERFACE_LOOPBACK = 0x4;
constexpr std::uint32_t INTERFACE_POINT_TO_POINT = 0x8;
constexpr std::uint32_t INTERFACE_MULTICAST = 0x10;

// Room for an interface's name as UTF-8 and its NUL. Linux names hold at
// most 15 bytes; a Windows adapter's longer name is cut (copy_interface_name).
constexpr std::size_t INTERFACE_NAME_SIZE = 256;

// One IPv4 address of one of the host's interfaces.
struct InterfaceRecord {
    unsigned index;  // the interface's own number: records with the same index are addresses of one interface
    IpAddress address;
    IpAddress netmask;
    IpAddress broadcast;  // as broadcast_slot_address() describes it
    std::uint32_t flags;    // INTERFACE_* bits
    // The name a technician knows the interface by, as the system spells
    // it: the one `ip link` shows on Linux, the adapter's name that
    // ipconfig shows on Windows ("Ethernet 2"). UTF-8; empty where the
    // system gives none.
    char name[INTERFACE_NAME_SIZE];
};

// What a record's broadcast slot holds, the same on every platform. An
// interface that broadcasts (neither loopback nor point-to-point) shows its
// directed broadcast address: the system's, or the address with every host
// bit set where the system has none or gives the interface's own address
// there (as glibc does for an address added without a broadcast address).
// Any other interface shows 255.255.255.255.
inline IpAddress broadcast_slot_address(std::uint32_t flags, const IpAddress& address,
                                          const IpAddress& netmask, const IpAddress* system_broadcast) {
    IpAddress slot{{255, 255, 255, 255}};
    const bool broadcasts =
        (flags & INTERFACE_BROADCAST) != 0 && (flags & (INTERFACE_LOOPBACK | INTERFACE_POINT_TO_POINT)) == 0;
    if (!broadcasts) return slot;
    const bool system_has_one = system_broadcast != nullptr && *system_broadcast != address;
    if (system_has_one) return *system_broadcast;
    for (int i = 0; i < 4; ++i) slot.octets[i] = static_cast<std::uint8_t>(address.octets[i] | ~netmask.octets[i]);
    return slot;
}

enum class ReceiveStatus {
    datagram,     // a whole datagram is in the buffer
    truncated,    // a datagram larger than the buffer arrived; its rest is lost
    interrupted,  // the wait ended without a datagram (a signal, a stale error); wait again
    timed_out,    // the deadline passed; nothing arrived
    failed,       // a socket error; see last_error()
};

// A deadline on the monotonic clock; NO_DEADLINE waits for as long as it takes.
constexpr std::uint64_t NO_DEADLINE = ~std::uint64_t{0};

struct UdpSocket;  // owned by the platform file

// Starts and stops the socket library where the platform has one.
bool start_network();
void stop_network();

// The platform's error number of the last failed operation.
int last_error();

UdpSocket* open_udp_socket();
void close_socket(UdpSocket* socket);
bool enable_broadcast(UdpSocket* socket);

// Binds `local.port` on the interface that holds `local.address` so that
// the socket hears that interface's broadcasts as well as its unicast, and
// its datagrams leave by that interface with that source address.
bool bind_socket(UdpSocket* socket, const Endpoint& local);

// The most sockets one wait watches: every interface of a well-equipped host.
constexpr int MAX_SOCKETS = 64;

// Which socket of a set served last, and how many datagrams in a row. The
// socket that just delivered is read first, as under load it most likely
// holds the next datagram; after MAX_STREAK in a row the others come first,
// so that a flood on one interface cannot starve the rest.
struct ReceiveTurn {
    int last;    // the socket that delivered the last datagram
    int streak;  // how many it delivered in a row
    bool busy;   // the last read took all it was allowed: read again before waiting
};
constexpr int MAX_STREAK = 16;

// The socket of `count` to read first, and whether that continues a streak.
inline int first_to_read(const ReceiveTurn& turn, int count, bool* continues) {
    const int last = turn.last >= 0 && turn.last < count ? turn.last : 0;
    *continues = turn.streak < MAX_STREAK;
    return *continues ? last : (last + 1) % count;
}

// Notes that socket `served` delivered `delivered` datagrams in one read.
inline void note_served(ReceiveTurn* turn, int served, bool continues, int delivered = 1) {
    turn->streak = continues && served == turn->last ? turn->streak + delivered : delivered;
    turn->last = served;
}

// The most datagrams one read takes from a socket.
constexpr int BATCH_CAPACITY = 32;

// How many datagrams socket `socket` of `count` may deliver in its next
// read, so that a read of several never runs a streak past MAX_STREAK. A
// lone socket has no other to give way to.
inline int read_allowance(const ReceiveTurn& turn, int count, int socket, bool continues) {
    if (count <= 1) return BATCH_CAPACITY;
    const int left = continues && socket == turn.last ? MAX_STREAK - turn.streak : MAX_STREAK;
    const int allowed = left < 1 ? 1 : left;
    return allowed < BATCH_CAPACITY ? allowed : BATCH_CAPACITY;
}

// The sockets one wait watches, and what the platform keeps between waits
// (whose turn it is; on Linux an epoll set, which a busy network makes
// cheaper to wait on than a poll() over every socket each time).
struct SocketSet;

// A set of `count` bound sockets, which stay the caller's to close. Null,
// with last_error(), when the system cannot make one.
SocketSet* open_socket_set(UdpSocket* const* sockets, int count);
void close_socket_set(SocketSet* set);

// Room for one datagram of a batch: a configuration record. A longer
// datagram is cut to it and marked truncated.
constexpr std::size_t DATAGRAM_CAPACITY = 128;

// One datagram of a batch.
struct ReceivedDatagram {
    std::size_t length;  // the bytes in its slot
    Endpoint source;
    bool truncated;      // it was longer than DATAGRAM_CAPACITY; its rest is lost
};

// The datagrams one read took from one socket, in the order they arrived
// there. The caller owns it (it is too large for the platform to hand out
// per read, and no read allocates).
struct DatagramBatch {
    alignas(8) unsigned char data[BATCH_CAPACITY][DATAGRAM_CAPACITY];
    ReceivedDatagram datagrams[BATCH_CAPACITY];
    int count;  // filled by the last read that returned `datagram`
    int which;  // the socket they came from, by its place in the set
};

// Waits until a socket of the set delivers, or until the monotonic clock
// reaches `deadline`, and takes what that socket holds, up to
// BATCH_CAPACITY datagrams (one per read where the system has no call for
// several). `datagram` with at least one in `batch`, or how the wait ended.
ReceiveStatus receive_batch(SocketSet* set, DatagramBatch* batch, std::uint64_t deadline);

// What a failed bind's error number says about the address and port.
enum class BindFailure {
    other,
    address_in_use,         // another socket holds the port there
    address_not_available,  // no interface of the host holds the address
    access_denied,          // Windows: another user's socket holds it, or the port lies in an excluded range
};
BindFailure classify_bind_failure(int error);

// Returns the number of bytes sent, or -1.
long send_datagram(UdpSocket* socket, const void* data, std::size_t length,
                   const Endpoint& destination, bool dont_route);

// What a failed send's error number means.
enum class SendFailure {
    other,
    late_report,  // an ICMP report of an earlier datagram: this one left
    no_route,     // the socket's interface cannot reach the destination
};
SendFailure classify_send_failure(int error);

// The addresses the host's own name resolves to, in resolver order.
// False when the name is unknown or does not resolve to an IPv4 address.
bool resolve_host_addresses(IpAddress* addresses, int capacity, int* count);

// Fills `records` with the host's IPv4 addresses, one record each, in the
// system's order, down interfaces included. A list of more than `capacity`
// records is a failure (see last_error()).
bool query_interface_list(UdpSocket* socket, InterfaceRecord* records, int capacity, int* count);

// -b NAME: the first IPv4 address, in the system's order, of the interface
// whose name is `name` (UTF-8), exactly as the system spells it; on Windows
// the adapter's name, compared as UTF-16. Needs neither the network library
// nor a socket. `failed` (see last_error()) when the system's list cannot
// be read.
enum class NamedInterface { found, not_found, failed };
NamedInterface find_named_interface(const char* name, IpAddress* address);

// Asking the network whether a host answers for an address (ARP), without
// waiting: a probe is started, and its answer looked at later, when the run
// judges it. Each probe has a slot of its own, from 0 to MAX_PROBES - 1.
struct ArpProber;  // owned by the platform file
constexpr int MAX_PROBES = 256;

// Null, with last_error(), when the system cannot make one.
ArpProber* open_arp_prober();
// Closes it; probes still under way are given up.
void close_arp_prober(ArpProber* prober);

// Starts asking for `address` in `slot`. False when the probe could not be
// started (see last_error()): its verdict is then not_supported.
bool start_probe(ArpProber* prober, int slot, const IpAddress& address);

enum class ProbeVerdict {
    no_answer,      // nobody has answered since the probe started
    answered,       // a host answered after the probe started: `*hardware` is its address
    not_supported,  // this system cannot ask (the probe says nothing)
};
ProbeVerdict probe_verdict(ArpProber* prober, int slot, HardwareAddress* hardware);

// Whether the host may have a firewall that drops incoming datagrams for
// this program without a word (Windows Defender Firewall on first run).
bool firewall_may_drop_incoming();

// Whether the command line hands the tool the bytes that were typed. Where
// it is text in the platform's own encoding, a character outside ASCII
// cannot stand for one exact byte in a record.
bool command_line_keeps_bytes();

// The command line's words: `argv` itself where the system hands the
// program bytes; where it keeps the command line as UTF-16 text (Windows),
// that text as UTF-8, so that no character is mapped to a look-alike on the
// way in. The words live as long as the process. Leaves `argv` where the
// text cannot be read.
void read_command_line(int argc, char** argv, int* count, char*** words);

// Whether the stream is a terminal a person watches (a status line may be
// redrawn there) rather than a file or a pipe.
bool is_terminal(std::FILE* stream);

// The size of the terminal a stream writes to, in lines and columns; 0 for
// each where the stream is no terminal or the system does not say.
struct TerminalSize {
    int lines;
    int columns;
};
TerminalSize terminal_size(std::FILE* stream);

// Lets the terminal a stream writes to take the escape sequences that move
// the cursor up and erase what is below it, so that a table can be drawn
// again in place: a Windows console takes them once its virtual-terminal
// mode is on, a Unix terminal always. False where they cannot be switched
// on (an older console): the table is then written as lines. `before`
// keeps what restore_terminal() puts back.
struct TerminalMode {
    std::uint32_t mode;
    bool changed;
};
bool enable_cursor_control(std::FILE* stream, TerminalMode* before);
void restore_terminal(std::FILE* stream, const TerminalMode& before);

// Ctrl+C and a request to end (SIGINT and SIGTERM; the console's control
// events on Windows) only note the request once these are installed; a
// wait in progress then ends as interrupted, or, where the system does not
// cut it short, within the wait's own wake-up.
void install_stop_handlers();
// The exit status a noted request asks for: 130 after Ctrl+C, 143 after a
// request to end, 0 while there is none.
int stop_requested();

// Reads the whole file `path` names (UTF-8 text; on Windows it is opened
// by its UTF-16 name) into `buffer`. On failure `*error` holds the C
// library's error number.
enum class FileRead { read, failed, too_large };
FileRead read_file(const char* path, char* buffer, std::size_t capacity, std::size_t* size, int* error);

// A file the run writes whole or not at all: made under a name of its own,
// flushed to disk, then given its name only where nothing holds it. Paths
// are UTF-8 text, as read_file() takes them.
//
// Whether anything (a file, a folder) holds the name.
bool path_exists(const char* path);
// Makes `path` for writing, never opening what is there already: `exists`
// when something holds the name; `failed` with the C library's error number.
enum class NewFile { created, exists, failed };
NewFile create_new_file(const char* path, std::FILE** file, int* error);
// Writes what the stream holds to the disk itself, then closes it. False,
// with the C library's error number, when either fails; closed anyway.
bool close_synced(std::FILE* file, int* error);
// Gives the file `from` the name `to`, where nothing holds that name yet,
// and `from` is gone: never replaces a file. `taken` when something holds
// `to`, and `from` stays; `failed` with the C library's error number.
enum class Rename { done, taken, failed };
Rename rename_new(const char* from, const char* to, int* error);
// Removes a file the run made and does not keep.
void remove_file(const char* path);

void current_utc_time(CalendarTime* now);

// A monotonic clock fine enough to plan sends on a grid of instants, in
// microseconds, and a wait until one of its instants.
std::uint64_t precise_microseconds();
void sleep_until(std::uint64_t instant_microseconds);
// Around a series of timed sends: where the system's timer ticks coarsely
// (Windows, 15.6 ms by default) the process asks for a fine tick while the
// series lasts, and gives it back after.
void begin_fine_timing();
void end_fine_timing();

// Milliseconds since an arbitrary start, never going back: a change of the
// calendar clock neither shortens nor stretches a wait measured with it.
std::uint64_t monotonic_milliseconds();

}  // namespace platform
