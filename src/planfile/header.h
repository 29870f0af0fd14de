// Which field of a row holds each column: the five settings in their order,
// or the columns a header line names, by their short names or the labels
// the tool shows them under, in any letter case.
#pragma once

#include "planfile/fields.h"
#include "planfile/line_faults.h"
#include "planfile/plan.h"

namespace plan_reading {

enum Column { SERIAL, IP, MASK, GATEWAY, DHCP, LOCATION, NOTE, COLUMN_COUNT };
// The settings a row without a header gives, in this order.
constexpr int SETTING_COUNT = LOCATION;
constexpr int NO_COLUMN = -1;

// What a header line, or its absence, says of the rows.
struct Columns {
    bool header;
    int column_of[COLUMN_COUNT];  // which field holds each column
    int field_limit;              // the header's columns, or the five settings
};

// The columns of a plan without a header.
Columns columns_without_header();
// A line with a field that names the serial column.
bool is_header(const Fields& fields);
// A header line names the columns; any it does not know are left alone.
void take_header(const Fields& fields, Columns* columns, Plan* plan, Faults* faults);
// The row's field for the column; empty where it has none.
const char* column_text(const Columns& columns, const Fields& fields, Column column);

}  // namespace plan_reading
