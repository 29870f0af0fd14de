/*
 * Reads the realtime clock as UTC calendar fields and the monotonic clock in microseconds or
 * milliseconds, and sleeps until an absolute monotonic instant. precise_microseconds and
 * sleep_until share CLOCK_MONOTONIC, so an instant taken from one is a deadline for the other.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

void current_utc_time(CalendarTime* now) {
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    std::tm utc{};
    gmtime_r(&clock.tv_sec, &utc);
    now->year = static_cast<std::uint16_t>(utc.tm_year + 1900);
    now->month = static_cast<std::uint16_t>(utc.tm_mon + 1);
    now->day_of_week = static_cast<std::uint16_t>(utc.tm_wday);
    now->day = static_cast<std::uint16_t>(utc.tm_mday);
    now->hour = static_cast<std::uint16_t>(utc.tm_hour);
    now->minute = static_cast<std::uint16_t>(utc.tm_min);
    // tm_sec reaches 60 in a leap second; clamping keeps seconds within 0 to 59.
    now->second = static_cast<std::uint16_t>(utc.tm_sec > 59 ? 59 : utc.tm_sec);
    now->milliseconds = static_cast<std::uint16_t>(clock.tv_nsec / 1000000);
}

std::uint64_t precise_microseconds() {
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<std::uint64_t>(clock.tv_sec) * 1000000u + static_cast<std::uint64_t>(clock.tv_nsec) / 1000u;
}

void sleep_until(std::uint64_t instant_microseconds) {
    // 2500000 microseconds become 2 s and 500000000 ns.
    const timespec instant{static_cast<time_t>(instant_microseconds / 1000000u),
                           static_cast<long>(instant_microseconds % 1000000u) * 1000L};
    // clock_nanosleep returns its error rather than setting errno; with TIMER_ABSTIME a retry
    // after a signal keeps the same deadline, and a past instant returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &instant, nullptr) == EINTR) {
    }
}

// clock_nanosleep wakes on the high-resolution timer: nothing to ask for.
void begin_fine_timing() {}
void end_fine_timing() {}

std::uint64_t monotonic_milliseconds() {
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<std::uint64_t>(clock.tv_sec) * 1000u + static_cast<std::uint64_t>(clock.tv_nsec) / 1000000u;
}

}  // namespace platform
