/*
 * Builds a JSON object into the fixed buffer inside JsonLine. json_begin resets the line, the
 * member writers each add a name through put_name and then a value, and json_end closes the object
 * and writes it. Every byte goes through put, and once anything fails to fit, `overflowed` is set
 * and stays set, so json_end and json_pass_on write nothing more. depth and member_written[] track
 * which open object or array is current, so that put_name knows whether a comma is due.
 */
#include "report/json_line.h"

#include <cstring>

#include "protocol/ascii.h"

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

void put(JsonLine& line, const char* bytes, std::size_t length) {
    // One byte stays free for the line feed.
    if (line.overflowed || line.length + length >= sizeof line.text) {
        // Once set, every later put is dropped, so the buffer never holds text with a gap in it.
        // For example, 4090 held plus 6 more reaches 4096, which counts as overflow.
        line.overflowed = true;
        return;
    }
    std::memcpy(line.text + line.length, bytes, length);
    line.length += length;
}

void put_char(JsonLine& line, char c) {
    put(line, &c, 1);
}

void put_quoted(JsonLine& line, const char* bytes, std::size_t length) {
    put_char(line, '"');
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') {
            const char escape[2] = {'\\', static_cast<char>(byte)};
            put(line, escape, sizeof escape);
        } else if (is_printable_ascii(byte)) {
            put_char(line, static_cast<char>(byte));
        } else {
            const char escape[6] = {'\\', 'u', '0', '0', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0x0F]};
            put(line, escape, sizeof escape);
        }
    }
    put_char(line, '"');
}

// The comma before every member but the first, then the name and colon.
void put_name(JsonLine& line, const char* name) {
    if (line.member_written[line.depth]) put_char(line, ',');
    line.member_written[line.depth] = true;
    // A null name is an array element: only the comma, if one is due.
    if (name == nullptr) return;
    put_quoted(line, name, std::strlen(name));
    put_char(line, ':');
}

void open(JsonLine& line, const char* name, char bracket) {
    put_name(line, name);
    put_char(line, bracket);
    // The bracket is already written when the depth check fails. With JSON_DEPTH 4, opening a
    // fifth level marks the line overflowed and leaves depth at 3.
    if (line.depth + 1 >= JSON_DEPTH) {
        line.overflowed = true;
        return;
    }
    line.member_written[++line.depth] = false;
}

void close(JsonLine& line, char bracket) {
    // Never goes below 0, even after an unmatched close.
    if (line.depth > 0) --line.depth;
    put_char(line, bracket);
}

}  // namespace

bool json_needs_escapes(const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_printable_ascii(static_cast<unsigned char>(bytes[i]))) return true;
    }
    return false;
}

void json_begin(JsonLine& line) {
    line.length = 0;
    line.depth = 0;
    line.member_written[0] = false;
    line.overflowed = false;
    put_char(line, '{');
}

void json_text(JsonLine& line, const char* name, const char* bytes, std::size_t length) {
    put_name(line, name);
    put_quoted(line, bytes, length);
}

void json_text(JsonLine& line, const char* name, const char* text) {
    json_text(line, name, text, std::strlen(text));
}

void json_hex_if_escaped(JsonLine& line, const char* name, const char* bytes, std::size_t length) {
    if (!json_needs_escapes(bytes, length)) return;
    put_name(line, name);
    put_char(line, '"');
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // Two lower-case digits per byte: "A" followed by ESC gives "411b".
        const char digits[2] = {HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0x0F]};
        put(line, digits, sizeof digits);
    }
    put_char(line, '"');
}

void json_number(JsonLine& line, const char* name, long value) {
    char digits[24];
    // 24 bytes hold any long in decimal, with its sign.
    const int length = std::snprintf(digits, sizeof digits, "%ld", value);
    put_name(line, name);
    put(line, digits, static_cast<std::size_t>(length));
}

void json_bool(JsonLine& line, const char* name, bool value) {
    put_name(line, name);
    put(line, value ? "true" : "false", value ? 4 : 5);
}

void json_null(JsonLine& line, const char* name) {
    put_name(line, name);
    put(line, "null", 4);
}

void json_open_object(JsonLine& line, const char* name) {
    open(line, name, '{');
}

void json_close_object(JsonLine& line) {
    close(line, '}');
}

void json_open_array(JsonLine& line, const char* name) {
    open(line, name, '[');
}

void json_close_array(JsonLine& line) {
    close(line, ']');
}

void json_pass_on(JsonLine& line, std::FILE* out) {
    if (line.overflowed) return;
    // depth and member_written are kept, so the next part goes on with its commas as if the buffer
    // had never been emptied.
    std::fwrite(line.text, 1, line.length, out);
    line.length = 0;
}

void json_end(JsonLine& line, std::FILE* out) {
    put_char(line, '}');
    if (line.overflowed) return;
    // The byte that put keeps free holds this line feed. fwrite is given the length, so no NUL is
    // needed.
    line.text[line.length++] = '\n';
    std::fwrite(line.text, 1, line.length, out);
    std::fflush(out);
}
