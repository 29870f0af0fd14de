#include "engine/single_run.h"

#include "engine/run.h"
#include "engine/verification.h"

namespace {

// A firewall run hears nobody: it waits this long for an answer to its
// probe before its first send. A host on the same cable answers in
// milliseconds.
constexpr std::uint64_t FIREWALL_PROBE_MS = 1000;
// Firewall mode, which hears no broadcast to answer, sends its reply as a
// series: this many, one every interval, about ten seconds in all.
constexpr int FIREWALL_SEND_COUNT = 40;
constexpr std::uint32_t FIREWALL_SEND_INTERVAL_MS = 250;
// How the command line's lines name the address it gives.
const AddressNaming OPTION_ADDRESS{"the '-i' address", "the address given with '-i'"};

// Whether -r reaches every sorter that hears it: 0.x.x.x (sent as a
// limited broadcast), the limited broadcast itself, or a directed
// broadcast of one of the workstation's subnets.
bool remote_broadcasts(const EngineConfig& config) {
    if (!config.unicast_reply || config.remote_address == EVERYONE) return true;
    for (int i = 0; i < config.network_count; ++i) {
        const Network& network = config.networks[i];
        const std::uint32_t mask = ipv4_value(network.netmask);
        if (mask != 0xFFFFFFFFu && ipv4_address(broadcast_of(ipv4_value(network.address), mask)) == config.remote_address) {
            return true;
        }
    }
    return false;
}

// A reply not sent, for who holds its address: the run ends.
void refuse(Run& run, RefusalKind kind, const char* address, const AddressHolder& holder) {
    Event event = event_of(EventKind::refused);
    event.refused = Refusal{kind, address, holder, nullptr, nullptr, IpAddress{}, IpAddress{}};
    run.report(event);
    run.finish(EXIT_STATUS_USAGE);
}

// Completed from what the sorter broadcasts, the settings break a rule.
void refuse_broken_rule(Run& run, const RowRun& row) {
    Event event = event_of(EventKind::refused);
    event.refused = Refusal{RefusalKind::rule_broken, row.reply.ip_address, AddressHolder{}, &row.reply, &row.rule,
                            IpAddress{}, IpAddress{}};
    run.report(event);
    run.finish(EXIT_STATUS_USAGE);
}

// Two sorters broadcast the serial, and a broadcast reply would give both
// the settings; -r names neither.
void refuse_two_sorters(Run& run, const RowRun& row) {
    Event event = event_of(EventKind::refused);
    event.refused = Refusal{RefusalKind::serial_twice, row.reply.ip_address, AddressHolder{}, &row.reply, nullptr,
                            row.last_source.address, row.also_at};
    run.report(event);
    run.finish(EXIT_STATUS_USAGE);
}

}  // namespace

// ---- Both: one row, its reply, and -w's wait.

void SingleRun::begin() {
    phase_ = Phase::waiting;
}

// The reply holds the whole settings, a gateway of none included: what
// the command line names, the rest kept from the sorter.
unsigned SingleRun::differences(const RowRun& row, const SndpCfgMsg& heard, const IpAddress& source) const {
    return differences_from_row(row.reply, heard, source);
}

void SingleRun::verified(Run& run, RowRun& row, const Endpoint& source) {
    Event event = event_of(EventKind::verified);
    event.verified = VerifiedTarget{&row.reply, source};
    run.report(event);
    end(run, EXIT_STATUS_SUCCESS);
}

// Back from its restart without the settings: waiting longer changes nothing.
void SingleRun::not_verified(Run& run, RowRun& /*row*/) {
    end(run, EXIT_STATUS_TIMED_OUT);
}

void SingleRun::replied(Run& run) {
    if (run.config.verify_seconds == 0) {
        run.finish(EXIT_STATUS_SUCCESS);
        return;
    }
    phase_ = Phase::verify_next;
}

bool SingleRun::verifying_tick(Run& run, Instant now) {
    if (phase_ == Phase::verify_next) {
        start_verifying(run, now);
        return true;
    }
    if (phase_ != Phase::verifying) return false;
    send_copies(run, now.ms);
    if (now.ms < verify_deadline(run, run.rows[0])) return true;
    run.report(not_verified_event(run.rows[0], run.config.verify_seconds));
    run.finish(EXIT_STATUS_TIMED_OUT);
    return true;
}

std::uint64_t SingleRun::single_wake(const Run& run, std::uint64_t wake) const {
    if (phase_ == Phase::verify_next) return WAKE_AT_ONCE;
    return rows_wake(run, wake, phase_ == Phase::verifying);
}

// A sorter heard on the address just given ends the run as not done.
void SingleRun::end(Run& run, int status) {
    run.finish(run.rows[0].late_holder && status == EXIT_STATUS_SUCCESS ? EXIT_STATUS_TIMED_OUT : status);
}

void SingleRun::start_verifying(Run& run, Instant now) {
    phase_ = Phase::verifying;
    RowRun& row = run.rows[0];
    Event event = event_of(EventKind::verifying);
    event.record_seconds = RecordAndSeconds{&row.reply, run.config.verify_seconds};
    run.report(event);
    // Firewall mode's series ends now: the sorter's silence counts from here.
    row.first_reply = now.ms;
    if (row.last_reply < now.ms) row.last_reply = now.ms;
}

// ---- A targeted run: the target answered at its second hearing.

void TargetedRun::tick(Run& run, Instant now, int /*stop_status*/) {
    if (verifying_tick(run, now)) return;
    end_listening_if_due(run, *this, now);
    if (run.over || run.rows[0].state != RowRun::State::waiting || now.ms < run.deadline) return;
    Event event = event_of(EventKind::target_not_heard);
    event.record_seconds = RecordAndSeconds{run.rows[0].settings, run.config.timeout_seconds};
    run.report(event);
    run.finish(EXIT_STATUS_TIMED_OUT);
}

std::uint64_t TargetedRun::wake(const Run& run, std::uint64_t now, bool /*after_record*/) const {
    std::uint64_t wake = NO_DEADLINE;
    if (run.listen.state == ListenFirst::State::listening) wake = earlier(wake, run.listen.until);
    // A past -t still wakes a run that has not heard its target: a record
    // taken just after it must not leave the run waiting without end.
    if (now < run.deadline || run.rows[0].state == RowRun::State::waiting) wake = earlier(wake, run.deadline);
    return single_wake(run, wake);
}

// The target's first hearing starts the listening.
bool TargetedRun::starts_listening(const RowRun* row) const {
    return row != nullptr;
}

// Completed from what the sorter broadcasts, the settings are judged as
// if typed whole. Nothing is sent to give an address another holds. A reply
// goes where -r says, even to an address the sorter does not broadcast
// from; the user hears of it first.
void TargetedRun::decide(Run& run, RowRun& row, Instant now) {
    complete(row, OPTION_ADDRESS);
    const EngineConfig& config = run.config;
    if (row.two_sources && !(config.unicast_reply && row.last_source.address == config.remote_address)) {
        refuse_two_sorters(run, row);
        return;
    }
    // On DHCP from a link-local address it has no lease: not done yet.
    const bool no_lease = row.reply.dhcp_enabled != 0 && is_link_local(row.last_source.address);
    if (!no_lease && differences_from_row(row.reply, row.last, row.last_source.address) == 0) {
        // Nothing to change, and nothing sent: no restart of a sorter that works.
        row.state = RowRun::State::verified;
        row.already = true;
        Event event = event_of(EventKind::row_verified);
        event.row_verified = RowVerifiedEvent{row.settings, row.last_source, true};
        run.report(event);
        run.finish(EXIT_STATUS_SUCCESS);
        return;
    }
    if (row.rule.setting != 0) {
        refuse_broken_rule(run, row);
        return;
    }
    if (holder_of_address(run, row)) {
        refuse(run, row.holder.sorter != nullptr ? RefusalKind::sorter_address : RefusalKind::host_address,
               row.reply.ip_address, row.holder);
        return;
    }
    if (!remote_broadcasts(config) && config.remote_address != row.last_source.address) {
        Event event = event_of(EventKind::wrong_remote);
        event.wrong_remote = WrongRemote{row.settings, row.last_source.address, config.remote_address};
        run.report(event);
    }
    warn_before_reply(run, row, false);
    Event changing = event_of(EventKind::changing);
    changing.changing = Changing{&row.reply, no_lease, &row.changes};
    run.report(changing);
    answer(run, *this, row, now);
    replied(run);
}

// -r: of two sorters with the target's serial, the one it names.
const IpAddress* TargetedRun::named_source(const Run& run) const {
    return run.config.unicast_reply ? &run.config.remote_address : nullptr;
}

bool TargetedRun::unicast_reply(const Run& run) const {
    return run.config.unicast_reply;
}

// The first reply is the run's "sent"; the later ones say why they went.
void TargetedRun::report_reply(Run& run, const RowRun& row, const Endpoint& destination) {
    if (row.attempts > 1) {
        AnsweringRun::report_reply(run, row, destination);
        return;
    }
    Event event = event_of(EventKind::sent);
    event.sent = SentEvent{&row.reply, destination, 1, run.config.listeners[row.reply_listener], &row.changes};
    run.report(event);
}

// ---- A firewall run: the series first, on the -r address's probe.

void FirewallRun::begin() {
    SingleRun::begin();
    started_ = false;
    probe_judged_at_ = 0;
}

void FirewallRun::tick(Run& run, Instant now, int /*stop_status*/) {
    if (!started_) {
        start(run, now);
        return;
    }
    if (run.rows[0].attempts == 0) {
        if (now.ms >= probe_judged_at_ && run.listen.state != ListenFirst::State::judging) judge_probes(run);
        return;
    }
    verifying_tick(run, now);
}

// It hears nothing before its series is out: it may wait a moment for its
// probe, and that is no reason to announce anyone.
void FirewallRun::heard(Run& run, const HeardRecord& heard, Instant now) {
    if (run.rows[0].attempts == 0) return;
    AnsweringRun::heard(run, heard, now);
}

void FirewallRun::probed(Run& run, Instant /*now*/) {
    const RowRun& row = run.rows[0];
    if (row.probe.outcome == ProbeOutcome::answered) {
        refuse(run, RefusalKind::host_address, row.settings->ip_address, AddressHolder{nullptr, row.probe.hardware});
        return;
    }
    send_series(run);
}

std::uint64_t FirewallRun::wake(const Run& run, std::uint64_t now, bool /*after_record*/) const {
    std::uint64_t wake = NO_DEADLINE;
    if (started_ && run.rows[0].attempts == 0) wake = earlier(wake, probe_judged_at_);
    if (now < run.deadline) wake = earlier(wake, run.deadline);
    return single_wake(run, wake);
}

// The series has gone out when its last send has. A send the system failed
// with an ICMP report of an earlier datagram went out all the same; the one
// reply of any other run has no later send to vouch for it.
bool FirewallRun::went_out(const SendAction& send, const SendResult& result) const {
    return RunKind::went_out(send, result) || (result.length < 0 && result.fault == SendFault::late_report);
}

bool FirewallRun::starts_listening(const RowRun* /*row*/) const {
    return false;
}

// Its row is sent to before it is heard, and never waits to be decided.
void FirewallRun::decide(Run& /*run*/, RowRun& /*row*/, Instant /*now*/) {}

// The series was its answer.
bool FirewallRun::resends() const {
    return false;
}

// Without a serial, a broadcast would give one static address to every
// sorter that hears it; with one, the address is probed before the first
// send.
void FirewallRun::start(Run& run, Instant now) {
    started_ = true;
    const EngineConfig& config = run.config;
    RowRun& row = run.rows[0];
    // It hears nothing to keep: what the command line gives is all it sends.
    row.reply = *row.settings;
    mark_as_reply(row.reply);
    row.completed = true;
    if (serial_is_empty(*row.settings) && row.settings->dhcp_enabled == 0 && remote_broadcasts(config)) {
        refuse(run, RefusalKind::open_broadcast, row.settings->ip_address, AddressHolder{});
        return;
    }
    const bool own_address = config.unicast_reply && config.remote_address == row.address;
    if (config.probe && row.fixed && !own_address) start_probes(run);
    if (!run.listen.probes_started) {
        send_series(run);
        return;
    }
    probe_judged_at_ = now.ms + FIREWALL_PROBE_MS;
}

void FirewallRun::send_series(Run& run) {
    const EngineConfig& config = run.config;
    RowRun& row = run.rows[0];
    const bool broadcast = !config.unicast_reply;
    const Endpoint destination{broadcast ? EVERYONE : config.remote_address, config.sorter_port};
    row.attempts = 1;
    row.state = RowRun::State::answered;
    Action send = action_of(ActionKind::send);
    send.send = SendAction{&row.reply, 0, true, destination, broadcast, config.firewall_listener,
                           FIREWALL_SEND_COUNT, FIREWALL_SEND_INTERVAL_MS};
    run.actions.push(send);
    Event sent = event_of(EventKind::sent);
    sent.sent = SentEvent{&row.reply, destination, FIREWALL_SEND_COUNT, config.listeners[config.firewall_listener],
                          nullptr};
    run.report(sent);
    replied(run);
}
