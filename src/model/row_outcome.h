// How a row of a plan ends: decided where the plan is run, counted and
// shown where it is reported.
#pragma once

// How a row of a plan ended, or stands when the run was stopped.
enum class RowOutcome {
    verified,
    not_verified,
    not_heard,
    skipped,     // its address is held: by a sorter outside the plan, or by another host
    pending,     // sent, not yet verified (a stopped run only)
    would_send,  // a preview's row that would be answered
    already,     // it broadcast its settings when first heard: no reply was needed
    would_skip,  // a preview's row whose address is held
    conflict,    // answered, and a sorter outside the plan was then heard on its address
};
constexpr int ROW_OUTCOMES = static_cast<int>(RowOutcome::conflict) + 1;

// How many rows ended each way: counted once, where the run ends, for every
// form of the report.
struct OutcomeCounts {
    int rows[ROW_OUTCOMES];

    int of(RowOutcome outcome) const { return rows[static_cast<int>(outcome)]; }
};
