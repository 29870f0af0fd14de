// What the layers above protocol share: how a run works, how a sorter's
// broadcast differs from what it was sent, and how a plan's row ended.
#pragma once

constexpr int EXIT_STATUS_SUCCESS = 0;
constexpr int EXIT_STATUS_NETWORK_FAILURE = 1;
constexpr int EXIT_STATUS_USAGE = 2;
// The target was not heard within -t, or did not come back with its new
// configuration within -w.
constexpr int EXIT_STATUS_TIMED_OUT = 3;

enum class RunMode {
    listening,  // no serial: announce what is heard, answer nothing
    targeted,   // -s: answer that sorter's broadcast
    firewall,   // -f: send to the -r address without waiting for a broadcast
    plan,       // -p: answer and verify every sorter of a plan file
};

// The settings a sorter broadcasts differently from what was sent to it.
enum Difference : unsigned {
    DIFFERS_ADDRESS = 1u << 0,
    DIFFERS_MASK = 1u << 1,
    DIFFERS_GATEWAY = 1u << 2,
    DIFFERS_DHCP = 1u << 3,
};

// How a row of a plan ended, or stands when the run was stopped.
enum class RowOutcome {
    verified,
    not_verified,
    not_heard,
    skipped,       // its address is held by a sorter outside the plan
    pending,       // sent, not yet verified (a stopped run only)
    would_send,    // a preview's row that would be answered
    already,       // a preview's row that broadcasts its settings
    would_skip,    // a preview's row whose address is held
};
constexpr int ROW_OUTCOMES = static_cast<int>(RowOutcome::would_skip) + 1;
