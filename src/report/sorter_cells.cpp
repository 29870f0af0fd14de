/*
 * Builds the printed cells of one heard sorter's row. The address is where its datagram came from,
 * the mask is its prefix length, and the gateway shows as "-" where there is none. The interface
 * is its name cut to its column, or else its address, and the notes are joined by commas.
 */
#include "report/sorter_cells.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report/shown_text.h"

namespace {

// The mask the sorter broadcasts, as /N; "?" where its text is no mask.
void mask_cell(const SndpCfgMsg& record, char* cell, std::size_t size) {
    const FieldText text = read_text_field(record, record.subnet_mask);
    char mask_text[16] = {};
    std::uint32_t mask = 0;
    // A mask text of 16 bytes or more cannot be a dotted quad, so it is not copied and shows "?".
    const bool readable = text.length < sizeof mask_text;
    if (readable) std::memcpy(mask_text, text.text, text.length);
    if (!readable || parse_dotted_quad(mask_text, &mask) != DottedQuad::valid) {
        std::snprintf(cell, size, "?");
        return;
    }
    const int length = prefix_length(mask);
    const std::uint32_t contiguous = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    if (mask != contiguous) {
        std::snprintf(cell, size, "?");
    } else {
        std::snprintf(cell, size, "/%d", length);
    }
}

}  // namespace

SorterCells sorter_cells(const HeardSorter& row, const char* interface_name) {
    SorterCells cells{};
    const SndpCfgMsg& record = *row.record;
    cells.address = dotted(row.source);
    mask_cell(record, cells.mask, sizeof cells.mask);
    if (has_gateway(record)) {
        cells.gateway = dotted(gateway_address(record));
    } else {
        std::strcpy(cells.gateway.text, "-");
    }
    std::strcpy(cells.dhcp, on_off(record.dhcp_enabled));
    if (interface_name != nullptr && interface_name[0] != '\0') {
        cells.interface = fit_to_columns(interface_name, std::strlen(interface_name), INTERFACE_NAME_COLUMNS);
    } else {
        std::strcpy(cells.interface.text, dotted(row.interface).text);
    }
    static const struct {
        unsigned bit;
        const char* name;
    } note_names[] = {{NOTE_DUP, "dup"}, {NOTE_SUBNET, "subnet"}, {NOTE_LINK_LOCAL, "link-local"}};
    // Notes keep this fixed order; all three give "dup,subnet,link-local", 21 characters, within
    // the 24-byte cell.
    for (const auto& note : note_names) {
        if ((row.notes & note.bit) == 0) continue;
        if (cells.notes[0] != '\0') std::strcat(cells.notes, ",");
        std::strcat(cells.notes, note.name);
    }
    return cells;
}
