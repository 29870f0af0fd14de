// The host's interfaces and addresses: the list of its IPv4 addresses with
// what each interface is (up, broadcasting, loopback...), the interface a
// technician names, and the addresses the host's own name resolves to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ipv4.h"

namespace platform {

constexpr std::uint32_t INTERFACE_UP = 0x1;
constexpr std::uint32_t INTERFACE_BROADCAST = 0x2;
constexpr std::uint32_t INTERFACE_LOOPBACK = 0x4;
constexpr std::uint32_t INTERFACE_POINT_TO_POINT = 0x8;
constexpr std::uint32_t INTERFACE_MULTICAST = 0x10;

// Room for an interface's name as UTF-8 and its NUL. Linux names hold at
// most 15 bytes; a Windows adapter's longer name is cut (copy_interface_name).
constexpr std::size_t INTERFACE_NAME_SIZE = 256;

// One IPv4 address of one of the host's interfaces.
struct InterfaceRecord {
    unsigned index;  // the interface's own number: records with the same index are addresses of one interface
    IpAddress address;
    IpAddress netmask;
    IpAddress broadcast;  // as broadcast_slot_address() describes it
    std::uint32_t flags;    // INTERFACE_* bits
    // The name a technician knows the interface by, as the system spells
    // it: the one `ip link` shows on Linux, the adapter's name that
    // ipconfig shows on Windows ("Ethernet 2"). UTF-8; empty where the
    // system gives none.
    char name[INTERFACE_NAME_SIZE];
};

// What a record's broadcast slot holds, the same on every platform. An
// interface that broadcasts (neither loopback nor point-to-point) shows its
// directed broadcast address: the system's, or the address with every host
// bit set where the system has none or gives the interface's own address
// there (as glibc does for an address added without a broadcast address).
// Any other interface shows 255.255.255.255.
inline IpAddress broadcast_slot_address(std::uint32_t flags, const IpAddress& address,
                                          const IpAddress& netmask, const IpAddress* system_broadcast) {
    IpAddress slot{{255, 255, 255, 255}};
    const bool broadcasts =
        (flags & INTERFACE_BROADCAST) != 0 && (flags & (INTERFACE_LOOPBACK | INTERFACE_POINT_TO_POINT)) == 0;
    if (!broadcasts) return slot;
    const bool system_has_one = system_broadcast != nullptr && *system_broadcast != address;
    if (system_has_one) return *system_broadcast;
    for (int i = 0; i < 4; ++i) slot.octets[i] = static_cast<std::uint8_t>(address.octets[i] | ~netmask.octets[i]);
    return slot;
}

struct UdpSocket;  // platform/sockets.h

// The addresses the host's own name resolves to, in resolver order.
// False when the name is unknown or does not resolve to an IPv4 address.
bool resolve_host_addresses(IpAddress* addresses, int capacity, int* count);

// Fills `records` with the host's IPv4 addresses, one record each, in the
// system's order, down interfaces included. A list of more than `capacity`
// records is a failure (see last_error()).
bool query_interface_list(UdpSocket* socket, InterfaceRecord* records, int capacity, int* count);

// -b NAME: the first IPv4 address, in the system's order, of the interface
// whose name is `name` (UTF-8), exactly as the system spells it; on Windows
// the adapter's name, compared as UTF-16. Needs neither the network library
// nor a socket. `failed` (see last_error()) when the system's list cannot
// be read.
enum class NamedInterface { found, not_found, failed };
NamedInterface find_named_interface(const char* name, IpAddress* address);

}  // namespace platform
