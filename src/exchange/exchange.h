// The tool's main flow: parse the command line, read the plan, open and
// bind the sockets (exchange/session.h), and run the reply engine
// (engine/engine.h), which decides every reply, over them in the loop
// (exchange/loop.h), which does the I/O.
#pragma once

#include <cstdio>

#include "planfile/plan.h"
#include "engine/engine.h"
#include "model/exit_status.h"

constexpr unsigned short SNDP_LISTEN_PORT = 50003;
constexpr unsigned short SNDP_SORTER_PORT = 50004;

// A run's large tables: too large for a thread's stack (a Windows main
// thread has 1 MiB), so the caller allocates them once.
struct RunTables {
    Plan plan;
    Engine engine;
};

// Returns the process exit status: one of EXIT_STATUS_*, or 130 or 143 when
// a plan's run was stopped by Ctrl+C or a request to end.
int run_exchange(int argc, char* argv[], std::FILE* out, std::FILE* err, RunTables& tables);
