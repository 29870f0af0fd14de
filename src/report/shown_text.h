// What the text form prints of what a sorter or the system said: received
// text escaped as protocol/ascii.h escapes it, a serial, an interface's
// name, a plan's location, and the DHCP switch.
#pragma once

#include <cstdint>

#include "model/row_location.h"
#include "platform/interfaces.h"
#include "protocol/ascii.h"
#include "protocol/sndp_msg.h"

// A received text as it is printed. It is at most the rest of the record,
// and every byte of it takes at most four characters.
struct ShownText {
    char text[escaped_capacity(SNDP_MSG_SIZE)];
};

ShownText shown(const FieldText& field);
ShownText shown_serial(const SndpCfgMsg& record);

// An interface's name, as the system spells it, escaped as received text is.
struct ShownName {
    char text[escaped_capacity(platform::INTERFACE_NAME_SIZE)];
};

ShownName shown_name(const char* name);

// A plan row's location as a table shows it: escaped, and cut to the
// column with "..." where it is longer.
struct ShownLocation {
    char text[LOCATION_COLUMNS + 1];
};

ShownLocation shown_location(const RowLocation& location);

const char* on_off(std::uint8_t dhcp_enabled);
