// The clocks: the calendar time in UTC for a record's time stamp, the
// monotonic clock the run's waits are measured on, and a finer one, with a
// wait until one of its instants, for a series of timed sends.
#pragma once

#include <cstdint>

#include "protocol/calendar_time.h"

namespace platform {

// The system fills the record's own calendar struct, so the record needs
// no clock of its own.
using CalendarTime = ::CalendarTime;

void current_utc_time(CalendarTime* now);

// A monotonic clock fine enough to plan sends on a grid of instants, in
// microseconds, and a wait until one of its instants.
std::uint64_t precise_microseconds();
void sleep_until(std::uint64_t instant_microseconds);
// Around a series of timed sends: where the system's timer ticks coarsely
// (Windows, 15.6 ms by default) the process asks for a fine tick while the
// series lasts, and gives it back after.
void begin_fine_timing();
void end_fine_timing();

// Milliseconds since an arbitrary start, never going back: a change of the
// calendar clock neither shortens nor stretches a wait measured with it.
std::uint64_t monotonic_milliseconds();

}  // namespace platform
