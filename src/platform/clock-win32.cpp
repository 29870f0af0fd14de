#include "platform/clock.h"

#include <windows.h>
#include <timeapi.h>

namespace platform {

namespace {

// Not in every SDK's headers: the high-resolution timer (Windows 10 1803
// and later).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

}  // namespace

void current_utc_time(CalendarTime* now) {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    now->year = utc.wYear;
    now->month = utc.wMonth;
    now->day_of_week = utc.wDayOfWeek;
    now->day = utc.wDay;
    now->hour = utc.wHour;
    now->minute = utc.wMinute;
    now->second = utc.wSecond;
    now->milliseconds = utc.wMilliseconds;
}

std::uint64_t precise_microseconds() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const std::uint64_t ticks = static_cast<std::uint64_t>(count.QuadPart);
    const std::uint64_t per_second = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1000000u + ticks % per_second * 1000000u / per_second;
}

// Sleep() moves in the system's timer ticks, 15.6 ms by default, and since
// Windows 10 2004 timeBeginPeriod() only speeds up this process's own: a
// high-resolution waitable timer wakes on time where there is one.
void sleep_until(std::uint64_t instant_microseconds) {
    const std::uint64_t now = precise_microseconds();
    if (instant_microseconds <= now) return;
    const std::uint64_t wait = instant_microseconds - now;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(wait * 10u);  // relative, in 100 ns units
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
        CloseHandle(timer);
        if (precise_microseconds() >= instant_microseconds) return;
    }
    for (std::uint64_t left = wait; precise_microseconds() < instant_microseconds;) {
        Sleep(static_cast<DWORD>(left / 1000u));
        const std::uint64_t at = precise_microseconds();
        left = at < instant_microseconds ? instant_microseconds - at : 0;
    }
}

// Without a high-resolution waitable timer (before Windows 10 1803) Sleep()
// and the timer above move in whole ticks: a 1 ms tick for the sends keeps
// every wake-up within a millisecond of its instant.
void begin_fine_timing() {
    timeBeginPeriod(1);
}

void end_fine_timing() {
    timeEndPeriod(1);
}

std::uint64_t monotonic_milliseconds() {
    return GetTickCount64();
}

}  // namespace platform
