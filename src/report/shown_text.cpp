/*
 * Turns received or system text into the escaped, fixed-size strings the text form prints, each
 * buffer sized for the longest escaped form.
 */
#include "report/shown_text.h"

#include <cstring>

ShownText shown(const FieldText& field) {
    ShownText result;
    escape_received_text(field.text, field.length, result.text, sizeof result.text);
    return result;
}

ShownText shown_serial(const SndpCfgMsg& record) {
    return shown(read_text_field(record, record.serial));
}

ShownName shown_name(const char* name) {
    ShownName result;
    escape_received_text(name, std::strlen(name), result.text, sizeof result.text);
    return result;
}

const char* on_off(std::uint8_t dhcp_enabled) {
    return dhcp_enabled != 0 ? "On" : "Off";
}

ShownLocation shown_location(const RowLocation& location) {
    ShownLocation result{};
    const std::size_t length = std::strlen(location.text);
    // A location that escapes longer than the column is escaped again into LOCATION_COLUMNS - 2
    // bytes, so the appended "..." still fits the LOCATION_COLUMNS + 1 array.
    if (escape_received_text(location.text, length, result.text, sizeof result.text) > LOCATION_COLUMNS) {
        escape_received_text(location.text, length, result.text, LOCATION_COLUMNS - 2);
        std::strcat(result.text, "...");
    }
    return result;
}
