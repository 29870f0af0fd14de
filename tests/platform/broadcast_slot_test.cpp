/*
 * Checks which address broadcast_slot_address shows in an interface's broadcast slot, given its
 * flags, address, netmask and the broadcast address the system reported, if any. An interface with
 * the broadcast flag that is neither loopback nor point-to-point gets a directed address. That is
 * the system's address when it differs from the interface's own; otherwise it is the interface
 * address with every host bit of the mask set. The up flag plays no part in that choice. Every
 * other interface gets the limited broadcast 255.255.255.255.
 */
#include "platform/interfaces.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::INTERFACE_BROADCAST;
using platform::INTERFACE_LOOPBACK;
using platform::INTERFACE_MULTICAST;
using platform::INTERFACE_POINT_TO_POINT;
using platform::INTERFACE_UP;

TEST(BroadcastSlot, DirectedForInterfacesThatBroadcastLimitedForTheRest) {
    constexpr std::uint32_t ETHERNET = INTERFACE_UP | INTERFACE_BROADCAST | INTERFACE_MULTICAST;
    const IpAddress none{};
    struct Case {
        const char* name;
        std::uint32_t flags;
        IpAddress address;
        IpAddress netmask;
        bool system_has_one;
        IpAddress system_broadcast;
        const char* shown;
    };
    const Case cases[] = {
        {"the system's broadcast address", ETHERNET, {{10, 9, 0, 1}}, {{255, 255, 255, 0}}, true, {{10, 9, 0, 255}},
         "10.9.0.255"},
        {"a broadcast address set apart from the mask's", ETHERNET, {{10, 9, 0, 1}}, {{255, 255, 255, 0}}, true,
         {{10, 9, 0, 127}}, "10.9.0.127"},
        {"added without one: the system gives the own address", ETHERNET, {{10, 9, 0, 1}}, {{255, 255, 255, 0}},
         true, {{10, 9, 0, 1}}, "10.9.0.255"},
        {"none from the system", ETHERNET, {{10, 9, 0, 1}}, {{255, 255, 255, 0}}, false, none, "10.9.0.255"},
        {"host bits set over a /16", ETHERNET, {{169, 254, 5, 5}}, {{255, 255, 0, 0}}, true, {{169, 254, 5, 5}},
         "169.254.255.255"},
        {"a /20 that cuts an octet", ETHERNET, {{172, 16, 33, 7}}, {{255, 255, 240, 0}}, false, none,
         "172.16.47.255"},
        {"an interface that is down", INTERFACE_BROADCAST, {{10, 6, 0, 1}}, {{255, 255, 255, 0}}, true,
         {{10, 6, 0, 1}}, "10.6.0.255"},
        {"loopback", INTERFACE_UP | INTERFACE_LOOPBACK, {{127, 0, 0, 1}}, {{255, 0, 0, 0}}, false, none,
         "255.255.255.255"},
        {"loopback that claims to broadcast", INTERFACE_UP | INTERFACE_BROADCAST | INTERFACE_LOOPBACK,
         {{127, 0, 0, 1}}, {{255, 0, 0, 0}}, true, {{127, 255, 255, 255}}, "255.255.255.255"},
        {"point-to-point, the peer where the broadcast would be", INTERFACE_UP | INTERFACE_POINT_TO_POINT,
         {{10, 7, 0, 1}}, {{255, 255, 255, 255}}, true, {{10, 7, 0, 2}}, "255.255.255.255"},
        {"point-to-point that claims to broadcast", ETHERNET | INTERFACE_POINT_TO_POINT, {{10, 7, 0, 1}},
         {{255, 255, 255, 0}}, true, {{10, 7, 0, 1}}, "255.255.255.255"},
        {"no broadcast flag", INTERFACE_UP | INTERFACE_MULTICAST, {{10, 5, 0, 1}}, {{255, 255, 255, 0}}, false,
         none, "255.255.255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer means the system reported no broadcast address at all, which is a
        // different case from one equal to the interface's own address.
        const IpAddress shown = platform::broadcast_slot_address(c.flags, c.address, c.netmask,
                                                                   c.system_has_one ? &c.system_broadcast : nullptr);
        // Compared as dotted text so that a failure prints readable addresses instead of raw
        // octets.
        EXPECT_STREQ(dotted(shown).text, c.shown);
    }
}

}  // namespace
