// The verbose report of the workstation's IPv4 interfaces, so that the user
// can pick the address to pass to -b.
#pragma once

#include "platform/platform.h"
#include "report/report.h"

// Announces the scan, queries the list and reports each interface. False
// when the query failed; the caller reports it with platform::last_error().
bool list_interfaces(platform::UdpSocket* socket, Report& report);
