// A plan's row: each setting held to the rules the command line's options
// follow, a serial that a spreadsheet reformatted found out, and no sorter
// or fixed address named twice. A good row is kept in the plan; a bad one
// only adds its faults.
#pragma once

#include <cstddef>

#include "model/sorter_limit.h"
#include "planfile/fields.h"
#include "planfile/header.h"
#include "planfile/line_faults.h"
#include "planfile/plan.h"

namespace plan_reading {

constexpr std::size_t SERIAL_SIZE = sizeof(SndpCfgMsg{}.serial);

// The serials of the first rows, bad or not, so that a repeat is found
// whatever else is wrong with either row. Among this many rows at most
// MAX_SORTERS are good: the other PLAN_ERRORS_SHOWN or more are bad, so
// every fault that can still be shown is found; past them only the count
// of bad lines may come out short.
constexpr int SERIALS_KEPT = MAX_SORTERS + PLAN_ERRORS_SHOWN;
struct SeenSerial {
    char text[SERIAL_SIZE];
    int line;
};

// What the rows read so far say about the ones to come.
struct RowsSeen {
    int sorters_past_limit;  // good rows that came once the plan was full
    SeenSerial serials[SERIALS_KEPT];
    int serial_count;
};

// The row on `line`, kept in the plan when it has no fault and the plan
// has room.
void take_row(const Columns& columns, RowsSeen* seen, const Fields& fields, int line, Plan* plan, Faults* faults);

}  // namespace plan_reading
