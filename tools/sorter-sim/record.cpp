/*
 * Encodes and decodes the 128-byte record at record.h's offsets: build_record zeroes and fills
 * one, the readers pull text, little-endian integers, the gateway and the stamp from a received
 * one, and Stamper writes the real-time clock into the stamp layout.
 */
#include "record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void put_text(unsigned char* rec, size_t off, size_t field_len,
              const std::string& s) {
  // The field is zeroed and at most field_len - 1 bytes are copied, so it always ends in NUL and
  // longer text is cut: 20 characters into the 16-byte ip field keep 15.
  std::memset(rec + off, 0, field_len);
  std::memcpy(rec + off, s.data(), std::min(s.size(), field_len - 1));
}

void put_le32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

void build_record(unsigned char rec[kRecordSize], const RecordFields& f) {
  // Zeroing the whole record leaves every byte not written below at 0, including the stamp, which
  // build_record does not fill.
  std::memset(rec, 0, kRecordSize);
  std::memcpy(rec + kOffMagic, kMagic, kMagicLen);
  put_le32(rec + kOffType, f.msg_type);
  put_text(rec, kOffSerial, kSerialLen, f.serial);
  put_text(rec, kOffIp, kIpLen, f.ip);
  put_text(rec, kOffMask, kMaskLen, f.mask);
  rec[kOffDhcp] = f.dhcp ? 1 : 0;
  std::memcpy(rec + kOffGateway, &f.gateway, 4);  // already network order
}

bool is_config_record(const unsigned char* buf, size_t size) {
  return size == kRecordSize &&
         std::memcmp(buf + kOffMagic, kMagic, kMagicLen) == 0 &&
         get_le32(buf + kOffType) == kConfigType;
}

std::string read_text(const unsigned char* rec, size_t off) {
  std::string s;
  // Stops at the first NUL or the record's end, so an unterminated field runs on into the fields
  // after it.
  for (size_t i = off; i < kRecordSize && rec[i] != 0; ++i) s += char(rec[i]);
  return s;
}

uint32_t read_gateway(const unsigned char* rec) {
  uint32_t gw;
  std::memcpy(&gw, rec + kOffGateway, 4);
  return gw;
}

uint32_t get_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

uint16_t get_le16(const unsigned char* p) {
  return uint16_t(p[0] | p[1] << 8);
}

std::string stamp_text(const unsigned char* rec) {
  const unsigned char* s = rec + kOffStamp;
  char ts[64];
  // Values are printed as they are, unchecked: a month byte of 200 shows as 200.
  std::snprintf(ts, sizeof ts, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
                unsigned(get_le16(s)), unsigned(s[2]), unsigned(s[4]),
                unsigned(s[5]), unsigned(s[6]), unsigned(s[7]),
                unsigned(get_le16(s + 8)));
  return ts;
}

void put_stamp(unsigned char out[kStampLen], const tm& utc, unsigned milliseconds) {
  unsigned year = unsigned(utc.tm_year + 1900);
  out[0] = uint8_t(year);
  out[1] = uint8_t(year >> 8);
  // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
  out[2] = uint8_t(utc.tm_mon + 1);
  out[3] = uint8_t(utc.tm_wday);
  out[4] = uint8_t(utc.tm_mday);
  out[5] = uint8_t(utc.tm_hour);
  out[6] = uint8_t(utc.tm_min);
  out[7] = uint8_t(utc.tm_sec);
  out[8] = uint8_t(milliseconds);
  out[9] = uint8_t(milliseconds >> 8);
}

void Stamper::make(unsigned char out[kStampLen]) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // gmtime_r runs only when the second differs from the cached one; milliseconds come from tv_nsec
  // / 1000000, 0..999.
  if (ts.tv_sec != cached_sec) {
    gmtime_r(&ts.tv_sec, &cached);
    cached_sec = ts.tv_sec;
  }
  put_stamp(out, cached, unsigned(ts.tv_nsec / 1000000));
}
