#include "planfile/inventory.h"

#include <cstdio>
#include <cstring>

#include "planfile/row_text.h"

namespace {

using plan_writing::put;
using plan_writing::put_field;
using plan_writing::RowText;

bool holds_line_break(const InventoryRow& row) {
    const std::size_t kept = row.length < sizeof row.text ? row.length : sizeof row.text - 1;
    for (std::size_t i = 0; i < kept; ++i) {
        if (row.text[i] == '\n' || row.text[i] == '\r') return true;
    }
    return false;
}

void make_row(const HeardSorter& sorter, const char* interface_name, InventoryRow* row) {
    const SndpCfgMsg& record = *sorter.record;
    const bool dhcp = record.dhcp_enabled != 0;
    RowText text{row->text, sizeof row->text, 0};
    const FieldText serial = read_text_field(record, record.serial);
    put_field(text, serial.text, serial.length, true);
    if (dhcp) {
        put_field(text, "");
        put_field(text, "");
    } else {
        put_field(text, dotted(sorter.source).text);
        const FieldText mask = read_text_field(record, record.subnet_mask);
        put_field(text, mask.text, mask.length);
    }
    // An empty cell would keep whatever gateway the sorter has by then.
    put_field(text, has_gateway(record) ? dotted(gateway_address(record)).text : "none");
    put_field(text, dhcp ? "on" : "off");
    put_field(text, "");  // the location, for the technician to fill in
    put_field(text, dotted(sorter.interface).text);
    put_field(text, interface_name != nullptr ? interface_name : "");
    row->text[text.length < sizeof row->text ? text.length : sizeof row->text - 1] = '\0';
    row->length = text.length;
    row->comment = false;
    row->reason[0] = '\0';
}

void make_comment(InventoryRow* row, const char* reason) {
    row->comment = true;
    std::snprintf(row->reason, sizeof row->reason, "%s", reason);
}

// The file as the reader sees it, the comments as comments. Returns its length.
std::size_t reader_text(Inventory* inventory) {
    RowText text{inventory->text, sizeof inventory->text, 0};
    put(text, INVENTORY_HEADER);
    put(text, "\n");
    for (int i = 0; i < inventory->count; ++i) {
        const InventoryRow& row = inventory->rows[i];
        put(text, row.comment ? "#" : row.text);
        put(text, "\n");
    }
    return text.length;
}

// Asks the reader until it takes every row left: a row it refuses becomes
// a comment with the reader's first reason, and the rows after it are
// judged again without it (the second of two sorters on one address is
// refused, not the first).
void judge_rows(Inventory* inventory) {
    for (;;) {
        const std::size_t size = reader_text(inventory);
        PlanErrors errors;
        parse_plan(inventory->text, size, &inventory->plan, &errors);
        bool marked = false;
        for (int i = 0; i < errors.shown_count; ++i) {
            const int place = errors.shown[i].line - 2;  // the header is line 1
            if (place < 0 || place >= inventory->count || inventory->rows[place].comment) continue;
            make_comment(&inventory->rows[place], errors.shown[i].text);
            marked = true;
        }
        if (!marked) return;
    }
}

}  // namespace

void make_inventory(const SorterTable& table, const char* const* interface_names, Inventory* inventory) {
    int order[MAX_SORTERS];
    sorter_table_order(table.rows, table.count, order);
    inventory->count = table.count;
    for (int i = 0; i < table.count; ++i) {
        const HeardSorter& sorter = table.rows[order[i]];
        InventoryRow* row = &inventory->rows[i];
        make_row(sorter, interface_names != nullptr ? interface_names[sorter.listener] : nullptr, row);
        if (holds_line_break(*row)) {
            make_comment(row, "holds a line break");
        } else if (sorter.record->dhcp_enabled != 0 && (sorter.notes & NOTE_LINK_LOCAL) != 0) {
            // A plan answers it again until it has a lease.
            make_comment(row, "on DHCP without a lease");
        }
    }
    judge_rows(inventory);
    inventory->comments = 0;
    for (int i = 0; i < inventory->count; ++i) inventory->comments += inventory->rows[i].comment ? 1 : 0;
}

std::size_t inventory_line(const InventoryRow& row, char* out, std::size_t capacity) {
    if (!row.comment) {
        std::snprintf(out, capacity, "%s", row.text);
        return row.length;
    }
    const int opening = std::snprintf(out, capacity, "# %s: ", row.reason);
    const std::size_t at = opening > 0 && static_cast<std::size_t>(opening) < capacity ? static_cast<std::size_t>(opening) : 0;
    const std::size_t kept = row.length < sizeof row.text ? row.length : sizeof row.text - 1;
    return at + escape_received_text(row.text, kept, out + at, capacity - at);
}
