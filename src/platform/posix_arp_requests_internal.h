// The Linux prober's way with CAP_NET_RAW: ARP requests of its own on a
// packet socket, and only the replies to them. Private to src/platform:
// arp_prober-posix.cpp asks this way where the socket opens, and reads the
// neighbour table where it does not.
#pragma once

#include "platform/arp_prober.h"

namespace platform {

struct ArpRequests;

// Null, with errno, where no packet socket opens: EPERM without CAP_NET_RAW.
ArpRequests* open_arp_requests(int slot_count);
void close_arp_requests(ArpRequests* requests);

// Sends the request for `address` in `slot` by the interface whose subnet
// holds it. False, with errno, where none does or the send failed.
bool request_arp(ArpRequests* requests, int slot, const IpAddress& address);
// `answered` when a host replied to the slot's request since it went out.
// Where the socket dropped frames since then, nobody's answer is known:
// not_supported.
ProbeVerdict arp_request_verdict(ArpRequests* requests, int slot, HardwareAddress* hardware);

}  // namespace platform
