// A plan's errors as each line's faults come: a bad line is shown with all
// of its faults or not at all, and the bad lines past those shown are
// counted. A value from the file is shown escaped, and cut when long.
#pragma once

#include <cstddef>

#include "planfile/plan.h"

namespace plan_reading {

// A value from the file shown in an error, escaped, at most this long.
constexpr std::size_t SHOWN_VALUE = 64;

// The errors as the lines' faults come. A line's faults are shown together:
// one that does not fit whole is taken back, and nothing after it is shown.
struct Faults {
    PlanErrors* errors;
    int line;
    int first_of_line;  // where the line's faults start in `shown`
    bool line_bad;
    bool line_cut;
    bool showing_ended;
};

void begin_line(Faults* faults, int line);
void end_line(Faults* faults);
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void add_error(Faults* faults, const char* format, ...);

// A value from the file as an error line shows it: bytes that are not
// printable ASCII escaped, and a long one cut.
struct ShownValue {
    char text[SHOWN_VALUE + 4];
};

ShownValue shown(const char* text, std::size_t length);
ShownValue shown(const char* text);

}  // namespace plan_reading
