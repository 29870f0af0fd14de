// The C++ peer's layout (sndp_peer.h), and the unit tests' record builder
// that lays records out by it, against the records of testdata/. Nothing
// here includes the tool's record.
#include "peer/sndp_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fakes/test_support.h"
#include "peer/golden_records.h"

namespace {

using test_support::RecordBytes;
using test_support::SameBytes;

// Builds the record from the golden table alone through RecordBytes. The type and the stamp are
// split into little-endian bytes by hand, so a year of 2026 (0x07EA) becomes 0xEA then 0x07.
RecordBytes laid_out_by_the_peer(const testdata::Record& golden) {
    const std::uint32_t type = golden.msg_type;
    const testdata::Stamp& s = golden.stamp;
    return RecordBytes()
        .magic()
        .bytes(peer::TYPE_OFFSET, {std::uint8_t(type), std::uint8_t(type >> 8), std::uint8_t(type >> 16),
                                   std::uint8_t(type >> 24)})
        .serial(golden.serial)
        .ip(golden.ip)
        .mask(golden.mask)
        .dhcp(golden.dhcp ? 1 : 0)
        .gateway(golden.gateway[0], golden.gateway[1], golden.gateway[2], golden.gateway[3])
        .bytes(peer::STAMP_OFFSET, {std::uint8_t(s.year), std::uint8_t(s.year >> 8), s.month, s.day_of_week, s.day,
                                    s.hour, s.minute, s.second, std::uint8_t(s.milliseconds),
                                    std::uint8_t(s.milliseconds >> 8)});
}

TEST(PeerLayout, LaysOutEachGoldenRecordAsItsFileHasIt) {
    for (const testdata::Record& golden : testdata::RECORDS) {
        SCOPED_TRACE(golden.file);
        const test_support::Bytes bytes = testdata::bytes_of(golden);
        // An ASSERT here ends the whole test, not just this record, because the comparisons below
        // assume exactly 128 bytes.
        ASSERT_EQ(bytes.size(), peer::RECORD_SIZE);
        const test_support::Bytes built = laid_out_by_the_peer(golden);
        // Nine bytes are compared, so the magic's NUL terminator must match too.
        const bool magic = std::memcmp(bytes.data(), peer::MAGIC, sizeof peer::MAGIC) == 0;
        EXPECT_EQ(magic, !golden.refused);
        if (golden.refused) {
            // Only the magic is wrong: a reader that refuses it refuses it for that.
            test_support::Bytes but_its_magic = built;
            // The file's own magic is copied over the built one, so the comparison below fails if
            // anything other than the magic differs.
            std::memcpy(but_its_magic.data(), bytes.data(), sizeof peer::MAGIC);
            EXPECT_TRUE(SameBytes(but_its_magic, bytes));
            continue;
        }
        EXPECT_TRUE(SameBytes(bytes, built));
        // Only the type's low byte is compared, against the peer's one-byte constants.
        EXPECT_EQ(bytes[peer::TYPE_OFFSET],
                  golden.msg_type == testdata::BROADCAST ? peer::TYPE_BROADCAST : peer::TYPE_CONFIGURATION);
        // The serial plus its NUL must fit the 28-byte field. The longest golden serial has 27
        // characters, so its NUL lands on the field's last byte, at offset 40.
        EXPECT_LT(std::strlen(golden.serial), peer::SERIAL_SIZE) << "the serial's NUL is outside the peer's field";
    }
}

}  // namespace
