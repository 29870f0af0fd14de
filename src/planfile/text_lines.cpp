/*
 * Finds the file's encoding by its byte-order mark, then hands out one line at a time. A UTF-8
 * line points into the file's own bytes; a UTF-16 line is decoded unit by unit and written as
 * UTF-8 into the Source's `converted` buffer, which the next UTF-16 line overwrites, so each line
 * must be used before the next is read. plan_text_size runs the same decoding only to count the
 * UTF-8 bytes.
 */
#include "planfile/text_lines.h"

#include <cstring>

namespace plan_reading {

namespace {

// FF FE is little-endian UTF-16 and FE FF big-endian; EF BB BF is skipped as UTF-8's mark; any
// other start is UTF-8 from its first byte.
Encoding encoding_of(const unsigned char* bytes, std::size_t size, std::size_t* start) {
    *start = 0;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        *start = 2;
        return Encoding::utf16_le;
    }
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        *start = 2;
        return Encoding::utf16_be;
    }
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) *start = 3;
    return Encoding::utf8;
}

unsigned unit_at(const Source& source, std::size_t at) {
    const unsigned first = source.bytes[at];
    const unsigned second = source.bytes[at + 1];
    // For bytes 41 00, little-endian gives 0x0041 and big-endian 0x4100.
    return source.encoding == Encoding::utf16_le ? first | second << 8 : first << 8 | second;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The next character of UTF-16 text from `*at`, which it passes; a
// surrogate without its pair is U+FFFD, and `*half` says so.
unsigned long next_code_point(const Source& source, std::size_t* at, bool* half) {
    const unsigned unit = unit_at(source, *at);
    *at += 2;
    // The second unit is read only when both of its bytes are in the file.
    if (is_high_surrogate(unit) && *at + 1 < source.size && is_low_surrogate(unit_at(source, *at))) {
        const unsigned low = unit_at(source, *at);
        *at += 2;
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        *half = true;
        return 0xFFFD;
    }
    return unit;
}

std::size_t utf8_length(unsigned long code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// The code point's UTF-8 bytes at `out`, which has room for them.
void put_utf8(unsigned long code_point, char* out) {
    const std::size_t length = utf8_length(code_point);
    if (length == 1) {
        out[0] = static_cast<char>(code_point);
        return;
    }
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Continuation bytes are filled from the end, six bits each; U+00E9 becomes A9, then C0 | 3 =
    // C3 in front.
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
        code_point >>= 6;
    }
    out[0] = static_cast<char>(lead[length] | code_point);
}

Line next_utf16_line(Source* source) {
    Line line{source->converted, 0, false};
    bool carriage_return = false;
    // A lone last byte is never read as a unit.
    while (source->at + 1 < source->size) {
        const unsigned long code_point = next_code_point(*source, &source->at, &line.half_a_character);
        if (code_point == '\n') break;
        // What does not fit is counted, not kept: the line is too long to be read.
        const std::size_t length = utf8_length(code_point);
        if (line.length + length <= sizeof source->converted) put_utf8(code_point, source->converted + line.length);
        line.length += length;
        carriage_return = code_point == '\r';
    }
    // The CR counted as one UTF-8 byte is dropped from the length.
    if (carriage_return) --line.length;
    return line;
}

}  // namespace

Source open_text(const char* bytes, std::size_t size) {
    Source source;
    source.bytes = reinterpret_cast<const unsigned char*>(bytes);
    source.size = size;
    source.encoding = encoding_of(source.bytes, size, &source.at);
    return source;
}

bool has_more(const Source& source) {
    // A last byte that is half a UTF-16 unit is no text.
    return source.encoding == Encoding::utf8 ? source.at < source.size : source.at + 1 < source.size;
}

Line next_line(Source* source) {
    if (source->encoding != Encoding::utf8) return next_utf16_line(source);
    const char* start = reinterpret_cast<const char*>(source->bytes) + source->at;
    const std::size_t rest = source->size - source->at;
    // A last line without a line feed runs to the end of the file; `at` then equals `size`, and
    // has_more ends the reading.
    const void* feed = std::memchr(start, '\n', rest);
    std::size_t length = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : rest;
    source->at += length + (feed != nullptr ? 1 : 0);
    if (length > 0 && start[length - 1] == '\r') --length;
    return Line{start, length, false};
}

}  // namespace plan_reading

std::size_t plan_text_size(const char* bytes, std::size_t size) {
    using namespace plan_reading;
    Source source = open_text(bytes, size);
    // A UTF-8 file's size includes any three-byte mark.
    if (source.encoding == Encoding::utf8) return size;
    std::size_t length = 0;
    bool half = false;
    while (has_more(source)) length += utf8_length(next_code_point(source, &source.at, &half));
    return length;
}
