// The Linux kernel's neighbour table as a netlink dump delivers it, read for
// one IPv4 address, and what a reading before a probe and one after it say
// of that address. Only arp_prober-posix.cpp asks the kernel; reading the
// dump lives apart so that its unit test can hand it dumps of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ipv4.h"

namespace platform {

// One entry of the table for an address, as far as a probe cares.
struct NeighbourEntry {
    bool found;
    std::uint32_t confirmed_age;  // clock ticks (USER_HZ) since the entry was last confirmed
    HardwareAddress hardware;
};

// What one dump of the table shows for an address: its entries with an
// Ethernet address, by what they say of the host. Where the address has
// entries of a kind on more than one interface, the one confirmed last.
struct NeighbourReading {
    NeighbourEntry reachable;  // confirmed within the kernel's reachable time
    NeighbourEntry permanent;  // set by hand: names a host, and the kernel never asks for it
    NeighbourEntry usable;     // any the kernel sends to without asking first (these two, stale, delay, probe)
};

enum class DumpPart {
    more,    // read; the dump goes on in the next receive
    done,    // the dump ended
    failed,  // the kernel reported an error, or the data is no dump: `*error` holds its errno
};

// Reads what one receive brought of the dump that asked with `sequence`
// into `*reading`, which the caller cleared before the dump's first part.
// Messages of any other sequence are left (what an earlier dump left behind).
DumpPart read_neighbour_dump(const void* data, std::size_t length, std::uint32_t sequence,
                             const IpAddress& address, NeighbourReading* reading, int* error);

// The host that answered a probe, and how old the answer is.
struct NeighbourAnswer {
    const HardwareAddress* hardware;  // null: nobody answered
    // 0 where the host answered since the probe started; otherwise the
    // seconds, as of the reading after it and rounded up, since the kernel
    // last confirmed an entry that was already reachable when the probe
    // started: at least 1.
    int seconds_ago;
};

// Who answered a probe started `elapsed_ms` ago. A host answers when the
// kernel confirmed its entry since the probe started (one tick of slack for
// the kernel's coarser clock). The kernel asks nothing while an entry is
// reachable: one reachable when the probe started was confirmed within the
// kernel's reachable time, up to about half a minute before, and counts
// too, with its age, for its host may have left since. A permanent entry
// names a host, and has no age.
//
// A stale entry is sent to at once, and asked for again only seconds
// later: `sent_back` says that an ICMP error came back from the address
// itself since the probe started, so that the datagram reached the host the
// entry names.
NeighbourAnswer answer_of_neighbours(const NeighbourReading& at_start, const NeighbourReading& now,
                                     std::uint64_t elapsed_ms, long ticks_per_second, bool sent_back);

}  // namespace platform
