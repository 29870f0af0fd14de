// The table of the sorters heard, at the end of a listening run: one row
// per sorter, in the table's order, every row within ROW_COLUMNS.
#include "report/text_report.h"

#include <cstddef>
#include <cstring>

#include "model/sorter_limit.h"
#include "model/sorter_table.h"
#include "report/console.h"
#include "report/sorter_cells.h"

namespace {

constexpr std::size_t ROW_COLUMNS = 80;

const char* name_of_listener(const SorterTableEvent& event, int listener) {
    return event.interface_names != nullptr ? event.interface_names[listener] : nullptr;
}

std::size_t wider(std::size_t width, const char* text) {
    const std::size_t length = std::strlen(text);
    return length > width ? length : width;
}

// Each column as wide as its widest cell or its heading; the serial's
// gives way where the row would be wider than ROW_COLUMNS.
struct TableLayout {
    std::size_t serial = 6;  // "Serial"
    std::size_t address = 7;
    std::size_t mask = 4;
    std::size_t gateway = 7;
    std::size_t dhcp = 4;
    std::size_t interface = 9;
    std::size_t notes = 0;  // no column where no row has a note
};

TableLayout table_layout(const SorterTableEvent& event) {
    TableLayout layout;
    for (int i = 0; i < event.table.count; ++i) {
        const HeardSorter& row = event.table.rows[i];
        const FieldText serial = read_text_field(*row.record, row.record->serial);
        const std::size_t serial_width = std::strlen(fit_to_columns(serial.text, serial.length, SERIAL_COLUMNS).text);
        if (serial_width > layout.serial) layout.serial = serial_width;
        const SorterCells cells = sorter_cells(row, name_of_listener(event, row.listener));
        layout.address = wider(layout.address, cells.address.text);
        layout.gateway = wider(layout.gateway, cells.gateway.text);
        layout.interface = wider(layout.interface, cells.interface.text);
        if (cells.notes[0] != '\0') layout.notes = wider(layout.notes < 5 ? 5 : layout.notes, cells.notes);
    }
    const std::size_t rest = layout.address + 1 + layout.mask + 1 + layout.gateway + 1 + layout.dhcp + 1 +
                             layout.interface + (layout.notes > 0 ? 1 + layout.notes : 0);
    if (layout.serial + 1 + rest > ROW_COLUMNS) layout.serial = ROW_COLUMNS - 1 - rest;
    return layout;
}

// One line of the table; the last cell is not padded, so that no line ends
// in spaces.
void table_line(std::FILE* out, const TableLayout& layout, const char* serial, const char* address,
                const char* mask, const char* gateway, const char* dhcp, const char* interface, const char* notes) {
    console_print(out, "%-*s %-*s %-*s %-*s %-*s ", static_cast<int>(layout.serial), serial,
                  static_cast<int>(layout.address), address, static_cast<int>(layout.mask), mask,
                  static_cast<int>(layout.gateway), gateway, static_cast<int>(layout.dhcp), dhcp);
    if (notes[0] == '\0') {
        console_print(out, "%s\n", interface);
    } else {
        console_print(out, "%-*s %s\n", static_cast<int>(layout.interface), interface, notes);
    }
}

}  // namespace

void TextReport::sorter_table(const SorterTableEvent& event) {
    if (event.table.count == 0) return;
    clear_progress();
    const TableLayout layout = table_layout(event);
    console_print(out_, "\n");
    table_line(out_, layout, "Serial", "Address", "Mask", "Gateway", "DHCP", "Interface", layout.notes > 0 ? "Notes" : "");
    int order[MAX_SORTERS];
    sorter_table_order(event.table.rows, event.table.count, order);
    for (int i = 0; i < event.table.count; ++i) {
        const HeardSorter& row = event.table.rows[order[i]];
        const FieldText serial = read_text_field(*row.record, row.record->serial);
        const SorterCells cells = sorter_cells(row, name_of_listener(event, row.listener));
        table_line(out_, layout, fit_to_columns(serial.text, serial.length, layout.serial).text, cells.address.text,
                   cells.mask, cells.gateway.text, cells.dhcp, cells.interface.text, cells.notes);
    }
}
