/*
 * Reads and writes IPv4 text and hardware addresses for the rest of the tool. parse_dotted_quad
 * walks the text once, using read_number for each of the four numbers, and joins them into a
 * 32-bit value with the first number in the top byte. dotted and colon_hex build their text in
 * fixed-size structs that are returned by value, so callers keep no buffer of their own.
 */
#include "protocol/ipv4.h"

#include <cstdio>

#include "protocol/ascii.h"

namespace {

// One number of a dotted quad; `cursor` ends on the character after it.
DottedQuad read_number(const char*& cursor, std::uint32_t* value) {
    if (!is_digit(*cursor)) return DottedQuad::not_four_numbers;
    // Checked before the digits are read. A lone "0" passes, but "01" or "00" is marked as having
    // a leading zero.
    const bool leading_zero = cursor[0] == '0' && is_digit(cursor[1]);
    std::uint32_t number = 0;
    for (; is_digit(*cursor); ++cursor) {
        // Stops adding digits once past 255, so any run of digits cannot overflow. For "1000" the
        // digits give 1, 10, 100, 1000, and the result is out_of_range.
        if (number <= 255) number = number * 10 + static_cast<std::uint32_t>(*cursor - '0');
    }
    // The range is checked before the leading zero, so "0300" reports out_of_range. On any fault,
    // `*value` is left untouched.
    if (number > 255) return DottedQuad::out_of_range;
    if (leading_zero) return DottedQuad::leading_zero;
    *value = number;
    return DottedQuad::valid;
}

}  // namespace

int prefix_length(std::uint32_t mask) {
    int ones = 0;
    // Counts from the top bit down and stops at the first zero. 0xFFFFFF00 gives 24, 0 gives 0,
    // 0xFFFFFFFF gives 32, and 0xFF00FF00 gives 8.
    for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit) != 0; bit >>= 1) ++ones;
    return ones;
}

AddressText dotted(const IpAddress& address) {
    AddressText result{};
    std::snprintf(result.text, sizeof result.text, "%u.%u.%u.%u", address.octets[0], address.octets[1],
                  address.octets[2], address.octets[3]);
    return result;
}

DottedQuad parse_dotted_quad(const char* text, std::uint32_t* address) {
    const char* cursor = text;
    std::uint32_t value = 0;
    // The worst fault found is the one reported: a text that is no address
    // at all is not told about a leading zero.
    DottedQuad verdict = DottedQuad::valid;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *cursor++ != '.') return DottedQuad::not_four_numbers;
        std::uint32_t number = 0;
        const DottedQuad read = read_number(cursor, &number);
        if (read == DottedQuad::not_four_numbers) return read;
        // Ranking: not_four_numbers returns at once, out_of_range replaces any earlier verdict,
        // and otherwise the first fault found is kept.
        if (read == DottedQuad::out_of_range || verdict == DottedQuad::valid) verdict = read;
        value = value << 8 | number;
    }
    if (*cursor != '\0') return DottedQuad::not_four_numbers;
    if (verdict == DottedQuad::valid) *address = value;
    return verdict;
}

HardwareText colon_hex(const HardwareAddress& address) {
    static const char digits[] = "0123456789abcdef";
    // Zeroing the struct supplies the NUL after the 17 characters the loop writes.
    HardwareText shown{};
    char* cursor = shown.text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) *cursor++ = ':';
        *cursor++ = digits[address.bytes[i] >> 4];
        *cursor++ = digits[address.bytes[i] & 0xF];
    }
    return shown;
}
