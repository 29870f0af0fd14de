// Where a plan's sorter stands, as the plan's location column says: read
// with the plan, shown beside the serial in the table at the end of the run.
#pragma once

#include <cstddef>

// The table's location column: the text escaped, cut to this many columns.
constexpr std::size_t LOCATION_COLUMNS = 20;

struct RowLocation {
    // The first bytes of the text, NUL-ended. Every byte takes at least one
    // column once escaped, so one byte more than the column holds tells a
    // text that has to be cut from one that fits.
    char text[LOCATION_COLUMNS + 2];
};
