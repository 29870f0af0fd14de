// What every way of working shares: the command line's record and settings,
// the report, and one socket on each interface the run listens on, opened
// at start-up and closed when the session ends.
#pragma once

#include <cstdint>

#include "cli/command_line.h"
#include "exchange/interface_list.h"
#include "model/exit_status.h"
#include "platform/arp_prober.h"
#include "platform/sockets.h"
#include "protocol/sndp_msg.h"
#include "report/report.h"

class RollbackFile;

// For a failure line that carries no error number.
constexpr int NO_ERROR_NUMBER = -1;

// The interfaces the run listens on, one socket each: one interface, or
// with -b all every one that broadcasts. A run on one interface is a set of one.
struct Listeners {
    InterfaceList interfaces;  // as read at start-up, with -v or -b all
    ListenAddress chosen[platform::MAX_SOCKETS];
    int count;  // chosen
    const char* names[platform::MAX_SOCKETS];  // the chosen interfaces' names, as the reports take them
    platform::UdpSocket* sockets[platform::MAX_SOCKETS];
    int opened;                // the first `opened` sockets exist, the first `count` of them bound
    platform::SocketSet* set;  // the bound sockets, waited on as one
};

class Session {
public:
    Session(const RunOptions& run, const SndpCfgMsg& msg, Report& report) : run(run), msg(msg), report(report) {}
    // Closes every socket and stops the network library, as far as they exist.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const RunOptions& run;
    const SndpCfgMsg& msg;  // the command line's record
    Report& report;
    Listeners listeners{};
    int plan_row_count = 0;     // the sorters of a plan's run
    int firewall_listener = 0;  // the socket firewall mode sends by
    // A targeted run bound to one interface while others are up and
    // broadcast: how many -b all would listen on, for the hint of a target
    // not heard. 0 where there are no others.
    int every_interface_hint = 0;
    // Asks whether a host answers for an address; null in a run that gives
    // none, or where the system could not make one (every probe then says
    // it cannot ask).
    platform::ArpProber* prober = nullptr;
    // -o in a run that answers; null otherwise.
    RollbackFile* rollback = nullptr;
    // The exit status of the failure reported last.
    int failure_status = EXIT_STATUS_SUCCESS;

private:
    bool network_started_ = false;
    friend bool start_up(Session& session);
};

// Reports the failure line, formatted from `format`, and the error number it
// carries (NO_ERROR_NUMBER for none); the run then ends with `status`.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void fail_with_status(Session& session, int status, int error, const char* format, ...);

// The line after "Could not bind to socket: %d" that says what the number
// means for the address and port the bind was made on; empty when the
// number says no more than itself.
struct BindExplanation {
    char text[256];
};
BindExplanation explain_bind_failure(platform::BindFailure failure, const IpAddress& address, unsigned port);

// A network failure whose line carries the platform's last error number.
void fail(Session& session, const char* format_with_number);

// Starts the library, opens, sets up and binds the sockets, and reports the
// start. False after a failure, with its status in `failure_status`.
bool start_up(Session& session);

// The local interface of a listener.
LocalInterface interface_of(const Session& session, int listener);
