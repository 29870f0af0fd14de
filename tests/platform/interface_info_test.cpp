// The interface list as Windows delivers it, laid out here with that layout's
// own numbers: 76-byte records, a little-endian flag word at 0, address slots
// at 4 (address), 28 (broadcast) and 52 (netmask) with the address 4 bytes
// into each, and the flag bits 0x1 up, 0x2 broadcast, 0x4 loopback, 0x8
// point-to-point, 0x10 multicast. A constant of the decoder that drifted
// from these numbers would show nowhere else on Linux.
#include "platform/interface_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Laid {
    std::uint32_t flags;
    std::array<std::uint8_t, 4> address;
    std::array<std::uint8_t, 4> broadcast;
    std::array<std::uint8_t, 4> netmask;
};

// One record in the system's layout; the family and port of each slot are
// filled with noise, which the decoder must not read.
Bytes laid_out(const Laid& record) {
    Bytes bytes(76, 0xA5);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(record.flags >> (8 * i));
    std::memcpy(&bytes[4 + 4], record.address.data(), 4);
    std::memcpy(&bytes[28 + 4], record.broadcast.data(), 4);
    std::memcpy(&bytes[52 + 4], record.netmask.data(), 4);
    return bytes;
}

std::string text(const IpAddress& address) {
    return dotted(address).text;
}

TEST(InterfaceInfo, DecodesEachSlotAndFlagWhereTheSystemPutsIt) {
    const Laid laid[] = {
        {0x01, {10, 1, 0, 1}, {10, 1, 1, 255}, {255, 255, 240, 0}},
        {0x02, {10, 1, 0, 2}, {10, 1, 2, 255}, {255, 255, 0, 0}},
        {0x04, {127, 0, 0, 1}, {127, 255, 255, 255}, {255, 0, 0, 0}},
        {0x08, {10, 1, 0, 4}, {10, 1, 4, 255}, {255, 255, 255, 255}},
        {0x10, {10, 1, 0, 5}, {10, 1, 5, 255}, {255, 255, 255, 128}},
        {0x01000013, {192, 168, 100, 200}, {192, 168, 100, 255}, {255, 255, 255, 0}},  // a high flag bit kept
    };
    Bytes list;
    for (const Laid& record : laid) {
        const Bytes bytes = laid_out(record);
        list.insert(list.end(), bytes.begin(), bytes.end());
    }
    platform::InterfaceRecord records[8] = {};
    ASSERT_EQ(platform::decode_interface_list(list.data(), list.size(), records, 8), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const Laid& want = laid[i];
        EXPECT_EQ(records[i].flags, want.flags);
        EXPECT_EQ(text(records[i].address), text(IpAddress{{want.address[0], want.address[1], want.address[2], want.address[3]}}));
        EXPECT_EQ(text(records[i].broadcast),
                  text(IpAddress{{want.broadcast[0], want.broadcast[1], want.broadcast[2], want.broadcast[3]}}));
        EXPECT_EQ(text(records[i].netmask),
                  text(IpAddress{{want.netmask[0], want.netmask[1], want.netmask[2], want.netmask[3]}}));
    }
}

TEST(InterfaceInfo, CountsWholeRecordsOnlyAndStopsAtTheCapacity) {
    const Bytes one = laid_out({0x03, {10, 2, 0, 1}, {10, 2, 0, 255}, {255, 255, 255, 0}});
    Bytes three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
    struct Case {
        const char* name;
        std::size_t byte_count;
        int capacity;
        int decoded;
    };
    const Case cases[] = {
        {"none", 0, 4, 0},
        {"a partial record is ignored", 75, 4, 0},
        {"two and the start of a third", 2 * 76 + 75, 4, 2},
        {"three", 3 * 76, 4, 3},
        {"no more than the capacity", 3 * 76, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::InterfaceRecord records[4] = {};
        EXPECT_EQ(platform::decode_interface_list(three.data(), c.byte_count, records, c.capacity), c.decoded);
        for (int i = 0; i < c.decoded; ++i) EXPECT_EQ(text(records[i].address), "10.2.0.1");
        for (int i = c.decoded; i < 4; ++i) EXPECT_EQ(records[i].flags, 0u) << "record " << i << " was written";
    }
}

}  // namespace
