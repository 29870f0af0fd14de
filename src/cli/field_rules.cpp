/*
 * Reads the gateway and DHCP values typed for a sorter, matching keywords in any letter case;
 * equals_ignoring_case folds only the typed text, so its second argument must already be
 * lowercase.
 */
#include "cli/field_rules.h"

#include <cstring>

#include "cli/address_text.h"

bool equals_ignoring_case(const char* text, const char* lower) {
    for (; *text != '\0' && *lower != '\0'; ++text, ++lower) {
        const char c = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *lower) return false;
    }
    // Both must end together, so "nonee" and "non" both fail against "none".
    return *text == '\0' && *lower == '\0';
}

bool read_gateway(const char* text, std::uint8_t gateway[4]) {
    if (equals_ignoring_case(text, "none")) {
        std::memset(gateway, 0, 4);
        return true;
    }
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
