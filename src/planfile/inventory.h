// What a listening run heard, as a plan file to edit (-o): the header, then
// one row per sorter in the table's order, with the settings it broadcasts.
// Run as it is, the file is a plan of sorters already configured. A row the
// plan reader would refuse (two sorters on one address, a serial with a
// line break) or one a plan would answer is written as a comment instead,
// "# <reason>: <the row>", so that no row of it sends anything.
#pragma once

#include <cstddef>

#include "model/sorter_limit.h"
#include "model/sorter_table.h"
#include "planfile/plan.h"
#include "protocol/ascii.h"

constexpr const char INVENTORY_HEADER[] = "serial,ip,mask,gateway,dhcp,location,interface_ip,interface_name";
// A row longer than a plan's line is refused by the reader; one byte more
// tells it apart.
constexpr std::size_t INVENTORY_ROW_CAPACITY = MAX_PLAN_LINE + 2;

struct InventoryRow {
    char text[INVENTORY_ROW_CAPACITY];  // the row as the file holds it, without its line end
    std::size_t length;                 // of the whole row, which may not all be in `text`
    bool comment;
    char reason[PLAN_ERROR_CAPACITY];  // why it is a comment
};

// Every row, and the room the reader needs to judge them: large, so the
// caller allocates it.
struct Inventory {
    InventoryRow rows[MAX_SORTERS];  // in the table's order
    int count;
    int comments;
    char text[sizeof INVENTORY_HEADER + MAX_SORTERS * (INVENTORY_ROW_CAPACITY + 2)];
    Plan plan;
};

// Fills `inventory` from the table of the sorters heard; the interfaces'
// names are by listener, each empty (or the array null) where unknown.
void make_inventory(const SorterTable& table, const char* const* interface_names, Inventory* inventory);

constexpr std::size_t INVENTORY_LINE_CAPACITY = 2 + PLAN_ERROR_CAPACITY + 2 + escaped_capacity(INVENTORY_ROW_CAPACITY);

// One line of the file, without its line end: a row as it is, or a comment
// with the row escaped as received text is, so that it stays one line.
// Returns the line's length; what fits of it is in `out`, NUL-ended.
std::size_t inventory_line(const InventoryRow& row, char* out, std::size_t capacity);
