/*
 * Tests the fixed 128-byte configuration record: that the struct's fields sit at their wire
 * offsets, how its multi-byte values are ordered, and what the helpers that read, compare and
 * complete a record do. Each test builds a byte image with RecordBytes, copies it into an
 * SndpCfgMsg with record_from, runs the function under test, and where bytes are written compares
 * the whole record back with bytes_of and SameBytes. Stamping tests reset the fake platform first,
 * so the time passed in is the fake clock's, which fake_clock_stamp expects. Golden records from
 * testdata/ check both reading and building against files shared with the peers.
 */
#include "protocol/sndp_msg.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "fakes/fake_platform.h"
#include "fakes/test_support.h"
#include "peer/golden_records.h"

namespace {

using test_support::AT_GATEWAY;
using test_support::AT_IP;
using test_support::AT_MSG_TYPE;
using test_support::AT_SERIAL;
using test_support::bytes_of;
using test_support::RecordBytes;
using test_support::SameBytes;

// Copies rather than points into the bytes, so each test owns a record it may change; bytes must
// hold at least sizeof msg bytes, which RecordBytes images converted to Bytes do.
SndpCfgMsg record_from(const test_support::Bytes& bytes) {
    SndpCfgMsg msg;
    std::memcpy(&msg, bytes.data(), sizeof msg);
    return msg;
}

// Expands to the row's first three members (name, compiled offset, compiled size), so each row
// then adds only the wire offset and size: FIELD(msg_type) becomes "msg_type", offsetof, sizeof,
// then 9, 4.
#define FIELD(member) #member, offsetof(SndpCfgMsg, member), sizeof(SndpCfgMsg::member)
// A timestamp member's offset is the stamp's own offset plus its place inside SndpTimestamp, so
// year lands at 104 + 0 and milliseconds at 104 + 8.
#define STAMP_FIELD(member)                                                          \
    "timestamp." #member, offsetof(SndpCfgMsg, timestamp) + offsetof(SndpTimestamp, member), \
        sizeof(SndpTimestamp::member)

// msg_type at 9 and serial at 13 hold only when the compiled struct has no padding between fields.
TEST(RecordLayout, EveryFieldSitsAtItsWireOffset) {
    struct Field {
        const char* name;
        std::size_t offset;
        std::size_t size;
        std::size_t wire_offset;
        std::size_t wire_size;
    };
    // The rows tile the record with no gap: each offset is the previous offset plus its size (9 +
    // 4 = 13, 13 + 28 = 41), ending at 121 + 7 = 128; the stamp's parts cover 104..113.
    const Field fields[] = {
        {FIELD(magic), 0, 9},
        {FIELD(msg_type), 9, 4},
        {FIELD(serial), 13, 28},
        {FIELD(ip_address), 41, 16},
        {FIELD(subnet_mask), 57, 16},
        {FIELD(reserved_a), 73, 10},
        {FIELD(dhcp_enabled), 83, 1},
        {FIELD(reserved_b), 84, 20},
        {FIELD(timestamp), 104, 10},
        {STAMP_FIELD(year), 104, 2},
        {STAMP_FIELD(month), 106, 1},
        {STAMP_FIELD(day_of_week), 107, 1},
        {STAMP_FIELD(day), 108, 1},
        {STAMP_FIELD(hour), 109, 1},
        {STAMP_FIELD(minute), 110, 1},
        {STAMP_FIELD(second), 111, 1},
        {STAMP_FIELD(milliseconds), 112, 2},
        {FIELD(reserved_c), 114, 3},
        {FIELD(gateway), 117, 4},
        {FIELD(reserved_d), 121, 7},
    };
    // Both the struct and the constant the code sends by must equal the 128 bytes the rows add up
    // to.
    EXPECT_EQ(sizeof(SndpCfgMsg), 128u);
    EXPECT_EQ(SNDP_MSG_SIZE, 128u);
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(field.offset, field.wire_offset);
        EXPECT_EQ(field.size, field.wire_size);
    }
}

#undef FIELD
#undef STAMP_FIELD

// The bytes 78 56 34 12 reading as 0x12345678 shows the least significant byte comes first.
TEST(RecordLayout, MessageTypeIsLittleEndianAtOddOffset) {
    const SndpCfgMsg msg = record_from(RecordBytes().bytes(AT_MSG_TYPE, {0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(read_msg_type(msg), 0x12345678u);
}

TEST(RecordLayout, GatewayIsInNetworkOrder) {
    struct Case {
        std::uint8_t bytes[4];
        bool present;
    };
    const Case cases[] = {
        {{192, 168, 1, 254}, true},
        {{0, 0, 0, 0}, false},
        {{0, 0, 0, 1}, true},
        {{1, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes[0]) + "." + std::to_string(c.bytes[1]) + "." +
                     std::to_string(c.bytes[2]) + "." + std::to_string(c.bytes[3]));
        // Filling with 0x55 keeps every other byte nonzero, so has_gateway is shown to look at the
        // gateway bytes alone.
        const SndpCfgMsg msg =
            record_from(RecordBytes().fill(0x55).gateway(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]));
        EXPECT_EQ(has_gateway(msg), c.present);
        const IpAddress address = gateway_address(msg);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(address.octets[i], c.bytes[i]) << "octet " << i;
    }
}

class StampTest : public ::testing::Test {
protected:
    // Resetting before each test puts the fake clock back to the value fake_clock_stamp writes.
    void SetUp() override { fake::reset(); }
    // The record reads no clock: a sender reads the platform's and passes it.
    static CalendarTime platform_now() {
        platform::CalendarTime now{};
        platform::current_utc_time(&now);
        return now;
    }
};

// The 0xAA fill makes any byte written outside the stamp show as a difference.
TEST_F(StampTest, WritesTheClockAndNoOtherByte) {
    SndpCfgMsg msg = record_from(RecordBytes().fill(0xAA));
    stamp_time(msg, platform_now());
    EXPECT_TRUE(SameBytes(RecordBytes().fill(0xAA).fake_clock_stamp(), bytes_of(msg)));
}

// Completing is stamping plus the magic and the reply type; every other byte keeps its 0xAA.
TEST_F(StampTest, CompleteOutgoingAddsStampMagicAndReplyType) {
    SndpCfgMsg msg = record_from(RecordBytes().fill(0xAA));
    complete_outgoing(msg, platform_now());
    EXPECT_TRUE(SameBytes(RecordBytes().fill(0xAA).magic().reply_type().fake_clock_stamp(), bytes_of(msg)));
    EXPECT_EQ(read_msg_type(msg), SNDP_TYPE_CONFIG_REPLY);
    EXPECT_TRUE(has_magic(msg));
}

TEST_F(StampTest, CompleteOutgoingKeepsTheSettings) {
    const RecordBytes settings = RecordBytes()
                                     .serial("514555555")
                                     .ip("192.168.1.101")
                                     .mask("255.255.255.0")
                                     .dhcp(1)
                                     .gateway(192, 168, 1, 1);
    SndpCfgMsg msg = record_from(settings);
    complete_outgoing(msg, platform_now());
    EXPECT_TRUE(SameBytes(RecordBytes(settings).magic().reply_type().fake_clock_stamp(), bytes_of(msg)));
}

// The golden reply (testdata/reply_longest_texts.hex) is the record the
// peers' own layout builds too: the tool and its peers meet in that file, not
// in shared code. Every setting there has a value no other field holds, so a
// field that moved or changed its width or byte order shows.
TEST_F(StampTest, CompletedReplyIsTheGoldenRecord) {
    // reset() returns the fake's state, so setting its clock here makes platform_now hand this
    // time to complete_outgoing; the order is year, month, day of week, day, hour, minute, second,
    // milliseconds.
    fake::reset().clock = platform::CalendarTime{2031, 11, 4, 27, 13, 45, 56, 789};
    // Zeroed, so every byte not written below is defined.
    SndpCfgMsg msg{};
    // Each text with its NUL fills its field exactly: 27 characters plus NUL for the 28-byte
    // serial, 15 plus NUL for the 16-byte address and mask.
    std::memcpy(msg.serial, "GOLDEN-514555555-ABCDEFGHIJ", sizeof msg.serial);
    std::memcpy(msg.ip_address, "192.168.123.234", sizeof msg.ip_address);
    std::memcpy(msg.subnet_mask, "255.255.255.248", sizeof msg.subnet_mask);
    msg.dhcp_enabled = 1;
    const std::uint8_t gateway[4] = {192, 168, 123, 233};
    std::memcpy(msg.gateway, gateway, sizeof msg.gateway);
    complete_outgoing(msg, platform_now());

    const test_support::Bytes golden = testdata::read_hex_fixture(VORMCFG_GOLDEN_REPLY);
    // Asserting the size first stops the test before comparing against a short or long file.
    ASSERT_EQ(golden.size(), SNDP_MSG_SIZE) << VORMCFG_GOLDEN_REPLY;
    EXPECT_TRUE(SameBytes(golden, bytes_of(msg)));
}

// The text is the field's own bytes up to the length read_text_field found, which may run past the
// field.
std::string text_of(const SndpCfgMsg& msg, const char* field) {
    const FieldText text = read_text_field(msg, field);
    return std::string(text.text, text.length);
}

// Every record of testdata/ reads as its file says, through the tool's own
// layout, and every reply is what the tool makes of its settings and time.
TEST(GoldenRecords, ReadAndBuiltAsTheirFilesHaveThem) {
    for (const testdata::Record& golden : testdata::RECORDS) {
        SCOPED_TRACE(golden.file);
        const test_support::Bytes bytes = testdata::bytes_of(golden);
        ASSERT_EQ(bytes.size(), SNDP_MSG_SIZE);
        const SndpCfgMsg heard = record_from(bytes);
        // A refused record is one without the magic; nothing else in it is checked.
        EXPECT_EQ(has_magic(heard), !golden.refused);
        if (golden.refused) continue;

        EXPECT_EQ(read_msg_type(heard), golden.msg_type);
        EXPECT_EQ(text_of(heard, heard.serial), golden.serial);
        EXPECT_EQ(text_of(heard, heard.ip_address), golden.ip);
        EXPECT_EQ(text_of(heard, heard.subnet_mask), golden.mask);
        EXPECT_EQ(heard.dhcp_enabled != 0, golden.dhcp);
        EXPECT_EQ(has_gateway(heard), testdata::has_gateway(golden));
        const IpAddress gateway = gateway_address(heard);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gateway.octets[i], golden.gateway[i]) << "gateway octet " << i;
        const SndpTimestamp& stamp = heard.timestamp;
        // The year is two bytes, low one first: 2031 is 0x07EF, stored EF 07 and read back as 0xEF
        // | 0x07 << 8.
        EXPECT_EQ(stamp.year[0] | stamp.year[1] << 8, golden.stamp.year);
        EXPECT_EQ(stamp.month, golden.stamp.month);
        EXPECT_EQ(stamp.day_of_week, golden.stamp.day_of_week);
        EXPECT_EQ(stamp.day, golden.stamp.day);
        EXPECT_EQ(stamp.hour, golden.stamp.hour);
        EXPECT_EQ(stamp.minute, golden.stamp.minute);
        EXPECT_EQ(stamp.second, golden.stamp.second);
        EXPECT_EQ(stamp.milliseconds[0] | stamp.milliseconds[1] << 8, golden.stamp.milliseconds);

        // Only replies are rebuilt here, since the tool builds no other type.
        if (golden.msg_type != SNDP_TYPE_CONFIG_REPLY) continue;  // sorters send the rest
        SndpCfgMsg sent{};
        // strcpy needs each golden text, with its NUL, to fit its field: 28 bytes for the serial,
        // 16 for address and mask.
        std::strcpy(sent.serial, golden.serial);
        std::strcpy(sent.ip_address, golden.ip);
        std::strcpy(sent.subnet_mask, golden.mask);
        sent.dhcp_enabled = golden.dhcp ? 1 : 0;
        std::memcpy(sent.gateway, golden.gateway, sizeof sent.gateway);
        const testdata::Stamp& when = golden.stamp;
        complete_outgoing(sent, CalendarTime{when.year, when.month, when.day_of_week, when.day, when.hour,
                                             when.minute, when.second, when.milliseconds});
        EXPECT_TRUE(SameBytes(bytes, bytes_of(sent)));
    }
}

// A text with no NUL in its field runs on into later fields, and ends at the record's last byte at
// the latest: from the serial at 13 that is 128 - 13 = 115 bytes, from the mask at 57 it is 71.
TEST(ReadTextField, StopsAtNulButNeverPastTheRecord) {
    struct Case {
        const char* name;
        RecordBytes record;
        std::size_t field_offset;
        std::string expected;
    };
    // Twenty-eight characters fill the serial with no room for a NUL.
    const std::string no_nul_serial(28, 'S');
    // Byte 56 is the address field's last (41 + 16 - 1), so zeroing it leaves 15 characters that
    // end inside the field.
    const Case cases[] = {
        {"serial with its NUL", RecordBytes().fill('x').serial("514555555"), AT_SERIAL, "514555555"},
        {"empty serial", RecordBytes().fill('x').serial(""), AT_SERIAL, ""},
        {"serial runs on into ip_address", RecordBytes().put(AT_SERIAL, no_nul_serial).ip("10.1.2.3"), AT_SERIAL,
         no_nul_serial + "10.1.2.3"},
        {"no NUL after the serial's start", RecordBytes().fill('x'), AT_SERIAL, std::string(115, 'x')},
        {"no NUL after the mask's start", RecordBytes().fill('m'), test_support::AT_MASK, std::string(71, 'm')},
        {"ip_address full to its last byte", RecordBytes().fill('x').put(AT_IP, "123456789012345").byte(56, 0),
         AT_IP, "123456789012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SndpCfgMsg msg = record_from(c.record);
        const char* field = reinterpret_cast<const char*>(&msg) + c.field_offset;
        const FieldText text = read_text_field(msg, field);
        // The text points at the field in the record itself, not at a copy.
        EXPECT_EQ(text.text, field);
        ASSERT_EQ(text.length, c.expected.size());
        EXPECT_EQ(std::string(text.text, text.length), c.expected);
    }
}

// The magic is nine exact bytes from offset 0, its NUL at byte 8 included; case, position and each
// byte count.
TEST(HasMagic, NeedsAllNineBytes) {
    struct Case {
        const char* name;
        RecordBytes record;
        bool expected;
    };
    const Case cases[] = {
        {"magic with its NUL", RecordBytes().magic(), true},
        {"magic, other bytes arbitrary", RecordBytes().fill(0xFF).magic(), true},
        {"byte 8 not NUL", RecordBytes().magic().byte(8, 'X'), false},
        {"lower case", RecordBytes().put(0, std::string_view("sndp_cfg\0", 9)), false},
        {"first byte differs", RecordBytes().magic().byte(0, 'X'), false},
        {"last letter differs", RecordBytes().magic().byte(7, 'X'), false},
        {"all zero", RecordBytes(), false},
        {"magic one byte late", RecordBytes().put(1, std::string_view("SNDP_CFG\0", 9)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_magic(record_from(c.record)), c.expected);
    }
}

// Serials compare as read_text_field reads them, so bytes after a NUL do not count but a run-on
// past the field does.
TEST(SameSerial, ComparesTheTextsAsRead) {
    struct Case {
        const char* name;
        RecordBytes a;
        RecordBytes b;
        bool expected;
    };
    const std::string full(28, '7');
    const Case cases[] = {
        {"same text", RecordBytes().serial("514555555"), RecordBytes().serial("514555555"), true},
        {"bytes after the NUL differ", RecordBytes().fill('A').serial("514555555"),
         RecordBytes().fill('B').serial("514555555"), true},
        {"letter case differs", RecordBytes().serial("abc123"), RecordBytes().serial("ABC123"), false},
        {"one is a prefix of the other", RecordBytes().serial("51455555"), RecordBytes().serial("514555555"),
         false},
        {"last character differs", RecordBytes().serial("514555555"), RecordBytes().serial("514555556"), false},
        {"both empty", RecordBytes().fill('A').serial(""), RecordBytes().serial(""), true},
        {"empty and non-empty", RecordBytes().serial(""), RecordBytes().serial("5"), false},
        {"no NUL, same run-on", RecordBytes().put(AT_SERIAL, full).ip("10.0.0.1"),
         RecordBytes().put(AT_SERIAL, full).ip("10.0.0.1"), true},
        {"no NUL, run-on differs", RecordBytes().put(AT_SERIAL, full).ip("10.0.0.1"),
         RecordBytes().put(AT_SERIAL, full).ip("10.0.0.2"), false},
        {"no NUL against the same 28 characters with NUL", RecordBytes().put(AT_SERIAL, full).ip("10.0.0.1"),
         RecordBytes().put(AT_SERIAL, full), false},
        {"no NUL anywhere, same bytes", RecordBytes().fill('x'), RecordBytes().fill('x'), true},
        {"no NUL anywhere, last byte differs", RecordBytes().fill('x'), RecordBytes().fill('x').byte(127, 'y'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SndpCfgMsg a = record_from(c.a);
        const SndpCfgMsg b = record_from(c.b);
        EXPECT_EQ(same_serial(a, b), c.expected);
        // Each case is checked both ways round, so the comparison is shown to be symmetric.
        EXPECT_EQ(same_serial(b, a), c.expected);
    }
}

// A reply heard back is told by every byte but the ten of its time stamp,
// at 104..113: one byte either side of them still counts.
TEST(SameButTimeStamp, IgnoresTheTenStampBytesAlone) {
    // Bytes 103 and 114 bound the stamp on either side, so they show exactly where the ignored
    // range starts and ends.
    struct Case {
        const char* name;
        RecordBytes b;
        bool expected;
    };
    const Case cases[] = {
        {"same bytes", RecordBytes().fill('A'), true},
        {"first stamp byte differs", RecordBytes().fill('A').byte(104, 'B'), true},
        {"last stamp byte differs", RecordBytes().fill('A').byte(113, 'B'), true},
        {"another stamp", RecordBytes().fill('A').fake_clock_stamp(), true},
        {"the byte before the stamp differs", RecordBytes().fill('A').byte(103, 'B'), false},
        {"the byte after the stamp differs", RecordBytes().fill('A').byte(114, 'B'), false},
        {"the first byte differs", RecordBytes().fill('A').byte(0, 'B'), false},
        {"the last byte differs", RecordBytes().fill('A').byte(127, 'B'), false},
    };
    const SndpCfgMsg a = record_from(RecordBytes().fill('A'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SndpCfgMsg b = record_from(c.b);
        EXPECT_EQ(same_but_time_stamp(a, b), c.expected);
        EXPECT_EQ(same_but_time_stamp(b, a), c.expected);
    }
}

}  // namespace
