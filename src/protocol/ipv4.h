// IPv4 addresses as every part of the tool holds them: four octets in
// network order, the first number first. Arithmetic on masks and subnets
// works on the 32-bit value in host order.
#pragma once

#include <cstdint>

struct IpAddress {
    std::uint8_t octets[4];
};

// Where a datagram comes from or goes to.
struct Endpoint {
    IpAddress address;
    std::uint16_t port;  // host order
};

inline std::uint32_t ipv4_value(const IpAddress& address) {
    return static_cast<std::uint32_t>(address.octets[0]) << 24 | static_cast<std::uint32_t>(address.octets[1]) << 16 |
           static_cast<std::uint32_t>(address.octets[2]) << 8 | address.octets[3];
}

inline IpAddress ipv4_address(std::uint32_t value) {
    return IpAddress{{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

inline bool operator==(const IpAddress& a, const IpAddress& b) {
    return ipv4_value(a) == ipv4_value(b);
}
inline bool operator!=(const IpAddress& a, const IpAddress& b) {
    return !(a == b);
}

inline std::uint32_t network_of(std::uint32_t address, std::uint32_t mask) {
    return address & mask;
}
inline std::uint32_t broadcast_of(std::uint32_t address, std::uint32_t mask) {
    return (address & mask) | ~mask;
}

// Whether `address` lies in the subnet of `member` under `mask`.
inline bool in_subnet(const IpAddress& address, const IpAddress& member, const IpAddress& mask) {
    return network_of(ipv4_value(address), ipv4_value(mask)) == network_of(ipv4_value(member), ipv4_value(mask));
}

// An Ethernet hardware address, as a neighbour answers for an IPv4 address.
struct HardwareAddress {
    std::uint8_t bytes[6];
};

// The form "aa:bb:cc:dd:ee:ff".
struct HardwareText {
    char text[18];
};
HardwareText colon_hex(const HardwareAddress& address);

// The number of leading one-bits of a mask.
int prefix_length(std::uint32_t mask);

// An address as dotted-decimal text, the form every output shows.
struct AddressText {
    char text[16];
};
AddressText dotted(const IpAddress& address);

// The address text of the record and of the command line, read strictly.
enum class DottedQuad {
    valid,
    not_four_numbers,  // anything but four plain decimal numbers and three dots
    out_of_range,      // a number above 255
    leading_zero,      // "010", which some readers take for octal
};

// Exactly four decimal numbers 0..255 joined by single dots: no sign, no
// white space, no leading zero (a lone 0 is fine), nothing after the last.
DottedQuad parse_dotted_quad(const char* text, std::uint32_t* address);
