// What -l shows of a listening run beyond the rows of its sorter table:
// whether each sorter still broadcasts, and when its row last changed.
#pragma once

#include <cstdint>

#include "model/sorter_table.h"

enum class SorterState {
    broadcasting,
    // Silent for more than three of its intervals (and at least a restart's
    // silence): a sorter falls silent while it restarts with new settings.
    restarting,
    gone,  // silent for more than GONE_MS
    back,  // heard again after it was restarting or gone
};

constexpr std::uint64_t GONE_MS = 10000;

struct LiveSorter {
    SorterState state;
    std::uint64_t changed;   // ms, on the run's monotonic clock: its state, address or settings last changed
    std::uint64_t interval;  // ms between two of its broadcasts, the shortest seen; 0 unknown
};

struct LiveSorters {
    SorterTable table;       // in the order sorters were first heard
    const LiveSorter* live;  // by the same places as the table's rows
    std::uint64_t now;       // ms, on the same clock as the rows' times
    bool last;               // the run ends: the table stays where it is
};
