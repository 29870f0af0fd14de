// The host's interface list as the exchange reads it: for the -v report, to
// choose the interfaces -b all listens on, and to choose what to bind when
// the host's name does not say.
#pragma once

#include "platform/platform.h"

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
// that address's mask, and the interface's number.
struct ListenAddress {
    IpAddress address;
    IpAddress netmask;
    unsigned index;
};

// Whether `address` lies in the subnet of any address the list gives the
// interface `index`.
bool in_a_subnet_of(const InterfaceList& list, unsigned index, const IpAddress& address);

// The interfaces that are up, broadcast and are not loopback, one address
// each (the first in list order of each interface index). Returns how many
// were written to `chosen`, at most `capacity`.
int choose_every_interface(const InterfaceList& list, ListenAddress* chosen, int capacity);
