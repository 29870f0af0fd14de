// -l's watch over a listening run's sorters, on times alone.
#include "engine/sorter_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* name(SorterState state) {
    switch (state) {
        case SorterState::broadcasting: return "broadcasting";
        case SorterState::restarting: return "restarting";
        case SorterState::gone: return "gone";
        case SorterState::back: return "back";
    }
    return "?";
}

// A sorter's life as a script: "h" heard, "c" heard with other settings,
// "t" a tick, each at a time in ms; after each, the state and when the
// row last changed.
struct Step {
    char what;
    std::uint64_t at;
    const char* state;
    std::uint64_t changed;
};

void play(const std::vector<Step>& steps) {
    LiveSorter sorter{};
    std::uint64_t last_heard = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(1, step.what) + " at " + std::to_string(step.at));
        if (step.what == 't') {
            watch_silence(sorter, last_heard, step.at);
        } else {
            watch_heard(sorter, last_heard, step.at, step.what == 'c');
            last_heard = step.at;
        }
        EXPECT_STREQ(name(sorter.state), step.state);
        EXPECT_EQ(sorter.changed, step.changed);
    }
}

// Heard every second: silent for more than three seconds it is
// restarting, back with its new settings it is back, and the row changed
// each time.
TEST(SorterWatch, RestartingThenBackWithNewSettings) {
    play({{'h', 1000, "broadcasting", 1000},
          {'h', 2000, "broadcasting", 1000},
          {'h', 3000, "broadcasting", 1000},
          {'t', 6000, "broadcasting", 1000},
          {'t', 6100, "restarting", 6100},
          {'t', 9000, "restarting", 6100},
          {'c', 9500, "back", 9500},
          {'h', 10500, "back", 9500},
          {'t', 13000, "back", 9500},
          {'t', 13600, "restarting", 13600}});
    // Back after a silence no tick looked at.
    play({{'h', 1000, "broadcasting", 1000},
          {'h', 2000, "broadcasting", 1000},
          {'h', 5100, "back", 5100},
          {'h', 6100, "back", 5100}});
}

// Silent for more than ten seconds it is gone, whatever its rhythm; heard
// once only, it has none, and is never called restarting.
TEST(SorterWatch, GoneAfterTenSecondsAndNeverRestartingWithoutARhythm) {
    play({{'h', 1000, "broadcasting", 1000},
          {'t', 5000, "broadcasting", 1000},
          {'t', 11000, "broadcasting", 1000},
          {'t', 11001, "gone", 11001},
          {'h', 12000, "back", 12000}});
    play({{'h', 1000, "broadcasting", 1000},
          {'h', 1500, "broadcasting", 1000},
          {'t', 3400, "broadcasting", 1000},  // three intervals are 1.5 s, but a restart is silent for 2 s at least
          {'t', 3600, "restarting", 3600},
          {'t', 11600, "gone", 11600},
          {'t', 12000, "gone", 11600},
          {'c', 20000, "back", 20000},
          {'c', 21000, "back", 21000}});
}

}  // namespace
