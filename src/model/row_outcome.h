// How a row of a plan ends: decided where the plan is run, counted and
// shown where it is reported.
#pragma once

// How a row of a plan ended, or stands when the run was stopped.
enum class RowOutcome {
    verified,
    not_verified,
    not_heard,
    skipped,     // its address is held by a sorter outside the plan
    pending,     // sent, not yet verified (a stopped run only)
    would_send,  // a preview's row that would be answered
    already,     // a preview's row that broadcasts its settings
    would_skip,  // a preview's row whose address is held
};
constexpr int ROW_OUTCOMES = static_cast<int>(RowOutcome::would_skip) + 1;
