// Where each sorter of a plan stands while the run goes: what a table
// redrawn as the run goes shows, one row per planned sorter.
#pragma once

#include <cstdint>

#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

enum class PlanRowState {
    waiting,       // not heard yet, or heard while the run still listens first
    answered,      // sent; `answers` says how often
    restarting,    // answered, and silent for longer than a restart takes to begin
    verified,      // broadcasts the row's settings
    not_verified,  // back without them, or not back in time
    skipped,       // its address is held by another
    conflict,      // another sorter was heard on its new address
    not_heard,     // -t ran out before it was heard
    would_send,    // a preview's: heard, and would be answered
};

// A row in this state will not change again in this run.
inline bool plan_row_final(PlanRowState state) {
    return state != PlanRowState::waiting && state != PlanRowState::answered && state != PlanRowState::restarting;
}

struct PlanRowView {
    // The row's settings as they stand: as the plan gives them, and once its
    // sorter is heard, completed from what it broadcasts.
    const SndpCfgMsg* row;
    PlanRowState state;
    int answers;  // replies sent
    // Where it broadcast from before the reply (first heard), and where from
    // once heard after it; each only where `heard` and `back` say so.
    bool heard;
    IpAddress before;
    bool back;
    IpAddress after;
    std::uint64_t changed;  // ms, on the run's monotonic clock: when any of the above last changed
};

struct LivePlan {
    const PlanRowView* rows;  // in file order
    int count;
    std::uint64_t now;  // ms, on the same clock as `changed`
    bool last;          // the run ends: the table stays where it is
};
