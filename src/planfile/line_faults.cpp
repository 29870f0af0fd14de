/*
 * Gathers a plan's errors into PlanErrors a line at a time: begin_line marks where the line's
 * errors start, add_error appends them while room lasts, and end_line counts a bad line. When one
 * line's errors overflow the shown list, that line's shown errors are removed, nothing later is
 * shown, and bad lines from then on are only counted in not_shown.
 */
#include "planfile/line_faults.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "protocol/ascii.h"

namespace plan_reading {

void begin_line(Faults* faults, int line) {
    faults->line = line;
    faults->first_of_line = faults->errors->shown_count;
    faults->line_bad = false;
    faults->line_cut = false;
}

void end_line(Faults* faults) {
    if (!faults->line_bad) return;
    PlanErrors& errors = *faults->errors;
    ++errors.count;
    if (faults->line_cut) {
        errors.shown_count = faults->first_of_line;
        faults->showing_ended = true;
    }
    if (faults->showing_ended) ++errors.not_shown;
}

void add_error(Faults* faults, const char* format, ...) {
    faults->line_bad = true;
    PlanErrors& errors = *faults->errors;
    if (faults->showing_ended || faults->line_cut) return;
    // The list is full: the line is marked cut, and end_line then takes back its earlier errors.
    if (errors.shown_count == PLAN_ERRORS_SHOWN) {
        faults->line_cut = true;
        return;
    }
    PlanError& error = errors.shown[errors.shown_count++];
    error.line = faults->line;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.text, sizeof error.text, format, arguments);
    va_end(arguments);
}

ShownValue shown(const char* text, std::size_t length) {
    ShownValue result{};
    // A result reaching SHOWN_VALUE was cut; the four spare bytes hold "..." and its NUL.
    if (escape_received_text(text, length, result.text, SHOWN_VALUE) >= SHOWN_VALUE) {
        std::strcat(result.text, "...");
    }
    return result;
}

ShownValue shown(const char* text) {
    return shown(text, std::strlen(text));
}

}  // namespace plan_reading
