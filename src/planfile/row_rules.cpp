#include "planfile/row_rules.h"

#include <cstdio>
#include <cstring>

#include "cli/field_rules.h"
#include "model/setting_rules.h"
#include "protocol/ascii.h"

namespace plan_reading {

namespace {

bool is_ascii(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    }
    return true;
}

// A text setting into its field of the record, where it fits.
bool copy_setting(char* field, std::size_t size, const char* name, const char* text, Faults* faults) {
    const std::size_t length = std::strlen(text);
    if (length >= size) {
        add_error(faults, "%s '%s' is longer than %zu characters", name, shown(text, length).text, size - 1);
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

bool refuse(const char* name, const char* text, const Fault& fault, Faults* faults) {
    if (fault.found) add_error(faults, "%s '%s' %s", name, shown(text).text, fault.phrase);
    return !fault.found;
}

// An address or the dhcp switch is ASCII, whatever the file's encoding: a
// look-alike (a no-break space, a full-width digit) is named as what it is.
bool ascii_setting(const char* name, const char* text, Faults* faults) {
    if (is_ascii(text)) return true;
    add_error(faults, "%s '%s' holds a character outside ASCII", name, shown(text).text);
    return false;
}

// "514,560,012", its thousands grouped by one separator: ",", ".", "'", a
// space, or a no-break, narrow no-break or apostrophe character in UTF-8,
// with a decimal part after the other decimal sign perhaps.
bool is_grouped_number(const char* text) {
    static const char* const group_separators[] = {",", ".", "'", " ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x99"};
    std::size_t lead = 0;
    while (lead < 4 && is_digit(text[lead])) ++lead;
    if (lead == 0 || lead > 3) return false;
    for (const char* separator : group_separators) {
        const std::size_t width = std::strlen(separator);
        std::size_t at = lead;
        int groups = 0;
        while (std::strncmp(text + at, separator, width) == 0 && is_digit(text[at + width]) &&
               is_digit(text[at + width + 1]) && is_digit(text[at + width + 2])) {
            at += width + 3;
            ++groups;
        }
        // Seven digits or more: a long number, not a serial with a dot in it.
        if (groups < 2) continue;
        if (text[at] == '\0') return true;
        if ((text[at] == '.' || text[at] == ',') && text[at] != separator[0] && is_digit(text[at + 1])) {
            for (++at; is_digit(text[at]); ++at) {
            }
            return text[at] == '\0';
        }
    }
    return false;
}

// "5.1456E+08" or "5,1456E+08": scientific notation, as a spreadsheet shows
// a long number in a column of its general format.
bool is_scientific_number(const char* text) {
    std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const std::size_t first_digit = at;
    while (is_digit(text[at])) ++at;
    if (at == first_digit || at - first_digit > 3) return false;
    if (text[at] == '.' || text[at] == ',') {
        if (!is_digit(text[++at])) return false;
        while (is_digit(text[at])) ++at;
    }
    if (text[at] != 'E' && text[at] != 'e') return false;
    if (text[at + 1] != '+' && text[at + 1] != '-') return false;
    at += 2;
    if (!is_digit(text[at])) return false;
    while (is_digit(text[at])) ++at;
    return text[at] == '\0';
}

// What a spreadsheet makes of a long serial of digits in a column that is
// not formatted as text. Such a serial is lost: the sorter's own is not in
// the file any more.
bool looks_reformatted(const char* serial) {
    return is_scientific_number(serial) || is_grouped_number(serial);
}

void read_serial(const char* text, SndpCfgMsg* settings, Faults* faults) {
    if (text[0] == '\0') {
        add_error(faults, "the serial is empty");
    } else if (copy_setting(settings->serial, sizeof settings->serial, "serial", text, faults) &&
               looks_reformatted(text)) {
        add_error(faults, "serial '%s' looks like a number a spreadsheet reformatted: format the column as text",
                  shown(text).text);
    }
}

// An ip or a mask, held to its rule; false when it breaks it.
bool read_address(char* field, std::size_t size, const char* name, const char* text, Fault (*rule)(const char*),
                  Faults* faults) {
    if (text[0] == '\0') return true;
    return ascii_setting(name, text, faults) && copy_setting(field, size, name, text, faults) &&
           refuse(name, text, rule(text), faults);
}

enum class Dhcp { kept, off, on, unknown };

// The DHCP setting a row gives: its cell, or off where it gives an ip or a
// mask without one; kept where it gives none of the three.
Dhcp read_dhcp_cell(const char* const text[COLUMN_COUNT], SndpCfgMsg* settings, Faults* faults) {
    const char* cell = text[DHCP];
    if (cell[0] == '\0') return text[IP][0] != '\0' || text[MASK][0] != '\0' ? Dhcp::off : Dhcp::kept;
    if (!ascii_setting("dhcp", cell, faults)) return Dhcp::unknown;
    if (!read_dhcp(cell, &settings->dhcp_enabled)) {
        add_error(faults, "dhcp must be 'on' or 'off', not '%s'", shown(cell).text);
        return Dhcp::unknown;
    }
    return settings->dhcp_enabled != 0 ? Dhcp::on : Dhcp::off;
}

// The row's settings, held to the rules the options follow on the command
// line, with every fault the row has, and which settings it gives: an empty
// cell, or a column the plan does not have, gives none.
void read_settings(const char* const text[COLUMN_COUNT], PlanRow* row, Faults* faults) {
    SndpCfgMsg* settings = &row->settings;
    read_serial(text[SERIAL], settings, faults);
    const Dhcp dhcp = read_dhcp_cell(text, settings, faults);
    const bool has_ip = text[IP][0] != '\0';
    const bool has_mask = text[MASK][0] != '\0';
    bool subnet_known = false;
    // The sorter takes neither from the record with DHCP on: one written
    // there says an address the sorter will not have.
    if (dhcp == Dhcp::on && (has_ip || has_mask)) {
        add_error(faults, "ip and mask are not used with dhcp on");
    } else {
        const bool ip_good = read_address(settings->ip_address, sizeof settings->ip_address, "ip", text[IP],
                                          host_address_fault, faults);
        const bool mask_good = read_address(settings->subnet_mask, sizeof settings->subnet_mask, "mask", text[MASK],
                                            subnet_mask_fault, faults);
        // A sorter turned to a fixed address takes it from the plan, never
        // from what it broadcasts while on DHCP.
        if (dhcp == Dhcp::off && (!has_ip || !has_mask)) {
            add_error(faults, "with DHCP off a row needs an ip and a mask");
        }
        subnet_known = dhcp == Dhcp::off && has_ip && has_mask && ip_good && mask_good;
    }
    if (dhcp == Dhcp::on) row->gives |= SETTING_DHCP;
    if (dhcp == Dhcp::off) row->gives |= SETTING_DHCP | SETTING_IP | SETTING_MASK;
    const bool has_gateway = text[GATEWAY][0] != '\0';
    if (has_gateway && ascii_setting("gateway", text[GATEWAY], faults) &&
        !read_gateway(text[GATEWAY], settings->gateway)) {
        add_error(faults, "gateway '%s' is not an IPv4 address", shown(text[GATEWAY]).text);
    }
    if (has_gateway) row->gives |= SETTING_GATEWAY;
    if (!subnet_known) return;
    const SubnetFaults subnet = subnet_faults(*settings, AddressNaming{"the row's ip", "the row's ip"});
    refuse("ip", text[IP], subnet.address, faults);
    refuse("gateway", text[GATEWAY], subnet.gateway, faults);
}

// A row may not name a sorter that an earlier row names, good or bad.
void check_serial_once(RowsSeen* seen, const char* serial, int line, Faults* faults) {
    if (serial[0] == '\0' || std::strlen(serial) >= SERIAL_SIZE) return;
    for (int i = 0; i < seen->serial_count; ++i) {
        if (std::strcmp(seen->serials[i].text, serial) == 0) {
            add_error(faults, "serial '%s' is also on line %d", shown(serial).text, seen->serials[i].line);
            return;
        }
    }
    if (seen->serial_count == SERIALS_KEPT) return;
    SeenSerial& kept = seen->serials[seen->serial_count++];
    std::memcpy(kept.text, serial, std::strlen(serial) + 1);
    kept.line = line;
}

// A fixed address once among the good rows that give one.
void check_address_once(const Plan& plan, const PlanRow& row, Faults* faults) {
    const SndpCfgMsg& mine = row.settings;
    if ((row.gives & SETTING_IP) == 0) return;
    for (int i = 0; i < plan.count; ++i) {
        const SndpCfgMsg& theirs = plan.rows[i].settings;
        if ((plan.rows[i].gives & SETTING_IP) != 0 && std::strcmp(theirs.ip_address, mine.ip_address) == 0) {
            add_error(faults, "ip %s is also on line %d", mine.ip_address, plan.rows[i].line);
            return;
        }
    }
}

// A rollback file's note; any other is a technician's remark, as a note
// column was before rollback files had one.
void read_note(const char* text, PlanRow* row) {
    row->pending = equals_ignoring_case(text, "pending");
}

void keep_location(const char* text, RowLocation* location) {
    const std::size_t length = std::strlen(text);
    const std::size_t kept = length < sizeof location->text - 1 ? length : sizeof location->text - 1;
    std::memcpy(location->text, text, kept);
    location->text[kept] = '\0';
}

}  // namespace

void take_row(const Columns& columns, RowsSeen* seen, const Fields& fields, int line, Plan* plan, Faults* faults) {
    const int filled = filled_fields(fields);
    if (filled > columns.field_limit && columns.header) {
        add_error(faults, "has %d fields; the header has %d columns", filled, columns.field_limit);
    } else if (filled > columns.field_limit) {
        add_error(faults, "has %d fields; without a header a row holds serial,ip,mask,gateway,dhcp", filled);
    }
    const char* text[COLUMN_COUNT];
    for (int c = 0; c < COLUMN_COUNT; ++c) text[c] = column_text(columns, fields, static_cast<Column>(c));
    PlanRow row{};
    row.line = line;
    read_settings(text, &row, faults);
    read_note(text[NOTE], &row);
    check_serial_once(seen, text[SERIAL], line, faults);
    if (!faults->line_bad) check_address_once(*plan, row, faults);
    if (faults->line_bad) return;
    if (plan->count == MAX_SORTERS) {
        // Each sorter past the limit is named by its own number, not all by the 257th.
        add_error(faults, "is sorter %d; a plan holds at most %d", MAX_SORTERS + ++seen->sorters_past_limit,
                  MAX_SORTERS);
        return;
    }
    keep_location(text[LOCATION], &plan->locations[plan->count]);
    std::snprintf(plan->whole_locations[plan->count], sizeof plan->whole_locations[0], "%s", text[LOCATION]);
    plan->rows[plan->count++] = row;
}

}  // namespace plan_reading
