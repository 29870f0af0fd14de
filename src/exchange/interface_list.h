// The host's interface list as the exchange reads it: once for the -v report,
// and for choosing what to bind when the host's name does not say.
#pragma once

#include "platform/platform.h"

// What the -v report has always held; a longer list fails the query.
constexpr int INTERFACE_LIST_CAPACITY = 10;

struct InterfaceList {
    platform::InterfaceRecord records[INTERFACE_LIST_CAPACITY];
    int count;
};

// False when the query fails or the list does not fit; see platform::last_error().
bool read_interface_list(platform::UdpSocket* socket, InterfaceList* list);
