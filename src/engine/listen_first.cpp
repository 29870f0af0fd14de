/*
 * Runs the listening phase that comes before any reply. The first record that may start it begins
 * a window of LISTEN_MS and, with probing on, sends a probe for each fixed row address on a
 * workstation network. The window closes when that first sorter is heard again at least
 * LISTEN_GAP_MS later, or when the window runs out. If any probe was sent, the state becomes
 * judging and a judge action is queued, and take_probe_answers closes it. Otherwise the rows heard
 * so far are decided at once. holder_of_address then uses the known sorters and the probe answers
 * to find who already holds a row's address.
 */
#include "engine/listen_first.h"

#include "engine/run.h"
#include "engine/run_kind.h"

namespace {

// A second hearing closer than LISTEN_GAP_MS to the first is the same
// broadcast arriving by another interface.
constexpr std::uint64_t LISTEN_MS = 5000;
// Example: the first hearing at 1000 ms followed by another at 1100 ms is ignored; one at 1300 ms
// ends the listening.
constexpr std::uint64_t LISTEN_GAP_MS = 200;

void start_listening(Run& run, const SndpCfgMsg& first, std::uint64_t now) {
    ListenFirst& listen = run.listen;
    listen.state = ListenFirst::State::listening;
    listen.first = first;
    listen.started = now;
    // The upper bound applies when the first sorter is never heard again; end_listening_if_due
    // checks it on each tick.
    listen.until = now + LISTEN_MS;
    start_probes(run);
}

void end_listening(Run& run, AnsweringRun& kind, Instant now) {
    // While probes are outstanding the rows are not decided here, because their addresses' holders
    // are not known yet.
    if (run.listen.probes_started) {
        judge_probes(run);
        return;
    }
    run.listen.state = ListenFirst::State::over;
    decide_heard_rows(run, kind, now);
}

// Asks whether a host answers for `address`, in `slot`, where the address
// lies on a network of the workstation: false, with -v a note, elsewhere.
bool probe_address(Run& run, int slot, const IpAddress& address) {
    const EngineConfig& config = run.config;
    if (network_holding(config, address) == nullptr) {
        if (!config.verbose) return false;
        Event event = event_of(EventKind::probe_note);
        event.probe_note = ProbeNote{ProbeNoteKind::off_network, address};
        run.report(event);
        return false;
    }
    Action action = action_of(ActionKind::probe);
    action.probe = ProbeAction{slot, address};
    run.actions.push(action);
    // Only a probe actually queued moves end_listening to the judging state.
    run.listen.probes_started = true;
    return true;
}

// What a probe found, into `*found` where it was started; with -v, once,
// that the system cannot ask.
void take_answer(Run& run, const ProbeAnswer& answer, ProbeAnswer* found, const IpAddress& address) {
    ListenFirst& listen = run.listen;
    // A slot still reading no_answer is one whose probe was started. Any other slot was never
    // probed, and its answer is dropped.
    if (found->outcome != ProbeOutcome::no_answer) return;
    *found = answer;
    if (found->outcome != ProbeOutcome::not_supported || listen.not_supported_noted) return;
    listen.not_supported_noted = true;
    if (!run.config.verbose) return;
    Event event = event_of(EventKind::probe_note);
    event.probe_note = ProbeNote{ProbeNoteKind::not_supported, address};
    run.report(event);
}

}  // namespace

void ListenFirst::forget() {
    state = State::not_yet;
    probes_started = false;
    not_supported_noted = false;
    remote = ProbeAnswer{};
}

void listening_heard(Run& run, AnsweringRun& kind, const HeardRecord& heard, bool starts, Instant now) {
    const ListenFirst& listen = run.listen;
    // A sorter that is not first, heard during listening, neither restarts nor ends the window.
    if (listen.state == ListenFirst::State::not_yet && starts) {
        start_listening(run, *heard.record, now.ms);
    } else if (listen.state == ListenFirst::State::listening && same_serial(*heard.record, listen.first) &&
               now.ms >= listen.started + LISTEN_GAP_MS) {
        end_listening(run, kind, now);
    }
}

void end_listening_if_due(Run& run, AnsweringRun& kind, Instant now) {
    if (run.listen.state == ListenFirst::State::listening && now.ms >= run.listen.until) end_listening(run, kind, now);
}

void start_probes(Run& run) {
    if (!run.config.probe) return;
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        // Setting no_answer marks the probe as started, which lets take_answer fill it in later.
        if (row.fixed && probe_address(run, i, row.address)) row.probe.outcome = ProbeOutcome::no_answer;
    }
}

void start_remote_probe(Run& run) {
    if (run.config.probe && probe_address(run, REMOTE_PROBE_SLOT, run.config.remote_address)) {
        run.listen.remote.outcome = ProbeOutcome::no_answer;
    }
}

void judge_probes(Run& run) {
    run.listen.state = ListenFirst::State::judging;
    run.actions.push(action_of(ActionKind::judge));
}

void take_probe_answers(Run& run, const ProbeAnswers& answers) {
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        take_answer(run, answers.answers[i], &row.probe, row.address);
    }
    // The remote probe has its own slot beyond the rows, so its answer never overwrites a row's
    // answer.
    take_answer(run, answers.answers[REMOTE_PROBE_SLOT], &run.listen.remote, run.config.remote_address);
    run.listen.state = ListenFirst::State::over;
}

void decide_heard_rows(Run& run, AnsweringRun& kind, Instant now) {
    // Stops as soon as a decision ends the run.
    for (int i = 0; i < run.rows.count() && !run.over; ++i) {
        if (run.rows[i].state == RowRun::State::heard) kind.decide(run, run.rows[i], now);
    }
}

const Network* network_holding(const EngineConfig& config, const IpAddress& address) {
    for (int i = 0; i < config.network_count; ++i) {
        const Network& network = config.networks[i];
        if (in_subnet(address, network.address, network.netmask)) return &network;
    }
    return nullptr;
}

bool holder_of_address(const Run& run, RowRun& row) {
    if (!row.fixed) return false;
    const KnownSorters& known = run.sorters.known;
    // Walks every sorter broadcasting from the address other than the row's own serial, taking the
    // first one that is not itself a row.
    for (int i = known.holder_of(row.address, row.settings); i >= 0; i = known.holder_of(row.address, row.settings, i + 1)) {
        if (run.rows.find_slot(read_text_field(known.record(i), known.record(i).serial)) >= 0) continue;
        row.holder = AddressHolder{&known.record(i), HardwareAddress{}};
        return true;
    }
    // A probe answer counts only when no sorter broadcasts from the address, including the row's
    // own sorter. Otherwise the answering host is that sorter.
    if (row.probe.outcome != ProbeOutcome::answered || known.holder_of(row.address, nullptr) >= 0) return false;
    row.holder = AddressHolder{nullptr, row.probe.hardware};
    return true;
}
