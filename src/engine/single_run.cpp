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

// A /31 or a /32 has neither a network nor a broadcast address: each of its
// addresses is a host's (RFC 3021), as Linux takes them too.
bool has_network_and_broadcast(const Network& network) {
    return prefix_length(ipv4_value(network.netmask)) <= 30;
}

// Whether -r reaches every sorter that hears it: 0.x.x.x (sent as a
// limited broadcast), the limited broadcast itself, or a directed
// broadcast of one of the workstation's subnets.
bool remote_broadcasts(const EngineConfig& config) {
    if (!config.unicast_reply || config.remote_address == EVERYONE) return true;
    for (int i = 0; i < config.network_count; ++i) {
        const Network& network = config.networks[i];
        const std::uint32_t mask = ipv4_value(network.netmask);
        if (has_network_and_broadcast(network) &&
            ipv4_address(broadcast_of(ipv4_value(network.address), mask)) == config.remote_address) {
            return true;
        }
    }
    return false;
}

void end_refused(Run& run, const Refusal& refusal) {
    Event event = event_of(EventKind::refused);
    event.refused = refusal;
    run.report(event);
    run.finish(EXIT_STATUS_USAGE);
}

// A reply not sent, for who holds its address: the run ends.
void refuse(Run& run, RefusalKind kind, const char* address, const AddressHolder& holder) {
    Refusal refusal{};
    refusal.kind = kind;
    refusal.address = address;
    refusal.holder = holder;
    end_refused(run, refusal);
}

// Completed from what the sorter broadcasts, the settings break a rule.
void refuse_broken_rule(Run& run, const RowRun& row) {
    Refusal refusal{};
    refusal.kind = RefusalKind::rule_broken;
    refusal.address = row.reply.ip_address;
    refusal.target = &row.reply;
    refusal.rule = &row.rule;
    end_refused(run, refusal);
}

// Two sorters broadcast the serial, and a broadcast reply would give both
// the settings; -r names neither.
void refuse_two_sorters(Run& run, const RowRun& row) {
    Refusal refusal{};
    refusal.kind = RefusalKind::serial_twice;
    refusal.address = row.reply.ip_address;
    refusal.target = &row.reply;
    refusal.heard_from = row.last_source.address;
    refusal.also_at = row.also_at;
    end_refused(run, refusal);
}

// A reply not sent for where -r points, in the workstation's `network`
// where one holds it: the run ends.
void refuse_remote(Run& run, RefusalKind kind, const Network* network) {
    Refusal refusal{};
    refusal.kind = kind;
    refusal.remote = run.config.remote_address;
    if (network != nullptr) {
        refusal.local = network->address;
        refusal.netmask = network->netmask;
        refusal.local_name = network->name;
    }
    end_refused(run, refusal);
}

// The network address of a subnet of the workstation is no sorter's, in
// every run that names one with -r: nothing is heard or sent.
bool refuses_network_address(Run& run) {
    const EngineConfig& config = run.config;
    if (!config.unicast_reply) return false;
    for (int i = 0; i < config.network_count; ++i) {
        const Network& network = config.networks[i];
        const std::uint32_t mask = ipv4_value(network.netmask);
        if (has_network_and_broadcast(network) &&
            ipv4_address(network_of(ipv4_value(network.address), mask)) == config.remote_address) {
            refuse_remote(run, RefusalKind::network_address, &network);
            return true;
        }
    }
    return false;
}

// Without a serial, a broadcast would give its settings to every sorter
// that hears it: one static address to them all, or DHCP to a whole line
// that may have no server. A -r beyond the workstation's subnets that ends
// in 255 may be a broadcast behind a router, whatever it sets.
bool refuses_open_broadcast(Run& run) {
    const EngineConfig& config = run.config;
    const SndpCfgMsg& settings = *run.rows[0].settings;
    if (!serial_is_empty(settings)) return false;
    if (remote_broadcasts(config)) {
        refuse(run, settings.dhcp_enabled != 0 ? RefusalKind::open_dhcp : RefusalKind::open_broadcast,
               settings.ip_address, AddressHolder{});
        return true;
    }
    if (config.remote_address.octets[3] == 255 && network_holding(config, config.remote_address) == nullptr) {
        refuse_remote(run, RefusalKind::routed_broadcast, nullptr);
        return true;
    }
    return false;
}

}  // namespace

// ---- Both: one row, its reply, and -w's wait.

void SingleRun::begin() {
    phase_ = Phase::waiting;
    started_ = false;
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

bool SingleRun::stopped(Run& run, int stop_status) {
    if (stop_status == 0) return false;
    const RowRun& row = run.rows[0];
    Event event = event_of(EventKind::interrupted);
    event.interrupted = Interrupted{row.settings, row.attempts, stop_status};
    run.report(event);
    run.finish(stop_status);
    return true;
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

void TargetedRun::tick(Run& run, Instant now, int stop_status) {
    if (stopped(run, stop_status)) return;
    if (!started_) {
        started_ = true;
        if (refuses_network_address(run)) return;
    }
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
    probe_judged_at_ = 0;
    remote_warned_ = false;
}

void FirewallRun::tick(Run& run, Instant now, int stop_status) {
    if (stopped(run, stop_status)) return;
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
    warn_of_wrong_remote(run, heard);
    AnsweringRun::heard(run, heard, now);
}

// The target heard after the series from an address other than -r, on
// neither the address nor the DHCP setting sent: the series went where it
// is not. Said once; a sorter back from its restart at the address given is
// where the series reached it.
void FirewallRun::warn_of_wrong_remote(Run& run, const HeardRecord& heard) {
    const RowRun& row = run.rows[0];
    const EngineConfig& config = run.config;
    if (remote_warned_ || serial_is_empty(*row.settings) || !same_serial(*heard.record, *row.settings)) return;
    if (heard.source.address == config.remote_address || remote_broadcasts(config)) return;
    if (same_but_time_stamp(*heard.record, row.reply)) return;
    const unsigned moved = DIFFERS_ADDRESS | DIFFERS_DHCP;
    if ((differences_from_row(row.reply, *heard.record, heard.source.address) & moved) == 0) return;
    remote_warned_ = true;
    Event event = event_of(EventKind::wrong_remote);
    event.wrong_remote = WrongRemote{row.settings, heard.source.address, config.remote_address};
    run.report(event);
}

// A host's answer for the address refuses it; so does silence at -r, which
// the series could reach no sorter by. Where the system cannot ask, it sends.
void FirewallRun::probed(Run& run, Instant /*now*/) {
    const RowRun& row = run.rows[0];
    if (row.probe.outcome == ProbeOutcome::answered) {
        refuse(run, RefusalKind::host_address, row.settings->ip_address,
               AddressHolder{nullptr, row.probe.hardware, row.probe.seconds_ago});
        return;
    }
    if (run.listen.remote.outcome == ProbeOutcome::no_answer) {
        refuse_remote(run, RefusalKind::nothing_at_remote, network_holding(run.config, run.config.remote_address));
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

// Before the first send the address is probed, and -r, where it is a
// neighbour's: beyond the workstation's subnets it is the firewall's case,
// sent to as it is. A -r that is the address itself is the sorter keeping
// it, whose answer there is the one the run needs.
void FirewallRun::start(Run& run, Instant now) {
    started_ = true;
    // It hears nothing to keep: what the command line gives is all it sends.
    RowRun& given = run.rows[0];
    given.reply = *given.settings;
    mark_as_reply(given.reply);
    given.completed = true;
    if (refuses_network_address(run) || refuses_open_broadcast(run)) return;
    const EngineConfig& config = run.config;
    const RowRun& row = run.rows[0];
    const bool own_address = config.unicast_reply && config.remote_address == row.address;
    if (row.fixed && !own_address) start_probes(run);
    if (!remote_broadcasts(config)) start_remote_probe(run);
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
