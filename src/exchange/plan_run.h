// Commissioning a plant in one run: every sorter of a plan answered as soon
// as it is heard, answered again while it still broadcasts its old settings
// (the reply was lost, or it has not restarted yet), and verified once it is
// back; at the end one table. A preview only listens and says what it would do.
#pragma once

#include "cli/plan.h"
#include "exchange/session.h"

// The run's exit status: 0 when every row is verified (a preview: heard,
// and none would be skipped), 3 when not, 1 for a network failure, 130 or
// 143 when stopped by Ctrl+C or a request to end.
int run_plan(Session& session, const Plan& plan);
