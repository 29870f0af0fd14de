/*
 * Checks settings given as text against the rules for an IPv4 address, mask and gateway, and gives
 * each break as a Fault whose phrase follows the setting's name. Single values are parsed, then
 * classified by their first number or their one-bits. subnet_faults checks an address and gateway
 * against the subnet their mask makes, once both are usable. Phrase builds each message into the
 * Fault's fixed buffer, cutting it where it would not fit.
 */
#include "model/setting_rules.h"

#include <cstring>

namespace {

constexpr int SMALLEST_PREFIX = 1;
constexpr int LARGEST_PREFIX = 30;

// A phrase put together from its pieces, cut where it would not fit: the
// model prints nothing, so it formats nothing either.
class Phrase {
public:
    Phrase& operator<<(const char* text) {
        // length_ never passes the byte before the NUL, so room is never negative. Once room is 0,
        // later pieces are dropped and the phrase stays NUL-ended.
        const std::size_t room = sizeof fault_.phrase - 1 - length_;
        const std::size_t length = std::strlen(text);
        const std::size_t kept = length < room ? length : room;
        std::memcpy(fault_.phrase + length_, text, kept);
        length_ += kept;
        fault_.phrase[length_] = '\0';
        return *this;
    }
    Fault fault() const {
        Fault found = fault_;
        found.found = true;
        return found;
    }

private:
    Fault fault_{};
    std::size_t length_ = 0;
};

Fault fault(const char* phrase) {
    return (Phrase() << phrase).fault();
}

const Fault NO_FAULT{};

Fault dotted_quad_fault(const char* text, std::uint32_t* address) {
    switch (parse_dotted_quad(text, address)) {
        case DottedQuad::valid: return NO_FAULT;
        case DottedQuad::not_four_numbers: return fault("is not four decimal numbers joined by dots");
        case DottedQuad::out_of_range: return fault("has a number outside 0 to 255");
        case DottedQuad::leading_zero: return fault("has a number with a leading zero, which some devices read as octal");
    }
    return NO_FAULT;
}

// The usable subnet an address and a mask make, or false.
bool subnet_of(const SndpCfgMsg& settings, std::uint32_t* address, std::uint32_t* mask) {
    // All four must hold, in this order: the mask is parsed only once the address is valid and
    // usable.
    return settings.dhcp_enabled == 0 && parse_dotted_quad(settings.ip_address, address) == DottedQuad::valid &&
           classify_host_address(*address) == HostAddress::usable &&
           parse_dotted_quad(settings.subnet_mask, mask) == DottedQuad::valid &&
           classify_subnet_mask(*mask) == SubnetMask::usable;
}

const char* network_or_broadcast(std::uint32_t address, std::uint32_t mask) {
    if (address == network_of(address, mask)) return "network";
    if (address == broadcast_of(address, mask)) return "broadcast";
    return nullptr;
}

}  // namespace

HostAddress classify_host_address(std::uint32_t address) {
    // Judged by the first number alone: 0.x.x.x names no host, 127.x.x.x is loopback, and 224 and
    // above covers multicast, reserved and 255.255.255.255.
    const std::uint32_t first = address >> 24;
    if (first == 0) return HostAddress::this_network;
    if (first == 127) return HostAddress::loopback;
    if (first >= 224) return HostAddress::multicast_or_reserved;
    return HostAddress::usable;
}

SubnetMask classify_subnet_mask(std::uint32_t mask) {
    const int ones = prefix_length(mask);
    // A count of 0 would shift by 32, which C++ leaves undefined, so it gets its own case. The
    // mask is contiguous only where it equals that many ones at the top.
    const std::uint32_t contiguous = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
    if (mask != contiguous) return SubnetMask::not_contiguous;
    if (ones < SMALLEST_PREFIX || ones > LARGEST_PREFIX) return SubnetMask::no_room;
    return SubnetMask::usable;
}

Fault host_address_fault(const char* text) {
    std::uint32_t address = 0;
    // Empty text is a setting not given, not a broken one.
    if (text[0] == '\0') return NO_FAULT;
    if (Fault found = dotted_quad_fault(text, &address); found.found) return found;
    switch (classify_host_address(address)) {
        case HostAddress::usable: return NO_FAULT;
        case HostAddress::this_network: return fault("is in 0.0.0.0/8, which names no host");
        case HostAddress::loopback: return fault("is a loopback address (127.0.0.0/8)");
        case HostAddress::multicast_or_reserved:
            return fault("is a multicast, reserved or broadcast address (224.0.0.0 and above)");
    }
    return NO_FAULT;
}

Fault subnet_mask_fault(const char* text) {
    std::uint32_t mask = 0;
    if (text[0] == '\0') return NO_FAULT;
    if (Fault found = dotted_quad_fault(text, &mask); found.found) return found;
    switch (classify_subnet_mask(mask)) {
        case SubnetMask::usable: return NO_FAULT;
        case SubnetMask::not_contiguous: return fault("is not a subnet mask: its one-bits are not contiguous");
        case SubnetMask::no_room: return fault("leaves no subnet of hosts: a mask has 1 to 30 one-bits");
    }
    return NO_FAULT;
}

Fault received_mask_fault(const FieldText& text) {
    char mask[sizeof SndpCfgMsg{}.subnet_mask]{};
    std::uint32_t unused = 0;
    // No mask is longer than its field: one that is, or empty, is no mask.
    if (text.length == 0 || text.length >= sizeof mask) return dotted_quad_fault("", &unused);
    std::memcpy(mask, text.text, text.length);
    return subnet_mask_fault(mask);
}

SubnetFaults subnet_faults(const SndpCfgMsg& settings, const AddressNaming& naming) {
    SubnetFaults faults{};
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    // Without a usable address and mask there is no subnet to judge, and no fault is given here.
    if (!subnet_of(settings, &address, &mask)) return faults;
    const SubnetText subnet = subnet_text(ipv4_address(address), ipv4_address(mask));
    if (const char* which = network_or_broadcast(address, mask)) {
        faults.address = (Phrase() << "is the " << which << " address of its subnet " << subnet.text).fault();
    }
    const std::uint32_t gateway = ipv4_value(gateway_address(settings));
    // A gateway of 0 means none was given, so nothing is checked.
    if (gateway == 0) return faults;
    if (network_of(gateway, mask) != network_of(address, mask)) {
        faults.gateway =
            (Phrase() << "is outside the subnet " << subnet.text << " of " << naming.of_the_address).fault();
    } else if (const char* which = network_or_broadcast(gateway, mask)) {
        faults.gateway = (Phrase() << "is the " << which << " address of the subnet " << subnet.text).fault();
    } else if (gateway == address) {
        faults.gateway = (Phrase() << "is " << naming.the_address).fault();
    }
    return faults;
}

SubnetText subnet_text(const IpAddress& member, const IpAddress& netmask) {
    const std::uint32_t mask = ipv4_value(netmask);
    SubnetText subnet{};
    const AddressText network = dotted(ipv4_address(network_of(ipv4_value(member), mask)));
    std::size_t at = std::strlen(network.text);
    std::memcpy(subnet.text, network.text, at);
    subnet.text[at++] = '/';
    const int prefix = prefix_length(mask);
    if (prefix >= 10) subnet.text[at++] = static_cast<char>('0' + prefix / 10);
    subnet.text[at++] = static_cast<char>('0' + prefix % 10);
    subnet.text[at] = '\0';
    return subnet;
}
