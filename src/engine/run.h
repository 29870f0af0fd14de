// What every kind of run works on as it goes: its settings, its rows, the
// sorters heard, the listening first, and the answer being built; and the
// steps every room takes on them.
#pragma once

#include <cstdint>

#include "engine/actions.h"
#include "engine/config.h"
#include "engine/heard_sorters.h"
#include "engine/listen_first.h"
#include "engine/row_run.h"
#include "model/exit_status.h"

constexpr std::uint64_t NO_DEADLINE = ~std::uint64_t{0};
constexpr IpAddress EVERYONE{{255, 255, 255, 255}};
// A table redrawn more often than this only flickers.
constexpr std::uint64_t TABLE_MS = 250;

struct Run {
    EngineConfig config;
    Rows rows;
    HeardSorters sorters;
    ListenFirst listen;
    Actions actions;  // the answer to the engine's caller, as it is built
    bool started = false;
    bool over = false;
    std::uint64_t started_at = 0;  // ms
    std::uint64_t deadline = 0;    // -t's, for the first hearing; NO_DEADLINE for none

    void report(const Event& event);
    void finish(int status);
    int seconds_since_start(std::uint64_t now) const;
};

Event event_of(EventKind kind);
Action action_of(ActionKind kind);

inline std::uint64_t earlier(std::uint64_t a, std::uint64_t b) {
    return a < b ? a : b;
}
