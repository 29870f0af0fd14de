#include "cli/field_rules.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/address_rules.h"
#include "cli/address_text.h"

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
Fault fault(const char* format, ...) {
    Fault result{};
    result.found = true;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(result.phrase, sizeof result.phrase, format, arguments);
    va_end(arguments);
    return result;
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

bool equals_ignoring_case(const char* text, const char* lower) {
    for (; *text != '\0' && *lower != '\0'; ++text, ++lower) {
        const char c = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *lower) return false;
    }
    return *text == '\0' && *lower == '\0';
}

Fault host_address_fault(const char* text) {
    std::uint32_t address = 0;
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

bool read_gateway(const char* text, std::uint8_t gateway[4]) {
    return parse_inet_address(text, gateway);
}

bool read_dhcp(const char* text, std::uint8_t* dhcp_enabled) {
    if (equals_ignoring_case(text, "on")) {
        *dhcp_enabled = 1;
    } else if (equals_ignoring_case(text, "off")) {
        *dhcp_enabled = 0;
    } else {
        return false;
    }
    return true;
}

SubnetFaults subnet_faults(const SndpCfgMsg& settings, const AddressNaming& naming) {
    SubnetFaults faults{};
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    if (!subnet_of(settings, &address, &mask)) return faults;
    char subnet[40];
    std::snprintf(subnet, sizeof subnet, "%s/%d", dotted(ipv4_address(network_of(address, mask))).text,
                  prefix_length(mask));
    if (const char* which = network_or_broadcast(address, mask)) {
        faults.address = fault("is the %s address of its subnet %s", which, subnet);
    }
    const std::uint32_t gateway = ipv4_value(gateway_address(settings));
    if (gateway == 0) return faults;
    if (network_of(gateway, mask) != network_of(address, mask)) {
        faults.gateway = fault("is outside the subnet %s of %s", subnet, naming.of_the_address);
    } else if (const char* which = network_or_broadcast(gateway, mask)) {
        faults.gateway = fault("is the %s address of the subnet %s", which, subnet);
    } else if (gateway == address) {
        faults.gateway = fault("is %s", naming.the_address);
    }
    return faults;
}
