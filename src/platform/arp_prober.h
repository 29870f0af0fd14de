// The neighbour table: which host, if any, answers for an address (ARP),
// asked before a sorter is given that address.
#pragma once

#include "protocol/ipv4.h"

namespace platform {

// Asking the network whether a host answers for an address (ARP), without
// waiting: a probe is started, and its answer looked at later, when the run
// judges it. Each probe has a slot of its own, from 0 to one less than the
// slots the prober was opened with: the caller says how many it asks at once.
struct ArpProber;  // each system's own, in its arp_prober file

// Null, with last_error(), when the system cannot make one.
ArpProber* open_arp_prober(int slot_count);
// Closes it; probes still under way are given up.
void close_arp_prober(ArpProber* prober);

// Starts asking for `address` in `slot`. False when the probe could not be
// started (see last_error()): its verdict is then not_supported.
bool start_probe(ArpProber* prober, int slot, const IpAddress& address);

enum class ProbeVerdict {
    no_answer,      // nobody has answered since the probe started
    answered,       // a host answers for the address: `*hardware` is its address
    not_supported,  // this system cannot ask (the probe says nothing)
};
// For `answered`, `*seconds_ago` is 0 where the host answered since the
// probe started. Where the answer is older, what the system still held from
// before the probe (Linux's neighbour table, read without CAP_NET_RAW), it
// is the seconds since the system last heard from that host, rounded up:
// at least 1.
ProbeVerdict probe_verdict(ArpProber* prober, int slot, HardwareAddress* hardware, int* seconds_ago);

}  // namespace platform
