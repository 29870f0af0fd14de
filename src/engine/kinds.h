// Every kind of run, one object each, and the one place where the run's
// mode picks among them.
#pragma once

#include "engine/listening_run.h"
#include "engine/plan_run.h"
#include "engine/run_kind.h"
#include "engine/single_run.h"
#include "model/run_mode.h"

struct RunKinds {
    ListeningRun listening;
    TargetedRun targeted;
    FirewallRun firewall;
    PlanRun plan;

    RunKind& of(RunMode mode) {
        switch (mode) {
            case RunMode::listening: return listening;
            case RunMode::targeted: return targeted;
            case RunMode::firewall: return firewall;
            case RunMode::plan: return plan;
        }
        return listening;
    }
};
