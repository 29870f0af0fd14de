// The simulator's own record layout against the records of testdata/: a
// sorter's broadcast goes out as its file has it, each record reads as its
// file says, and the simulator takes a configuration only from a reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peer/golden_records.h"
#include "record.h"

namespace {

std::string iso_text(const testdata::Stamp& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(s.year),
                unsigned(s.month), unsigned(s.day), unsigned(s.hour), unsigned(s.minute),
                unsigned(s.second), unsigned(s.milliseconds));
  return text;
}

TEST(GoldenRecords, SentAndReadAsTheirFilesHaveThem) {
  for (const testdata::Record& golden : testdata::RECORDS) {
    SCOPED_TRACE(golden.file);
    const std::vector<unsigned char> bytes = testdata::bytes_of(golden);
    ASSERT_EQ(bytes.size(), kRecordSize);
    const unsigned char* rec = bytes.data();
    EXPECT_EQ(is_config_record(rec, bytes.size()),
              !golden.refused && golden.msg_type == testdata::REPLY);
    if (golden.refused) continue;

    uint32_t gateway;
    std::memcpy(&gateway, golden.gateway, 4);  // network order, as the simulator keeps it
    EXPECT_EQ(get_le32(rec + kOffType), golden.msg_type);
    EXPECT_EQ(read_text(rec, kOffSerial), golden.serial);
    EXPECT_EQ(read_text(rec, kOffIp), golden.ip);
    EXPECT_EQ(read_text(rec, kOffMask), golden.mask);
    EXPECT_EQ(rec[kOffDhcp] != 0, golden.dhcp);
    EXPECT_EQ(read_gateway(rec), gateway);
    EXPECT_EQ(stamp_text(rec), iso_text(golden.stamp));
    EXPECT_EQ(rec[kOffStamp + 3], golden.stamp.day_of_week);

    if (golden.msg_type != testdata::BROADCAST) continue;  // the tool sends the rest
    unsigned char sent[kRecordSize];
    std::memset(sent, 0xee, sizeof sent);
    build_record(sent, RecordFields{golden.msg_type, golden.serial, golden.ip, golden.mask,
                                    golden.dhcp, gateway});
    tm utc{};
    utc.tm_year = golden.stamp.year - 1900;
    utc.tm_mon = golden.stamp.month - 1;
    utc.tm_wday = golden.stamp.day_of_week;
    utc.tm_mday = golden.stamp.day;
    utc.tm_hour = golden.stamp.hour;
    utc.tm_min = golden.stamp.minute;
    utc.tm_sec = golden.stamp.second;
    put_stamp(sent + kOffStamp, utc, golden.stamp.milliseconds);
    EXPECT_EQ(std::vector<unsigned char>(sent, sent + kRecordSize), bytes);
  }
}

}  // namespace
