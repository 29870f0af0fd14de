// What makes an address or a mask one that a network accepts. Addresses are
// 32-bit values in host order here, so that masks and subnets are plain
// arithmetic.
#pragma once

#include <cstdint>

#include "protocol/ipv4.h"

enum class HostAddress {
    usable,
    this_network,            // 0.0.0.0/8
    loopback,                // 127.0.0.0/8
    multicast_or_reserved,   // 224.0.0.0 and above, 255.255.255.255 included
};

HostAddress classify_host_address(std::uint32_t address);

enum class SubnetMask {
    usable,
    not_contiguous,  // a zero-bit before a one-bit
    no_room,         // 0 one-bits, or 31 or 32: no subnet with hosts in it
};

SubnetMask classify_subnet_mask(std::uint32_t mask);
