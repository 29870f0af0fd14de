#include "planfile/plan.h"

#include <cstddef>

#include "planfile/fields.h"
#include "planfile/header.h"
#include "planfile/line_faults.h"
#include "planfile/row_rules.h"
#include "planfile/text_lines.h"

namespace plan_reading {

namespace {

// What the lines read so far say about the ones to come.
struct Reader {
    char separator;  // decided by the first line of content
    bool content_seen;
    Columns columns;
    RowsSeen rows;
};

void take_line(const Line& line, Reader* reader, Plan* plan, Faults* faults) {
    // Fields is sized for MAX_PLAN_LINE bytes, so a longer line is refused before it is split.
    if (line.length > MAX_PLAN_LINE) {
        add_error(faults, "is longer than %zu bytes", MAX_PLAN_LINE);
        return;
    }
    std::size_t first = 0;
    while (first < line.length && (line.text[first] == ' ' || line.text[first] == '\t')) ++first;
    if (first == line.length || line.text[first] == '#' || only_separators(line)) return;
    if (line.half_a_character) add_error(faults, "holds half a UTF-16 character (a surrogate without its pair)");
    if (reader->separator == '\0') reader->separator = first_separator(line);
    Fields fields;
    const char* fault = nullptr;
    if (!split_fields(line, reader->separator, &fields, &fault)) {
        add_error(faults, "%s", fault);
    } else if (holds_nul(fields)) {
        add_error(faults, "holds a NUL byte");
    } else if (!reader->content_seen && is_header(fields)) {
        take_header(fields, &reader->columns, plan, faults);
    } else {
        take_row(reader->columns, &reader->rows, fields, faults->line, plan, faults);
    }
    // Set even when the line had a fault, so a bad first line still ends the chance of a header.
    reader->content_seen = true;
}

}  // namespace

}  // namespace plan_reading

bool parse_plan(const char* bytes, std::size_t size, Plan* plan, PlanErrors* errors) {
    using namespace plan_reading;
    plan->count = 0;
    plan->has_location = false;
    errors->shown_count = 0;
    errors->count = 0;
    errors->not_shown = 0;
    Faults faults{errors, 0, 0, false, false, false};
    Source source = open_text(bytes, size);
    if (source.encoding != Encoding::utf8 && (size - source.at) % 2 != 0) {
        begin_line(&faults, 0);
        add_error(&faults, "is UTF-16 but ends in half a character (an odd number of bytes)");
        end_line(&faults);
    }
    Reader reader{};
    reader.columns = columns_without_header();
    for (int number = 1; has_more(source); ++number) {
        const Line line = next_line(&source);
        begin_line(&faults, number);
        take_line(line, &reader, plan, &faults);
        end_line(&faults);
    }
    // Added only when nothing else failed, so a plan that is empty because of other errors gets no
    // extra one.
    if (plan->count == 0 && errors->count == 0) {
        begin_line(&faults, 0);
        add_error(&faults, "holds no sorter");
        end_line(&faults);
    }
    return errors->count == 0;
}
