/*
 * Tests `complete_row`, which fills each setting a row leaves out from what its sorter broadcasts
 * and then judges the completed settings as a row written whole. Each case pairs a row with the
 * bitmask of settings it gives, a broadcast record and the address it was heard from. The test
 * checks the completed settings, whether a kept gateway was dropped, and the first rule broken,
 * turned into one line. The helpers build records byte by byte through `RecordBytes` and copy them
 * into an `SndpCfgMsg`.
 */
#include "engine/completion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakes/test_support.h"
#include "model/settings.h"

namespace {

using test_support::AT_MASK;
using test_support::RecordBytes;

// Copies the first `sizeof(SndpCfgMsg)` bytes of the built buffer, so a record reads exactly as
// those bytes lay it out.
SndpCfgMsg record_of(const RecordBytes& bytes) {
    SndpCfgMsg record;
    std::memcpy(&record, bytes.get().data(), sizeof record);
    return record;
}

IpAddress address(const char* text) {
    std::uint32_t value = 0;
    parse_dotted_quad(text, &value);
    return ipv4_address(value);
}

// What the row gives, as the plan reader or the command line leaves it:
// the settings it does not give empty.
SndpCfgMsg given(const char* ip, const char* mask, std::uint8_t dhcp, const char* gateway) {
    RecordBytes bytes;
    bytes.serial("SN-A").ip(ip).mask(mask).dhcp(dhcp);
    // The gateway is set as four octets, not as text, so it goes through the dotted text only to
    // split it into bytes.
    const IpAddress g = address(gateway);
    bytes.gateway(g.octets[0], g.octets[1], g.octets[2], g.octets[3]);
    return record_of(bytes);
}

// What the sorter broadcasts: its mask text as raw bytes, so that a text
// without its NUL can be written too.
SndpCfgMsg heard(const std::string& mask, std::uint8_t dhcp, const char* gateway) {
    RecordBytes bytes;
    // The mask goes in through `put` at `AT_MASK` rather than `mask()`, so an empty or over-long
    // text lands in the field unchanged. No ip is written: the sorter's address is the `source`
    // each case passes to `complete_row`.
    bytes.magic().serial("SN-A").put(AT_MASK, mask).dhcp(dhcp);
    const IpAddress g = address(gateway);
    bytes.gateway(g.octets[0], g.octets[1], g.octets[2], g.octets[3]);
    return record_of(bytes);
}

// What a row gives when it names DHCP, address and mask but not a gateway, so the gateway is the
// sorter's.
const unsigned FIXED = SETTING_DHCP | SETTING_IP | SETTING_MASK;
const AddressNaming ROW{"the row's ip", "the row's ip"};

// Each setting a row leaves out is the sorter's; a kept gateway outside a
// new subnet is dropped; the whole is held to the rules of a row written
// whole, and the first it breaks is named with the value and its phrase.
TEST(Completion, KeepsWhatTheRowLeavesOutAndJudgesTheWhole) {
    struct Case {
        const char* name;
        SndpCfgMsg row;
        unsigned gives;
        SndpCfgMsg broadcast;
        // The address the broadcast was heard from: it stands for the sorter's ip when the row
        // does not give one.
        const char* source;
        // The completed settings: ip, mask, DHCP, gateway.
        const char* ip;
        const char* mask;
        std::uint8_t dhcp;
        const char* gateway;
        const char* dropped;  // the gateway not kept, or ""
        std::string rule;     // "<setting> <kept|given> '<value>' <phrase>", or ""
    };
    const SndpCfgMsg static_24 = heard("255.255.255.0", 0, "10.9.0.1");
    const Case cases[] = {
        {"written whole", given("10.9.0.101", "255.255.255.0", 0, "0.0.0.0"), EVERY_SETTING, static_24, "10.9.0.11",
         "10.9.0.101", "255.255.255.0", 0, "0.0.0.0", "", ""},
        {"no gateway given: the sorter's, inside the new subnet", given("10.9.0.101", "255.255.255.0", 0, "0.0.0.0"),
         FIXED, static_24, "10.9.0.11", "10.9.0.101", "255.255.255.0", 0, "10.9.0.1", "", ""},
        {"no gateway given: the sorter's, outside the new subnet, dropped",
         given("10.8.0.55", "255.255.255.0", 0, "0.0.0.0"), FIXED, static_24, "10.9.0.11", "10.8.0.55",
         "255.255.255.0", 0, "0.0.0.0", "10.9.0.1", ""},
        {"the gateway alone: the sorter's address and mask", given("", "", 0, "10.9.0.254"), SETTING_GATEWAY,
         static_24, "10.9.0.11", "10.9.0.11", "255.255.255.0", 0, "10.9.0.254", "", ""},
        {"gateway none alone", given("", "", 0, "0.0.0.0"), SETTING_GATEWAY, static_24, "10.9.0.11", "10.9.0.11",
         "255.255.255.0", 0, "0.0.0.0", "", ""},
        {"nothing given, on DHCP: DHCP on and its gateway", given("", "", 0, "0.0.0.0"), 0,
         heard("255.255.0.0", 1, "10.9.0.1"), "10.9.0.150", "", "", 1, "10.9.0.1", "", ""},
        {"DHCP on given: the gateway kept, no subnet to judge it by", given("", "", 1, "0.0.0.0"), SETTING_DHCP,
         heard("255.255.0.0", 0, "172.16.0.1"), "10.9.0.11", "", "", 1, "172.16.0.1", "", ""},
        {"a gateway given outside the sorter's subnet", given("", "", 0, "10.8.0.1"), SETTING_GATEWAY, static_24,
         "10.9.0.11", "10.9.0.11", "255.255.255.0", 0, "10.8.0.1", "",
         "gateway given '10.8.0.1' is outside the subnet 10.9.0.0/24 of the sorter's ip"},
        {"a gateway given that is the sorter's address", given("", "", 0, "10.9.0.11"), SETTING_GATEWAY, static_24,
         "10.9.0.11", "10.9.0.11", "255.255.255.0", 0, "10.9.0.11", "", "gateway given '10.9.0.11' is the sorter's ip"},
        {"a kept gateway that is the new address", given("10.9.0.1", "255.255.255.0", 0, "0.0.0.0"), FIXED, static_24,
         "10.9.0.11", "10.9.0.1", "255.255.255.0", 0, "10.9.0.1", "", "gateway kept '10.9.0.1' is the row's ip"},
        {"a kept gateway that is the new subnet's broadcast address",
         given("10.9.0.101", "255.255.255.0", 0, "0.0.0.0"), FIXED, heard("255.255.0.0", 0, "10.9.0.255"),
         "10.9.0.11", "10.9.0.101", "255.255.255.0", 0, "10.9.0.255", "",
         "gateway kept '10.9.0.255' is the broadcast address of the subnet 10.9.0.0/24"},
        {"the sorter's own gateway outside its own subnet: kept, and judged", given("", "", 0, "0.0.0.0"), 0,
         heard("255.255.255.0", 0, "10.8.0.1"), "10.9.0.11", "10.9.0.11", "255.255.255.0", 0, "10.8.0.1", "",
         "gateway kept '10.8.0.1' is outside the subnet 10.9.0.0/24 of the sorter's ip"},
        {"a kept mask that is none", given("", "", 0, "0.0.0.0"), SETTING_GATEWAY, heard("255.0.255.0", 0, "0.0.0.0"),
         "10.9.0.11", "10.9.0.11", "255.0.255.0", 0, "0.0.0.0", "",
         "mask kept '255.0.255.0' is not a subnet mask: its one-bits are not contiguous"},
        {"a kept mask that is empty", given("", "", 0, "0.0.0.0"), SETTING_GATEWAY, heard("", 0, "0.0.0.0"),
         "10.9.0.11", "10.9.0.11", "", 0, "0.0.0.0", "", "mask kept '' is not four decimal numbers joined by dots"},
        // Sixteen bytes and no NUL: the text runs on past its field, and
        // cut to the field it would be a mask of 25 bits.
        {"a kept mask longer than its field", given("", "", 0, "0.0.0.0"), SETTING_GATEWAY,
         heard("255.255.255.1280", 0, "0.0.0.0"), "10.9.0.11", "10.9.0.11", "255.255.255.128", 0, "0.0.0.0", "",
         "mask kept '255.255.255.1280' is not four decimal numbers joined by dots"},
        {"a kept address that is its subnet's network address", given("", "", 0, "0.0.0.0"), SETTING_GATEWAY,
         heard("255.255.0.0", 0, "0.0.0.0"), "10.9.0.0", "10.9.0.0", "255.255.0.0", 0, "0.0.0.0", "",
         "ip kept '10.9.0.0' is the network address of its subnet 10.9.0.0/16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Completed done = complete_row(c.row, c.gives, c.broadcast, address(c.source), ROW);
        // Both helpers write the serial "SN-A", so it must survive completion whatever the row
        // gives.
        EXPECT_STREQ(done.settings.serial, "SN-A");
        EXPECT_STREQ(done.settings.ip_address, c.ip);
        EXPECT_STREQ(done.settings.subnet_mask, c.mask);
        EXPECT_EQ(done.settings.dhcp_enabled, c.dhcp);
        EXPECT_EQ(gateway_address(done.settings), address(c.gateway));
        // A non-empty `dropped` text marks the cases that expect a drop; the dropped address is
        // compared only then.
        EXPECT_EQ(done.gateway_dropped, c.dropped[0] != '\0');
        if (done.gateway_dropped) {
            EXPECT_EQ(done.dropped_gateway, address(c.dropped));
        }
        // Rebuilds the rule as "<setting> <kept|given> '<value>' <phrase>" from the entry in
        // `SETTING_NAMES` whose bit matches. When no entry matches, `rule` stays empty, which the
        // cases expect when nothing is broken. The value is taken by its stored length, so a mask
        // with no NUL, like "255.255.255.1280", is shown whole.
        std::string rule;
        for (const SettingName& setting : SETTING_NAMES) {
            if (setting.bit != done.rule.setting) continue;
            rule = std::string(setting.name) + (done.rule.kept ? " kept '" : " given '") +
                   std::string(done.rule.value, done.rule.value_length) + "' " + done.rule.fault.phrase;
        }
        EXPECT_EQ(rule, c.rule);
    }
}

}  // namespace
