// The four settings a sorter is given, as bits: which a row gives (one it
// leaves out keeps what the sorter has), which a reply changes, and which a
// broadcast shows unlike what was sent (difference.h).
#pragma once

enum Setting : unsigned {
    SETTING_IP = 1u << 0,
    SETTING_MASK = 1u << 1,
    SETTING_GATEWAY = 1u << 2,
    SETTING_DHCP = 1u << 3,
};
constexpr unsigned EVERY_SETTING = SETTING_IP | SETTING_MASK | SETTING_GATEWAY | SETTING_DHCP;

// The settings in the order every line names them, by the names a plan's
// columns give them.
struct SettingName {
    Setting bit;
    const char* name;
};
constexpr SettingName SETTING_NAMES[] = {
    {SETTING_IP, "ip"}, {SETTING_MASK, "mask"}, {SETTING_GATEWAY, "gateway"}, {SETTING_DHCP, "dhcp"}};
