/*
 * Compares a sorter's broadcast with the settings sent to it, as Difference bits, reading the
 * fixed address from the sent text.
 */
#include "engine/verification.h"

#include <cstring>

#include "protocol/ipv4.h"

namespace {

bool same_text(const FieldText& heard, const char* sent) {
    // The length check comes first, so memcmp never reads past the shorter text.
    return heard.length == std::strlen(sent) && std::memcmp(heard.text, sent, heard.length) == 0;
}

}  // namespace

bool assigned_address(const SndpCfgMsg& sent, IpAddress* address) {
    std::uint32_t value = 0;
    // DHCP on, or address text that is not a valid dotted quad, leaves `address` untouched.
    if (sent.dhcp_enabled != 0 || parse_dotted_quad(sent.ip_address, &value) != DottedQuad::valid) return false;
    *address = ipv4_address(value);
    return true;
}

unsigned differences_from_row(const SndpCfgMsg& settings, const SndpCfgMsg& heard, const IpAddress& source) {
    unsigned found = 0;
    if ((settings.dhcp_enabled != 0) != (heard.dhcp_enabled != 0)) found |= DIFFERS_DHCP;
    // With DHCP on, the leased address, mask and gateway are not compared.
    if (settings.dhcp_enabled != 0) return found;
    IpAddress address{};
    if (assigned_address(settings, &address) && address != source) found |= DIFFERS_ADDRESS;
    // An empty sent mask skips the mask check.
    if (settings.subnet_mask[0] != '\0' && !same_text(read_text_field(heard, heard.subnet_mask), settings.subnet_mask)) {
        found |= DIFFERS_MASK;
    }
    if (gateway_address(settings) != gateway_address(heard)) found |= DIFFERS_GATEWAY;
    return found;
}

unsigned changed_settings(const SndpCfgMsg& settings, const SndpCfgMsg& heard, const IpAddress& source) {
    unsigned changed = differences_from_row(settings, heard, source);
    // With DHCP on, differences_from_row stops after the flag, so the gateway is compared here.
    // Sending DHCP on to a sorter with DHCP off and another gateway gives both DHCP and GATEWAY.
    const bool turned_on = (changed & DIFFERS_DHCP) != 0 && settings.dhcp_enabled != 0;
    if (turned_on && gateway_address(settings) != gateway_address(heard)) changed |= DIFFERS_GATEWAY;
    return changed;
}
