// How a run ends, as its exit status says to a script.
#pragma once

constexpr int EXIT_STATUS_SUCCESS = 0;
constexpr int EXIT_STATUS_NETWORK_FAILURE = 1;
constexpr int EXIT_STATUS_USAGE = 2;
// The target was not heard within -t, or did not come back with its new
// configuration within -w.
constexpr int EXIT_STATUS_TIMED_OUT = 3;
