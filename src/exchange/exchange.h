// The tool's main flow: parse the command line, open and bind the sockets,
// announce the sorters heard, answer the target, print what was sent and,
// when asked, wait for the target to come back with it; or, with -p, serve a
// whole plan (exchange/plan_run.h).
#pragma once

#include <cstdio>

constexpr int EXIT_STATUS_SUCCESS = 0;
constexpr int EXIT_STATUS_NETWORK_FAILURE = 1;
constexpr int EXIT_STATUS_USAGE = 2;
// The target was not heard within -t, or did not come back with its new
// configuration within -w.
constexpr int EXIT_STATUS_TIMED_OUT = 3;

constexpr unsigned short SNDP_LISTEN_PORT = 50003;
constexpr unsigned short SNDP_SORTER_PORT = 50004;
constexpr int FIREWALL_SEND_COUNT = 40;
constexpr unsigned FIREWALL_SEND_INTERVAL_MS = 250;

// Returns the process exit status: one of the above, or 130 or 143 when a
// plan's run was stopped by Ctrl+C or a request to end.
int run_exchange(int argc, char* argv[], std::FILE* out, std::FILE* err);
