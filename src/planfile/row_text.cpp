#include "planfile/row_text.h"

#include <cstring>

namespace plan_writing {

namespace {

// A field a spreadsheet and the plan reader take as it is needs no quotes;
// any other (a separator, a quote, a space at an end, a '#' that would
// start a comment) is quoted as RFC 4180 writes it.
bool needs_quotes(const char* bytes, std::size_t length) {
    if (length == 0) return false;
    if (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '#' || bytes[length - 1] == ' ' ||
        bytes[length - 1] == '\t') {
        return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == ',' || c == ';' || c == '\t' || c == '"') return true;
    }
    return false;
}

}  // namespace

void put(RowText& row, const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i, ++row.length) {
        if (row.length + 1 < row.capacity) row.out[row.length] = bytes[i];
    }
}

void put(RowText& row, const char* text) {
    put(row, text, std::strlen(text));
}

void put_field(RowText& row, const char* bytes, std::size_t length, bool first) {
    if (!first) put(row, ",");
    if (!needs_quotes(bytes, length)) {
        put(row, bytes, length);
        return;
    }
    put(row, "\"");
    for (std::size_t i = 0; i < length; ++i) put(row, bytes[i] == '"' ? "\"\"" : &bytes[i], bytes[i] == '"' ? 2 : 1);
    put(row, "\"");
}

void put_field(RowText& row, const char* text) {
    put_field(row, text, std::strlen(text));
}

void end_row(RowText& row) {
    if (row.capacity == 0) return;
    row.out[row.length < row.capacity ? row.length : row.capacity - 1] = '\0';
}

}  // namespace plan_writing
