// A plan file's text, a line at a time: UTF-8 as it is, with or without its
// byte-order mark, and UTF-16 of either byte order (found by its mark)
// converted to UTF-8 a line at a time.
#pragma once

#include <cstddef>

#include "planfile/plan.h"

namespace plan_reading {

enum class Encoding { utf8, utf16_le, utf16_be };

// The file's bytes, read a line at a time. A UTF-16 line is converted to
// UTF-8 in `converted` first: it holds a line of the longest a plan may
// have, with its CR.
struct Source {
    const unsigned char* bytes;
    std::size_t size;
    std::size_t at;
    Encoding encoding;
    char converted[MAX_PLAN_LINE + 1];
};

struct Line {
    const char* text;  // for a line longer than MAX_PLAN_LINE, not all of it
    std::size_t length;
    bool half_a_character;  // a UTF-16 surrogate without its pair, read as U+FFFD
};

// The file's bytes from their start, past any byte-order mark.
Source open_text(const char* bytes, std::size_t size);
bool has_more(const Source& source);
// The next line, without its line feed or the CR before it.
Line next_line(Source* source);

}  // namespace plan_reading
