// A plant row's cells as the text form shows them, in the plant table at
// the end of a listening run and in -l's live table: the serial aside,
// which each table cuts to a width of its own.
#pragma once

#include <cstddef>

#include "model/plant.h"
#include "protocol/ipv4.h"

// The cells of one row, but the serial, which is cut to the column's
// width once that is known.
struct PlantCells {
    AddressText address;
    char mask[8];  // "/24", or "?" for a mask that is none
    AddressText gateway;
    char dhcp[4];
    PlantCell interface;
    char notes[24];
};

// `interface_name` is the name of the interface that heard the row's
// sorter; null or empty where unknown, and the interface's address shows.
PlantCells plant_cells(const PlantRow& row, const char* interface_name);
