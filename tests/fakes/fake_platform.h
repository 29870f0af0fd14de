// A scripted stand-in for the platform layer: tests queue what arrives,
// make any operation fail with a chosen error number, and read back what
// was sent, slept, opened and released.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/interfaces.h"
#include "platform/sockets.h"
#include "platform/terminal.h"

namespace fake {

enum class Operation {
    start_network,
    open_socket,
    enable_broadcast,
    bind_socket,
    query_interfaces,
    receive,
    send,
};

struct Arrival {
    platform::ReceiveStatus status;
    std::vector<std::uint8_t> bytes;  // a truncated arrival keeps only what fits
    platform::Endpoint source;
    int error;  // for failed
    std::uint64_t at;  // on the monotonic clock
    int socket;  // which of the sockets waited on delivers it
    int stop_status = 0;  // a Ctrl+C (130) or a request to end (143) that cuts the wait short
};

struct Sent {
    std::vector<std::uint8_t> bytes;
    platform::Endpoint destination;
    bool dont_route;
    int socket;  // in the order the sockets were opened, from 0
    // How many bytes of the watched output had been written when the send
    // was made; -1 when no output is watched.
    long output_before;
    bool fine_timing;  // made while a fine timer tick was held
    std::uint64_t at;  // the monotonic clock when it was made
};

struct Interface {
    std::uint32_t flags;  // platform::INTERFACE_* bits
    IpAddress address;
    IpAddress broadcast;
    IpAddress netmask;
    unsigned index = 0;  // 0: an interface of its own, numbered by its place in the list
    const char* name = "";  // UTF-8, as the system spells it
};

// When the script of arrivals runs out, a receive without a deadline fails
// with this number, so a run that would wait forever ends instead; one with
// a deadline times out at its deadline.
constexpr int SCRIPT_EXHAUSTED = 9999;

// Where the monotonic clock stands when a test begins.
constexpr std::uint64_t CLOCK_START = 1000000;

constexpr int OPERATION_COUNT = 7;

struct Platform {
    // Scripted failures: the operation fails with `failing_error` from its
    // call number `fails_from` (0-based) on.
    bool fails[OPERATION_COUNT];
    int fails_from[OPERATION_COUNT];
    int calls[OPERATION_COUNT];
    int failing_error;
    // Send results by send number (0-based); others send the whole datagram.
    std::vector<long> send_results;
    // How far each send moves the monotonic clock.
    std::uint64_t send_milliseconds;
    // How late each wait wakes, by wait number (0-based); others wake on time.
    std::vector<unsigned> late_wakes;

    std::deque<Arrival> arrivals;
    // The most arrivals one read takes: those after the first that come by
    // the same socket and have arrived by then (0: one, as Windows reads).
    int batch_limit;
    std::vector<int> batches;  // how many each read that delivered took, in order
    bool host_name_resolves;
    std::vector<IpAddress> host_addresses;
    std::vector<Interface> interfaces;
    // find_named_interface cannot read the list: it fails with this number (0: it reads it).
    int names_unreadable_error;
    platform::CalendarTime clock;
    // How far `clock` moves on at each reading, in milliseconds (0: it stands still).
    std::uint16_t clock_step;
    // The monotonic clock: a wait moves it to the arrival or the deadline,
    // a pause by its length. Arrivals are scripted at `script_time`.
    std::uint64_t monotonic_now;
    std::uint64_t script_time;

    // What the run did.
    int network_starts;
    int network_stops;
    int sockets_opened;
    int sockets_closed;
    int socket_sets_opened;
    int socket_sets_closed;
    bool broadcast_enabled;
    bool bound;
    platform::Endpoint bound_to;  // the first bind
    std::vector<platform::Endpoint> binds;  // every bind, in order
    int interface_queries;
    std::vector<Sent> sent;
    // The stream whose writes the sends are placed among, so that a test can
    // tell what was printed before a send and what after it.
    std::FILE* watched_output;
    std::vector<unsigned> sleeps;
    // Whether the process holds a fine timer tick now, and how often it asked.
    bool fine_timing;
    int fine_timing_begins;
    int clock_reads;  // calls of current_utc_time
    int error;  // what last_error() answers

    // The host as Windows is: a firewall that may drop what arrives, a
    // command line that is text rather than bytes. Failed sends are
    // classified by Winsock's numbers, which no errno uses.
    bool firewall_may_drop;
    bool command_line_keeps_bytes;
    bool terminal;  // whether the error stream is a terminal
    // -l's terminal: its size, and whether it takes the sequences that
    // redraw in place.
    platform::TerminalSize terminal_size;
    bool cursor_control;
    bool stop_handlers_installed;
    int stop_status;

    // ARP: the hosts that answer for an address, and what the system can ask.
    struct Neighbour {
        IpAddress address;
        HardwareAddress hardware;
        int seconds_ago = 0;  // 0: it answers the probe; otherwise the system's older record of it
    };
    std::vector<Neighbour> neighbours;
    bool arp_supported;
    std::vector<IpAddress> probed;  // every probe started, in order
    int probers_opened;
    int probers_closed;
};

// Resets the fake to a host named after 192.168.1.10 with no interfaces.
Platform& reset();
Platform& state();

void fail(Operation operation, int error);
// Fails the operation from its call number `call` (0-based) on.
void fail_from(Operation operation, int call, int error);

// Arrivals scripted from now on come `milliseconds` after the ones before.
void elapse(std::uint64_t milliseconds);

// A datagram from `source` (port 50010 unless given), on the first socket.
void arrive(const std::vector<std::uint8_t>& bytes, IpAddress source, std::uint16_t port = 50010);
// The same on the socket at `socket` among those waited on.
void arrive_on(int socket, const std::vector<std::uint8_t>& bytes, IpAddress source, std::uint16_t port = 50010);
void arrive_status(platform::ReceiveStatus status, int error = 0);

// How often a scripted sorter broadcasts.
constexpr std::uint64_t BROADCAST_INTERVAL_MS = 1000;

// A sorter's broadcast as heard before any reply: a run answers only once
// it has heard the first sorter it heard a second time.
struct Broadcast {
    std::vector<std::uint8_t> bytes;
    IpAddress source;
    std::uint16_t port = 50010;
};
// Each broadcast, then each again BROADCAST_INTERVAL_MS later; arrivals
// scripted after them come after the second round.
void arrive_twice(const std::vector<Broadcast>& broadcasts);
void arrive_twice(const std::vector<std::uint8_t>& bytes, IpAddress source, std::uint16_t port = 50010);
// Ctrl+C (130) or a request to end (143) while the run waits.
void request_stop(int exit_status);

}  // namespace fake
