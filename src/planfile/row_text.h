// A row of a plan file as a writer builds it: fields that a spreadsheet and
// the plan reader take as they are, quoted as RFC 4180 quotes them where
// they would not be, into a buffer that keeps what fits and counts all.
#pragma once

#include <cstddef>

namespace plan_writing {

struct RowText {
    char* out;
    std::size_t capacity;
    std::size_t length;
};

void put(RowText& row, const char* bytes, std::size_t length);
void put(RowText& row, const char* text);
// A field after a separator, or as the row's first.
void put_field(RowText& row, const char* bytes, std::size_t length, bool first = false);
void put_field(RowText& row, const char* text);
// NUL-ends what was kept.
void end_row(RowText& row);

}  // namespace plan_writing
