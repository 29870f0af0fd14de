// The reply engine on records and times alone: no platform, no clock, no
// report. Each case is a script of inputs, and after each the actions the
// engine answered with, written as short lines (see `describe`).
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/test_support.h"

namespace {

using test_support::RecordBytes;

const IpAddress OLD_A{{10, 9, 0, 11}};
const IpAddress OLD_B{{10, 9, 0, 12}};
const IpAddress NEW_A{{10, 9, 0, 101}};
const IpAddress NEW_B{{10, 9, 0, 102}};
const IpAddress OUTSIDER{{10, 9, 0, 77}};
const IpAddress STATION{{10, 9, 0, 1}};

SndpCfgMsg record_of(const RecordBytes& bytes) {
    SndpCfgMsg record;
    std::memcpy(&record, bytes.get().data(), sizeof record);
    return record;
}

// What a sorter broadcasts: its serial and settings.
SndpCfgMsg broadcast(const char* serial, const char* ip, const char* mask, std::uint8_t gateway_last) {
    RecordBytes bytes;
    bytes.magic().serial(serial).ip(ip).mask(mask);
    if (gateway_last != 0) bytes.gateway(10, 9, 0, gateway_last);
    return record_of(bytes);
}
SndpCfgMsg old_settings(const char* serial) { return broadcast(serial, "10.9.0.11", "255.255.0.0", 254); }

// A row, as the plan or the command line gives it.
SndpCfgMsg row(const char* serial, const char* ip, std::uint8_t gateway_last = 1) {
    SndpCfgMsg settings{};
    std::snprintf(settings.serial, sizeof settings.serial, "%s", serial);
    std::snprintf(settings.ip_address, sizeof settings.ip_address, "%s", ip);
    std::snprintf(settings.subnet_mask, sizeof settings.subnet_mask, "255.255.255.0");
    if (gateway_last != 0) {
        const std::uint8_t gateway[4] = {10, 9, 0, gateway_last};
        std::memcpy(settings.gateway, gateway, sizeof gateway);
    }
    return settings;
}

// What a row gives that names DHCP off, an address and a mask; and one
// that names only its serial and a gateway in 10.x.0.0 (0 for none).
constexpr unsigned FIXED = SETTING_DHCP | SETTING_IP | SETTING_MASK;
SndpCfgMsg gateway_row(const char* serial, std::uint8_t second, std::uint8_t gateway_last) {
    SndpCfgMsg settings{};
    std::snprintf(settings.serial, sizeof settings.serial, "%s", serial);
    if (gateway_last != 0) {
        const std::uint8_t gateway[4] = {10, second, 0, gateway_last};
        std::memcpy(settings.gateway, gateway, sizeof gateway);
    }
    return settings;
}

std::string gateway_of(const SndpCfgMsg& record) {
    return dotted(gateway_address(record)).text;
}

std::string serial_of(const SndpCfgMsg* record) {
    return record == nullptr ? "-" : std::string(read_text_field(*record, record->serial).text,
                                                 read_text_field(*record, record->serial).length);
}

// A host that holds an address: its hardware address, and the age of the
// system's record of it where that is older than the probe.
std::string host_of(const AddressHolder& holder) {
    const std::string hardware = colon_hex(holder.hardware).text;
    return holder.seconds_ago > 0 ? hardware + " " + std::to_string(holder.seconds_ago) + " s ago" : hardware;
}

std::string endpoint_text(const Endpoint& endpoint) {
    return std::string(dotted(endpoint.address).text) + ":" + std::to_string(endpoint.port);
}

std::string setting_name(unsigned setting) {
    for (const SettingName& name : SETTING_NAMES) {
        if (name.bit == setting) return name.name;
    }
    return "?";
}

// One action as a line: the kind, the sorter it is about, and what matters.
std::string describe(const Action& action) {
    switch (action.kind) {
        case ActionKind::announce: return "announce " + serial_of(action.announce.record);
        case ActionKind::send: {
            const SendAction& send = action.send;
            std::string line = "send " + serial_of(send.record) + " to " + endpoint_text(send.destination);
            if (send.count > 1) line += " x" + std::to_string(send.count);
            if (send.stamp) line += " stamped";
            return line;
        }
        case ActionKind::wake:
            if (action.wake_at == WAKE_AT_ONCE) return "wake at once";
            return action.wake_at == ~std::uint64_t{0} ? "wake never" : "wake " + std::to_string(action.wake_at);
        case ActionKind::finish: return "finish " + std::to_string(action.exit_status);
        case ActionKind::keep_before: {
            const KeepBefore& keep = action.keep;
            if (keep.verified) return "keep " + serial_of(keep.settings) + " back";
            return "keep " + serial_of(keep.settings) + " from " + dotted(keep.before.source).text +
                   (keep.before.dhcp ? " dhcp" : "") + " slot " + std::to_string(keep.slot);
        }
        case ActionKind::probe: return "probe " + std::string(dotted(action.probe.address).text);
        case ActionKind::judge: return "judge";
        case ActionKind::report: break;
    }
    const Event& event = action.event;
    switch (event.kind) {
        case EventKind::table_full: return "table_full";
        case EventKind::sent: return "sent " + serial_of(event.sent.msg) + " x" + std::to_string(event.sent.count);
        case EventKind::target_not_heard: return "target_not_heard " + serial_of(event.record_seconds.record);
        case EventKind::listening_done:
            return "listening_done " + std::to_string(event.listening_done.sorters) + " in " +
                   std::to_string(event.listening_done.seconds);
        case EventKind::sorter_table: {
            // In the order first heard: serial@address, its notes, and whose address it shares.
            std::string line = "plant";
            for (int i = 0; i < event.sorter_table.count; ++i) {
                const HeardSorter& row = event.sorter_table.rows[i];
                line += " " + serial_of(row.record) + "@" + dotted(row.source).text;
                if (row.notes & NOTE_DUP) line += "+dup(" + serial_of(row.holder) + ")";
                if (row.notes & NOTE_SUBNET) line += "+subnet";
                if (row.notes & NOTE_LINK_LOCAL) line += "+link-local";
            }
            return line;
        }
        case EventKind::live_sorters: {
            // serial@address=state@when it last changed, in the order first heard.
            static const char* const STATES[] = {"broadcasting", "restarting", "gone", "back"};
            std::string line = event.live_sorters.last ? "plant_rows last" : "plant_rows";
            const SorterTable& table = event.live_sorters.table;
            for (int i = 0; i < table.count; ++i) {
                const LiveSorter& live = event.live_sorters.live[i];
                line += " " + serial_of(table.rows[i].record) + "@" + dotted(table.rows[i].source).text + "=" +
                        STATES[static_cast<int>(live.state)] + "@" + std::to_string(live.changed);
            }
            return line;
        }
        case EventKind::nothing_heard: return "nothing_heard";
        case EventKind::verifying: return "verifying " + serial_of(event.record_seconds.record);
        case EventKind::verified: return "verified " + serial_of(event.verified.record);
        case EventKind::not_verified:
            return "not_verified " + serial_of(event.not_verified.sent) + " last " + serial_of(event.not_verified.last) +
                   (event.not_verified.link_local ? " link-local" : "") +
                   (event.not_verified.restarted_after >= 0
                        ? " restarted after " + std::to_string(event.not_verified.restarted_after)
                        : "");
        case EventKind::conflict:
            return "conflict " + std::string(dotted(event.conflict.address).text) + " " +
                   serial_of(event.conflict.holder) + "/" + serial_of(event.conflict.other);
        case EventKind::refused: {
            static const char* const KINDS[] = {"sorter",           "host",            "open_broadcast", "open_dhcp",
                                                "routed_broadcast", "network_address", "nothing_at",     "rule",
                                                "serial_twice"};
            const Refusal& refusal = event.refused;
            std::string line = std::string("refused ") + KINDS[static_cast<int>(refusal.kind)];
            if (refusal.address != nullptr && refusal.address[0] != '\0') line += std::string(" ") + refusal.address;
            if (refusal.kind == RefusalKind::rule_broken) line += " " + setting_name(refusal.rule->setting);
            if (refusal.kind == RefusalKind::serial_twice) {
                line += std::string(" from ") + dotted(refusal.heard_from).text + " and " + dotted(refusal.also_at).text;
            }
            if (refusal.kind == RefusalKind::sorter_address) line += " " + serial_of(refusal.holder.sorter);
            if (refusal.kind == RefusalKind::host_address) line += " " + host_of(refusal.holder);
            if (refusal.address == nullptr) line += std::string(" ") + dotted(refusal.remote).text;
            if (refusal.kind == RefusalKind::nothing_at_remote) {
                return line + " on " + (refusal.local_name != nullptr ? refusal.local_name : dotted(refusal.local).text);
            }
            if (ipv4_value(refusal.netmask) != 0) {
                const std::uint32_t mask = ipv4_value(refusal.netmask);
                line += std::string(" of ") + dotted(ipv4_address(network_of(ipv4_value(refusal.local), mask))).text +
                        "/" + std::to_string(prefix_length(mask));
            }
            return line;
        }
        case EventKind::probe_note:
            return event.probe_note.kind == ProbeNoteKind::not_supported
                       ? "probe_note not_supported"
                       : "probe_note off_network " + std::string(dotted(event.probe_note.address).text);
        case EventKind::send_failed:
            return "send_failed " + endpoint_text(event.send_failed.destination) + " " +
                   std::to_string(event.send_failed.error) + (event.send_failed.no_route ? " no_route" : "");
        case EventKind::warning: {
            const RowWarning& warning = event.warning;
            if (warning.kind == WarningKind::gateway_dropped) {
                return "warning gateway_dropped " + serial_of(warning.settings) + " " + dotted(warning.gateway).text +
                       (warning.plan ? " plan" : "");
            }
            return "warning out_of_reach " + serial_of(warning.settings) + " " + dotted(warning.subnet).text + "/" +
                   std::to_string(prefix_length(ipv4_value(warning.netmask))) + " on " +
                   std::to_string(warning.listener);
        }
        case EventKind::changing:
            return "changing " + serial_of(event.changing.target) + (event.changing.no_lease ? " no_lease" : "");
        case EventKind::interrupted:
            return "interrupted " + serial_of(event.interrupted.target) + " x" +
                   std::to_string(event.interrupted.attempts);
        case EventKind::wrong_remote:
            return "wrong_remote " + serial_of(event.wrong_remote.target) + " from " +
                   dotted(event.wrong_remote.broadcasts_from).text;
        case EventKind::row_answered:
            return "row_answered " + serial_of(event.row_answered.reply) + " #" +
                   std::to_string(event.row_answered.attempt);
        case EventKind::row_verified:
            return "row_verified " + serial_of(event.row_verified.row) + (event.row_verified.already ? " already" : "");
        case EventKind::row_skipped: {
            const AddressHolder& holder = event.row_skipped.holder;
            const SkipReason& why = event.row_skipped.why;
            std::string line = "row_skipped " + serial_of(event.row_skipped.row) + " ";
            if (why.kind == SkipKind::rule_broken) return line + "rule " + setting_name(why.rule->setting);
            if (why.kind == SkipKind::serial_twice) {
                return line + "serial_twice " + dotted(why.heard_from).text + " " + dotted(why.also_at).text;
            }
            return line + (holder.sorter != nullptr ? serial_of(holder.sorter) : host_of(holder));
        }
        case EventKind::progress: return "progress";
        case EventKind::live_plan: {
            static const char* const STATES[] = {"waiting",  "answered",  "restarting", "verified",  "not_verified",
                                                 "skipped",  "conflict",  "not_heard",  "would_send"};
            std::string line = event.live_plan.last ? "plan_rows last" : "plan_rows";
            for (int i = 0; i < event.live_plan.count; ++i) {
                const PlanRowView& view = event.live_plan.rows[i];
                line += " " + serial_of(view.row) + "=" + STATES[static_cast<int>(view.state)];
                if (view.state == PlanRowState::answered) line += "(" + std::to_string(view.answers) + ")";
                if (view.heard) line += std::string(" ") + dotted(view.before).text;
                if (view.back) line += std::string(">") + dotted(view.after).text;
                line += "@" + std::to_string(view.changed);
            }
            return line;
        }
        case EventKind::plan_done: {
            std::string line = "plan_done";
            static const char* const OUTCOMES[] = {"verified",   "not_verified", "not_heard",  "skipped", "pending",
                                                   "would_send", "already",      "would_skip", "conflict"};
            for (int i = 0; i < event.plan_done.count; ++i) {
                const PlanRowResult& result = event.plan_done.rows[i];
                line += " " + serial_of(result.row) + "=" + OUTCOMES[static_cast<int>(result.outcome)];
                if (result.outside != nullptr) {
                    line += "+outside " + std::string(dotted(result.outside->address).text) + " on " +
                            std::to_string(result.outside->listener);
                }
            }
            return line + (event.plan_done.interrupted ? " interrupted" : "");
        }
    }
    return "?";
}

std::vector<std::string> lines_of(const Actions& actions) {
    std::vector<std::string> lines;
    for (int i = 0; i < actions.count; ++i) lines.push_back(describe(actions.items[i]));
    return lines;
}

using Lines = std::vector<std::string>;

// An engine with its rows, driven at times in ms from the run's start.
class EngineRun {
public:
    EngineRun(RunMode mode, int timeout_seconds, int verify_seconds) : engine_(new Engine()) {
        config_.mode = mode;
        config_.timeout_seconds = timeout_seconds;
        config_.verify_seconds = verify_seconds;
        config_.listeners[0] = STATION;
        config_.listener_count = 1;
        config_.sorter_port = 50004;
        config_.networks[0] = Network{STATION, IpAddress{{255, 255, 255, 0}}};
        config_.network_count = 1;
    }
    // A host that answers ARP for `address`: since the probe started, or by
    // the system's record of it from `seconds_ago` before the verdict.
    EngineRun& neighbour(const IpAddress& address, std::uint8_t last_byte, int seconds_ago = 0) {
        neighbours_.push_back({address, ProbeAnswer{ProbeOutcome::answered,
                                                    HardwareAddress{{0x02, 0, 0, 0, 0, last_byte}}, seconds_ago}});
        return *this;
    }
    EngineRun& cannot_probe() { cannot_probe_ = true; return *this; }
    EngineRun& verbose() { config_.verbose = true; return *this; }
    EngineRun& no_probe() { config_.probe = false; return *this; }
    EngineRun& preview() { config_.preview = true; return *this; }
    EngineRun& live() { config_.live = true; return *this; }
    EngineRun& keeps_before() { config_.keeps_before = true; return *this; }
    // A rollback file's row whose sorter may not have restarted yet.
    EngineRun& pending(const SndpCfgMsg& settings) {
        with(settings);
        pending_.back() = true;
        return *this;
    }
    EngineRun& listener_subnet(int listener, const IpAddress& address, const IpAddress& netmask) {
        config_.listener_subnets[config_.listener_subnet_count++] = ListenerSubnet{listener, address, netmask};
        return *this;
    }
    // Another of the workstation's networks, beside the station's /24.
    EngineRun& network(const IpAddress& address, const IpAddress& netmask) {
        config_.networks[config_.network_count++] = Network{address, netmask, nullptr};
        return *this;
    }
    // The station's interface has a name.
    EngineRun& station_named(const char* name) {
        config_.networks[0].name = name;
        return *this;
    }
    EngineRun& unicast_to(const IpAddress& address) {
        config_.unicast_reply = true;
        config_.remote_address = address;
        return *this;
    }
    // A row that gives every setting it can (a DHCP row no address or
    // mask), or those `gives` names.
    EngineRun& with(const SndpCfgMsg& settings) {
        return with(settings, settings.dhcp_enabled != 0 ? SETTING_DHCP | SETTING_GATEWAY : EVERY_SETTING);
    }
    EngineRun& with(const SndpCfgMsg& settings, unsigned gives) {
        rows_.push_back(std::make_unique<SndpCfgMsg>(settings));
        gives_.push_back(gives);
        pending_.push_back(false);
        return *this;
    }

    Lines tick(std::uint64_t at, int stop_status = 0) {
        begin_once();
        now_ = at;
        return take(engine_->tick(instant(at), stop_status));
    }
    Lines heard(std::uint64_t at, const SndpCfgMsg& record, const IpAddress& from, std::uint16_t port = 50004) {
        begin_once();
        now_ = at;
        heard_ = record;
        return take(engine_->heard(HeardRecord{&heard_, Endpoint{from, port}, 0}, instant(at)));
    }
    // The bytes of the last send asked for.
    const SndpCfgMsg& last_sent() const { return last_sent_; }
    // How the first send of the last answer went, as the loop hands it back
    // before it carries out the rest: "goes on", or what takes its place.
    Lines sent(const SendResult& result) {
        const Actions* instead = engine_->sent(first_send_, result);
        return instead == nullptr ? Lines{"goes on"} : lines_of(*instead);
    }

    // A script of broadcasts played as the loop plays it: a tick whenever
    // the engine's wake comes before the next broadcast, or at once where
    // it asks; then ticks until it ends, or `until`. A stop, when given,
    // arrives at `until`.
    struct Heard {
        std::uint64_t at;
        SndpCfgMsg record;
        IpAddress from;
    };
    void play(const std::vector<Heard>& script, std::uint64_t until, int stop_status = 0) {
        std::uint64_t now = 0;
        record(now, tick(now));
        for (const Heard& next : script) {
            tick_while_due(now, next.at);
            if (engine_->over()) return;
            now = next.at > now ? next.at : now;
            record(now, heard(now, next.record, next.from));
            if (wake_ == WAKE_AT_ONCE) record(now, tick(now));
        }
        tick_while_due(now, until);
        if (stop_status != 0 && !engine_->over()) record(until, tick(until, stop_status));
    }
    // When each send to `serial` was asked for, in ms from the start.
    std::vector<std::uint64_t> sends_to(const std::string& serial) const {
        std::vector<std::uint64_t> times;
        for (const auto& sent : sent_) {
            if (sent.first == serial) times.push_back(sent.second);
        }
        return times;
    }
    // The plan's table at the end, and the exit status.
    const std::string& ended() const { return ended_; }
    std::uint64_t ended_at() const { return ended_at_; }  // ms from the start
    Engine& engine() { return *engine_; }

private:
    void tick_while_due(std::uint64_t& now, std::uint64_t before) {
        // A broadcast due at the wake time comes first, as a wait delivers it.
        // A wake at once (after a judge, say) is a tick at the same time.
        while (!engine_->over() && wake_ != ~std::uint64_t{0}) {
            const std::uint64_t due = wake_ == WAKE_AT_ONCE ? now : wake_ - START;
            if (due >= before) break;
            now = due;
            record(now, tick(now));
        }
    }
    void record(std::uint64_t now, const Lines& lines) {
        for (const std::string& line : lines) {
            if (line.rfind("send ", 0) == 0) sent_.emplace_back(line.substr(5, line.find(' ', 5) - 5), now);
            if (line.rfind("plan_done", 0) == 0) ended_ = line;
            if (line.rfind("finish", 0) == 0) {
                ended_ += " / " + line;
                ended_at_ = now;
            }
        }
    }
    // As the loop does: a judge action is answered at once with what the
    // probes found, and the engine's answer to that follows.
    Lines take(const Actions& actions) {
        bool judge = false;
        bool sends = false;
        for (int i = 0; i < actions.count; ++i) {
            if (actions.items[i].kind == ActionKind::send) {
                last_sent_ = *actions.items[i].send.record;
                if (!sends) first_send_ = i;
                sends = true;
            }
            if (actions.items[i].kind == ActionKind::wake) wake_ = actions.items[i].wake_at;
            if (actions.items[i].kind == ActionKind::probe) probes_[actions.items[i].probe.slot] = actions.items[i].probe.address;
            judge = judge || actions.items[i].kind == ActionKind::judge;
        }
        Lines lines = lines_of(actions);
        if (!judge) return lines;
        const Lines after = take(engine_->probed(answers(), instant(now_)));
        lines.insert(lines.end(), after.begin(), after.end());
        return lines;
    }
    ProbeAnswers answers() const {
        ProbeAnswers found{};
        for (const auto& probe : probes_) {
            ProbeAnswer& answer = found.answers[probe.first];
            answer.outcome = cannot_probe_ ? ProbeOutcome::not_supported : ProbeOutcome::no_answer;
            for (const auto& neighbour : neighbours_) {
                if (cannot_probe_ || neighbour.first != probe.second) continue;
                answer = neighbour.second;
            }
        }
        return found;
    }
    static Instant instant(std::uint64_t at) { return Instant{START + at, (START + at) * 1000u}; }
    void begin_once() {
        if (begun_) return;
        begun_ = true;
        engine_->begin(config_);
        for (std::size_t i = 0; i < rows_.size(); ++i) engine_->add_row(*rows_[i], gives_[i], pending_[i]);
    }

    static constexpr std::uint64_t START = 5000;
    EngineConfig config_;
    std::vector<std::unique_ptr<SndpCfgMsg>> rows_;
    std::vector<unsigned> gives_;
    std::vector<bool> pending_;
    std::unique_ptr<Engine> engine_;
    SndpCfgMsg heard_{};
    SndpCfgMsg last_sent_{};
    int first_send_ = 0;
    std::uint64_t wake_ = 0;
    std::vector<std::pair<std::string, std::uint64_t>> sent_;
    std::string ended_;
    std::uint64_t ended_at_ = 0;
    bool begun_ = false;
    std::uint64_t now_ = 0;
    std::vector<std::pair<IpAddress, ProbeAnswer>> neighbours_;
    std::map<int, IpAddress> probes_;
    bool cannot_probe_ = false;
};

constexpr std::uint64_t T = 5000;  // the runs' start on the monotonic clock
std::string wake(std::uint64_t at) { return "wake " + std::to_string(T + at); }

const IpAddress HOST_MAC_7{{10, 9, 0, 7}};
const IpAddress EVERYONE_TEST{{255, 255, 255, 255}};
SndpCfgMsg back_a_settings() { return broadcast("SN-A", "10.9.0.101", "255.255.255.0", 1); }
// A row on DHCP, and what a sorter on DHCP broadcasts.
SndpCfgMsg dhcp_settings(const char* serial) {
    SndpCfgMsg settings = row(serial, "", 0);
    settings.subnet_mask[0] = '\0';
    settings.dhcp_enabled = 1;
    return settings;
}
SndpCfgMsg on_dhcp_broadcast(const char* serial) {
    SndpCfgMsg record = broadcast(serial, "", "255.255.0.0", 0);
    record.dhcp_enabled = 1;
    return record;
}
constexpr const char* HW_7 = "02:00:00:00:00:07";

// ---- A plan's run.

// Nothing is sent before the run has heard a round of broadcasts: from the
// first sorter heard until it is heard again. Every address is probed when
// listening starts and judged when it ends.
TEST(PlanEngine, ListensFirstThenAnswersEveryRowHeardAndVerifiesTheRestart) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0));
    EXPECT_EQ(run.tick(0), (Lines{"progress", wake(250)}));
    EXPECT_EQ(run.heard(0, old_settings("OTHER"), OUTSIDER),
              (Lines{"announce OTHER", "probe 10.9.0.101", "probe 10.9.0.102", "wake at once"}));
    EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A, 50123), (Lines{"announce SN-A", "wake at once"}));
    EXPECT_EQ(run.heard(150, old_settings("OTHER"), OUTSIDER), (Lines{"wake at once"}))
        << "the same broadcast by another interface does not end the listening";
    EXPECT_EQ(run.heard(1000, old_settings("OTHER"), OUTSIDER),
              (Lines{"judge", "wake at once", "send SN-A to 255.255.255.255:50123 stamped", "row_answered SN-A #1",
                     "wake at once"}));
    EXPECT_EQ(run.tick(1100), (Lines{"progress", "send SN-A to 255.255.255.255:50123", wake(1350)}));
    EXPECT_EQ(run.heard(5000, back_a_settings(), NEW_A), (Lines{"row_verified SN-A", "wake at once"}));
    EXPECT_EQ(run.heard(5100, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B),
              (Lines{"announce SN-B", "row_verified SN-B already", "wake at once"}))
        << "once the run has listened, a row is decided when first heard";
    EXPECT_EQ(run.tick(5100), (Lines{"plan_done SN-A=verified SN-B=already", "finish 0"}));
    EXPECT_TRUE(run.engine().over());
    EXPECT_EQ(run.tick(5200), Lines{}) << "an ended run answers nothing";
}

// Listening lasts five seconds at most, and -t does not cut it short: -t
// bounds only the wait for a first hearing.
TEST(PlanEngine, ListeningEndsWithinFiveSecondsWhateverTheTimeout) {
    EngineRun run(RunMode::plan, 2, 30);
    run.no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    EXPECT_EQ(run.heard(1500, old_settings("SN-A"), OLD_A), (Lines{"announce SN-A", "wake at once"}));
    EXPECT_EQ(run.tick(2000), (Lines{"target_not_heard SN-B", "progress", wake(2250)}));
    EXPECT_EQ(run.tick(6499).back(), wake(6500));
    EXPECT_EQ(run.tick(6500), (Lines{"send SN-A to 255.255.255.255:50004 stamped", "row_answered SN-A #1", wake(6600)}));
}

TEST(PlanEngine, AnswersAgainOnlyWhileTheOldSettingsRepeatAndNeverAfterARestart) {
    EngineRun run(RunMode::plan, 0, 60);
    run.no_probe().with(row("SN-A", "10.9.0.101"));
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run.heard(1000, old_settings("SN-A"), OLD_A)[0], "send SN-A to 255.255.255.255:50004 stamped");
    EXPECT_EQ(run.heard(1499, old_settings("SN-A"), OLD_A), (Lines{"wake at once"})) << "too soon";
    EXPECT_EQ(run.heard(2000, old_settings("SN-A"), OLD_A),
              (Lines{"send SN-A to 255.255.255.255:50004", "row_answered SN-A #2", "wake at once"}));
    for (int attempt = 3; attempt <= 11; ++attempt) {
        EXPECT_EQ(run.heard(attempt * 1000, old_settings("SN-A"), OLD_A)[1], "row_answered SN-A #" + std::to_string(attempt));
    }
    EXPECT_EQ(run.heard(12000, old_settings("SN-A"), OLD_A), (Lines{"wake at once"})) << "eleven at most";

    // Silent for more than three intervals (and 2 s) after a reply, then
    // back on its old settings: it restarted and ignored them. Final at once.
    EngineRun ignored(RunMode::plan, 0, 60);
    ignored.no_probe().with(row("SN-A", "10.9.0.101"));
    ignored.tick(0);
    ignored.heard(0, old_settings("SN-A"), OLD_A);
    ignored.heard(1000, old_settings("SN-A"), OLD_A);
    // 3.5 s after the reply, rounded as the run's own seconds are.
    EXPECT_EQ(ignored.heard(4500, old_settings("SN-A"), OLD_A),
              (Lines{"not_verified SN-A last SN-A restarted after 4", "wake at once"}));
    EXPECT_EQ(ignored.tick(4500), (Lines{"plan_done SN-A=not_verified", "finish 3"}));
}

TEST(PlanEngine, RowsEndWhenTheirTimeRunsOut) {
    EngineRun run(RunMode::plan, 10, 5);
    run.no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    run.heard(1000, old_settings("SN-A"), OLD_A);
    // Back soon, on the new address with its old gateway: not a restart the
    // run can see, so it waits for -w.
    run.heard(2000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A);
    EXPECT_EQ(run.tick(6000), (Lines{"not_verified SN-A last SN-A", "progress", wake(6250)}));
    EXPECT_EQ(run.tick(10000), (Lines{"target_not_heard SN-B", "plan_done SN-A=not_verified SN-B=not_heard", "finish 3"}));
}

// Whoever holds a row's address: a sorter outside the plan (heard before or
// after the row's sorter, as long as the run still listens), or a host that
// answers ARP for it. A sorter of the plan on it is moved away by its own
// row, and an ARP answer for an address a sorter broadcasts from is that
// sorter's.
TEST(PlanEngine, SkipsARowWhoseAddressIsHeldWhateverTheOrder) {
    EngineRun run(RunMode::plan, 0, 30);
    run.neighbour(NEW_B, 7).neighbour(OLD_A, 9).neighbour(IpAddress{{10, 9, 0, 103}}, 8);
    run.with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102")).with(row("SN-C", "10.9.0.11"));
    run.with(row("SN-D", "10.9.0.103"));
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    run.heard(10, old_settings("SN-B"), OLD_B);
    run.heard(20, old_settings("SN-C"), OLD_B);
    run.heard(30, old_settings("SN-D"), IpAddress{{10, 9, 0, 103}});
    run.heard(500, old_settings("HOLDER"), NEW_A);
    const Lines judged = run.heard(1000, old_settings("SN-A"), OLD_A);
    const Lines expected{"judge",
                         "wake at once",
                         "row_skipped SN-A HOLDER",
                         "row_skipped SN-B " + std::string(HW_7),
                         "send SN-C to 255.255.255.255:50004 stamped",
                         "row_answered SN-C #1",
                         "send SN-D to 255.255.255.255:50004 stamped",
                         "row_answered SN-D #1",
                         "wake at once"};
    EXPECT_EQ(judged, expected) << "SN-C takes SN-A's address; SN-D keeps its own, which it answers ARP for";
    EXPECT_EQ(run.heard(1200, old_settings("LATE"), IpAddress{{10, 9, 0, 11}}),
              (Lines{"announce LATE", "conflict 10.9.0.11 LATE/SN-C", "wake at once"}));
    EXPECT_EQ(run.heard(1300, old_settings("LATE"), IpAddress{{10, 9, 0, 11}}), (Lines{"wake at once"})) << "warned once";
    run.heard(5000, broadcast("SN-C", "10.9.0.11", "255.255.255.0", 1), IpAddress{{10, 9, 0, 11}});
    run.heard(5000, broadcast("SN-D", "10.9.0.103", "255.255.255.0", 1), IpAddress{{10, 9, 0, 103}});
    EXPECT_EQ(run.tick(5000),
              (Lines{"plan_done SN-A=skipped SN-B=skipped SN-C=conflict SN-D=verified", "finish 3"}));
}

// A row gives what it names and keeps the rest as its sorter broadcasts it
// when it is decided; so completed, it is judged as a row written whole.
TEST(PlanEngine, CompletesEachRowFromItsSorter) {
    const SndpCfgMsg gateway_only = gateway_row("SN-A", 9, 1);
    const SndpCfgMsg nothing = gateway_row("SN-B", 9, 0);
    const SndpCfgMsg outside = gateway_row("SN-C", 8, 1);  // outside SN-C's own subnet
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "run");
        EngineRun run(RunMode::plan, 0, preview ? 0 : 30);
        if (preview) run.preview();
        run.no_probe().with(gateway_only, SETTING_GATEWAY).with(nothing, 0).with(outside, SETTING_GATEWAY);
        run.with(row("SN-D", "10.8.0.55", 0), FIXED);
        run.tick(0);
        run.heard(0, old_settings("SN-A"), OLD_A);
        run.heard(10, old_settings("SN-B"), OLD_B);
        run.heard(20, old_settings("SN-C"), IpAddress{{10, 9, 0, 13}});
        run.heard(30, old_settings("SN-D"), IpAddress{{10, 9, 0, 14}});
        const Lines decided = run.heard(1000, old_settings("SN-A"), OLD_A);
        if (preview) {
            EXPECT_EQ(decided, (Lines{"warning gateway_dropped SN-D 10.9.0.254 plan", "wake at once"}));
            EXPECT_EQ(run.tick(1000), (Lines{"plan_done SN-A=would_send SN-B=already SN-C=would_skip SN-D=would_send",
                                             "finish 3"}));
            continue;
        }
        EXPECT_EQ(decided, (Lines{"send SN-A to 255.255.255.255:50004 stamped", "row_answered SN-A #1",
                                  "row_verified SN-B already", "row_skipped SN-C rule gateway",
                                  "warning gateway_dropped SN-D 10.9.0.254 plan",
                                  "send SN-D to 255.255.255.255:50004 stamped", "row_answered SN-D #1",
                                  "wake at once"}));
        // The settings its reply gives: the gateway named, the rest its own.
        run.tick(1100);
        const SndpCfgMsg back_a = broadcast("SN-A", "10.9.0.11", "255.255.0.0", 1);
        EXPECT_EQ(run.heard(5000, back_a, OLD_A), (Lines{"row_verified SN-A", "wake at once"}));
        EXPECT_EQ(run.heard(5000, broadcast("SN-D", "10.8.0.55", "255.255.255.0", 0), IpAddress{{10, 8, 0, 55}}),
                  (Lines{"row_verified SN-D", "wake at once"}));
        EXPECT_EQ(run.tick(5000), (Lines{"plan_done SN-A=verified SN-B=already SN-C=skipped SN-D=verified", "finish 3"}));
    }
}

// A serial heard from two addresses while the run listens is two sorters:
// that row is skipped, nothing sent to either; the others go on.
TEST(PlanEngine, SkipsARowWhoseSerialTwoSortersBroadcast) {
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "run");
        EngineRun run(RunMode::plan, 0, preview ? 0 : 30);
        if (preview) run.preview();
        run.no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
        run.tick(0);
        run.heard(0, old_settings("SN-A"), OLD_A);
        run.heard(10, old_settings("SN-B"), OLD_B);
        run.heard(500, old_settings("SN-B"), OUTSIDER);
        const Lines decided = run.heard(1000, old_settings("SN-A"), OLD_A);
        if (preview) {
            EXPECT_EQ(run.tick(1000), (Lines{"plan_done SN-A=would_send SN-B=would_skip", "finish 3"}));
            continue;
        }
        EXPECT_EQ(decided, (Lines{"send SN-A to 255.255.255.255:50004 stamped", "row_answered SN-A #1",
                                  "row_skipped SN-B serial_twice 10.9.0.12 10.9.0.77", "wake at once"}));
        EXPECT_EQ(run.sends_to("SN-B"), std::vector<std::uint64_t>{});
    }
}

// Two sorters of the plan trading addresses hold nothing against each other.
TEST(PlanEngine, ASwapInsideThePlanIsAnswered) {
    EngineRun run(RunMode::plan, 0, 30);
    run.neighbour(OLD_A, 1).neighbour(OLD_B, 2);
    run.with(row("SN-A", "10.9.0.12")).with(row("SN-B", "10.9.0.11"));
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    run.heard(10, old_settings("SN-B"), OLD_B);
    const Lines judged = run.heard(1000, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(judged[3], "row_answered SN-A #1");
    EXPECT_EQ(judged[5], "row_answered SN-B #1");
}

TEST(PlanEngine, ProbesOnlyWhereItCanAndSaysSoWithV) {
    struct Case {
        const char* name;
        bool verbose, cannot_probe, no_probe;
        Lines at_first_hearing;
        Lines notes_when_judged;
    };
    const Case cases[] = {
        {"probes on the workstation's network", false, false, false,
         {"announce SN-A", "probe 10.9.0.101", "wake at once"}, {}},
        {"-v names an address off its networks", true, false, false,
         {"announce SN-A", "probe 10.9.0.101", "probe_note off_network 172.16.0.5", "wake at once"}, {}},
        {"a system that cannot ask says so once, with -v", true, true, false,
         {"announce SN-A", "probe 10.9.0.101", "probe_note off_network 172.16.0.5", "wake at once"},
         {"probe_note not_supported"}},
        {"-n asks nothing", true, false, true, {"announce SN-A", "wake at once"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::plan, 0, 30);
        if (c.verbose) run.verbose();
        if (c.cannot_probe) run.cannot_probe();
        if (c.no_probe) run.no_probe();
        SndpCfgMsg off_network = row("SN-B", "172.16.0.5", 0);
        std::snprintf(off_network.subnet_mask, sizeof off_network.subnet_mask, "255.255.0.0");
        run.with(row("SN-A", "10.9.0.101")).with(off_network);
        run.tick(0);
        EXPECT_EQ(run.heard(0, old_settings("SN-A"), OLD_A), c.at_first_hearing);
        Lines judged = run.heard(1000, old_settings("SN-A"), OLD_A);
        Lines notes;
        for (const std::string& line : judged) {
            if (line.rfind("probe_note", 0) == 0) notes.push_back(line);
        }
        EXPECT_EQ(notes, c.notes_when_judged);
        EXPECT_NE(std::find(judged.begin(), judged.end(), "row_answered SN-A #1"), judged.end());
    }
}

// A sorter on DHCP back from a link-local address has no lease yet: it is
// waited for, and not verified when -w runs out without one.
TEST(PlanEngine, ALinkLocalAddressIsNoLease) {
    const SndpCfgMsg dhcp_row = dhcp_settings("SN-A");
    const SndpCfgMsg on_dhcp = on_dhcp_broadcast("SN-A");
    const IpAddress link_local{{169, 254, 7, 9}};

    EngineRun run(RunMode::plan, 0, 20);
    run.with(dhcp_row);
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    run.heard(1000, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run.heard(5000, on_dhcp, link_local), (Lines{"wake at once"})) << "it may yet get a lease";
    EXPECT_EQ(run.tick(21000), (Lines{"not_verified SN-A last SN-A link-local", "plan_done SN-A=not_verified", "finish 3"}));

    EngineRun leased(RunMode::plan, 0, 20);
    leased.with(dhcp_row);
    leased.tick(0);
    leased.heard(0, old_settings("SN-A"), OLD_A);
    leased.heard(1000, old_settings("SN-A"), OLD_A);
    leased.heard(5000, on_dhcp, link_local);
    EXPECT_EQ(leased.heard(9000, on_dhcp, IpAddress{{10, 9, 0, 150}}), (Lines{"row_verified SN-A", "wake at once"}));

    // Already on DHCP without a lease: not configured yet, so answered.
    EngineRun unleased(RunMode::plan, 0, 20);
    unleased.with(dhcp_row);
    unleased.tick(0);
    unleased.heard(0, on_dhcp, link_local);
    EXPECT_EQ(unleased.heard(1000, on_dhcp, link_local),
              (Lines{"send SN-A to 255.255.255.255:50004 stamped", "row_answered SN-A #1", "wake at once"}));
}

TEST(PlanEngine, ItsOwnReplyHeardBackNeverVerifies) {
    EngineRun run(RunMode::plan, 0, 30);
    run.no_probe().with(row("SN-A", "10.9.0.101"));
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    run.heard(1000, old_settings("SN-A"), OLD_A);
    // What went out: the loop writes the time stamp into its copy.
    SndpCfgMsg reply = run.last_sent();
    stamp_time(reply, CalendarTime{2031, 11, 4, 27, 13, 45, 56, 789});
    EXPECT_EQ(run.heard(1200, reply, STATION, 50003), (Lines{"wake at once"}));
}

TEST(PlanEngine, PreviewSendsNothingAndEndsOnceItHasListened) {
    EngineRun run(RunMode::plan, 2, 0);
    run.neighbour(IpAddress{{10, 9, 0, 103}}, 7);
    run.preview().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0)).with(row("SN-C", "10.9.0.103"));
    run.with(row("SN-D", "10.9.0.104"));
    run.tick(0);
    run.heard(10, old_settings("SN-A"), OLD_A);
    run.heard(20, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B);
    run.heard(1900, old_settings("SN-C"), OLD_B);
    EXPECT_EQ(run.tick(2000).back(), wake(2250)) << "-t came while it listens: the listening completes";
    EXPECT_EQ(run.tick(5010).back(), "wake at once") << "judged: the table follows at once";
    EXPECT_EQ(run.tick(5010), (Lines{"plan_done SN-A=would_send SN-B=already SN-C=would_skip SN-D=not_heard", "finish 3"}));
}

TEST(PlanEngine, AStopEndsTheRunWithTheTableOfWhereEachRowStands) {
    EngineRun run(RunMode::plan, 0, 30);
    run.no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    run.heard(10, old_settings("SN-A"), OLD_A);
    run.heard(1010, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run.tick(1300, 130), (Lines{"plan_done SN-A=pending SN-B=not_heard interrupted", "finish 130"}));

    // Stopped while it still listens: a sorter heard is not "not heard".
    EngineRun listening(RunMode::plan, 0, 30);
    listening.no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0));
    listening.tick(0);
    listening.heard(10, old_settings("SN-A"), OLD_A);
    listening.heard(20, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B);
    EXPECT_EQ(listening.tick(500, 130), (Lines{"plan_done SN-A=not_verified SN-B=already interrupted", "finish 130"}));
}

// With -o each row's settings are kept before its first reply leaves, once,
// and the row is marked when its sorter is back; a row already configured
// is sent nothing and kept nowhere.
TEST(PlanEngine, KeepsEachRowsSettingsBeforeItsFirstReply) {
    EngineRun run(RunMode::plan, 0, 30);
    run.keeps_before().no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0));
    run.tick(0);
    run.heard(10, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run.heard(1010, old_settings("SN-A"), OLD_A),
              (Lines{"keep SN-A from 10.9.0.11 slot 0", "send SN-A to 255.255.255.255:50004 stamped",
                     "row_answered SN-A #1", "wake at once"}));
    EXPECT_EQ(run.tick(1110), (Lines{"progress", "send SN-A to 255.255.255.255:50004", wake(1360)}))
        << "its copy: kept once";
    EXPECT_EQ(run.heard(2010, old_settings("SN-A"), OLD_A),
              (Lines{"send SN-A to 255.255.255.255:50004", "row_answered SN-A #2", "wake at once"}))
        << "answered again";
    EXPECT_EQ(run.heard(5000, back_a_settings(), NEW_A), (Lines{"keep SN-A back", "row_verified SN-A", "wake at once"}));
    EXPECT_EQ(run.heard(5100, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B),
              (Lines{"announce SN-B", "row_verified SN-B already", "wake at once"}));

    EngineRun targeted(RunMode::targeted, 10, 30);
    targeted.keeps_before().no_probe().with(row("SN-A", "10.9.0.101"));
    targeted.tick(0);
    targeted.heard(10, old_settings("SN-A"), OLD_A);
    const Lines answer = targeted.heard(1010, old_settings("SN-A"), OLD_A);
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(answer[1], "keep SN-A from 10.9.0.11 slot 0") << "after the changes are named, before the send";
    EXPECT_EQ(answer[2], "send SN-A to 255.255.255.255:50004 stamped");
    EXPECT_EQ(targeted.tick(3000, 130), (Lines{"interrupted SN-A x1", "finish 130"})) << "a stop ends it where it stands";
}

// A rollback file's pending row is answered even though its sorter still
// broadcasts the settings the row puts back: it would restart out of them.
TEST(PlanEngine, APendingRowIsAnsweredWhenItsSorterAlreadyBroadcastsItsSettings) {
    EngineRun run(RunMode::plan, 0, 30);
    run.no_probe().pending(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0));
    run.tick(0);
    run.heard(10, back_a_settings(), NEW_A);
    run.heard(20, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B);
    EXPECT_EQ(run.heard(1010, back_a_settings(), NEW_A),
              (Lines{"send SN-A to 255.255.255.255:50004 stamped", "row_answered SN-A #1", "row_verified SN-B already",
                     "wake at once"}));
}

// The lines of a live table's rows among the actions.
Lines rows_only(const Lines& lines) {
    Lines rows;
    for (const std::string& line : lines) {
        if (line.rfind("plan_rows", 0) == 0) rows.push_back(line);
    }
    return rows;
}
std::string at(std::uint64_t time) { return "@" + std::to_string(T + time); }

// -l: every row from the start, again whenever one changes but at most
// every 250 ms, and once more, where they stand, before the table that
// ends the run. Each row keeps when it last changed; an answered sorter
// silent for longer than three of its intervals is restarting.
TEST(PlanEngine, LiveRowsAsTheyChange) {
    EngineRun run(RunMode::plan, 0, 30);
    run.live().no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0));
    EXPECT_EQ(rows_only(run.tick(0)), (Lines{"plan_rows SN-A=waiting" + at(0) + " SN-B=waiting" + at(0)}));
    run.heard(10, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(rows_only(run.tick(10)), Lines{}) << "not within 250 ms of the last";
    EXPECT_EQ(rows_only(run.tick(300)), (Lines{"plan_rows SN-A=waiting 10.9.0.11" + at(300) + " SN-B=waiting" + at(0)}))
        << "heard while the run listens first: still waiting, and where it is";
    EXPECT_EQ(rows_only(run.tick(600)), Lines{}) << "nothing changed";
    run.heard(1010, old_settings("SN-A"), OLD_A);
    const std::string answered = "plan_rows SN-A=answered(1) 10.9.0.11" + at(1010) + " SN-B=waiting" + at(0);
    EXPECT_EQ(rows_only(run.tick(1010)), Lines{answered});
    EXPECT_EQ(rows_only(run.tick(3990)), Lines{}) << "silent for less than three intervals of a second";
    EXPECT_EQ(rows_only(run.tick(4020)),
              (Lines{"plan_rows SN-A=restarting 10.9.0.11" + at(4020) + " SN-B=waiting" + at(0)}));
    run.heard(5000, back_a_settings(), NEW_A);
    EXPECT_EQ(rows_only(run.tick(5000)),
              (Lines{"plan_rows SN-A=verified 10.9.0.11>10.9.0.101" + at(5000) + " SN-B=waiting" + at(0)}));
    run.heard(5100, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B);
    EXPECT_EQ(run.tick(5100),
              (Lines{"plan_rows last SN-A=verified 10.9.0.11>10.9.0.101" + at(5000) + " SN-B=verified 10.9.0.102" +
                         at(5100),
                     "plan_done SN-A=verified SN-B=already", "finish 0"}))
        << "the last comes at once, and an already configured sorter has no address after";
}

TEST(PlanEngine, LiveRowsWhereTheyStandWhenStopped) {
    EngineRun run(RunMode::plan, 0, 30);
    run.live().no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    run.heard(10, old_settings("SN-A"), OLD_A);
    run.heard(1010, old_settings("SN-A"), OLD_A);
    run.tick(1010);
    EXPECT_EQ(run.tick(1100, 130),
              (Lines{"plan_rows last SN-A=answered(1) 10.9.0.11" + at(1010) + " SN-B=waiting" + at(0),
                     "plan_done SN-A=pending SN-B=not_heard interrupted", "finish 130"}));
    // Without -l nothing of the kind.
    EngineRun plain(RunMode::plan, 0, 30);
    plain.no_probe().with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(rows_only(plain.tick(0)), Lines{});
    EXPECT_EQ(rows_only(plain.tick(300, 130)), Lines{});
}

// ---- A plan's run over a whole script, as the loop plays it.

using Times = std::vector<std::uint64_t>;
using Script = std::vector<EngineRun::Heard>;

// The two rows of the plan the cases below share, and what their sorters
// broadcast once restarted with them.
EngineRun two_rows(int timeout_seconds, int verify_seconds) {
    EngineRun run(RunMode::plan, timeout_seconds, verify_seconds);
    run.with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0));
    return run;
}
SndpCfgMsg back_b() { return broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0); }

// Every sorter broadcasts every `interval` ms from `from` until `until`.
void every(Script* script, const SndpCfgMsg& record, const IpAddress& from, std::uint64_t first, std::uint64_t until,
           std::uint64_t interval = 1000) {
    for (std::uint64_t at = first; at < until; at += interval) script->push_back({at, record, from});
}
Script sorted(Script script) {
    std::stable_sort(script.begin(), script.end(),
                     [](const EngineRun::Heard& a, const EngineRun::Heard& b) { return a.at < b.at; });
    return script;
}

TEST(PlanScript, AnswersAgainWhileTheOldSettingsRepeatButNeverWithinHalfASecond) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101"));
    Script script;
    std::uint64_t at = 0;
    for (int i = 0; i < 40; ++i) {
        script.push_back({at, old_settings("SN-A"), OLD_A});
        at += i % 3 == 0 ? 600 : 200;  // now and then one comes soon after another
    }
    run.play(script, 60000);
    EXPECT_EQ(run.sends_to("SN-A").size(), 22u);  // eleven answers and their copies
    EXPECT_EQ(run.ended(), "plan_done SN-A=not_verified / finish 3");

    EngineRun quick(RunMode::plan, 0, 30);
    quick.with(row("SN-A", "10.9.0.101", 0));
    // Broadcasts every 250 ms: answered at the second, then every 500 ms.
    Script every_250;
    for (int i = 0; i < 8; ++i) every_250.push_back({i * 250u, old_settings("SN-A"), OLD_A});
    every_250.push_back({2000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 0), NEW_A});
    quick.play(every_250, 60000);
    EXPECT_EQ(quick.sends_to("SN-A"), (Times{250, 350, 750, 850, 1250, 1350, 1750, 1850}));
    EXPECT_EQ(quick.ended(), "plan_done SN-A=verified / finish 0");
}

// Firmware before v2.7 keeps its gateway: answered while it still
// broadcasts its old settings, restarted once, and final as soon as it is
// back, not when -w runs out.
TEST(PlanScript, OldFirmwareRestartsOnceAndTheRunEndsWhenItIsBack) {
    EngineRun run = two_rows(0, 60);
    Script script;
    every(&script, old_settings("SN-A"), OLD_A, 0, 3500);                                            // takes it at 1000
    every(&script, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A, 7000, 12000);      // back at 7000
    every(&script, back_b(), NEW_B, 500, 12000);
    run.play(sorted(script), 60000);
    EXPECT_EQ(run.sends_to("SN-A"), (Times{1000, 1100, 2000, 2100, 3000, 3100}));
    EXPECT_EQ(run.ended(), "plan_done SN-A=not_verified SN-B=already / finish 3");
}

// A preview ends once every row is heard and judged, or at -t: whichever
// comes first, and never while it still listens.
TEST(PlanScript, PreviewEndsOnceEveryRowIsHeardAndJudged) {
    struct Case {
        const char* name;
        Script script;
        std::uint64_t ended_at;
        const char* ended;
    };
    const Case cases[] = {
        {"both heard while it listens: judged when the first is heard again",
         {{0, old_settings("SN-A"), OLD_A}, {100, back_b(), NEW_B}, {1000, old_settings("SN-A"), OLD_A}}, 1000,
         "plan_done SN-A=would_send SN-B=already / finish 0"},
        {"the last heard after it listened",
         {{0, old_settings("SN-A"), OLD_A}, {1000, old_settings("SN-A"), OLD_A}, {2500, back_b(), NEW_B}}, 2500,
         "plan_done SN-A=would_send SN-B=already / finish 0"},
        {"one never heard: until -t",
         {{0, old_settings("SN-A"), OLD_A}, {1000, old_settings("SN-A"), OLD_A}}, 10000,
         "plan_done SN-A=would_send SN-B=not_heard / finish 3"},
        {"the first not heard again: until listening ends",
         {{0, old_settings("SN-A"), OLD_A}, {100, back_b(), NEW_B}}, 5000,
         "plan_done SN-A=would_send SN-B=already / finish 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run = two_rows(10, 0);
        run.preview().play(c.script, 60000);
        EXPECT_EQ(run.ended(), c.ended);
        EXPECT_EQ(run.ended_at(), c.ended_at);
        EXPECT_TRUE(run.sends_to("SN-A").empty());
    }
}

TEST(PlanScript, EndsAndExitsByHowTheRowsEnded) {
    struct Case {
        const char* name;
        int timeout_seconds;
        int verify_seconds;
        Script script;
        int stop_status;  // at 3 s, when not 0
        const char* ended;
    };
    const Case cases[] = {
        {"both verified", 0, 10,
         {{0, old_settings("SN-A"), OLD_A}, {0, old_settings("SN-B"), OLD_B}, {1000, old_settings("SN-A"), OLD_A},
          {4000, back_a_settings(), NEW_A}, {4000, back_b(), NEW_B}},
         0, "plan_done SN-A=verified SN-B=verified / finish 0"},
        {"one not heard within -t", 5, 10,
         {{0, old_settings("SN-A"), OLD_A}, {1000, old_settings("SN-A"), OLD_A}, {2000, back_a_settings(), NEW_A}}, 0,
         "plan_done SN-A=verified SN-B=not_heard / finish 3"},
        {"one not heard after its reply", 0, 10,
         {{0, old_settings("SN-A"), OLD_A}, {0, back_b(), NEW_B}, {1000, old_settings("SN-A"), OLD_A}}, 0,
         "plan_done SN-A=not_verified SN-B=already / finish 3"},
        {"one skipped", 0, 10,
         {{0, old_settings("OTHER"), NEW_A}, {0, old_settings("SN-A"), OLD_A}, {0, back_b(), NEW_B},
          {1000, old_settings("OTHER"), NEW_A}},
         0, "plan_done SN-A=skipped SN-B=already / finish 3"},
        {"nothing heard, no -t: stopped", 0, 10, {}, 130,
         "plan_done SN-A=not_heard SN-B=not_heard interrupted / finish 130"},
        {"stopped while one waits for its restart", 0, 30,
         {{0, old_settings("SN-A"), OLD_A}, {0, back_b(), NEW_B}, {1000, old_settings("SN-A"), OLD_A}}, 143,
         "plan_done SN-A=pending SN-B=already interrupted / finish 143"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run = two_rows(c.timeout_seconds, c.verify_seconds);
        run.play(c.script, c.stop_status != 0 ? 3000 : 60000, c.stop_status);
        EXPECT_EQ(run.ended(), c.ended);
    }
}

// ---- A targeted, listening and firewall run.

TEST(TargetedEngine, AnswersTheTargetAtItsSecondBroadcast) {
    EngineRun run(RunMode::targeted, 10, 0);
    run.with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(run.tick(0), (Lines{wake(10000)}));
    EXPECT_EQ(run.heard(5, old_settings("OTHER"), OUTSIDER), (Lines{"announce OTHER", wake(10000)}));
    EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A, 50122), (Lines{"announce SN-A", "probe 10.9.0.101", wake(5010)}));
    EXPECT_EQ(run.heard(1010, old_settings("SN-A"), OLD_A, 50123),
              (Lines{"judge", wake(10000), "changing SN-A", "send SN-A to 255.255.255.255:50123 stamped", "sent SN-A x1", "finish 0"}));

    EngineRun once(RunMode::targeted, 2, 0);
    once.no_probe().with(row("SN-A", "10.9.0.101"));
    once.tick(0);
    once.heard(1500, old_settings("SN-A"), OLD_A, 50122);
    EXPECT_EQ(once.tick(2000), (Lines{wake(6500)})) << "-t bounds only the wait for the first hearing";
    EXPECT_EQ(once.tick(6500), (Lines{"changing SN-A", "send SN-A to 255.255.255.255:50122 stamped", "sent SN-A x1", "finish 0"}));
}

// A unicast reply goes where -r says; when the target broadcasts from
// elsewhere the user hears of it first.
TEST(TargetedEngine, WarnsOfAnRThatIsNotWhereTheTargetBroadcastsFrom) {
    for (const IpAddress& remote : {OLD_A, OLD_B, IpAddress{{10, 9, 0, 255}}, EVERYONE_TEST}) {
        EngineRun run(RunMode::targeted, 10, 0);
        run.no_probe().unicast_to(remote).with(row("SN-A", "10.9.0.101"));
        run.tick(0);
        run.heard(0, old_settings("SN-A"), OLD_A, 50123);
        const Lines answered = run.heard(1000, old_settings("SN-A"), OLD_A, 50123);
        const std::string send = "send SN-A to " + std::string(dotted(remote).text) + ":50123 stamped";
        if (remote != OLD_B) {
            EXPECT_EQ(answered, (Lines{"changing SN-A", send, "sent SN-A x1", "finish 0"})) << "a broadcast is not a wrong address";
        } else {
            EXPECT_EQ(answered, (Lines{"wrong_remote SN-A from 10.9.0.11", "changing SN-A", send, "sent SN-A x1", "finish 0"}));
        }
    }
}

// Nothing is sent to give an address another sorter broadcasts from, or one
// a host answers ARP for, unless that is the target's own.
TEST(TargetedEngine, RefusesAnAddressThatIsHeld) {
    struct Case {
        const char* name;
        const char* new_address;
        const char* other_address;  // where OTHER broadcasts from
        Lines answered;
    };
    const Case cases[] = {
        {"another sorter's", "10.9.0.77", "10.9.0.77", {"judge", "wake never", "refused sorter 10.9.0.77 OTHER", "finish 2"}},
        {"a host's", "10.9.0.7", "10.9.0.78",
         {"judge", "wake never", "refused host 10.9.0.7 " + std::string(HW_7), "finish 2"}},
        {"a host's, by the system's record from before the probe", "10.9.0.8", "10.9.0.78",
         {"judge", "wake never", "refused host 10.9.0.8 02:00:00:00:00:08 12 s ago", "finish 2"}},
        {"the target's own, which it answers ARP for", "10.9.0.11", "10.9.0.78",
         {"judge", "wake never", "changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::targeted, 0, 0);
        run.neighbour(HOST_MAC_7, 7).neighbour(IpAddress{{10, 9, 0, 8}}, 8, 12).neighbour(OLD_A, 1);
        run.with(row("SN-A", c.new_address));
        run.tick(0);
        IpAddress other{};
        std::uint32_t value = 0;
        parse_dotted_quad(c.other_address, &value);
        other = ipv4_address(value);
        run.heard(0, old_settings("OTHER"), other);
        run.heard(0, old_settings("SN-A"), OLD_A);
        EXPECT_EQ(run.heard(1000, old_settings("SN-A"), OLD_A), c.answered);
    }
}

// Without -g the reply keeps the gateway the target broadcasts, unless it
// lies outside the new subnet: the run then says so and sends none. One
// kept that the new subnet cannot use otherwise refuses the reply.
TEST(TargetedEngine, KeepsTheGatewayLeftOut) {
    struct Case {
        const char* name;
        SndpCfgMsg settings;
        unsigned gives;
        Lines answered;
        const char* gateway_sent;
    };
    const Case cases[] = {
        {"left out: the target's, inside the new subnet", row("SN-A", "10.9.0.101", 0), FIXED,
         {"changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}, "10.9.0.254"},
        {"left out: the target's, outside the new subnet, dropped", row("SN-A", "10.8.0.55", 0), FIXED,
         {"warning gateway_dropped SN-A 10.9.0.254", "changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1",
          "finish 0"},
         "0.0.0.0"},
        {"-g none", row("SN-A", "10.9.0.101", 0), EVERY_SETTING,
         {"changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}, "0.0.0.0"},
        {"left out: the target's, the new address", row("SN-A", "10.9.0.254", 0), FIXED,
         {"refused rule 10.9.0.254 gateway", "finish 2"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::targeted, 0, 0);
        run.no_probe().with(c.settings, c.gives);
        run.tick(0);
        run.heard(0, old_settings("SN-A"), OLD_A);
        EXPECT_EQ(run.heard(1000, old_settings("SN-A"), OLD_A), c.answered);
        if (c.gateway_sent != nullptr) {
            EXPECT_EQ(gateway_of(run.last_sent()), c.gateway_sent);
        }
    }

    // What was kept is verified: back with its own gateway, it is done.
    EngineRun verified(RunMode::targeted, 0, 30);
    verified.no_probe().with(row("SN-A", "10.9.0.101", 0), FIXED);
    verified.tick(0);
    verified.heard(0, old_settings("SN-A"), OLD_A);
    verified.heard(1000, old_settings("SN-A"), OLD_A);
    verified.tick(1002);
    EXPECT_EQ(verified.heard(5000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A),
              (Lines{"verified SN-A", "finish 0"}));
}

// An address outside every subnet of the interface that hears the sorter is
// said before it is sent, and still sent: readdressing a sorter for another
// network is real work. Where the system's list gave no subnet, nothing is said.
TEST(TargetedEngine, WarnsOfAnAddressThisWorkstationWillNotReach) {
    const IpAddress netmask{{255, 255, 255, 0}};
    struct Case {
        const char* name;
        SndpCfgMsg settings;
        unsigned gives;
        bool subnets_known;
        Lines answered;
    };
    const Case cases[] = {
        {"outside", row("SN-A", "10.8.0.55", 0), EVERY_SETTING, true,
         {"warning out_of_reach SN-A 10.9.0.1/24 on 0", "changing SN-A", "send SN-A to 255.255.255.255:50004 stamped",
          "sent SN-A x1", "finish 0"}},
        {"outside, its gateway dropped too", row("SN-A", "10.8.0.55", 0), FIXED, true,
         {"warning gateway_dropped SN-A 10.9.0.254", "warning out_of_reach SN-A 10.9.0.1/24 on 0", "changing SN-A",
          "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}},
        {"inside", row("SN-A", "10.9.0.101", 0), EVERY_SETTING, true,
         {"changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}},
        {"DHCP on: no address given", dhcp_settings("SN-A"), SETTING_DHCP | SETTING_GATEWAY, true,
         {"changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}},
        {"no subnet known", row("SN-A", "10.8.0.55", 0), EVERY_SETTING, false,
         {"changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::targeted, 0, 0);
        // The interface holds a second subnet; the one it is bound in is named.
        if (c.subnets_known) {
            run.listener_subnet(0, IpAddress{{10, 7, 0, 1}}, netmask).listener_subnet(0, STATION, netmask);
        }
        run.no_probe().with(c.settings, c.gives);
        run.tick(0);
        run.heard(0, old_settings("SN-A"), OLD_A);
        EXPECT_EQ(run.heard(1000, old_settings("SN-A"), OLD_A), c.answered);
    }
}

// A preview says it too, and its row names the subnet it would be outside.
TEST(PlanEngine, APreviewNamesAnAddressThisWorkstationWillNotReach) {
    EngineRun run(RunMode::plan, 0, 0);
    run.preview().no_probe().listener_subnet(0, STATION, IpAddress{{255, 255, 255, 0}});
    run.with(row("SN-A", "10.8.0.55", 0), EVERY_SETTING).with(row("SN-B", "10.9.0.102"), EVERY_SETTING);
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    run.heard(10, old_settings("SN-B"), OLD_B);
    EXPECT_EQ(run.heard(1000, old_settings("SN-A"), OLD_A),
              (Lines{"warning out_of_reach SN-A 10.9.0.1/24 on 0", "wake at once"}));
    EXPECT_EQ(run.tick(1000), (Lines{"plan_done SN-A=would_send+outside 10.9.0.1 on 0 SN-B=would_send", "finish 0"}));
}

// A target that already broadcasts every setting it would be sent is not
// sent anything, with or without -w: a reply would only restart it. One on
// DHCP from a link-local address has no lease, and is answered again.
TEST(TargetedEngine, SendsNothingToATargetAlreadyConfigured) {
    const SndpCfgMsg on_link_local = on_dhcp_broadcast("SN-A");
    struct Case {
        const char* name;
        SndpCfgMsg settings;
        unsigned gives;
        SndpCfgMsg broadcast;
        IpAddress from;
        int verify_seconds;
        Lines decided;
    };
    const Case cases[] = {
        {"its settings", row("SN-A", "10.9.0.101"), EVERY_SETTING, back_a_settings(), NEW_A, 0,
         {"row_verified SN-A already", "finish 0"}},
        {"its settings, with -w", row("SN-A", "10.9.0.101"), EVERY_SETTING, back_a_settings(), NEW_A, 30,
         {"row_verified SN-A already", "finish 0"}},
        {"its settings, its gateway kept", row("SN-A", "10.9.0.101", 0), FIXED, back_a_settings(), NEW_A, 0,
         {"row_verified SN-A already", "finish 0"}},
        {"another gateway", row("SN-A", "10.9.0.101", 254), EVERY_SETTING, back_a_settings(), NEW_A, 0,
         {"changing SN-A", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}},
        {"on DHCP with a lease", dhcp_settings("SN-A"), SETTING_DHCP, on_link_local, IpAddress{{10, 9, 0, 150}}, 0,
         {"row_verified SN-A already", "finish 0"}},
        {"on DHCP without a lease", dhcp_settings("SN-A"), SETTING_DHCP, on_link_local, IpAddress{{169, 254, 3, 4}},
         0, {"changing SN-A no_lease", "send SN-A to 255.255.255.255:50004 stamped", "sent SN-A x1", "finish 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::targeted, 0, c.verify_seconds);
        run.no_probe().with(c.settings, c.gives);
        run.tick(0);
        run.heard(0, c.broadcast, c.from);
        EXPECT_EQ(run.heard(1000, c.broadcast, c.from), c.decided);
    }
}

// Its serial heard from two addresses while the run listens: two sorters,
// which a broadcast reply would both reconfigure. Refused, unless -r names
// one of them: that one is the target, its broadcast what the reply keeps.
TEST(TargetedEngine, RefusesTwoSortersWithOneSerialUnlessRNamesOne) {
    struct Case {
        const char* name;
        IpAddress remote;  // -r; 0.0.0.0 for none
        Lines answered;
        const char* gateway_kept;
    };
    const Case cases[] = {
        {"no -r", IpAddress{}, {"refused serial_twice 10.9.0.101 from 10.9.0.11 and 10.9.0.12", "finish 2"}, nullptr},
        {"-r names the second", OLD_B,
         {"changing SN-A", "send SN-A to 10.9.0.12:50004 stamped", "sent SN-A x1", "finish 0"}, "10.9.0.7"},
        {"-r names the first", OLD_A,
         {"changing SN-A", "send SN-A to 10.9.0.11:50004 stamped", "sent SN-A x1", "finish 0"}, "10.9.0.254"},
        {"-r names neither", OUTSIDER, {"refused serial_twice 10.9.0.101 from 10.9.0.11 and 10.9.0.12", "finish 2"},
         nullptr},
        {"-r the broadcast address: both would hear it", IpAddress{{10, 9, 0, 255}},
         {"refused serial_twice 10.9.0.101 from 10.9.0.11 and 10.9.0.12", "finish 2"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::targeted, 0, 0);
        run.no_probe().with(row("SN-A", "10.9.0.101", 0), FIXED);
        if (c.remote.octets[0] != 0) run.unicast_to(c.remote);
        run.tick(0);
        run.heard(0, old_settings("SN-A"), OLD_A);
        // Heard again, from elsewhere: the listening ends, with both known.
        EXPECT_EQ(run.heard(500, broadcast("SN-A", "10.9.0.12", "255.255.0.0", 7), OLD_B), c.answered);
        if (c.gateway_kept != nullptr) {
            EXPECT_EQ(gateway_of(run.last_sent()), c.gateway_kept);
        }
    }

    // One sorter heard by two interfaces, or from its new address after the
    // reply, is one sorter.
    EngineRun verified(RunMode::targeted, 0, 30);
    verified.no_probe().with(row("SN-A", "10.9.0.101"));
    verified.tick(0);
    verified.heard(0, old_settings("SN-A"), OLD_A);
    verified.heard(100, old_settings("SN-A"), OLD_A);
    verified.heard(1000, old_settings("SN-A"), OLD_A);
    verified.tick(1002);
    EXPECT_EQ(verified.heard(5000, back_a_settings(), NEW_A), (Lines{"verified SN-A", "finish 0"}));
}

// With -w: a copy 100 ms after each answer, answered again while the old
// settings repeat, verified when back; a sorter heard on the new address
// after the reply is warned of, and the run then ends with 3.
TEST(TargetedEngine, VerifiesTheRestartAndEndsWith3WhenAnotherSorterTookTheAddress) {
    EngineRun run(RunMode::targeted, 0, 30);
    run.no_probe().with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(run.tick(0), (Lines{"wake never"}));
    run.heard(0, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run.heard(1000, old_settings("SN-A"), OLD_A).back(), "wake at once") << "-w's wait starts at the next tick";
    EXPECT_EQ(run.tick(1002), (Lines{"verifying SN-A", wake(1100)}));
    EXPECT_EQ(run.tick(1100), (Lines{"send SN-A to 255.255.255.255:50004", wake(31002)}));
    EXPECT_EQ(run.heard(2000, old_settings("SN-A"), OLD_A),
              (Lines{"send SN-A to 255.255.255.255:50004", "row_answered SN-A #2", wake(2100)}));
    EXPECT_EQ(run.heard(2050, old_settings("OTHER"), NEW_A),
              (Lines{"announce OTHER", "conflict 10.9.0.101 OTHER/SN-A", wake(2100)}));
    EXPECT_EQ(run.heard(2060, old_settings("OTHER"), NEW_A), (Lines{wake(2100)}));
    EXPECT_EQ(run.heard(6000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 1), NEW_A),
              (Lines{"verified SN-A", "finish 3"}));
}

TEST(TargetedEngine, EndsAtOnceWhenTheTargetIsBackFromItsRestartWithoutItsSettings) {
    const SndpCfgMsg dhcp = dhcp_settings("SN-A");
    const SndpCfgMsg on_dhcp = on_dhcp_broadcast("SN-A");
    struct Case {
        const char* name;
        SndpCfgMsg settings;
        SndpCfgMsg back;
        IpAddress back_from;
        Lines when_back;
    };
    const Case cases[] = {
        {"kept its gateway", row("SN-A", "10.9.0.101"), broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A,
         {"not_verified SN-A last SN-A restarted after 4", "finish 3"}},
        {"no lease yet: still waited for", dhcp, on_dhcp, IpAddress{{169, 254, 3, 4}}, {wake(31002)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::targeted, 0, 30);
        run.no_probe().with(c.settings);
        run.tick(0);
        run.heard(0, old_settings("SN-A"), OLD_A);
        run.heard(1000, old_settings("SN-A"), OLD_A);
        run.tick(1002);
        run.tick(1100);
        EXPECT_EQ(run.heard(5000, c.back, c.back_from), c.when_back);
    }

    EngineRun no_lease(RunMode::targeted, 0, 30);
    no_lease.with(dhcp);
    no_lease.tick(0);
    no_lease.heard(0, old_settings("SN-A"), OLD_A);
    no_lease.heard(1000, old_settings("SN-A"), OLD_A);
    no_lease.tick(1002);
    no_lease.tick(1100);
    no_lease.heard(5000, on_dhcp, IpAddress{{169, 254, 3, 4}});
    EXPECT_EQ(no_lease.tick(31002), (Lines{"not_verified SN-A last SN-A link-local", "finish 3"}));
}

TEST(TargetedEngine, TimesOut) {
    struct Case {
        const char* name;
        RunMode mode;
        bool heard_something;
        Lines at_deadline;
    };
    const Case cases[] = {
        {"target not heard", RunMode::targeted, true, {"target_not_heard SN-A", "finish 3"}},
        {"listening, heard one", RunMode::listening, true, {"listening_done 1 in 10", "plant OTHER@10.9.0.77", "finish 0"}},
        {"listening, heard none", RunMode::listening, false,
         {"listening_done 0 in 10", "nothing_heard", "plant", "finish 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(c.mode, 10, 0);
        run.with(row("SN-A", "10.9.0.101"));
        run.tick(0);
        if (c.heard_something) {
            EXPECT_EQ(run.heard(10, old_settings("OTHER"), OUTSIDER)[0], "announce OTHER");
        }
        EXPECT_EQ(run.tick(9999), (Lines{wake(10000)}));
        EXPECT_EQ(run.tick(10000), c.at_deadline);
    }

    // A record taken after -t ran out, before a tick saw it: the run still
    // wakes for -t, rather than wait without end.
    EngineRun late(RunMode::targeted, 10, 0);
    late.with(row("SN-A", "10.9.0.101"));
    late.tick(0);
    EXPECT_EQ(late.heard(10005, old_settings("OTHER"), OUTSIDER), (Lines{"announce OTHER", wake(10000)}));
    EXPECT_EQ(late.tick(10005), (Lines{"target_not_heard SN-A", "finish 3"}));

    EngineRun not_back(RunMode::targeted, 0, 5);
    not_back.no_probe().with(row("SN-A", "10.9.0.101"));
    not_back.tick(0);
    not_back.heard(0, old_settings("SN-A"), OLD_A);
    not_back.heard(1000, old_settings("SN-A"), OLD_A);
    not_back.tick(1010);
    not_back.tick(1100);
    EXPECT_EQ(not_back.tick(6010), (Lines{"not_verified SN-A last -", "finish 3"}));
}

// A passive listener never answers, not even a sorter with an empty serial,
// and names every sorter heard on an address another already broadcasts from.
TEST(TargetedEngine, ListeningNeverAnswersAndNamesSharedAddresses) {
    EngineRun run(RunMode::listening, 0, 0);
    run.tick(0);
    EXPECT_EQ(run.heard(10, broadcast("", "10.9.0.11", "255.255.0.0", 0), OLD_A), (Lines{"announce ", "wake never"}));
    EXPECT_EQ(run.heard(20, old_settings("SN-A"), OLD_B), (Lines{"announce SN-A", "wake never"}));
    EXPECT_EQ(run.heard(30, old_settings("SN-B"), OLD_B),
              (Lines{"announce SN-B", "conflict 10.9.0.12 SN-A/SN-B", "wake never"}));
    EXPECT_EQ(run.heard(40, old_settings("SN-B"), OLD_B), (Lines{"wake never"})) << "once, when first heard";
}

// Ctrl+C or a request to end: the count, the plant as it stands (each
// sorter's last broadcast and address), and the status the signal asks for.
TEST(TargetedEngine, AListeningRunStoppedEndsWithThePlant) {
    for (const int status : {130, 143}) {
        SCOPED_TRACE(status);
        EngineRun run(RunMode::listening, 0, 0);
        run.tick(0);
        run.heard(10, old_settings("SN-A"), OLD_A);
        run.heard(20, old_settings("SN-B"), OLD_A);
        run.heard(30, broadcast("SN-C", "169.254.1.2", "255.255.0.0", 0), IpAddress{{169, 254, 1, 2}});
        EXPECT_EQ(run.tick(2400, status), (Lines{"listening_done 3 in 2",
                                                  "plant SN-A@10.9.0.11+dup(SN-B) SN-B@10.9.0.11+dup(SN-A) "
                                                  "SN-C@169.254.1.2+link-local",
                                                  "finish " + std::to_string(status)}));
    }

    // SN-A restarts on a new address: its row follows it, and frees the old.
    EngineRun moved(RunMode::listening, 0, 0);
    moved.tick(0);
    moved.heard(10, old_settings("SN-A"), OLD_A);
    moved.heard(20, old_settings("SN-B"), OLD_A);
    moved.heard(5000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 1), NEW_A);
    const SorterTable plant = moved.engine().sorter_table();
    ASSERT_EQ(plant.count, 2);
    EXPECT_EQ(std::string(plant.rows[0].record->ip_address), "10.9.0.101") << "its last broadcast";
    EXPECT_GT(plant.rows[0].last_heard, plant.rows[1].last_heard) << "heard last";
    EXPECT_EQ(moved.tick(6000, 130), (Lines{"listening_done 2 in 6", "plant SN-A@10.9.0.101 SN-B@10.9.0.11",
                                             "finish 130"}));
}

std::vector<std::string> plant_rows_only(const Lines& lines) {
    Lines rows;
    for (const std::string& line : lines) {
        if (line.rfind("plant_rows", 0) == 0) rows.push_back(line);
    }
    return rows;
}

// -l: every sorter heard, every 250 ms, woken for at a time of its own;
// silent for more than three of its intervals a sorter is restarting,
// after ten seconds gone, and heard again back, on its new address in the
// same row. The last table comes before the lines that end the run.
TEST(TargetedEngine, AListeningRunWithLiveRows) {
    EngineRun run(RunMode::listening, 0, 0);
    run.live();
    EXPECT_EQ(run.tick(0), (Lines{"plant_rows", wake(250)}));
    for (const std::uint64_t at : {10, 210, 410}) {
        EXPECT_EQ(run.heard(at, old_settings("SN-A"), OLD_A).back(), wake(250)) << "not moved on by a record";
    }
    EXPECT_EQ(run.tick(250), (Lines{"plant_rows SN-A@10.9.0.11=broadcasting@" + std::to_string(T + 10), wake(500)}));
    EXPECT_EQ(plant_rows_only(run.tick(2400)), Lines{"plant_rows SN-A@10.9.0.11=broadcasting@" + std::to_string(T + 10)});
    EXPECT_EQ(plant_rows_only(run.tick(2500)), Lines{}) << "not within 250 ms of the last";
    EXPECT_EQ(plant_rows_only(run.tick(2650)), Lines{"plant_rows SN-A@10.9.0.11=restarting@" + std::to_string(T + 2500)})
        << "noticed at the tick before";
    run.heard(4000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 1), NEW_A);
    EXPECT_EQ(plant_rows_only(run.tick(4000)), Lines{"plant_rows SN-A@10.9.0.101=back@" + std::to_string(T + 4000)});
    EXPECT_EQ(plant_rows_only(run.tick(14500)), Lines{"plant_rows SN-A@10.9.0.101=gone@" + std::to_string(T + 14500)});
    EXPECT_EQ(run.tick(14600, 130), (Lines{"plant_rows last SN-A@10.9.0.101=gone@" + std::to_string(T + 14500),
                                           "listening_done 1 in 15", "plant SN-A@10.9.0.101", "finish 130"}))
        << "the last at once";

    EngineRun timed(RunMode::listening, 1, 0);
    timed.live();
    timed.tick(0);
    timed.heard(10, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(timed.tick(1000), (Lines{"plant_rows last SN-A@10.9.0.11=broadcasting@" + std::to_string(T + 10),
                                       "listening_done 1 in 1", "plant SN-A@10.9.0.11", "finish 0"}));
}

// A sorter outside every subnet of the interface that heard it, as the
// exchange gives the engine its listeners' subnets.
TEST(TargetedEngine, ThePlantNotesASorterOutsideItsInterfacesSubnets) {
    EngineRun run(RunMode::listening, 1, 0);
    run.listener_subnet(0, STATION, IpAddress{{255, 255, 255, 0}});
    run.tick(0);
    run.heard(10, old_settings("IN"), OLD_A);
    run.heard(20, old_settings("AWAY"), IpAddress{{10, 7, 0, 5}});
    EXPECT_EQ(run.tick(1000)[1], "plant IN@10.9.0.11 AWAY@10.7.0.5+subnet");
}

TEST(TargetedEngine, FirewallModeProbesThenSendsItsSeriesWithoutListening) {
    EngineRun run(RunMode::firewall, 0, 30);
    run.neighbour(OLD_A, 1).unicast_to(OLD_A).with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(run.tick(0), (Lines{"probe 10.9.0.101", "probe 10.9.0.11", wake(1000)}));
    EXPECT_EQ(run.heard(500, old_settings("SN-A"), OLD_A), (Lines{wake(1000)})) << "nobody is announced before the series";
    EXPECT_EQ(run.tick(1000),
              (Lines{"judge", wake(1000), "send SN-A to 10.9.0.11:50004 x40 stamped", "sent SN-A x40", "wake at once"}));
    // The series takes ten seconds: -w counts from its end.
    EXPECT_EQ(run.tick(11000), (Lines{"verifying SN-A", wake(41000)}));
    EXPECT_EQ(run.heard(11500, old_settings("SN-A"), OLD_A), (Lines{"announce SN-A", wake(41000)}))
        << "not restarted yet: its silence counts from the end of the series";
    EXPECT_EQ(run.heard(16000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A),
              (Lines{"not_verified SN-A last SN-A restarted after 5", "finish 3"}))
        << "back from its restart without its gateway, counted from the end of the series";

    for (const int seconds_ago : {0, 12}) {
        SCOPED_TRACE(seconds_ago);
        EngineRun held(RunMode::firewall, 0, 0);
        held.neighbour(NEW_A, 7, seconds_ago).unicast_to(OLD_A).with(row("SN-A", "10.9.0.101"));
        held.tick(0);
        const std::string age = seconds_ago > 0 ? " 12 s ago" : "";
        EXPECT_EQ(held.tick(1000),
                  (Lines{"judge", wake(1000), "refused host 10.9.0.101 " + std::string(HW_7) + age, "finish 2"}));
    }

}

// Ctrl+C or a request to end: the run says how many replies went, firewall
// mode's series counting as one, and ends with the status the stop asks for.
TEST(TargetedEngine, AStopEndsTheRunSayingHowOftenItsSorterWasSentTo) {
    struct Case {
        const char* name;
        RunMode mode;
        int old_broadcasts;  // heard at 0, 1000, 2000...: the second answers, the third again
        int stop_status;
        Lines at_stop;
    };
    const Case cases[] = {
        {"not heard yet", RunMode::targeted, 0, 130, {"interrupted SN-A x0", "finish 130"}},
        {"heard once, not answered", RunMode::targeted, 1, 143, {"interrupted SN-A x0", "finish 143"}},
        {"answered once", RunMode::targeted, 2, 130, {"interrupted SN-A x1", "finish 130"}},
        {"answered again", RunMode::targeted, 3, 143, {"interrupted SN-A x2", "finish 143"}},
        {"firewall mode before its series", RunMode::firewall, 0, 130, {"interrupted SN-A x0", "finish 130"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(c.mode, 0, 30);
        run.no_probe().with(row("SN-A", "10.9.0.101"));
        if (c.mode == RunMode::firewall) run.unicast_to(OLD_A);
        for (int i = 0; i < c.old_broadcasts; ++i) run.heard(1000u * i, old_settings("SN-A"), OLD_A);
        EXPECT_EQ(run.tick(5000, c.stop_status), c.at_stop);
    }

    EngineRun series(RunMode::firewall, 0, 30);
    series.no_probe().unicast_to(OLD_A).with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(series.tick(0)[0], "send SN-A to 10.9.0.11:50004 x40 stamped");
    series.tick(10000);
    EXPECT_EQ(series.tick(12000, 130), (Lines{"interrupted SN-A x1", "finish 130"}));
}

// Before its first send firewall mode asks whether a host answers for the
// address it gives (refused when one does) and, where -r is on one of the
// workstation's subnets, whether anything answers at -r (refused when
// nothing does). -r the address itself is the sorter keeping it: the one
// probe is of -r. Beyond the subnets -r is sent to as it is; -n, or a system
// that cannot ask, sends as well.
TEST(TargetedEngine, FirewallModeSendsOnlyWhereSomethingAnswersAtR) {
    const IpAddress routed{{10, 5, 0, 7}};
    const std::string series = "send SN-A to 10.9.0.11:50004 x40 stamped";
    struct Case {
        const char* name;
        const char* ip;  // empty: DHCP on
        IpAddress remote;
        std::vector<IpAddress> answering;  // hosts that answer ARP
        EngineRun& (*options)(EngineRun&);
        Lines started;
        std::string judged;  // the first line after the judge
    };
    auto plain = [](EngineRun& run) -> EngineRun& { return run; };
    auto no_probe = [](EngineRun& run) -> EngineRun& { return run.no_probe(); };
    auto cannot = [](EngineRun& run) -> EngineRun& { return run.cannot_probe(); };
    auto named = [](EngineRun& run) -> EngineRun& { return run.station_named("plant0"); };
    auto verbose = [](EngineRun& run) -> EngineRun& { return run.verbose(); };
    const Case cases[] = {
        {"-r answers", "10.9.0.101", OLD_A, {OLD_A}, plain, {"probe 10.9.0.101", "probe 10.9.0.11", wake(1000)}, series},
        {"nothing at -r", "10.9.0.101", OLD_A, {}, plain, {"probe 10.9.0.101", "probe 10.9.0.11", wake(1000)},
         "refused nothing_at 10.9.0.11 on 10.9.0.1"},
        {"nothing at -r, on a named interface", "10.9.0.101", OLD_A, {}, named,
         {"probe 10.9.0.101", "probe 10.9.0.11", wake(1000)}, "refused nothing_at 10.9.0.11 on plant0"},
        {"a host holds the address, whatever -r", "10.9.0.101", OLD_A, {NEW_A}, plain,
         {"probe 10.9.0.101", "probe 10.9.0.11", wake(1000)}, "refused host 10.9.0.101 " + std::string(HW_7)},
        {"on DHCP: -r alone", "", OLD_A, {OLD_A}, plain, {"probe 10.9.0.11", wake(1000)}, series},
        {"on DHCP, nothing at -r", "", OLD_A, {}, plain, {"probe 10.9.0.11", wake(1000)},
         "refused nothing_at 10.9.0.11 on 10.9.0.1"},
        {"-r the address itself, answering", "10.9.0.11", OLD_A, {OLD_A}, plain, {"probe 10.9.0.11", wake(1000)},
         series},
        {"-r the address itself, nothing there", "10.9.0.11", OLD_A, {}, plain, {"probe 10.9.0.11", wake(1000)},
         "refused nothing_at 10.9.0.11 on 10.9.0.1"},
        {"-r beyond the subnets", "", routed, {}, plain, {"send SN-A to 10.5.0.7:50004 x40 stamped", "sent SN-A x40", "finish 0"},
         ""},
        {"-r beyond the subnets, -v", "", routed, {}, verbose,
         {"probe_note off_network 10.5.0.7", "send SN-A to 10.5.0.7:50004 x40 stamped", "sent SN-A x40", "finish 0"}, ""},
        {"-n", "10.9.0.101", OLD_A, {}, no_probe, {series, "sent SN-A x40", "finish 0"}, ""},
        {"the system cannot ask", "10.9.0.101", OLD_A, {}, cannot,
         {"probe 10.9.0.101", "probe 10.9.0.11", wake(1000)}, series},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::firewall, 0, 0);
        for (const IpAddress& host : c.answering) run.neighbour(host, host == NEW_A ? 7 : 1);
        const SndpCfgMsg settings = c.ip[0] == '\0' ? dhcp_settings("SN-A") : row("SN-A", c.ip);
        c.options(run).unicast_to(c.remote).with(settings);
        EXPECT_EQ(run.tick(0), c.started);
        if (c.judged.empty()) continue;
        const Lines judged = run.tick(1000);
        ASSERT_GE(judged.size(), 3u);
        EXPECT_EQ((Lines{judged[0], judged[1]}), (Lines{"judge", wake(1000)}));
        EXPECT_EQ(judged[2], c.judged);
        if (c.judged.rfind("refused", 0) == 0) {
            EXPECT_EQ(judged.back(), "finish 2");
        }
    }
}

// With -w firewall mode hears the target once its series is out. Heard from
// another address than -r, on neither the address nor the DHCP setting it
// was sent, it is warned of, once; back at the address given, it was
// reached. Not verified, the run names what it last broadcast.
TEST(TargetedEngine, FirewallModeWarnsOnceOfAnRTheTargetIsNotAt) {
    const SndpCfgMsg dhcp = dhcp_settings("SN-A");
    const SndpCfgMsg kept_gateway = broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254);
    struct Case {
        const char* name;
        SndpCfgMsg settings;
        IpAddress remote;
        SndpCfgMsg heard;
        IpAddress heard_from;
        bool warned;
    };
    const Case cases[] = {
        {"heard elsewhere than -r", row("SN-A", "10.9.0.101"), OLD_B, old_settings("SN-A"), OLD_A, true},
        {"sent DHCP, heard static elsewhere", dhcp, OLD_B, old_settings("SN-A"), OLD_A, true},
        {"heard at -r", row("SN-A", "10.9.0.101"), OLD_A, old_settings("SN-A"), OLD_A, false},
        {"back at the address given, its gateway kept", row("SN-A", "10.9.0.101"), OLD_B, kept_gateway, NEW_A,
         false},
        {"-r the subnet's broadcast", row("SN-A", "10.9.0.101"), IpAddress{{10, 9, 0, 255}}, old_settings("SN-A"),
         OLD_A, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::firewall, 0, 30);
        run.no_probe().unicast_to(c.remote).with(c.settings);
        run.tick(0);
        EXPECT_EQ(run.tick(10000), (Lines{"verifying SN-A", wake(40000)}));
        const Lines first = run.heard(10500, c.heard, c.heard_from);
        if (c.warned) {
            EXPECT_EQ(first, (Lines{"wrong_remote SN-A from 10.9.0.11", "announce SN-A", wake(40000)}));
        } else {
            EXPECT_EQ(first, (Lines{"announce SN-A", wake(40000)}));
        }
        EXPECT_EQ(run.heard(11500, c.heard, c.heard_from), Lines{wake(40000)}) << "once";
        EXPECT_EQ(run.tick(40000), (Lines{"not_verified SN-A last SN-A", "finish 3"}));
    }
}

// Without -s a broadcast in firewall mode would give its settings to every
// sorter that hears it: one static address, or DHCP to a line that may have
// no server. Beyond the workstation's subnets, a -r ending in 255 may be a
// broadcast behind a router. A /31 has no broadcast address.
TEST(TargetedEngine, FirewallModeWithoutASerialRefusesEveryBroadcast) {
    const IpAddress routed_255{{10, 5, 0, 255}};
    struct Case {
        const char* name;
        const char* serial;
        bool dhcp;
        IpAddress remote;
        std::string refused;  // empty: sent
    };
    const Case cases[] = {
        {"0.x.x.x", "", false, IpAddress{{0, 1, 2, 3}}, "refused open_broadcast 10.9.0.101"},
        {"the limited broadcast", "", false, EVERYONE_TEST, "refused open_broadcast 10.9.0.101"},
        {"the subnet's broadcast", "", false, IpAddress{{10, 9, 0, 255}}, "refused open_broadcast 10.9.0.101"},
        {"on DHCP, 0.x.x.x", "", true, IpAddress{{0, 1, 2, 3}}, "refused open_dhcp"},
        {"on DHCP, the limited broadcast", "", true, EVERYONE_TEST, "refused open_dhcp"},
        {"on DHCP, the subnet's broadcast", "", true, IpAddress{{10, 9, 0, 255}}, "refused open_dhcp"},
        {"255 beyond the subnets", "", false, routed_255, "refused routed_broadcast 10.5.0.255"},
        {"255 beyond the subnets, on DHCP", "", true, routed_255, "refused routed_broadcast 10.5.0.255"},
        {"with -s", "SN-A", false, IpAddress{{10, 9, 0, 255}}, ""},
        {"with -s, on DHCP", "SN-A", true, EVERYONE_TEST, ""},
        {"with -s, 255 beyond the subnets", "SN-A", false, routed_255, ""},
        {"unicast", "", false, OLD_A, ""},
        {"unicast, on DHCP", "", true, OLD_A, ""},
        {"unicast beyond the subnets", "", false, IpAddress{{10, 5, 0, 7}}, ""},
        {"255 inside a /16: a host", "", false, IpAddress{{10, 8, 3, 255}}, ""},
        {"the upper address of a /31: a host", "", false, IpAddress{{10, 7, 0, 1}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(RunMode::firewall, 0, 0);
        const SndpCfgMsg settings = c.dhcp ? dhcp_settings(c.serial) : row(c.serial, "10.9.0.101");
        run.no_probe().with(settings);
        run.network(IpAddress{{10, 8, 0, 1}}, IpAddress{{255, 255, 0, 0}});
        run.network(IpAddress{{10, 7, 0, 0}}, IpAddress{{255, 255, 255, 254}});
        if (c.remote.octets[0] != 0) run.unicast_to(c.remote);
        const Lines started = run.tick(0);
        if (!c.refused.empty()) {
            EXPECT_EQ(started, (Lines{c.refused, "finish 2"}));
        } else {
            EXPECT_EQ(started[0].rfind("send ", 0), 0u) << started[0];
        }
    }
}

// A -r that is the network address of one of the workstation's subnets is
// no sorter's: a targeted run ends before it hears anything, a firewall run
// before it probes or sends. A /31 or /32 has no network address.
TEST(TargetedEngine, AnRThatIsTheNetworkAddressOfASubnetIsRefusedAtOnce) {
    struct Case {
        const char* name;
        RunMode mode;
        const char* serial;
        IpAddress remote;
        std::string refused;  // empty: the run goes on
    };
    const Case cases[] = {
        {"targeted, the station's /24", RunMode::targeted, "SN-A", IpAddress{{10, 9, 0, 0}},
         "refused network_address 10.9.0.0 of 10.9.0.0/24"},
        {"targeted, a /16", RunMode::targeted, "SN-A", IpAddress{{10, 8, 0, 0}},
         "refused network_address 10.8.0.0 of 10.8.0.0/16"},
        {"firewall mode", RunMode::firewall, "SN-A", IpAddress{{10, 9, 0, 0}},
         "refused network_address 10.9.0.0 of 10.9.0.0/24"},
        {"firewall mode without -s", RunMode::firewall, "", IpAddress{{10, 9, 0, 0}},
         "refused network_address 10.9.0.0 of 10.9.0.0/24"},
        {"targeted, ending in 0 inside a /16: a host", RunMode::targeted, "SN-A", IpAddress{{10, 8, 1, 0}}, ""},
        {"firewall mode, ending in 0 inside a /16: a host", RunMode::firewall, "SN-A", IpAddress{{10, 8, 1, 0}}, ""},
        {"the lower address of a /31: a host", RunMode::targeted, "SN-A", IpAddress{{10, 7, 0, 0}}, ""},
        {"a /32", RunMode::firewall, "SN-A", IpAddress{{10, 6, 0, 5}}, ""},
        {"beyond the subnets", RunMode::targeted, "SN-A", IpAddress{{10, 5, 0, 0}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(c.mode, 0, 0);
        run.no_probe().unicast_to(c.remote).with(row(c.serial, "10.9.0.101"));
        run.network(IpAddress{{10, 8, 0, 1}}, IpAddress{{255, 255, 0, 0}});
        run.network(IpAddress{{10, 7, 0, 1}}, IpAddress{{255, 255, 255, 254}});
        run.network(IpAddress{{10, 6, 0, 5}}, IpAddress{{255, 255, 255, 255}});
        const Lines started = run.tick(0);
        if (c.refused.empty()) {
            EXPECT_NE(started[0].rfind("refused", 0), 0u) << started[0];
            continue;
        }
        EXPECT_EQ(started, (Lines{c.refused, "finish 2"}));
        EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A), Lines{}) << "nothing is heard after it";
    }
}

TEST(TargetedEngine, AFullTableOfSortersIsReportedOnce) {
    EngineRun run(RunMode::listening, 0, 0);
    run.tick(0);
    for (int i = 0; i < MAX_SORTERS; ++i) {
        run.heard(i, old_settings(("S" + std::to_string(i)).c_str()), ipv4_address(0x0A090000u + i));
    }
    EXPECT_EQ(run.heard(300, old_settings("ONE-TOO-MANY"), OUTSIDER), (Lines{"table_full", "wake never"}));
    EXPECT_EQ(run.heard(301, old_settings("TWO-TOO-MANY"), OUTSIDER), (Lines{"wake never"}));
    EXPECT_EQ(run.engine().sorters_known(), MAX_SORTERS);
}

// ---- What the loop hands back of each send.

// A reply that did not go out whole ends the run with 1, before anything
// else of that answer: the line names the port and the error, and a
// unicast without a route asks for the hint. Firewall mode's series went
// out when its last send did, and a late ICMP report of an earlier datagram
// fails no send of it; the one reply of any other run has no later send to
// vouch for it.
TEST(SendResults, AReplyNotWholeEndsTheRun) {
    struct Case {
        const char* name;
        RunMode mode;
        bool unicast;
        SendResult result;
        Lines after;
    };
    const Case cases[] = {
        {"whole", RunMode::targeted, false, {128, 0, SendFault::other}, {"goes on"}},
        {"failed", RunMode::targeted, false, {-1, 111, SendFault::other},
         {"send_failed 255.255.255.255:50123 111", "finish 1"}},
        {"short", RunMode::targeted, false, {100, 111, SendFault::other},
         {"send_failed 255.255.255.255:50123 111", "finish 1"}},
        {"a late report fails the one reply", RunMode::targeted, false, {-1, 10054, SendFault::late_report},
         {"send_failed 255.255.255.255:50123 10054", "finish 1"}},
        {"no route for a broadcast: no hint", RunMode::targeted, false, {-1, 10051, SendFault::no_route},
         {"send_failed 255.255.255.255:50123 10051", "finish 1"}},
        {"no route for a unicast: the hint", RunMode::targeted, true, {-1, 10065, SendFault::no_route},
         {"send_failed 10.9.0.11:50123 10065 no_route", "finish 1"}},
        {"the first of a plan's answers failed: the second is not sent", RunMode::plan, false,
         {-1, 111, SendFault::other}, {"send_failed 255.255.255.255:50123 111", "finish 1"}},
        {"the series' last whole", RunMode::firewall, true, {128, 0, SendFault::other}, {"goes on"}},
        {"the series' last failed", RunMode::firewall, true, {-1, 111, SendFault::other},
         {"send_failed 10.9.0.11:50004 111", "finish 1"}},
        {"the series' last failed with a late report", RunMode::firewall, true, {-1, 10054, SendFault::late_report},
         {"goes on"}},
        {"the series' last short, whatever the report", RunMode::firewall, true, {100, 10054, SendFault::late_report},
         {"send_failed 10.9.0.11:50004 10054", "finish 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(c.mode, 0, 0);
        run.no_probe().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
        if (c.unicast) run.unicast_to(OLD_A);
        run.tick(0);
        if (c.mode != RunMode::firewall) {
            run.heard(0, old_settings("SN-A"), OLD_A, 50123);
            run.heard(10, old_settings("SN-B"), OLD_B, 50123);
            const Lines answered = run.heard(1000, old_settings("SN-A"), OLD_A, 50123);
            EXPECT_NE(std::find(answered.begin(), answered.end(), "send SN-A to " +
                                std::string(c.unicast ? "10.9.0.11" : "255.255.255.255") + ":50123 stamped"),
                      answered.end());
        }
        EXPECT_EQ(run.sent(c.result), c.after);
    }
}

}  // namespace
