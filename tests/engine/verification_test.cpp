/*
 * Tests how a sorter's settings compare with a configuration record. differences_from_row compares
 * the record sent with the record heard and the address it came from, and returns DIFFERS_ bits.
 * changed_settings returns the SETTING_ bits a reply would change on the sorter as heard.
 * assigned_address reads the address a record asks for out of its text.
 */
#include "engine/verification.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a record from the address and mask texts, a DHCP flag and a four-byte gateway; every
// other field stays zeroed.
SndpCfgMsg settings(const char* ip, const char* mask, std::uint8_t dhcp, const std::uint8_t (&gateway)[4]) {
    SndpCfgMsg msg{};
    std::strcpy(msg.ip_address, ip);
    std::strcpy(msg.subnet_mask, mask);
    msg.dhcp_enabled = dhcp;
    std::memcpy(msg.gateway, gateway, sizeof msg.gateway);
    return msg;
}

// The tests use this gateway to mean a record with no gateway.
constexpr std::uint8_t NO_GATEWAY[4] = {0, 0, 0, 0};
constexpr std::uint8_t GATEWAY[4] = {10, 0, 0, 1};
const IpAddress SOURCE{{10, 0, 0, 7}};

TEST(Verification, TheWholeConfigurationBroadcastDiffersInNothing) {
    const SndpCfgMsg sent = settings("10.0.0.7", "255.255.255.0", 0, GATEWAY);
    // A record compared with itself, with its own address as the source, yields no bits.
    EXPECT_EQ(differences_from_row(sent, sent, SOURCE), 0u);
}

TEST(Verification, EachSettingThatDiffersHasItsBit) {
    const SndpCfgMsg sent = settings("10.0.0.7", "255.255.255.0", 0, GATEWAY);
    const SndpCfgMsg heard = settings("10.0.0.9", "255.255.0.0", 1, NO_GATEWAY);
    // The source passed is the heard address, so each of the four settings differs on its own and
    // sets exactly one bit.
    EXPECT_EQ(differences_from_row(sent, heard, IpAddress{{10, 0, 0, 9}}),
              DIFFERS_ADDRESS | DIFFERS_MASK | DIFFERS_GATEWAY | DIFFERS_DHCP);
}

// Settings completed are whole: without a gateway they ask for none.
TEST(Verification, AGatewayHeardDiffersFromNone) {
    const SndpCfgMsg sent = settings("10.0.0.7", "255.255.255.0", 0, NO_GATEWAY);
    const SndpCfgMsg heard = settings("10.0.0.7", "255.255.255.0", 0, GATEWAY);
    EXPECT_EQ(differences_from_row(sent, heard, SOURCE), static_cast<unsigned>(DIFFERS_GATEWAY));
}

// With DHCP on in the record sent, the heard address, mask and gateway all differ, yet none of
// them counts.
TEST(Verification, WithDhcpOnlyTheFlagCounts) {
    const SndpCfgMsg sent = settings("10.0.0.7", "255.255.255.0", 1, GATEWAY);
    const SndpCfgMsg heard = settings("10.0.0.9", "255.0.0.0", 1, NO_GATEWAY);
    EXPECT_EQ(differences_from_row(sent, heard, IpAddress{{10, 0, 0, 9}}), 0u);
    IpAddress address{};
    // The address text is well formed, so the false result here comes from the DHCP flag alone.
    EXPECT_FALSE(assigned_address(sent, &address));
}

// The changes a reply names are what verification would find different, so
// that none is exactly already configured; DHCP turned on names the flag and
// a gateway it changes, never the address or mask a lease will give.
TEST(Verification, TheChangesAReplyNames) {
    const SndpCfgMsg static_heard = settings("10.0.0.7", "255.255.255.0", 0, GATEWAY);
    const SndpCfgMsg dhcp_heard = settings("10.0.0.9", "255.0.0.0", 1, GATEWAY);
    struct Case {
        const char* name;
        SndpCfgMsg reply;
        const SndpCfgMsg& heard;
        IpAddress source;
        unsigned changes;
    };
    // The DHCP cases send empty address and mask texts, and none of them names SETTING_IP or
    // SETTING_MASK.
    const Case cases[] = {
        {"the same settings", static_heard, static_heard, SOURCE, 0u},
        {"a new address", settings("10.0.0.8", "255.255.255.0", 0, GATEWAY), static_heard, SOURCE, SETTING_IP},
        {"a new mask and no gateway", settings("10.0.0.7", "255.255.0.0", 0, NO_GATEWAY), static_heard, SOURCE,
         SETTING_MASK | SETTING_GATEWAY},
        {"DHCP on, the gateway kept", settings("", "", 1, GATEWAY), static_heard, SOURCE, SETTING_DHCP},
        {"DHCP on, the gateway dropped", settings("", "", 1, NO_GATEWAY), static_heard, SOURCE,
         SETTING_DHCP | SETTING_GATEWAY},
        {"DHCP on already, another gateway", settings("", "", 1, NO_GATEWAY), dhcp_heard, IpAddress{{10, 0, 0, 9}},
         0u},
        {"DHCP off, the leased address kept", settings("10.0.0.9", "255.0.0.0", 0, GATEWAY), dhcp_heard,
         IpAddress{{10, 0, 0, 9}}, SETTING_DHCP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is in the trace, so a failing row names itself.
        EXPECT_EQ(changed_settings(c.reply, c.heard, c.source), c.changes);
    }
}

TEST(Verification, TheAssignedAddressIsReadFromTheRecordText) {
    IpAddress address{};
    EXPECT_TRUE(assigned_address(settings("192.168.1.101", "", 0, NO_GATEWAY), &address));
    EXPECT_EQ(address, (IpAddress{{192, 168, 1, 101}}));
    // A part written with a leading zero, as in "010", is refused rather than read as ten.
    EXPECT_FALSE(assigned_address(settings("192.168.1.010", "", 0, NO_GATEWAY), &address));
    // An empty address text yields no address.
    EXPECT_FALSE(assigned_address(settings("", "", 0, NO_GATEWAY), &address));
}

}  // namespace
