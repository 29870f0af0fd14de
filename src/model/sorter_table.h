// The sorters a run hears: one row per sorter, with what it last broadcast,
// from where, by which interface and when, and what stands in the way of
// reaching it there. The engine keeps the rows as it hears; the report
// shows them as a table, as JSON and as a plan to edit, in the order and
// with the cuts below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

// What stands in the way of reaching a sorter where it broadcasts from.
enum SorterNote : unsigned {
    NOTE_DUP = 1u << 0,         // another sorter broadcasts from the same address
    NOTE_SUBNET = 1u << 1,      // the address is outside every subnet of the interface that hears it
    NOTE_LINK_LOCAL = 1u << 2,  // 169.254.0.0/16: on DHCP, and no server gave it a lease
};

struct HeardSorter {
    const SndpCfgMsg* record;  // its last broadcast, whole; the engine's copy
    IpAddress source;          // where it broadcast that from
    int listener;              // the run's socket that heard it last, and so the interface
    IpAddress interface;       // that socket's bound address
    std::uint64_t last_heard;  // ms, on the monotonic clock of the run's ticks
    int arrival;               // its place in the order sorters were first heard, from 0
    unsigned notes;            // SorterNote bits
    // With NOTE_DUP: the sorter first heard on the same address, other
    // than this one; null otherwise.
    const SndpCfgMsg* holder;
};

// A snapshot of every sorter heard, a row each, in the order they were
// first heard. The rows, and the records they point to, stay put until the
// engine is next called.
struct SorterTable {
    const HeardSorter* rows;
    int count;
};

// One subnet of an interface the run listens on, by the listener's place:
// an interface can hold several addresses.
struct ListenerSubnet {
    int listener;
    IpAddress address;
    IpAddress netmask;
};

bool is_link_local(const IpAddress& address);

// Whether `address` lies in a subnet of the listener's interface, as far as
// `subnets` know them: false where they know none of that interface's.
bool in_listeners_subnet(const ListenerSubnet* subnets, int subnet_count, int listener, const IpAddress& address);

// Whether a sorter heard by the listener from `address` can be reached
// there: nothing says it cannot where `subnets` know none of the listener's
// interface's (the system's list could not be read).
bool reachable_by(const ListenerSubnet* subnets, int subnet_count, int listener, const IpAddress& address);

// Sets every row's notes and holder from the rows' sources. A row its
// listener cannot reach is noted outside its subnet, unless it is
// link-local, which is outside by nature and says why.
void note_sorters(HeardSorter* rows, int count, const ListenerSubnet* subnets, int subnet_count);

// The table's order, as places in `rows` written to `order` (room for
// `count`): by interface, then by address, then as first heard.
void sorter_table_order(const HeardSorter* rows, int count, int* order);

// The text columns' widths: a serial and an interface's name are escaped as
// received text is, and cut to fit.
constexpr std::size_t SERIAL_COLUMNS = 24;
constexpr std::size_t INTERFACE_NAME_COLUMNS = 12;

struct FittedText {
    char text[SERIAL_COLUMNS + 1];
};

// `length` bytes of `text` as shown: escaped, and when that takes more
// than `columns` (at most SERIAL_COLUMNS), cut to `columns` with '~'
// as the last. Never half an escape: the cut form may then be shorter.
FittedText fit_to_columns(const char* text, std::size_t length, std::size_t columns);
