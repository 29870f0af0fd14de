// What the tool makes of Windows Sockets' error numbers. The numbers are
// written out here, free of system headers, so that every build compiles
// this and runs its unit test; sockets-win32.cpp holds them to the
// system's own names.
#pragma once

#include "platform/sockets.h"

namespace platform {

constexpr int WINSOCK_INTERRUPTED = 10004;          // WSAEINTR
constexpr int WINSOCK_ACCESS_DENIED = 10013;        // WSAEACCES
constexpr int WINSOCK_MESSAGE_TOO_LONG = 10040;     // WSAEMSGSIZE
constexpr int WINSOCK_ADDRESS_IN_USE = 10048;       // WSAEADDRINUSE
constexpr int WINSOCK_ADDRESS_NOT_AVAILABLE = 10049;  // WSAEADDRNOTAVAIL
constexpr int WINSOCK_NETWORK_UNREACHABLE = 10051;  // WSAENETUNREACH
constexpr int WINSOCK_NETWORK_RESET = 10052;        // WSAENETRESET: an ICMP "time exceeded"
constexpr int WINSOCK_CONNECTION_RESET = 10054;     // WSAECONNRESET: an ICMP "port unreachable"
constexpr int WINSOCK_HOST_UNREACHABLE = 10065;     // WSAEHOSTUNREACH

// A failed receive: a datagram cut short, a wait to go on with, or a
// failure. Windows reports on a later receive the ICMP messages an earlier
// send drew (a firewall-mode or -r reply to a closed port, a route that
// loops); they concern no datagram the tool waits for.
ReceiveStatus winsock_receive_status(int error);

// A failed send. The same ICMP reports come back on a later send too: the
// datagram of that send left before them.
SendFailure winsock_send_failure(int error);

// A failed bind. With SO_EXCLUSIVEADDRUSE a port another user's program
// holds, or one in a range Windows excluded, gives access denied rather
// than address in use.
BindFailure winsock_bind_failure(int error);

}  // namespace platform
