/*
 * Tests the fixed-size configuration record. build_record must write each field at the offsets
 * spelled out byte by byte below. read_text, read_gateway and get_le32 must read back what was
 * built, and an over-long text is cut so its field's last byte stays NUL. is_config_record accepts
 * only a record of exactly kRecordSize bytes with an accepted type and an intact magic. stamp_text
 * turns the stamp bytes into ISO text.
 */
#include "record.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies exactly kRecordSize bytes into a vector, so EXPECT_EQ compares the whole record and
// prints every differing byte.
std::vector<unsigned char> bytes(const unsigned char* rec) { return {rec, rec + kRecordSize}; }

// The record as the tool's side of the wire lays it out, written byte by
// byte: magic, type (LE32), serial, address, mask, DHCP flag, gateway.
std::vector<unsigned char> expected_record() {
  // Starts all zero, so every byte not set below, including each text's terminating NUL and the
  // gaps between fields, must be zero after build_record.
  std::vector<unsigned char> r(kRecordSize, 0);
  std::memcpy(&r[0], "SNDP_CFG", 9);
  r[9] = 0x03;
  std::memcpy(&r[13], "SN-R", 4);
  std::memcpy(&r[41], "10.9.0.101", 10);
  std::memcpy(&r[57], "255.255.255.0", 13);
  r[83] = 1;
  const unsigned char gateway[] = {10, 9, 0, 254};
  std::memcpy(&r[117], gateway, 4);
  return r;
}

// inet_pton leaves s_addr in network byte order. That is the form RecordFields takes the gateway
// in and read_gateway returns, and it is why the record holds the bytes 10, 9, 0, 254 in that
// order.
uint32_t gateway_be() {
  in_addr a{};
  inet_pton(AF_INET, "10.9.0.254", &a);
  return a.s_addr;
}

TEST(Record, BuiltAsTheWireLaysItOut) {
  unsigned char rec[kRecordSize];
  // Fills with 0xee first, so any byte build_record leaves unwritten differs from the zeros of
  // expected_record.
  std::memset(rec, 0xee, sizeof rec);
  build_record(rec, RecordFields{3, "SN-R", "10.9.0.101", "255.255.255.0", true, gateway_be()});
  EXPECT_EQ(bytes(rec), expected_record());
}

TEST(Record, ReadsBackWhatWasBuilt) {
  unsigned char rec[kRecordSize];
  build_record(rec, RecordFields{3, "SN-R", "10.9.0.101", "255.255.255.0", true, gateway_be()});
  EXPECT_EQ(read_text(rec, kOffSerial), "SN-R");
  EXPECT_EQ(read_text(rec, kOffIp), "10.9.0.101");
  EXPECT_EQ(read_text(rec, kOffMask), "255.255.255.0");
  EXPECT_EQ(read_gateway(rec), gateway_be());
  EXPECT_EQ(get_le32(rec + kOffType), 3u);
  EXPECT_TRUE(is_config_record(rec, kRecordSize));
}

// The last byte of each text field stays NUL, so a reader of the field
// alone finds the text's end.
TEST(Record, ATextTooLongForItsFieldIsCutBeforeTheLastByte) {
  unsigned char rec[kRecordSize];
  const std::string serial(40, 'S');
  // A 40-character serial and an 18-character address both exceed their fields, so each must come
  // back as its first field-length-minus-one characters.
  build_record(rec, RecordFields{3, serial, "10.9.0.101.0.0.0.0", "", false, 0});
  EXPECT_EQ(read_text(rec, kOffSerial), std::string(kSerialLen - 1, 'S'));
  EXPECT_EQ(read_text(rec, kOffIp), std::string("10.9.0.101.0.0.0.0").substr(0, kIpLen - 1));
  // Checks the stored byte itself, not just the text read_text returns.
  EXPECT_EQ(rec[kOffIp + kIpLen - 1], 0);
}

TEST(Record, ATextWithoutNulStopsAtTheRecordsEnd) {
  unsigned char rec[kRecordSize];
  // With no NUL anywhere, read_text does not stop at the address field's end: it returns every
  // byte from kOffIp to the end of the record.
  std::memset(rec, 'A', sizeof rec);
  EXPECT_EQ(read_text(rec, kOffIp), std::string(kRecordSize - kOffIp, 'A'));
}

TEST(Record, OnlyAConfigurationRecordIsOne) {
  struct {
    const char* name;
    size_t size;
    size_t byte;  // changed to `value`, unless kRecordSize
    unsigned char value;
    bool is_config;
  } const cases[] = {
      {"as built", kRecordSize, kRecordSize, 0, true},
      {"one byte short", kRecordSize - 1, kRecordSize, 0, false},
      {"one byte long", kRecordSize + 1, kRecordSize, 0, false},
      {"another message type", kRecordSize, kOffType, 1, false},
      {"type in the wrong byte order", kRecordSize, kOffType + 3, 3, false},
      {"magic misspelt", kRecordSize, 0, 'X', false},
      {"magic without its NUL", kRecordSize, 8, 'X', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte longer than a record and zeroed, so the "one byte long" case passes a size that is
    // still in bounds.
    unsigned char rec[kRecordSize + 1] = {};
    build_record(rec, RecordFields{kConfigType, "SN-R", "", "", false, 0});
    // The type cases work on the little-endian type: writing 3 into its most significant byte
    // gives a different value. Byte 8 is the NUL that ends the magic.
    if (c.byte < kRecordSize) rec[c.byte] = c.value;
    EXPECT_EQ(is_config_record(rec, c.size), c.is_config);
  }
}

TEST(Record, StampAsIsoText) {
  unsigned char rec[kRecordSize] = {};
  // 2026-12-11 (a Friday, 5) 15:39:00.123
  const unsigned char stamp[kStampLen] = {0xea, 0x07, 12, 5, 11, 15, 39, 0, 123, 0};
  // The stamp is a little-endian year, then month, weekday, day, hour, minute, second and a
  // little-endian millisecond count. stamp_text prints all of them except the weekday and ends the
  // text with Z.
  std::memcpy(rec + kOffStamp, stamp, kStampLen);
  EXPECT_EQ(stamp_text(rec), "2026-12-11T15:39:00.123Z");
}

}  // namespace
