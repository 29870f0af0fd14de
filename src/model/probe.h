// What asking the network (ARP) said of an address before it was given:
// decided by the system, judged by the engine, shown by the report.
#pragma once

#include "protocol/ipv4.h"

enum class ProbeOutcome {
    not_probed,     // no probe was started for it
    no_answer,      // nobody answered since the probe started
    answered,       // a host answered: `hardware` is its address
    not_supported,  // the system cannot ask
};

struct ProbeAnswer {
    ProbeOutcome outcome;
    HardwareAddress hardware;
    // answered: 0 where the host answered the probe itself; otherwise the
    // seconds, rounded up, since the system last heard from it, by a record
    // older than the probe (Linux's neighbour table, without CAP_NET_RAW).
    int seconds_ago;
};
