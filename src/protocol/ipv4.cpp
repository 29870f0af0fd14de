#include "protocol/ipv4.h"

#include <cstdio>

int prefix_length(std::uint32_t mask) {
    int ones = 0;
    for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit) != 0; bit >>= 1) ++ones;
    return ones;
}

AddressText dotted(const IpAddress& address) {
    AddressText result{};
    std::snprintf(result.text, sizeof result.text, "%u.%u.%u.%u", address.octets[0], address.octets[1],
                  address.octets[2], address.octets[3]);
    return result;
}
