// The interface list as Windows Sockets delivers it: records of 76 bytes,
// a 32-bit little-endian flag word, then three 24-byte address slots
// (address, broadcast, netmask), each holding its IPv4 address in network
// order at slot offset 4. Only interfaces-win32.cpp reads this layout; it
// lives apart, free of system headers, so that every build compiles it and
// runs its unit test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/interfaces.h"

namespace platform {

constexpr std::size_t INTERFACE_INFO_SIZE = 76;
constexpr std::size_t INTERFACE_INFO_FLAGS = 0;
constexpr std::size_t INTERFACE_INFO_ADDRESS_SLOT = 4;
constexpr std::size_t INTERFACE_INFO_BROADCAST_SLOT = 28;
constexpr std::size_t INTERFACE_INFO_NETMASK_SLOT = 52;
constexpr std::size_t INTERFACE_INFO_SLOT_ADDRESS = 4;  // after a 16-bit family and a 16-bit port

// The records in the first `byte_count` bytes, at most `capacity`, with
// their flags and addresses and the broadcast slot as it stands; the index
// is the caller's to fill. A byte count that is no multiple of the record
// size leaves its remainder unread. Returns the number of records.
int decode_interface_list(const std::uint8_t* bytes, std::size_t byte_count, InterfaceRecord* records, int capacity);

}  // namespace platform
