#include "model/sorter_table.h"

#include <cstring>

#include "protocol/ascii.h"

bool is_link_local(const IpAddress& address) {
    return address.octets[0] == 169 && address.octets[1] == 254;
}

bool in_listeners_subnet(const ListenerSubnet* subnets, int subnet_count, int listener, const IpAddress& address) {
    for (int i = 0; i < subnet_count; ++i) {
        if (subnets[i].listener == listener && in_subnet(address, subnets[i].address, subnets[i].netmask)) return true;
    }
    return false;
}

bool reachable_by(const ListenerSubnet* subnets, int subnet_count, int listener, const IpAddress& address) {
    bool known = false;
    for (int i = 0; i < subnet_count; ++i) {
        if (subnets[i].listener != listener) continue;
        if (in_subnet(address, subnets[i].address, subnets[i].netmask)) return true;
        known = true;
    }
    return !known;
}

namespace {

// Whether row `a` stands before row `b` in the table.
bool before(const HeardSorter& a, const HeardSorter& b) {
    if (a.interface != b.interface) return ipv4_value(a.interface) < ipv4_value(b.interface);
    if (a.source != b.source) return ipv4_value(a.source) < ipv4_value(b.source);
    return a.arrival < b.arrival;
}

}  // namespace

void note_sorters(HeardSorter* rows, int count, const ListenerSubnet* subnets, int subnet_count) {
    for (int i = 0; i < count; ++i) {
        HeardSorter& row = rows[i];
        row.notes = 0;
        row.holder = nullptr;
        const HeardSorter* first_other = nullptr;
        for (int k = 0; k < count; ++k) {
            if (k == i || rows[k].source != row.source) continue;
            if (first_other == nullptr || rows[k].arrival < first_other->arrival) first_other = &rows[k];
        }
        if (first_other != nullptr) {
            row.notes |= NOTE_DUP;
            row.holder = first_other->record;
        }
        if (is_link_local(row.source)) {
            row.notes |= NOTE_LINK_LOCAL;
        } else if (!reachable_by(subnets, subnet_count, row.listener, row.source)) {
            row.notes |= NOTE_SUBNET;
        }
    }
}

// An insertion sort: a few hundred rows at most, sorted once at the end of
// a run or a few times a second, and no room to ask for.
void sorter_table_order(const HeardSorter* rows, int count, int* order) {
    for (int i = 0; i < count; ++i) {
        int k = i;
        while (k > 0 && before(rows[i], rows[order[k - 1]])) {
            order[k] = order[k - 1];
            --k;
        }
        order[k] = i;
    }
}

FittedText fit_to_columns(const char* text, std::size_t length, std::size_t columns) {
    FittedText cell{};
    if (columns > SERIAL_COLUMNS) columns = SERIAL_COLUMNS;
    if (columns == 0) return cell;
    // Room for one column more than fits tells a text that fits from one
    // that must be cut.
    if (escape_received_text(text, length, cell.text, columns + 1) <= columns) return cell;
    escape_received_text(text, length, cell.text, columns);
    std::strcat(cell.text, "~");
    return cell;
}
