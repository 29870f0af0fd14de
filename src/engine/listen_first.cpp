#include "engine/listen_first.h"

#include "engine/run.h"
#include "engine/run_kind.h"

namespace {

// A second hearing closer than LISTEN_GAP_MS to the first is the same
// broadcast arriving by another interface.
constexpr std::uint64_t LISTEN_MS = 5000;
constexpr std::uint64_t LISTEN_GAP_MS = 200;

bool in_any_network(const EngineConfig& config, const IpAddress& address) {
    for (int i = 0; i < config.network_count; ++i) {
        if (in_subnet(address, config.networks[i].address, config.networks[i].netmask)) return true;
    }
    return false;
}

void start_listening(Run& run, const SndpCfgMsg& first, std::uint64_t now) {
    ListenFirst& listen = run.listen;
    listen.state = ListenFirst::State::listening;
    listen.first = first;
    listen.started = now;
    listen.until = now + LISTEN_MS;
    start_probes(run);
}

void end_listening(Run& run, AnsweringRun& kind, Instant now) {
    if (run.listen.probes_started) {
        judge_probes(run);
        return;
    }
    run.listen.state = ListenFirst::State::over;
    decide_heard_rows(run, kind, now);
}

}  // namespace

void ListenFirst::forget() {
    state = State::not_yet;
    probes_started = false;
    not_supported_noted = false;
}

void listening_heard(Run& run, AnsweringRun& kind, const HeardRecord& heard, bool starts, Instant now) {
    const ListenFirst& listen = run.listen;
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
    const EngineConfig& config = run.config;
    if (!config.probe) return;
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        if (!row.fixed) continue;
        if (!in_any_network(config, row.address)) {
            if (!config.verbose) continue;
            Event event = event_of(EventKind::probe_note);
            event.probe_note = ProbeNote{ProbeNoteKind::off_network, row.address};
            run.report(event);
            continue;
        }
        Action action = action_of(ActionKind::probe);
        action.probe = ProbeAction{i, row.address};
        run.actions.push(action);
        row.probe.outcome = ProbeOutcome::no_answer;
        run.listen.probes_started = true;
    }
}

void judge_probes(Run& run) {
    run.listen.state = ListenFirst::State::judging;
    run.actions.push(action_of(ActionKind::judge));
}

void take_probe_answers(Run& run, const ProbeAnswers& answers) {
    ListenFirst& listen = run.listen;
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        if (row.probe.outcome != ProbeOutcome::no_answer) continue;
        row.probe = answers.answers[i];
        if (row.probe.outcome != ProbeOutcome::not_supported || listen.not_supported_noted) continue;
        listen.not_supported_noted = true;
        if (!run.config.verbose) continue;
        Event event = event_of(EventKind::probe_note);
        event.probe_note = ProbeNote{ProbeNoteKind::not_supported, row.address};
        run.report(event);
    }
    listen.state = ListenFirst::State::over;
}

void decide_heard_rows(Run& run, AnsweringRun& kind, Instant now) {
    for (int i = 0; i < run.rows.count() && !run.over; ++i) {
        if (run.rows[i].state == RowRun::State::heard) kind.decide(run, run.rows[i], now);
    }
}

bool holder_of_address(const Run& run, RowRun& row) {
    if (!row.fixed) return false;
    const KnownSorters& known = run.sorters.known;
    for (int i = known.holder_of(row.address, row.settings); i >= 0; i = known.holder_of(row.address, row.settings, i + 1)) {
        if (run.rows.find_slot(read_text_field(known.record(i), known.record(i).serial)) >= 0) continue;
        row.holder = AddressHolder{&known.record(i), HardwareAddress{}, 0};
        return true;
    }
    if (row.probe.outcome != ProbeOutcome::answered || known.holder_of(row.address, nullptr) >= 0) return false;
    row.holder = AddressHolder{nullptr, row.probe.hardware, row.probe.seconds_ago};
    return true;
}
