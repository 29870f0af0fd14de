// A sorter table's row as the text form shows its cells, in the table at
// the end of a listening run and in -l's live table: the serial aside,
// which each table cuts to a width of its own.
#pragma once

#include <cstddef>

#include "model/sorter_table.h"
#include "protocol/ipv4.h"

// The cells of one row, but the serial, which is cut to the column's
// width once that is known.
struct SorterCells {
    AddressText address;
    char mask[8];  // "/24", or "?" for a mask that is none
    AddressText gateway;
    char dhcp[4];
    FittedText interface;
    char notes[24];
};

// `interface_name` is the name of the interface that heard the row's
// sorter; null or empty where unknown, and the interface's address shows.
SorterCells sorter_cells(const HeardSorter& row, const char* interface_name);
