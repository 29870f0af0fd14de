/*
 * Hands each call to the run's kind and wraps its answer. Every entry point clears the shared
 * action list and returns it empty once the run is over. After a tick, a record or the probe
 * answers, it appends one wake action with the time the kind asks for. begin resets the shared Run
 * and picks the kind by mode; the first tick sets the start time and the deadline.
 */
#include "engine/engine.h"

namespace {

std::uint64_t after_seconds(std::uint64_t now, int seconds) {
    // A timeout of 0 means no deadline. Otherwise, for example, -t 30 at 5000 ms gives 35000.
    if (seconds == 0) return NO_DEADLINE;
    return now + static_cast<std::uint64_t>(seconds) * 1000u;
}

}  // namespace

void Engine::begin(const EngineConfig& config) {
    run_.config = config;
    run_.rows.clear();
    run_.sorters.forget();
    run_.listen.forget();
    run_.started = false;
    run_.over = false;
    kind_ = &kinds_.of(config.mode);
    // times_records is asked only after the kind has begun, and is kept for the whole run.
    kind_->begin();
    times_records_ = kind_->times_records(run_);
}

void Engine::add_row(const SndpCfgMsg& settings, unsigned gives, bool pending) {
    run_.rows.add(settings, gives, pending);
}

const Actions& Engine::tick(Instant now, int stop_status) {
    run_.actions.clear();
    if (run_.over) return run_.actions;
    // The deadline counts from the first tick, not from begin.
    if (!run_.started) start(now);
    kind_->tick(run_, now, stop_status);
    push_wake(now, false);
    return run_.actions;
}

const Actions& Engine::heard(const HeardRecord& heard, Instant now) {
    run_.actions.clear();
    if (run_.over) return run_.actions;
    kind_->heard(run_, heard, now);
    push_wake(now, true);
    return run_.actions;
}

const Actions& Engine::probed(const ProbeAnswers& answers, Instant now) {
    run_.actions.clear();
    if (run_.over) return run_.actions;
    take_probe_answers(run_, answers);
    kind_->probed(run_, now);
    // A plan's run looks at its rows again at once: the last may be settled.
    push_wake(now, true);
    return run_.actions;
}

const Actions* Engine::sent(int index, const SendResult& result) {
    // Copied first, because keep_announcements_after rewrites the items it sits among.
    const SendAction send = run_.actions.items[index].send;
    if (kind_->went_out(send, result)) return nullptr;
    keep_announcements_after(index);
    Event event = event_of(EventKind::send_failed);
    // The route hint is only for unicast; a failed broadcast never gets it.
    const bool no_route = !send.broadcast && result.fault == SendFault::no_route;
    event.send_failed = SendFailed{send.destination, result.error, no_route, run_.config.listeners[send.listener]};
    run_.report(event);
    run_.finish(EXIT_STATUS_NETWORK_FAILURE);
    return &run_.actions;
}

SorterTable Engine::sorter_table() {
    return sorter_table_of(run_);
}

void Engine::start(Instant now) {
    run_.started = true;
    run_.started_at = now.ms;
    run_.deadline = after_seconds(now.ms, run_.config.timeout_seconds);
}

void Engine::push_wake(Instant now, bool after_record) {
    if (run_.over) return;
    Action action = action_of(ActionKind::wake);
    action.wake_at = kind_->wake(run_, now.ms, after_record);
    run_.actions.push(action);
}

// The answer after a failed send: what is left of it, less all but the
// announcements.
void Engine::keep_announcements_after(int index) {
    Actions& actions = run_.actions;
    const int count = actions.count;
    actions.clear();
    // clear() only resets count, so the old items are still there to read. Each kept item moves to
    // a place no later than its own, so no unread item is overwritten.
    for (int i = index + 1; i < count; ++i) {
        if (actions.items[i].kind == ActionKind::announce) actions.push(actions.items[i]);
    }
}
