// UDP sockets: one per interface the tool listens on, watched together as a
// set, read a batch at a time and sent from; how a failed bind or send is
// told apart, and the network library that the sockets need started.
// What every system does alike (whose turn it is to be read) is written
// here; the rest is in sockets-posix.cpp and sockets-win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ipv4.h"

namespace platform {

using Endpoint = ::Endpoint;

enum class ReceiveStatus {
    datagram,     // a whole datagram is in the buffer
    truncated,    // a datagram larger than the buffer arrived; its rest is lost
    interrupted,  // the wait ended without a datagram (a signal, a stale error); wait again
    timed_out,    // the deadline passed; nothing arrived
    failed,       // a socket error; see last_error()
};

// A deadline on the monotonic clock; NO_DEADLINE waits for as long as it takes.
constexpr std::uint64_t NO_DEADLINE = ~std::uint64_t{0};

struct UdpSocket;  // each system's own, in its sockets file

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

// Whether the host may have a firewall that drops incoming datagrams for
// this program without a word (Windows Defender Firewall on first run).
bool firewall_may_drop_incoming();

}  // namespace platform
