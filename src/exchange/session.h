// What every way of working shares: the command line's record and settings,
// the report, and one socket on each interface the run listens on, with
// start-up, receiving, announcing and sending over them.
#pragma once

#include <cstdint>

#include "cli/command_line.h"
#include "exchange/interface_list.h"
#include "platform/platform.h"
#include "protocol/sndp_msg.h"
#include "report/report.h"

// A step's result when the run goes on; otherwise a step returns the exit status.
constexpr int CARRY_ON = -1;
// For a failure line that carries no error number.
constexpr int NO_ERROR_NUMBER = -1;

// The interfaces the run listens on, one socket each: one interface, or
// with -b all every one that broadcasts. A run on one interface is a set of one.
struct Listeners {
    InterfaceList interfaces;  // as read at start-up, with -v or -b all
    ListenAddress chosen[platform::MAX_SOCKETS];
    int count;  // chosen
    platform::UdpSocket* sockets[platform::MAX_SOCKETS];
    int opened;                // the first `opened` sockets exist, the first `count` of them bound
    platform::SocketSet* set;  // the bound sockets, waited on as one
};

struct Session {
    SndpCfgMsg msg;  // the outgoing record, filled by the command line
    RunOptions run;
    bool network_started;
    Listeners listeners;
    bool table_full_reported;
    Report* report;
    int plan_rows;  // the sorters of a plan's run
};

// A configuration record as it arrived: from whom, and by which interface.
struct Heard {
    SndpCfgMsg record;
    platform::Endpoint source;
    int listener;
};

enum class Arrival {
    record,
    timed_out,
    socket_error,
    stopped,  // Ctrl+C or a request to end, where the run installed a handler
};

// Closes every socket and stops the network library, as far as they exist.
void release(Session& session);

// Reports the failure line, formatted from `format`, and the error number it
// carries (NO_ERROR_NUMBER for none), releases what the run holds and
// returns `status`.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
int fail_with_status(Session& session, int status, int error, const char* format, ...);

// A network failure whose line carries the platform's last error number.
int fail(Session& session, const char* format_with_number);

// Starts the library, opens, sets up and binds the sockets, and reports the
// start. In firewall mode `*firewall_listener` is the socket to send by.
int start_up(Session& session, int* firewall_listener);

// The monotonic instant `seconds` from now; no deadline for 0.
std::uint64_t deadline_after(int seconds);

// Waits for the next 128-byte datagram that carries the magic, on any of the
// sockets. Anything else on the port is a stray packet and goes unremarked.
Arrival receive_record(Session& session, Heard* heard, std::uint64_t deadline);

// Announces a sorter the first time it is heard.
void announce_if_new(Session& session, const Heard& heard);

// The local interface of a listener.
LocalInterface interface_of(const Session& session, int listener);
