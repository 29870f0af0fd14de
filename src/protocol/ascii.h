// The character classes the tool's readers and writers of text agree on,
// independent of the C library's locale.
#pragma once

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// What a terminal shows as it is: 0x20 to 0x7E.
inline bool is_printable_ascii(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7E;
}
