/*
 * Builds one rollback row into a caller's buffer: the serial first, then the address and mask, or
 * two empty fields for a DHCP sorter, the gateway or `none`, the dhcp switch, then the location,
 * the hearing interface's address and name, and the note. Each field goes through put_field, which
 * quotes it where needed, and end_row NUL-ends what fit; the returned length counts the whole row
 * even past capacity.
 */
#include "planfile/rollback.h"

#include "planfile/inventory.h"
#include "planfile/row_text.h"

namespace {

// An empty `start` matches; otherwise each character must agree, and a `text` that ends first
// fails because its NUL differs from the character still wanted.
constexpr bool starts_with(const char* text, const char* start) {
    return *start == '\0' || (*text == *start && starts_with(text + 1, start + 1));
}
// Run as a plan, the file is read as an inventory is: the same columns first.
static_assert(starts_with(ROLLBACK_HEADER, INVENTORY_HEADER), "a rollback file has the inventory's columns");

bool has_gateway(const HeardSettings& before) {
    return (before.gateway[0] | before.gateway[1] | before.gateway[2] | before.gateway[3]) != 0;
}

}  // namespace

std::size_t rollback_line(const RollbackRow& row, char* out, std::size_t capacity) {
    using namespace plan_writing;
    const HeardSettings& before = row.before;
    RowText text{out, capacity, 0};
    put_field(text, row.serial.text, row.serial.length, true);
    if (before.dhcp) {
        put_field(text, "");
        put_field(text, "");
    } else {
        put_field(text, dotted(before.source).text);
        // A mask_length larger than the mask field is cut to the field's size, so no byte past it
        // is read.
        const std::size_t mask_kept = before.mask_length < sizeof before.mask ? before.mask_length : sizeof before.mask;
        put_field(text, before.mask, mask_kept);
    }
    // An empty cell would keep whatever gateway the sorter has by then.
    const IpAddress gateway{{before.gateway[0], before.gateway[1], before.gateway[2], before.gateway[3]}};
    put_field(text, has_gateway(before) ? dotted(gateway).text : "none");
    put_field(text, before.dhcp ? "on" : "off");
    put_field(text, row.location);
    put_field(text, dotted(row.interface).text);
    put_field(text, row.interface_name);
    put_field(text, row.pending ? "pending" : "");
    end_row(text);
    return text.length;
}
