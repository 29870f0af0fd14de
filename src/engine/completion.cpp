/*
 * Fills in the settings a row leaves out from its sorter's latest broadcast, then checks the
 * whole. complete_row starts from the row as given. Where the row gives no DHCP setting, it takes
 * the sorter's DHCP flag and, with DHCP off, the broadcast's source address and mask text. Where
 * the row gives no gateway, it takes the sorter's gateway, clearing it when the row's own address
 * and mask put it in another subnet. first_broken_rule then returns the first rule broken, in the
 * order address, mask, subnet, gateway.
 */
#include "engine/completion.h"

#include <cstring>

#include "model/settings.h"

namespace {

// Passed to subnet_faults in place of the caller's naming where the address is kept, so both of
// its texts name the sorter's ip.
const AddressNaming KEPT_ADDRESS{"the sorter's ip", "the sorter's ip"};

// The settings the row leaves out, as the sorter broadcasts them: its DHCP
// flag and, with it off, the address it broadcasts from and its mask text.
void keep_dhcp_address_and_mask(const SndpCfgMsg& heard, const IpAddress& source, SndpCfgMsg* settings) {
    // Any nonzero flag in the broadcast becomes 1.
    settings->dhcp_enabled = heard.dhcp_enabled != 0 ? 1 : 0;
    // With DHCP on, the address and mask stay as the row gave them.
    if (settings->dhcp_enabled != 0) return;
    const AddressText address = dotted(source);
    // The address is the one the datagram came from, not a field of the heard record.
    std::memcpy(settings->ip_address, address.text, sizeof address.text);
    const FieldText mask = read_text_field(heard, heard.subnet_mask);
    // Cut to leave room for the terminator: a mask text as long as the field, or longer, keeps
    // sizeof - 1 bytes.
    const std::size_t kept = mask.length < sizeof settings->subnet_mask ? mask.length : sizeof settings->subnet_mask - 1;
    std::memcpy(settings->subnet_mask, mask.text, kept);
    settings->subnet_mask[kept] = '\0';
}

RuleBreak broken(unsigned setting, bool kept, const char* value, std::size_t length, const Fault& fault) {
    RuleBreak rule{};
    rule.setting = setting;
    rule.kept = kept;
    // The value is cut to fit rule.value and is not terminated: value_length says how much is
    // there, and the rest stays zero from rule{}.
    rule.value_length = static_cast<std::uint8_t>(length < sizeof rule.value ? length : sizeof rule.value);
    std::memcpy(rule.value, value, rule.value_length);
    rule.fault = fault;
    return rule;
}

RuleBreak broken(unsigned setting, bool kept, const char* value, const Fault& fault) {
    return broken(setting, kept, value, std::strlen(value), fault);
}

// The first rule the completed settings break, in the order of the
// settings: the address, the mask, the subnet they make, the gateway in it.
RuleBreak first_broken_rule(const Completed& done, unsigned gives, const SndpCfgMsg& heard,
                            const AddressNaming& naming) {
    const SndpCfgMsg& settings = done.settings;
    // A DHCP row has no static address to check; the empty RuleBreak has setting 0, which means
    // none broken.
    if (settings.dhcp_enabled != 0) return RuleBreak{};
    const bool ip_kept = (gives & SETTING_IP) == 0;
    const bool gateway_kept = (gives & SETTING_GATEWAY) == 0;
    if (const Fault fault = host_address_fault(settings.ip_address); fault.found) {
        return broken(SETTING_IP, ip_kept, settings.ip_address, fault);
    }
    // A kept address is checked against the sorter's own mask field; a given one against the mask
    // in the settings.
    const FieldText mask = ip_kept ? read_text_field(heard, heard.subnet_mask)
                                   : FieldText{settings.subnet_mask, std::strlen(settings.subnet_mask)};
    if (const Fault fault = received_mask_fault(mask); fault.found) {
        return broken(SETTING_MASK, ip_kept, mask.text, mask.length, fault);
    }
    const SubnetFaults subnet = subnet_faults(settings, ip_kept ? KEPT_ADDRESS : naming);
    if (subnet.address.found) return broken(SETTING_IP, ip_kept, settings.ip_address, subnet.address);
    if (subnet.gateway.found) {
        // The gateway is checked and shown as its dotted text, not the raw field.
        return broken(SETTING_GATEWAY, gateway_kept, dotted(gateway_address(settings)).text, subnet.gateway);
    }
    return RuleBreak{};
}

}  // namespace

Completed complete_row(const SndpCfgMsg& given, unsigned gives, const SndpCfgMsg& heard, const IpAddress& source,
                       const AddressNaming& naming) {
    Completed done{};
    done.settings = given;
    SndpCfgMsg& settings = done.settings;
    // Done before the gateway step, because that step reads the address and mask filled in here.
    if ((gives & SETTING_DHCP) == 0) keep_dhcp_address_and_mask(heard, source, &settings);
    if ((gives & SETTING_GATEWAY) == 0) {
        std::memcpy(settings.gateway, heard.gateway, sizeof settings.gateway);
        // A new subnet, and the sorter's gateway outside it: useless there.
        std::uint32_t address = 0;
        std::uint32_t mask = 0;
        const std::uint32_t gateway = ipv4_value(gateway_address(settings));
        if ((gives & SETTING_IP) != 0 && gateway != 0 &&
            parse_dotted_quad(settings.ip_address, &address) == DottedQuad::valid &&
            parse_dotted_quad(settings.subnet_mask, &mask) == DottedQuad::valid &&
            network_of(gateway, mask) != network_of(address, mask)) {
            done.gateway_dropped = true;
            done.dropped_gateway = ipv4_address(gateway);
            std::memset(settings.gateway, 0, sizeof settings.gateway);
        }
    }
    // Checked after the drop, so a dropped gateway is never reported as outside the subnet.
    done.rule = first_broken_rule(done, gives, heard, naming);
    return done;
}
