// The host's interface list as the exchange reads it: for the -v report, to
// choose the interfaces -b all listens on, and to choose what to bind when
// the host's name does not say.
#pragma once

#include <cstdio>

#include "cli/command_line.h"
#include "platform/interfaces.h"
#include "platform/sockets.h"

// What the -v report has always held; a longer list fails the query.
constexpr int INTERFACE_LIST_CAPACITY = 10;
// With -b all: every address of a well-equipped host, one socket per interface.
constexpr int ALL_INTERFACES_CAPACITY = platform::MAX_SOCKETS;

struct InterfaceList {
    platform::InterfaceRecord records[ALL_INTERFACES_CAPACITY];
    int count;
};

// Reads at most `capacity` records; false when the query fails or the list
// does not fit (see platform::last_error()).
bool read_interface_list(platform::UdpSocket* socket, int capacity, InterfaceList* list);

// An interface -b all listens on: its first address in the list's order,
// and that address's mask.
struct ListenAddress {
    IpAddress address;
    IpAddress netmask;
    const char* name;  // in the list it was chosen from; empty where unknown
};

// The name of the interface that holds `address`: the first record's with
// that address; empty when none has it.
const char* name_of(const InterfaceList& list, const IpAddress& address);

// -b NAME: the named interface's first IPv4 address becomes the address the
// run binds, before anything opens. A name that no interface with an IPv4
// address has is refused with its line on `err` (then the usage text);
// `failed` when the system's list could not be read, its line on `err` too.
enum class BindName { ready, refused, failed };
BindName resolve_bind_name(RunOptions& run, std::FILE* err);

// The interfaces that are up, broadcast and are not loopback, one address
// each (the first in list order of each interface index). Returns how many
// were written to `chosen`, at most `capacity`.
int choose_every_interface(const InterfaceList& list, ListenAddress* chosen, int capacity);

// How many interfaces -b all would listen on, where one of them is not the
// interface that holds `bound`; 0 where none is.
int every_interface_beside(const InterfaceList& list, const IpAddress& bound);
