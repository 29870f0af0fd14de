// How a sorter's settings are read where they are typed: on the command
// line (-g, -d) and in a plan's rows. What they are then held to is the
// model's (model/setting_rules.h), for a row completed from a sorter's
// broadcast is held to the same.
#pragma once

#include <cstdint>

// A gateway read as the classic socket libraries read an address; false
// when the text does not convert. "none", in any letter case, is no
// gateway.
bool read_gateway(const char* text, std::uint8_t gateway[4]);
// "on" or "off" in any letter case; false for anything else.
bool read_dhcp(const char* text, std::uint8_t* dhcp_enabled);
bool equals_ignoring_case(const char* text, const char* lower);
