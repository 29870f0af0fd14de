/*
 * Builds zeroed events and actions of one kind, and queues a run's reports and its finish as
 * actions for the engine's caller.
 */
#include "engine/run.h"

Event event_of(EventKind kind) {
    Event event{};
    event.kind = kind;
    return event;
}

Action action_of(ActionKind kind) {
    Action action{};
    action.kind = kind;
    return action;
}

void Run::report(const Event& event) {
    Action action = action_of(ActionKind::report);
    action.event = event;
    actions.push(action);
}

void Run::finish(int status) {
    Action action = action_of(ActionKind::finish);
    action.exit_status = status;
    actions.push(action);
    // Set once the finish action is queued, so steps that check `over` stop acting on the run.
    over = true;
}

int Run::seconds_since_start(std::uint64_t now) const {
    return seconds_between(started_at, now);
}
