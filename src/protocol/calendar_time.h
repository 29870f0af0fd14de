// A moment as the record's time stamp holds it. The record never reads a
// clock: whoever sends it says when, so the wire format stays free of the
// system it runs on.
#pragma once

#include <cstdint>

// Calendar time in UTC, in the field order of the record's time stamp.
struct CalendarTime {
    std::uint16_t year;
    std::uint16_t month;        // 1..12
    std::uint16_t day_of_week;  // 0..6, Sunday is 0
    std::uint16_t day;          // 1..31
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
};
