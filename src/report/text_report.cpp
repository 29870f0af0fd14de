#include "report/text_report.h"

#include <cstdio>
#include <cstring>

#include "model/plant.h"
#include "report/console.h"
#include "report/live_table.h"
#include "report/plural.h"

namespace {

// A received text as it is printed. It is at most the rest of the record,
// and every byte of it takes at most four characters.
struct ShownText {
    char text[escaped_capacity(SNDP_MSG_SIZE)];
};

ShownText shown(const FieldText& field) {
    ShownText result;
    escape_received_text(field.text, field.length, result.text, sizeof result.text);
    return result;
}

ShownText shown_serial(const SndpCfgMsg& record) {
    return shown(read_text_field(record, record.serial));
}

// An interface's name, as the system spells it, escaped as received text is.
struct ShownName {
    char text[escaped_capacity(platform::INTERFACE_NAME_SIZE)];
};

ShownName shown_name(const char* name) {
    ShownName result;
    escape_received_text(name, std::strlen(name), result.text, sizeof result.text);
    return result;
}

const char* on_off(std::uint8_t dhcp_enabled) {
    return dhcp_enabled != 0 ? "On" : "Off";
}

// The comma-led texts stand as they are, whatever comes before them.
void print_flags(std::uint32_t flags, std::FILE* out) {
    static const struct {
        std::uint32_t bit;
        const char* text;
    } flag_texts[] = {
        {platform::INTERFACE_UP, "Interface up"},
        {platform::INTERFACE_BROADCAST, ", broadcasts are supported"},
        {platform::INTERFACE_MULTICAST, ", multicasts are supported"},
        {platform::INTERFACE_LOOPBACK, " (loopback)"},
        {platform::INTERFACE_POINT_TO_POINT, " (point-to-point)"},
    };
    for (const auto& flag : flag_texts) {
        if (flags & flag.bit) console_print(out, "%s", flag.text);
    }
}

void current_configuration(std::FILE* out, const SndpCfgMsg& record, const platform::Endpoint& source) {
    console_print(out, "Current configuration:\n");
    console_print(out, "    IP Address ...... %s\n", dotted(source.address).text);
    console_print(out, "    Subnet mask ..... %s\n", shown(read_text_field(record, record.subnet_mask)).text);
    if (has_gateway(record)) console_print(out, "    Gateway ......... %s\n", dotted(gateway_address(record)).text);
    console_print(out, "    DHCP ............ %s\n", on_off(record.dhcp_enabled));
}

// Which interface heard the sorter, and whether the sorter can be reached
// there at its address: on this cable, but outside its subnet, it cannot
// until it is given an address that is.
void heard_on(std::FILE* out, const LocalInterface& interface, bool reachable) {
    if (interface.name != nullptr && interface.name[0] != '\0') {
        console_print(out, "    Interface ....... %s (%s)\n", dotted(interface.address).text,
                      shown_name(interface.name).text);
    } else {
        console_print(out, "    Interface ....... %s\n", dotted(interface.address).text);
    }
    if (reachable) return;
    const std::uint32_t mask = ipv4_value(interface.netmask);
    const IpAddress network = ipv4_address(network_of(ipv4_value(interface.address), mask));
    console_print(out, "    (outside this interface's subnet %s/%d: configure it to reach it)\n", dotted(network).text,
                  prefix_length(mask));
}

// One line of what the sorter last broadcast, with what was sent beside it
// where the two differ.
void heard_line(std::FILE* err, const char* label, const char* heard, bool differs, const char* sent) {
    if (differs) {
        console_print(err, "    %s %s  (differs: sent %s)\n", label, heard, sent);
    } else {
        console_print(err, "    %s %s\n", label, heard);
    }
}

void last_broadcast(std::FILE* err, const NotVerifiedEvent& event) {
    const SndpCfgMsg& heard = *event.last;
    const SndpCfgMsg& sent = *event.sent;
    const unsigned d = event.differences;
    console_print(err, "What it last broadcast after the reply:\n");
    heard_line(err, "IP Address ......", dotted(event.last_source.address).text, d & DIFFERS_ADDRESS, sent.ip_address);
    heard_line(err, "Subnet mask .....", shown(read_text_field(heard, heard.subnet_mask)).text, d & DIFFERS_MASK,
               sent.subnet_mask);
    if (has_gateway(heard) || (d & DIFFERS_GATEWAY) != 0) {
        heard_line(err, "Gateway .........", has_gateway(heard) ? dotted(gateway_address(heard)).text : "none",
                   d & DIFFERS_GATEWAY, has_gateway(sent) ? dotted(gateway_address(sent)).text : "none");
    }
    heard_line(err, "DHCP ............", on_off(heard.dhcp_enabled), d & DIFFERS_DHCP, on_off(sent.dhcp_enabled));
}

// What a row of the plan's table says of how it ended.
struct OutcomeText {
    char text[96 + escaped_capacity(SNDP_MSG_SIZE)];  // a holder's serial, escaped, with its words
};

// Who holds a row's address, as the table says it: "address of '<serial>'"
// or "in use by <hardware address>".
OutcomeText held_by(const AddressHolder& holder) {
    OutcomeText held{};
    if (holder.sorter != nullptr) {
        std::snprintf(held.text, sizeof held.text, "address of '%s'", shown_serial(*holder.sorter).text);
    } else {
        std::snprintf(held.text, sizeof held.text, "in use by %s", colon_hex(holder.hardware).text);
    }
    return held;
}

// "not verified (ip, gateway)": the settings it came back without.
void name_differences(unsigned differences, OutcomeText* shown_outcome) {
    static const struct {
        unsigned bit;
        const char* name;
    } difference_names[] = {
        {DIFFERS_ADDRESS, "ip"}, {DIFFERS_MASK, "mask"}, {DIFFERS_GATEWAY, "gateway"}, {DIFFERS_DHCP, "dhcp"},
    };
    std::strcpy(shown_outcome->text, "not verified (");
    for (const auto& difference : difference_names) {
        if ((differences & difference.bit) == 0) continue;
        if (shown_outcome->text[std::strlen(shown_outcome->text) - 1] != '(') std::strcat(shown_outcome->text, ", ");
        std::strcat(shown_outcome->text, difference.name);
    }
    std::strcat(shown_outcome->text, ")");
}

OutcomeText outcome_text(const PlanRowResult& result, bool preview) {
    OutcomeText shown_outcome{};
    char* text = shown_outcome.text;
    const std::size_t size = sizeof shown_outcome.text;
    switch (result.outcome) {
        case RowOutcome::verified: std::snprintf(text, size, "verified"); break;
        case RowOutcome::already: std::snprintf(text, size, preview ? "already configured" : "verified"); break;
        case RowOutcome::not_heard: std::snprintf(text, size, "not heard"); break;
        case RowOutcome::skipped: std::snprintf(text, size, "skipped (%s)", held_by(result.holder).text); break;
        case RowOutcome::would_skip:
            std::snprintf(text, size, "would be skipped (%s)", held_by(result.holder).text);
            break;
        case RowOutcome::conflict:
            std::snprintf(text, size, "conflict (also held by '%s')", shown_serial(*result.holder.sorter).text);
            break;
        case RowOutcome::pending: std::snprintf(text, size, "sent, not yet verified"); break;
        case RowOutcome::would_send: std::snprintf(text, size, "would be sent"); break;
        case RowOutcome::not_verified:
            if (result.link_local) {
                std::snprintf(text, size, "not verified (no DHCP lease)");
            } else if (!result.heard_after_reply) {
                std::snprintf(text, size, "not verified (not heard after the reply)");
            } else {
                name_differences(result.differences, &shown_outcome);
            }
            break;
    }
    return shown_outcome;
}

// A row's location as the table shows it: escaped, and cut to the column
// with "..." where it is longer.
struct ShownLocation {
    char text[LOCATION_COLUMNS + 1];
};

ShownLocation shown_location(const RowLocation& location) {
    ShownLocation result{};
    const std::size_t length = std::strlen(location.text);
    if (escape_received_text(location.text, length, result.text, sizeof result.text) > LOCATION_COLUMNS) {
        escape_received_text(location.text, length, result.text, LOCATION_COLUMNS - 2);
        std::strcat(result.text, "...");
    }
    return result;
}

// ---- The plant table: one row per sorter, every row within ROW_COLUMNS.

constexpr std::size_t ROW_COLUMNS = 80;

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

// The mask the sorter broadcasts, as /N; "?" where its text is no mask.
void mask_cell(const SndpCfgMsg& record, char* cell, std::size_t size) {
    const FieldText text = read_text_field(record, record.subnet_mask);
    char mask_text[16] = {};
    std::uint32_t mask = 0;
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

PlantCells plant_cells(const PlantRow& row, const char* interface_name) {
    PlantCells cells{};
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
        cells.interface = plant_cell(interface_name, std::strlen(interface_name), PLANT_INTERFACE_COLUMNS);
    } else {
        std::strcpy(cells.interface.text, dotted(row.interface).text);
    }
    static const struct {
        unsigned bit;
        const char* name;
    } note_names[] = {{PLANT_DUP, "dup"}, {PLANT_SUBNET, "subnet"}, {PLANT_LINK_LOCAL, "link-local"}};
    for (const auto& note : note_names) {
        if ((row.notes & note.bit) == 0) continue;
        if (cells.notes[0] != '\0') std::strcat(cells.notes, ",");
        std::strcat(cells.notes, note.name);
    }
    return cells;
}

const char* name_of_listener(const PlantTable& table, int listener) {
    return table.interface_names != nullptr ? table.interface_names[listener] : nullptr;
}

std::size_t wider(std::size_t width, const char* text) {
    const std::size_t length = std::strlen(text);
    return length > width ? length : width;
}

// Each column as wide as its widest cell or its heading; the serial's
// gives way where the row would be wider than ROW_COLUMNS.
struct PlantLayout {
    std::size_t serial = 6;  // "Serial"
    std::size_t address = 7;
    std::size_t mask = 4;
    std::size_t gateway = 7;
    std::size_t dhcp = 4;
    std::size_t interface = 9;
    std::size_t notes = 0;  // no column where no row has a note
};

PlantLayout plant_layout(const PlantTable& table) {
    PlantLayout layout;
    for (int i = 0; i < table.plant.count; ++i) {
        const PlantRow& row = table.plant.rows[i];
        const FieldText serial = read_text_field(*row.record, row.record->serial);
        const std::size_t serial_width = std::strlen(plant_cell(serial.text, serial.length, PLANT_SERIAL_COLUMNS).text);
        if (serial_width > layout.serial) layout.serial = serial_width;
        const PlantCells cells = plant_cells(row, name_of_listener(table, row.listener));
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
void plant_line(std::FILE* out, const PlantLayout& layout, const char* serial, const char* address,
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

// ---- -l: the live table.

// Room for one line of a live table; a line is cut to the terminal's width.
constexpr std::size_t LIVE_LINE_SIZE = 256;

const char* const PLAN_HEADING = "Serial                    State          Before           After";

void plan_row_line(const void* rows, int place, char* text, std::size_t size) {
    const PlanRowView& row = static_cast<const PlanRowView*>(rows)[place];
    const char* serial = row.row->serial;
    const void* end = std::memchr(serial, '\0', sizeof row.row->serial);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - serial) : sizeof row.row->serial;
    const PlantCell cell = plant_cell(serial, length, PLANT_SERIAL_COLUMNS);
    char state[24];
    switch (row.state) {
        case PlanRowState::waiting: std::snprintf(state, sizeof state, "waiting"); break;
        case PlanRowState::answered: std::snprintf(state, sizeof state, "answered (%d)", row.answers); break;
        case PlanRowState::restarting: std::snprintf(state, sizeof state, "restarting"); break;
        case PlanRowState::verified: std::snprintf(state, sizeof state, "verified"); break;
        case PlanRowState::not_verified: std::snprintf(state, sizeof state, "not verified"); break;
        case PlanRowState::skipped: std::snprintf(state, sizeof state, "skipped"); break;
        case PlanRowState::conflict: std::snprintf(state, sizeof state, "conflict"); break;
        case PlanRowState::not_heard: std::snprintf(state, sizeof state, "not heard"); break;
        case PlanRowState::would_send: std::snprintf(state, sizeof state, "would send"); break;
    }
    std::snprintf(text, size, "%-24s  %-13s  %-15s  %s", cell.text, state, row.heard ? dotted(row.before).text : "-",
                  row.back ? dotted(row.after).text : "-");
}

const char* const PLANT_HEADING =
    "Serial                    Address          State       Last heard  Mask  Gateway          DHCP  Interface     "
    "Notes";

// A live plant's rows, with what their lines need besides.
struct LivePlantLines {
    const LivePlant* plant;
    const char* const* interface_names;  // by listener
};

const char* sorter_state_text(SorterState state) {
    switch (state) {
        case SorterState::broadcasting: return "";
        case SorterState::restarting: return "restarting";
        case SorterState::gone: return "gone";
        case SorterState::back: return "back";
    }
    return "";
}

void plant_row_line(const void* rows, int place, char* text, std::size_t size) {
    const LivePlantLines& lines = *static_cast<const LivePlantLines*>(rows);
    const PlantRow& row = lines.plant->plant.rows[place];
    const FieldText serial = read_text_field(*row.record, row.record->serial);
    const PlantCell serial_cell = plant_cell(serial.text, serial.length, PLANT_SERIAL_COLUMNS);
    const PlantCells cells =
        plant_cells(row, lines.interface_names != nullptr ? lines.interface_names[row.listener] : nullptr);
    const std::uint64_t now = lines.plant->now;
    char heard[16];
    std::snprintf(heard, sizeof heard, "%d s",
                  static_cast<int>(now > row.last_heard ? (now - row.last_heard) / 1000 : 0));
    std::snprintf(text, size, "%-24s  %-15s  %-10s  %10s  %-4s  %-15s  %-4s  %-12s  %s", serial_cell.text,
                  cells.address.text, sorter_state_text(lines.plant->live[place].state), heard, cells.mask,
                  cells.gateway.text, cells.dhcp, cells.interface.text, cells.notes);
}

// A line of the table, cut to `width` columns, with its line feed; no line
// ends in spaces.
void write_cut(std::FILE* out, const char* text, std::size_t width) {
    std::size_t length = std::strlen(text);
    if (length > width) length = width;
    while (length > 0 && text[length - 1] == ' ') --length;
    std::fwrite(text, 1, length, out);
    std::fputc('\n', out);
}

}  // namespace

RefusalLine refusal_line(const Refusal& refusal) {
    RefusalLine line{};
    switch (refusal.kind) {
        case RefusalKind::sorter_address:
            std::snprintf(line.text, sizeof line.text, "fatal: %s is the address of sorter '%s': nothing was sent.",
                          refusal.address, shown_serial(*refusal.holder.sorter).text);
            break;
        case RefusalKind::host_address:
            std::snprintf(line.text, sizeof line.text,
                          "fatal: %s is in use by a host with hardware address %s: nothing was sent.", refusal.address,
                          colon_hex(refusal.holder.hardware).text);
            break;
        case RefusalKind::open_broadcast:
            std::snprintf(line.text, sizeof line.text,
                          "fatal: without -s every sorter that hears this broadcast could take %s: name the sorter "
                          "with -s.",
                          refusal.address);
            break;
    }
    return line;
}

void TextReport::scanning_interfaces() {
    clear_progress();
    console_print(err_, "Scanning Local Network Interfaces . . .\n\n");
}

void TextReport::interface(const platform::InterfaceRecord& record) {
    clear_progress();
    // The netmask comes before the broadcast address, though the system's
    // record holds them the other way round.
    console_print(out_, "  IP: %16s", dotted(record.address).text);
    console_print(out_, " SubnetMask: %s ", dotted(record.netmask).text);
    console_print(out_, " Bcast Addr: %s", dotted(record.broadcast).text);
    console_print(out_, "\n  ");
    print_flags(record.flags, out_);
    console_print(out_, "\n  Name: %s\n\n", shown_name(record.name).text);
}

void TextReport::started(const StartedEvent& event) {
    clear_progress();
    for (int i = 0; i < event.interface_count; ++i) {
        console_print(out_, "vormcfg running on network interface %s\n", dotted(event.interfaces[i]).text);
    }
    if (event.mode == RunMode::plan) {
        const char* rows = noun_for(event.plan_rows, "sorter", "sorters");
        if (event.preview) {
            console_print(out_, "Previewing the %d %s of plan '%s': no configuration will be sent.\n", event.plan_rows,
                          rows, event.plan_file);
        } else {
            console_print(out_, "Configuring the %d %s of plan '%s'\n", event.plan_rows, rows, event.plan_file);
        }
    } else if (!serial_is_empty(*event.msg)) {
        console_print(out_, "Waiting for LumatrexExpert serial # %s\n", event.msg->serial);
    } else {
        console_print(out_, "Listening mode: Waiting for Lumatrex Expert broadcast activity...\n");
    }
    console_print(out_, "Press CTRL + C to quit\n\n");
}

void TextReport::sorter(const SorterEvent& event) {
    clear_progress();
    console_print(out_, "Serial Number '%s' is broadcasting.\n", shown_serial(*event.record).text);
    if (!settings_.verbose) return;
    current_configuration(out_, *event.record, event.source);
    if (settings_.every_interface) heard_on(out_, event.heard_on, event.reachable);
}

void TextReport::table_full(int capacity) {
    clear_progress();
    console_print(err_, "Note: %d sorters are listed; sorters heard from now on are not announced.\n", capacity);
}

void TextReport::sent(const SentEvent& event) {
    clear_progress();
    const SndpCfgMsg& msg = *event.msg;
    console_print(out_, "\nThis is the configuration that was sent to '%s'.\n", msg.serial);
    // With -w the run verifies by itself: its waiting line follows.
    if (!settings_.verifies) {
        console_print(out_, "Restart the sorter and re-run 'vormcfg -v' to verify this configuration:\n");
    }
    console_print(out_, "\n");
    console_print(out_, "    IP Address ...... %s\n", msg.ip_address);
    if (msg.subnet_mask[0] != '\0') console_print(out_, "    Subnet mask ..... %s\n", msg.subnet_mask);
    if (has_gateway(msg)) console_print(out_, "    Gateway ......... %s\n", dotted(gateway_address(msg)).text);
    console_print(out_, "    DHCP ............ %s\n", on_off(msg.dhcp_enabled));
}

void TextReport::target_not_heard(const SndpCfgMsg& msg, int seconds) {
    clear_progress();
    console_print(err_, "Serial # %s was not heard within %d %s.\n", shown_serial(msg).text, seconds,
                  noun_for(seconds, "second", "seconds"));
}

void TextReport::listening_done(int sorters, int seconds) {
    clear_progress();
    console_print(out_, "Sorters heard: %d in %d %s.\n", sorters, seconds, noun_for(seconds, "second", "seconds"));
}

void TextReport::plant(const PlantTable& table) {
    if (table.plant.count == 0) return;
    clear_progress();
    const PlantLayout layout = plant_layout(table);
    console_print(out_, "\n");
    plant_line(out_, layout, "Serial", "Address", "Mask", "Gateway", "DHCP", "Interface", layout.notes > 0 ? "Notes" : "");
    int order[MAX_PLANT_ROWS];
    plant_order(table.plant.rows, table.plant.count, order);
    for (int i = 0; i < table.plant.count; ++i) {
        const PlantRow& row = table.plant.rows[order[i]];
        const FieldText serial = read_text_field(*row.record, row.record->serial);
        const PlantCells cells = plant_cells(row, name_of_listener(table, row.listener));
        plant_line(out_, layout, plant_cell(serial.text, serial.length, layout.serial).text, cells.address.text,
                   cells.mask, cells.gateway.text, cells.dhcp, cells.interface.text, cells.notes);
    }
}

void print_inventory_note(std::FILE* err, int comments) {
    if (comments == 1) {
        console_print(err, "Note: 1 sorter is written as a comment ('# ...'): as it stands, a plan would not take it.\n");
    } else if (comments > 1) {
        console_print(err, "Note: %d sorters are written as comments ('# ...'): as they stand, a plan would not take "
                           "them.\n", comments);
    }
}

void TextReport::inventory_written(const InventoryWritten& event) {
    clear_progress();
    console_print(out_, "Wrote %d %s to '%s'.\n", event.sorters, noun_for(event.sorters, "sorter", "sorters"),
                  event.file);
    print_inventory_note(err_, event.comments);
}

void TextReport::nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) {
    clear_progress();
    console_print(err_, "Hint: nothing was heard on %s; 'vormcfg -b all -v -t %d' listens on every interface.\n",
                  dotted(listened_on).text, seconds);
    if (firewall_may_drop) {
        console_print(err_,
                      "Hint: Windows Defender Firewall may be dropping UDP port 50003; see the README's Windows "
                      "section.\n");
    }
}

void TextReport::verifying(const SndpCfgMsg& msg, int seconds) {
    clear_progress();
    console_print(out_, "Waiting up to %d %s for '%s' to restart with this configuration (Ctrl+C to stop)...\n",
                  seconds, noun_for(seconds, "second", "seconds"), shown_serial(msg).text);
}

void TextReport::verified(const SndpCfgMsg& msg, const platform::Endpoint& source) {
    clear_progress();
    console_print(out_, "Verified: '%s' now broadcasts this configuration from %s.\n", shown_serial(msg).text,
                  dotted(source.address).text);
}

void TextReport::not_verified(const NotVerifiedEvent& event) {
    clear_progress();
    if (event.link_local) {
        console_print(err_, "Not verified: '%s' came back from %s, a link-local address: no DHCP server gave it one.\n",
                      shown_serial(*event.sent).text, dotted(event.last_source.address).text);
        return;
    }
    console_print(err_, "Not verified: '%s' did not come back with this configuration within %d %s.\n",
                  shown_serial(*event.sent).text, event.seconds, noun_for(event.seconds, "second", "seconds"));
    if (event.last == nullptr) {
        console_print(err_, "It was not heard after the reply.\n");
        return;
    }
    last_broadcast(err_, event);
    if (event.differences == DIFFERS_GATEWAY) {
        console_print(err_, "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n");
    }
}

void TextReport::conflict(const IpAddress& address, const SndpCfgMsg& holder, const SndpCfgMsg&) {
    clear_progress();
    console_print(err_, "Warning: %s is also the address of sorter '%s'.\n", dotted(address).text,
                  shown_serial(holder).text);
}

void TextReport::refused(const Refusal& refusal) {
    failed(FailedEvent{refusal_line(refusal).text, false, 0});
}

void TextReport::probe_note(ProbeNoteKind kind, const IpAddress& address) {
    clear_progress();
    if (kind == ProbeNoteKind::not_supported) {
        console_print(err_,
                      "Note: this system cannot probe with ARP; addresses are given without asking whether a host "
                      "holds them.\n");
    } else {
        console_print(err_, "Note: %s is not on a network of this workstation: it is not probed with ARP.\n",
                      dotted(address).text);
    }
}

void TextReport::wrong_remote(const SndpCfgMsg& target, const IpAddress& broadcasts_from, const IpAddress& remote) {
    clear_progress();
    console_print(err_, "Warning: '%s' broadcasts from %s, not from %s (-r).\n", shown_serial(target).text,
                  dotted(broadcasts_from).text, dotted(remote).text);
}

void TextReport::failed(const FailedEvent& event) {
    clear_progress();
    console_print(err_, "%s\n", event.message);
    if (event.explanation != nullptr) console_print(err_, "%s\n", event.explanation);
}

void TextReport::no_route(const IpAddress& local, const IpAddress& destination) {
    clear_progress();
    console_print(err_, "Hint: no route from %s to %s; bind the interface that reaches it with -b.\n",
                  dotted(local).text, dotted(destination).text);
}

void TextReport::row_answered(const RowAnsweredEvent& event) {
    clear_progress();
    if (event.attempt == 1) {
        console_print(out_, "Sent to '%s'.\n", shown_serial(*event.reply).text);
    } else {
        console_print(out_, "Sent again to '%s': it still broadcasts its old settings.\n",
                      shown_serial(*event.reply).text);
    }
}

void TextReport::row_verified(const RowVerifiedEvent& event) {
    clear_progress();
    if (event.already) {
        console_print(out_, "Already configured: '%s' broadcasts this configuration from %s.\n",
                      shown_serial(*event.row).text, dotted(event.source.address).text);
    } else {
        verified(*event.row, event.source);
    }
}

void TextReport::row_skipped(const SndpCfgMsg& row, const AddressHolder& holder) {
    clear_progress();
    if (holder.sorter != nullptr) {
        console_print(err_, "Skipped: %s is the address of sorter '%s', which is not in the plan.\n", row.ip_address,
                      shown_serial(*holder.sorter).text);
    } else {
        console_print(err_, "Skipped: %s is in use by a host with hardware address %s.\n", row.ip_address,
                      colon_hex(holder.hardware).text);
    }
}

void TextReport::progress(const PlanProgress& progress) {
    if (!settings_.progress) return;
    char line[96];
    const int width = std::snprintf(line, sizeof line, "%d verified, %d sent, %d not yet heard, %d s", progress.verified,
                                    progress.sent, progress.waiting, progress.seconds);
    clear_progress();
    console_print(err_, "\r%s", line);
    progress_width_ = width > 0 ? static_cast<std::size_t>(width) : 0;
}

void TextReport::clear_progress() {
    clear_live();
    if (progress_width_ == 0) return;
    std::fputc('\r', err_);
    for (std::size_t i = 0; i < progress_width_; ++i) std::fputc(' ', err_);
    console_print(err_, "\r");
    progress_width_ = 0;
}

void TextReport::plan_done(const PlanSummary& summary) {
    clear_progress();
    // In "1 of 2 sorters" the whole decides.
    const char* rows = noun_for(summary.count, "sorter", "sorters");
    const char* seconds = noun_for(summary.seconds, "second", "seconds");
    if (summary.preview) {
        const int heard = summary.outcomes.of(RowOutcome::would_send) + summary.outcomes.of(RowOutcome::already) +
                          summary.outcomes.of(RowOutcome::would_skip);
        console_print(out_, "\nPlan '%s' (preview): %d of %d %s heard in %d %s; nothing was sent.\n", summary.file,
                      heard, summary.count, rows, summary.seconds, seconds);
    } else {
        console_print(out_, "\nPlan '%s': %d of %d %s verified in %d %s.\n", summary.file,
                      summary.outcomes.of(RowOutcome::verified) + summary.outcomes.of(RowOutcome::already),
                      summary.count, rows, summary.seconds, seconds);
    }
    for (int i = 0; i < summary.count; ++i) {
        const SndpCfgMsg& row = *summary.rows[i].row;
        const char* address = row.dhcp_enabled != 0 ? "DHCP" : row.ip_address;
        if (settings_.plan_locations != nullptr) {
            console_print(out_, "    %-27s %-20s %-15s %s\n", shown_serial(row).text,
                          shown_location(settings_.plan_locations[i]).text, address,
                          outcome_text(summary.rows[i], summary.preview).text);
        } else {
            console_print(out_, "    %-27s %-15s %s\n", shown_serial(row).text, address,
                          outcome_text(summary.rows[i], summary.preview).text);
        }
    }
}

void TextReport::plan_rows(const PlanRowsView& rows) {
    const int count = rows.count < MOST_LIVE_ROWS ? rows.count : MOST_LIVE_ROWS;
    int order[MOST_LIVE_ROWS];
    std::uint64_t changed[MOST_LIVE_ROWS];
    for (int i = 0; i < count; ++i) {
        order[i] = i;
        changed[i] = rows.rows[i].changed;
    }
    show_live(LiveTable{PLAN_HEADING, count, order, changed, rows.now, rows.last, plan_row_line, rows.rows});
}

void TextReport::plant_rows(const LivePlant& plant, const char* const* interface_names) {
    static_assert(MAX_PLANT_ROWS <= MOST_LIVE_ROWS, "a live table holds every sorter");
    const int count = plant.plant.count < MOST_LIVE_ROWS ? plant.plant.count : MOST_LIVE_ROWS;
    int order[MOST_LIVE_ROWS];
    std::uint64_t changed[MOST_LIVE_ROWS];
    plant_order(plant.plant.rows, count, order);
    for (int i = 0; i < count; ++i) changed[i] = plant.live[i].changed;
    const LivePlantLines lines{&plant, interface_names};
    show_live(LiveTable{PLANT_HEADING, count, order, changed, plant.now, plant.last, plant_row_line, &lines});
}

void TextReport::show_live(const LiveTable& table) {
    switch (settings_.live) {
        case LiveView::off: return;
        case LiveView::redraw: redraw_live(table); return;
        case LiveView::lines: write_live_lines(table); return;
    }
}

// The table in place of the one on show: as many rows as the terminal
// holds, the most recently changed first, each cut to its width. The
// last stays on the screen, above the lines that end the run.
void TextReport::redraw_live(const LiveTable& table) {
    const platform::TerminalSize size = platform::terminal_size(out_);
    int order[MOST_LIVE_ROWS];
    std::memcpy(order, table.order, static_cast<std::size_t>(table.count) * sizeof order[0]);
    most_recent_first(table.changed, order, table.count);
    const int shown = live_rows_shown(table.count, size.lines);
    // One column short of the width: a line that fills it would wrap on
    // some terminals, and the table would move down a line each time.
    const std::size_t width = size.columns > 1 && static_cast<std::size_t>(size.columns) < LIVE_LINE_SIZE
                                  ? static_cast<std::size_t>(size.columns) - 1
                                  : LIVE_LINE_SIZE - 1;
    clear_progress();
    char text[LIVE_LINE_SIZE];
    write_cut(out_, table.heading, width);
    for (int i = 0; i < shown; ++i) {
        table.line(table.rows, order[i], text, sizeof text);
        write_cut(out_, text, width);
    }
    if (shown < table.count) write_cut(out_, more_line(table.count - shown).text, width);
    std::fflush(out_);
    live_lines_ = table.last ? 0 : 1 + shown + (shown < table.count ? 1 : 0);
}

// Where the terminal cannot redraw: each row as a line when it changes,
// under the heading written once, and the whole table at the end.
void TextReport::write_live_lines(const LiveTable& table) {
    char text[LIVE_LINE_SIZE];
    bool heading = !live_heading_shown_ || table.last;
    for (int i = 0; i < table.count; ++i) {
        const int place = table.order[i];
        if (!table.last && table.changed[place] <= live_shown_at_) continue;
        if (heading) write_cut(out_, table.heading, LIVE_LINE_SIZE);
        heading = false;
        live_heading_shown_ = true;
        table.line(table.rows, place, text, sizeof text);
        write_cut(out_, text, LIVE_LINE_SIZE);
    }
    if (table.last && heading) write_cut(out_, table.heading, LIVE_LINE_SIZE);
    std::fflush(out_);
    live_shown_at_ = table.now;
}

void TextReport::clear_live() {
    if (live_lines_ == 0) return;
    console_print(out_, "\r\x1b[%dA\x1b[J", live_lines_);
    live_lines_ = 0;
}
