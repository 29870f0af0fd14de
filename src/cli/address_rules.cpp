/*
 * Sorts an address by its first octet, and a mask by whether its ones form one unbroken run from
 * the top that leaves room for hosts.
 */
#include "cli/address_rules.h"

namespace {

constexpr int SMALLEST_PREFIX = 1;
constexpr int LARGEST_PREFIX = 30;

}  // namespace

HostAddress classify_host_address(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    if (first == 0) return HostAddress::this_network;
    if (first == 127) return HostAddress::loopback;
    if (first >= 224) return HostAddress::multicast_or_reserved;
    return HostAddress::usable;
}

SubnetMask classify_subnet_mask(std::uint32_t mask) {
    const int ones = prefix_length(mask);
    // The zero case stands apart because shifting by 32 is undefined; any mask whose ones do not
    // run unbroken from the top differs from this value.
    const std::uint32_t contiguous = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
    if (mask != contiguous) return SubnetMask::not_contiguous;
    if (ones < SMALLEST_PREFIX || ones > LARGEST_PREFIX) return SubnetMask::no_room;
    return SubnetMask::usable;
}
