#include "engine/sorter_watch.h"

#include "engine/rhythm.h"

namespace {

void set_state(LiveSorter& sorter, SorterState state, std::uint64_t now) {
    if (sorter.state == state) return;
    sorter.state = state;
    sorter.changed = now;
}

}  // namespace

void watch_heard(LiveSorter& sorter, std::uint64_t last_heard, std::uint64_t now, bool changed) {
    if (last_heard == 0) {
        sorter = LiveSorter{SorterState::broadcasting, now, 0};
        return;
    }
    if (now >= last_heard + SAME_BROADCAST_MS) {
        const std::uint64_t gap = now - last_heard;
        // A gap long enough to be called a restart says nothing of the rhythm.
        const bool silence = sorter.state == SorterState::restarting || sorter.state == SorterState::gone;
        if (!silence && (sorter.interval == 0 || gap < sorter.interval)) sorter.interval = gap;
    }
    if (sorter.state == SorterState::restarting || sorter.state == SorterState::gone) {
        set_state(sorter, SorterState::back, now);
    }
    if (changed) sorter.changed = now;
}

void watch_silence(LiveSorter& sorter, std::uint64_t last_heard, std::uint64_t now) {
    if (now <= last_heard) return;
    const std::uint64_t silent = now - last_heard;
    if (silent > GONE_MS) {
        set_state(sorter, SorterState::gone, now);
    } else if (sorter.interval != 0 && silent > restart_silence_for(sorter.interval) &&
               sorter.state != SorterState::gone) {
        set_state(sorter, SorterState::restarting, now);
    }
}
