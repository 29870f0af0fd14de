/*
 * Decodes UTF-8 itself to compare and copy interface names. next_character accepts only the
 * shortest encoding of a scalar value. utf16_name_equals turns each decoded character into one or
 * two UTF-16 units and matches them against the system's name. copy_interface_name cuts only at a
 * character boundary.
 */
#include "platform/interface_name.h"

#include <cstdint>

namespace platform {

namespace {

constexpr std::uint32_t NOT_A_CHARACTER = 0xFFFFFFFF;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The character UTF-8 encodes at `*text`, which moves past it; NOT_A_CHARACTER
// for a byte sequence that is not the one shortest encoding of a scalar value.
std::uint32_t next_character(const unsigned char** text) {
    const unsigned char* at = *text;
    const unsigned char lead = at[0];
    int length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        *text = at + 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // least is the smallest value a sequence of this length may carry; C0 80, an overlong NUL,
        // decodes to 0, falls below 0x80 and is refused.
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return NOT_A_CHARACTER;
    }
    for (int i = 1; i < length; ++i) {
        if (!is_continuation(at[i])) return NOT_A_CHARACTER;  // the NUL ends here too
        value = value << 6 | (at[i] & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < least || value > 0x10FFFF || surrogate) return NOT_A_CHARACTER;
    *text = at + length;
    return value;
}

}  // namespace

bool utf16_name_equals(const wchar_t* system_name, const char* typed) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(typed);
    const wchar_t* unit = system_name;
    while (*text != '\0') {
        const std::uint32_t character = next_character(&text);
        if (character == NOT_A_CHARACTER) return false;
        if (character < 0x10000) {
            // A character below 0x10000 is one UTF-16 unit; no decoded character is zero, so a
            // system name that ends early fails here at its NUL.
            if (static_cast<std::uint32_t>(*unit) != character) return false;
            ++unit;
            continue;
        }
        // Above that comes a surrogate pair: for U+1F600 the offset 0xF600 gives the high unit
        // 0xD800|0x3D = 0xD83D and the low unit 0xDC00|0x200 = 0xDE00.
        const std::uint32_t offset = character - 0x10000;
        if (static_cast<std::uint32_t>(unit[0]) != (0xD800 | offset >> 10)) return false;
        if (static_cast<std::uint32_t>(unit[1]) != (0xDC00 | (offset & 0x3FF))) return false;
        unit += 2;
    }
    // Every typed character matched, and the system name must end here too, so a longer adapter
    // name is not taken for a prefix.
    return *unit == 0;
}

void copy_interface_name(const char* name, char* out, std::size_t capacity) {
    // With zero capacity, out is left untouched, having no room even for the NUL.
    if (capacity == 0) return;
    std::size_t length = 0;
    while (name[length] != '\0' && length < capacity - 1) {
        out[length] = name[length];
        ++length;
    }
    // name[length] is the first byte not copied; the loop steps back over continuation bytes to
    // the lead byte, so for "abé" (a b C3 A9) with capacity 4 the copy is cut from a b C3 to "ab".
    if (name[length] != '\0') {
        // Cut: drop the start of a character whose rest did not fit.
        while (length > 0 && is_continuation(static_cast<unsigned char>(name[length]))) --length;
    }
    out[length] = '\0';
}

}  // namespace platform
