// A plan's line as fields: ",", ";" or a tab between them, whichever comes
// first outside quotes on the first line of content; fields in double
// quotes as RFC 4180 writes them; spaces and tabs around a field are not
// its text.
#pragma once

#include <cstddef>

#include "planfile/plan.h"
#include "planfile/text_lines.h"

namespace plan_reading {

// A line of 1,024 bytes holds at most this many fields.
constexpr int MAX_FIELDS = static_cast<int>(MAX_PLAN_LINE) + 1;

// The fields of one line, unquoted, each ended by a NUL in `storage`.
struct Fields {
    char storage[MAX_PLAN_LINE + MAX_FIELDS];
    const char* text[MAX_FIELDS];
    std::size_t length[MAX_FIELDS];
    int count;
};

// The first ",", ";" or tab outside double quotes; "," where there is none.
char first_separator(const Line& line);
// False, with the reason, for a field no spreadsheet writes.
bool split_fields(const Line& line, char separator, Fields* fields, const char** fault);
bool holds_nul(const Fields& fields);
// The fields up to the last that is not empty: a spreadsheet may end a row
// with separators.
int filled_fields(const Fields& fields);
// A spreadsheet writes an empty row inside its range as separators alone:
// an empty line, not a sorter without a serial.
bool only_separators(const Line& line);

}  // namespace plan_reading
