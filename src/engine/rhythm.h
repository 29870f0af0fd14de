// A sorter's rhythm: how the run tells one broadcast heard twice from two,
// and a restart from a broadcast or two lost.
#pragma once

#include <cstdint>

// A sorter silent after a reply for more than this many of its broadcast
// intervals, and at least RESTART_SILENCE_MS, has restarted when it is
// heard again. Gaps shorter than SAME_BROADCAST_MS are one broadcast heard
// twice, and say nothing of its rhythm.
constexpr std::uint64_t RESTART_INTERVALS = 3;
constexpr std::uint64_t RESTART_SILENCE_MS = 2000;
constexpr std::uint64_t SAME_BROADCAST_MS = 100;

// How long a sorter broadcasting every `interval` ms (0: not known yet)
// must be silent to count as restarting.
inline std::uint64_t restart_silence_for(std::uint64_t interval) {
    const std::uint64_t intervals = RESTART_INTERVALS * interval;
    return intervals > RESTART_SILENCE_MS ? intervals : RESTART_SILENCE_MS;
}
