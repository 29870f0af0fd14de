/*
 * Reads and writes the fields of the 128-byte configuration record directly as bytes. Each integer
 * is put together or taken apart one byte at a time in its stated byte order, so no multi-byte
 * field is ever loaded through a pointer at its odd offset. Text fields are measured only up to
 * the end of the record. Comparisons work on raw bytes, so two records are equal only if their
 * reserved bytes and the bytes after each text's NUL match too.
 */
#include "protocol/sndp_msg.h"

#include <cstring>

namespace {

const std::uint8_t* record_bytes(const SndpCfgMsg& msg) {
    return reinterpret_cast<const std::uint8_t*>(&msg);
}

void write_u16_le(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

FieldText read_text_field(const SndpCfgMsg& msg, const char* field) {
    // `field` must point inside `msg`. room is the number of bytes from the field to the end of
    // the record. The serial sits at offset 13, so its room is 115: an unterminated serial reads
    // on into ip_address and beyond.
    const std::size_t offset = static_cast<std::size_t>(
        reinterpret_cast<const std::uint8_t*>(field) - record_bytes(msg));
    const std::size_t room = SNDP_MSG_SIZE - offset;
    const void* nul = std::memchr(field, '\0', room);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : room;
    return FieldText{field, length};
}

bool has_magic(const SndpCfgMsg& msg) {
    // Compares all 9 bytes of `magic`, including the terminating NUL.
    return std::memcmp(msg.magic, SNDP_MAGIC, sizeof msg.magic) == 0;
}

bool same_serial(const SndpCfgMsg& a, const SndpCfgMsg& b) {
    const FieldText left = read_text_field(a, a.serial);
    const FieldText right = read_text_field(b, b.serial);
    // Both lengths come from read_text_field, so unterminated serials are compared over the bytes
    // they run into as well.
    return left.length == right.length && std::memcmp(left.text, right.text, left.length) == 0;
}

bool serial_is_empty(const SndpCfgMsg& msg) {
    return msg.serial[0] == '\0';
}

std::uint32_t read_msg_type(const SndpCfgMsg& msg) {
    // Built byte by byte from offset 9, so the value does not depend on the host's byte order or
    // alignment.
    return static_cast<std::uint32_t>(msg.msg_type[0]) | static_cast<std::uint32_t>(msg.msg_type[1]) << 8 |
           static_cast<std::uint32_t>(msg.msg_type[2]) << 16 | static_cast<std::uint32_t>(msg.msg_type[3]) << 24;
}

bool has_gateway(const SndpCfgMsg& msg) {
    return (msg.gateway[0] | msg.gateway[1] | msg.gateway[2] | msg.gateway[3]) != 0;
}

IpAddress gateway_address(const SndpCfgMsg& msg) {
    return IpAddress{{msg.gateway[0], msg.gateway[1], msg.gateway[2], msg.gateway[3]}};
}

void stamp_time(SndpCfgMsg& msg, const CalendarTime& time) {
    // The six fields between year and milliseconds keep their low 8 bits.
    write_u16_le(msg.timestamp.year, time.year);
    // Year 2024 (0x07E8) is stored as E8 07. A month of 300 would keep only its low byte, 44.
    msg.timestamp.month = static_cast<std::uint8_t>(time.month);
    msg.timestamp.day_of_week = static_cast<std::uint8_t>(time.day_of_week);
    msg.timestamp.day = static_cast<std::uint8_t>(time.day);
    msg.timestamp.hour = static_cast<std::uint8_t>(time.hour);
    msg.timestamp.minute = static_cast<std::uint8_t>(time.minute);
    msg.timestamp.second = static_cast<std::uint8_t>(time.second);
    write_u16_le(msg.timestamp.milliseconds, time.milliseconds);
}

void mark_as_reply(SndpCfgMsg& msg) {
    std::memcpy(msg.magic, SNDP_MAGIC, sizeof msg.magic);
    // Type 3 in little-endian order: only the first byte is nonzero.
    msg.msg_type[0] = static_cast<std::uint8_t>(SNDP_TYPE_CONFIG_REPLY);
    msg.msg_type[1] = 0;
    msg.msg_type[2] = 0;
    msg.msg_type[3] = 0;
}

void complete_outgoing(SndpCfgMsg& msg, const CalendarTime& time) {
    stamp_time(msg, time);
    mark_as_reply(msg);
}

bool same_but_time_stamp(const SndpCfgMsg& a, const SndpCfgMsg& b) {
    constexpr std::size_t stamp_at = offsetof(SndpCfgMsg, timestamp);
    // The stamp occupies bytes 104 to 113. The comparison covers bytes 0 to 103 and 114 to 127.
    constexpr std::size_t after_stamp = stamp_at + sizeof(SndpTimestamp);
    const std::uint8_t* left = record_bytes(a);
    const std::uint8_t* right = record_bytes(b);
    return std::memcmp(left, right, stamp_at) == 0 &&
           std::memcmp(left + after_stamp, right + after_stamp, SNDP_MSG_SIZE - after_stamp) == 0;
}
