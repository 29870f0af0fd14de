/*
 * Compares a sorter's broadcast after a reply with the settings it was sent, setting one
 * Difference bit for each setting that disagrees.
 */
#include "exchange/verification.h"

#include <cstring>

#include "cli/address_rules.h"

namespace {

bool same_text(const FieldText& heard, const char* sent) {
    return heard.length == std::strlen(sent) && std::memcmp(heard.text, sent, heard.length) == 0;
}

}  // namespace

bool assigned_address(const SndpCfgMsg& sent, IpAddress* address) {
    std::uint32_t value = 0;
    if (sent.dhcp_enabled != 0 || parse_dotted_quad(sent.ip_address, &value) != DottedQuad::valid) return false;
    *address = ipv4_address(value);
    return true;
}

unsigned differences_from_sent(const SndpCfgMsg& sent, const SndpCfgMsg& heard, const IpAddress& source) {
    unsigned differences = 0;
    if ((sent.dhcp_enabled != 0) != (heard.dhcp_enabled != 0)) differences |= DIFFERS_DHCP;
    // With DHCP sent, the sorter picks its own address, mask and gateway, so only the DHCP flag is
    // compared.
    if (sent.dhcp_enabled != 0) return differences;
    IpAddress address{};
    // The address is checked against where the broadcast came from, and only where a valid static
    // address was sent.
    if (assigned_address(sent, &address) && address != source) differences |= DIFFERS_ADDRESS;
    if (sent.subnet_mask[0] != '\0' && !same_text(read_text_field(heard, heard.subnet_mask), sent.subnet_mask)) {
        differences |= DIFFERS_MASK;
    }
    if (has_gateway(sent) && gateway_address(sent) != gateway_address(heard)) differences |= DIFFERS_GATEWAY;
    return differences;
}
