// How a sorter's broadcast can fall short of what it was sent: found where
// broadcasts are compared, shown where runs are reported.
#pragma once

#include "model/settings.h"

// The settings a sorter broadcasts differently from what was sent to it.
enum Difference : unsigned {
    DIFFERS_ADDRESS = SETTING_IP,
    DIFFERS_MASK = SETTING_MASK,
    DIFFERS_GATEWAY = SETTING_GATEWAY,
    DIFFERS_DHCP = SETTING_DHCP,
};
