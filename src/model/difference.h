// How a sorter's broadcast can fall short of what it was sent: found where
// broadcasts are compared, shown where runs are reported.
#pragma once

// The settings a sorter broadcasts differently from what was sent to it.
enum Difference : unsigned {
    DIFFERS_ADDRESS = 1u << 0,
    DIFFERS_MASK = 1u << 1,
    DIFFERS_GATEWAY = 1u << 2,
    DIFFERS_DHCP = 1u << 3,
};
