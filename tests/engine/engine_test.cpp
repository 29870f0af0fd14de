// The reply engine on records and times alone: no platform, no clock, no
// report. Each case is a script of inputs, and after each the actions the
// engine answered with, written as short lines (see `describe`).
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstdio>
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

std::string serial_of(const SndpCfgMsg* record) {
    return record == nullptr ? "-" : std::string(read_text_field(*record, record->serial).text,
                                                 read_text_field(*record, record->serial).length);
}

std::string endpoint_text(const Endpoint& endpoint) {
    return std::string(dotted(endpoint.address).text) + ":" + std::to_string(endpoint.port);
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
        case ActionKind::report: break;
    }
    const Event& event = action.event;
    switch (event.kind) {
        case EventKind::table_full: return "table_full";
        case EventKind::sent: return "sent " + serial_of(event.sent.msg) + " x" + std::to_string(event.sent.count);
        case EventKind::target_not_heard: return "target_not_heard " + serial_of(event.record_seconds.record);
        case EventKind::listening_done: return "listening_done " + std::to_string(event.sorters_heard.sorters);
        case EventKind::nothing_heard: return "nothing_heard";
        case EventKind::verifying: return "verifying " + serial_of(event.record_seconds.record);
        case EventKind::verified: return "verified " + serial_of(event.verified.record);
        case EventKind::not_verified:
            return "not_verified " + serial_of(event.not_verified.sent) + " last " + serial_of(event.not_verified.last);
        case EventKind::conflict:
            return "conflict " + std::string(dotted(event.conflict.address).text) + " " + serial_of(event.conflict.holder);
        case EventKind::row_answered:
            return "row_answered " + serial_of(event.row_answered.reply) + " #" +
                   std::to_string(event.row_answered.attempt);
        case EventKind::row_verified:
            return "row_verified " + serial_of(event.row_verified.row) + (event.row_verified.already ? " already" : "");
        case EventKind::row_skipped: return "row_skipped " + serial_of(event.row_skipped.row);
        case EventKind::progress: return "progress";
        case EventKind::plan_done: {
            std::string line = "plan_done";
            static const char* const OUTCOMES[] = {"verified", "not_verified", "not_heard", "skipped",
                                                   "pending",  "would_send",   "already",   "would_skip"};
            for (int i = 0; i < event.plan_done.count; ++i) {
                line += " " + serial_of(event.plan_done.rows[i].row) + "=" +
                        OUTCOMES[static_cast<int>(event.plan_done.rows[i].outcome)];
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
    }
    EngineRun& preview() { config_.preview = true; return *this; }
    EngineRun& unicast_to(const IpAddress& address) {
        config_.unicast_reply = true;
        config_.remote_address = address;
        return *this;
    }
    EngineRun& with(const SndpCfgMsg& settings) {
        rows_.push_back(std::make_unique<SndpCfgMsg>(settings));
        return *this;
    }

    Lines tick(std::uint64_t at, int stop_status = 0) {
        begin_once();
        return take(engine_->tick(instant(at), stop_status));
    }
    Lines heard(std::uint64_t at, const SndpCfgMsg& record, const IpAddress& from, std::uint16_t port = 50004) {
        begin_once();
        heard_ = record;
        return take(engine_->heard(HeardRecord{&heard_, Endpoint{from, port}, 0}, instant(at)));
    }
    // The bytes of the last send asked for.
    const SndpCfgMsg& last_sent() const { return last_sent_; }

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
    Engine& engine() { return *engine_; }

private:
    void tick_while_due(std::uint64_t& now, std::uint64_t before) {
        // A broadcast due at the wake time comes first, as a wait delivers it.
        while (!engine_->over() && wake_ != ~std::uint64_t{0} && wake_ - START < before) {
            now = wake_ - START;
            record(now, tick(now));
        }
    }
    void record(std::uint64_t now, const Lines& lines) {
        for (const std::string& line : lines) {
            if (line.rfind("send ", 0) == 0) sent_.emplace_back(line.substr(5, line.find(' ', 5) - 5), now);
            if (line.rfind("plan_done", 0) == 0) ended_ = line;
            if (line.rfind("finish", 0) == 0) ended_ += " / " + line;
        }
    }
    Lines take(const Actions& actions) {
        for (int i = 0; i < actions.count; ++i) {
            if (actions.items[i].kind == ActionKind::send) last_sent_ = *actions.items[i].send.record;
            if (actions.items[i].kind == ActionKind::wake) wake_ = actions.items[i].wake_at;
        }
        return lines_of(actions);
    }
    static Instant instant(std::uint64_t at) { return Instant{START + at, (START + at) * 1000u}; }
    void begin_once() {
        if (begun_) return;
        begun_ = true;
        engine_->begin(config_);
        for (const auto& settings : rows_) engine_->add_row(*settings);
    }

    static constexpr std::uint64_t START = 5000;
    EngineConfig config_;
    std::vector<std::unique_ptr<SndpCfgMsg>> rows_;
    std::unique_ptr<Engine> engine_;
    SndpCfgMsg heard_{};
    SndpCfgMsg last_sent_{};
    std::uint64_t wake_ = 0;
    std::vector<std::pair<std::string, std::uint64_t>> sent_;
    std::string ended_;
    bool begun_ = false;
};

constexpr std::uint64_t T = 5000;  // the runs' start on the monotonic clock
std::string wake(std::uint64_t at) { return "wake " + std::to_string(T + at); }

// ---- A plan's run.

TEST(PlanEngine, AnswersEachSorterWhenFirstHeardCopiesTheReplyAndVerifiesTheRestart) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0));
    EXPECT_EQ(run.tick(0), (Lines{"progress", wake(250)}));
    EXPECT_EQ(run.heard(0, old_settings("OTHER"), OUTSIDER), (Lines{"announce OTHER", "wake at once"}));
    EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A, 50123),
              (Lines{"announce SN-A", "send SN-A to 255.255.255.255:50123 stamped", "row_answered SN-A #1", "wake at once"}));
    EXPECT_EQ(run.tick(10), (Lines{wake(110)}));
    EXPECT_EQ(run.tick(110), (Lines{"send SN-A to 255.255.255.255:50123", wake(360)}));
    EXPECT_EQ(run.heard(4000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 1), NEW_A),
              (Lines{"row_verified SN-A", "wake at once"}));
    EXPECT_EQ(run.heard(4100, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B),
              (Lines{"announce SN-B", "row_verified SN-B already", "wake at once"}));
    EXPECT_EQ(run.tick(4100), (Lines{"plan_done SN-A=verified SN-B=verified", "finish 0"}));
    EXPECT_TRUE(run.engine().over());
    EXPECT_EQ(run.tick(4200), Lines{}) << "an ended run answers nothing";
}

// A sorter that still broadcasts what it did when answered lost the reply
// or has not restarted: answered again, never within 500 ms, at most eleven
// times in all; one that shows something else is not answered again.
TEST(PlanEngine, AnswersAgainOnlyWhileTheOldSettingsRepeat) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101"));
    run.tick(0);
    EXPECT_EQ(run.heard(0, old_settings("SN-A"), OLD_A)[1], "send SN-A to 255.255.255.255:50004 stamped");
    EXPECT_EQ(run.heard(499, old_settings("SN-A"), OLD_A), (Lines{"wake at once"})) << "too soon";
    EXPECT_EQ(run.heard(500, old_settings("SN-A"), OLD_A),
              (Lines{"send SN-A to 255.255.255.255:50004", "row_answered SN-A #2", "wake at once"}));
    for (int attempt = 3; attempt <= 11; ++attempt) {
        EXPECT_EQ(run.heard(attempt * 1000, old_settings("SN-A"), OLD_A)[1], "row_answered SN-A #" + std::to_string(attempt));
    }
    EXPECT_EQ(run.heard(20000, old_settings("SN-A"), OLD_A), (Lines{"wake at once"})) << "eleven at most";

    EngineRun partial(RunMode::plan, 0, 30);
    partial.with(row("SN-A", "10.9.0.101"));
    partial.tick(0);
    partial.heard(0, old_settings("SN-A"), OLD_A);
    // Back at its new address but with its old gateway, as old firmware keeps it.
    EXPECT_EQ(partial.heard(2000, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A), (Lines{"wake at once"}));
}

TEST(PlanEngine, NoCopyForASorterAlreadyBack) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101", 0)).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run.heard(50, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 0), NEW_A),
              (Lines{"row_verified SN-A", "wake at once"}));
    EXPECT_EQ(run.tick(50), (Lines{wake(100)}));
    EXPECT_EQ(run.tick(100), (Lines{wake(350)})) << "no copy: its sorter came back before it fell due";
}

TEST(PlanEngine, RowsEndWhenTheirTimeRunsOut) {
    EngineRun run(RunMode::plan, 10, 5);
    run.with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    run.heard(1000, old_settings("SN-A"), OLD_A);
    run.heard(1100, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A);
    EXPECT_EQ(run.tick(6000), (Lines{"not_verified SN-A last SN-A", "progress", wake(6250)}));
    EXPECT_EQ(run.tick(10000), (Lines{"target_not_heard SN-B", "plan_done SN-A=not_verified SN-B=not_heard", "finish 3"}));
}

TEST(PlanEngine, SkipsARowWhoseAddressAnOutsiderHoldsAndWarnsOfOneThatComesLater) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    EXPECT_EQ(run.heard(0, old_settings("OTHER"), NEW_A), (Lines{"announce OTHER", "wake at once"}));
    EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A), (Lines{"announce SN-A", "row_skipped SN-A", "wake at once"}));
    run.heard(20, old_settings("SN-B"), OLD_B);
    EXPECT_EQ(run.heard(30, old_settings("LATER"), NEW_B), (Lines{"announce LATER", "conflict 10.9.0.102 LATER", "wake at once"}));
    EXPECT_EQ(run.heard(40, old_settings("LATER"), NEW_B), (Lines{"wake at once"})) << "warned once";
}

TEST(PlanEngine, ItsOwnReplyHeardBackNeverVerifies) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101"));
    run.tick(0);
    run.heard(0, old_settings("SN-A"), OLD_A);
    const SndpCfgMsg reply = run.last_sent();
    EXPECT_EQ(run.heard(200, reply, STATION, 50003), (Lines{"wake at once"}));
}

TEST(PlanEngine, PreviewSendsNothingAndEndsAtItsListeningTime) {
    EngineRun run(RunMode::plan, 2, 0);
    run.preview().with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102", 0)).with(row("SN-C", "10.9.0.103"));
    run.tick(0);
    EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A), (Lines{"announce SN-A", "wake at once"}));
    EXPECT_EQ(run.heard(20, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0), NEW_B), (Lines{"announce SN-B", "wake at once"}));
    EXPECT_EQ(run.tick(2000), (Lines{"plan_done SN-A=would_send SN-B=already SN-C=not_heard", "finish 3"}));
}

TEST(PlanEngine, AStopEndsTheRunWithTheTableOfWhereEachRowStands) {
    EngineRun run(RunMode::plan, 0, 30);
    run.with(row("SN-A", "10.9.0.101")).with(row("SN-B", "10.9.0.102"));
    run.tick(0);
    run.heard(10, old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run.tick(300, 130), (Lines{"plan_done SN-A=pending SN-B=not_heard interrupted", "finish 130"}));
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
SndpCfgMsg back_a() { return broadcast("SN-A", "10.9.0.101", "255.255.255.0", 1); }
SndpCfgMsg back_b() { return broadcast("SN-B", "10.9.0.102", "255.255.255.0", 0); }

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
    // Broadcasts every 150 ms: answered at 0, then at 600, 1200, ...
    Script every_150;
    for (int i = 0; i < 10; ++i) every_150.push_back({i * 150u, old_settings("SN-A"), OLD_A});
    every_150.push_back({1500, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 0), NEW_A});
    quick.play(every_150, 60000);
    EXPECT_EQ(quick.sends_to("SN-A"), (Times{0, 100, 600, 700, 1200, 1300}));
    EXPECT_EQ(quick.ended(), "plan_done SN-A=verified / finish 0");
}

// A sorter that took part of its settings (firmware before v2.7 keeps its
// gateway) is not answered again; once -w has passed it is not verified.
TEST(PlanScript, APartialApplyIsNotAnsweredAgain) {
    EngineRun run = two_rows(0, 20);
    Script script{{0, old_settings("SN-A"), OLD_A}, {0, back_b(), NEW_B}};
    for (int i = 0; i < 5; ++i) script.push_back({2000u + i * 1000u, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A});
    run.play(script, 60000);
    EXPECT_EQ(run.sends_to("SN-A"), (Times{0, 100}));
    EXPECT_EQ(run.sends_to("SN-B"), Times{});
    EXPECT_EQ(run.ended(), "plan_done SN-A=not_verified SN-B=verified / finish 3");
}

// A row is the sorter's whole state: one without a gateway is not verified
// by a sorter that keeps one.
TEST(PlanScript, ARowWithoutAGatewayAsksForNone) {
    EngineRun run = two_rows(3, 5);
    run.play({{0, back_a(), NEW_A}, {0, broadcast("SN-B", "10.9.0.102", "255.255.255.0", 1), NEW_B}}, 60000);
    EXPECT_EQ(run.sends_to("SN-A"), Times{});
    EXPECT_EQ(run.sends_to("SN-B"), (Times{0, 100}));
    EXPECT_EQ(run.ended(), "plan_done SN-A=verified SN-B=not_verified / finish 3");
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
         {{0, old_settings("SN-A"), OLD_A}, {0, old_settings("SN-B"), OLD_B}, {1000, back_a(), NEW_A}, {1000, back_b(), NEW_B}},
         0, "plan_done SN-A=verified SN-B=verified / finish 0"},
        {"one not heard within -t", 5, 10, {{0, old_settings("SN-A"), OLD_A}, {1000, back_a(), NEW_A}}, 0,
         "plan_done SN-A=verified SN-B=not_heard / finish 3"},
        {"one not heard after its reply", 0, 10, {{0, old_settings("SN-A"), OLD_A}, {0, back_b(), NEW_B}}, 0,
         "plan_done SN-A=not_verified SN-B=verified / finish 3"},
        {"one skipped", 0, 10,
         {{0, old_settings("OTHER"), NEW_A}, {0, old_settings("SN-A"), OLD_A}, {0, back_b(), NEW_B}}, 0,
         "plan_done SN-A=skipped SN-B=verified / finish 3"},
        {"nothing heard, no -t: stopped", 0, 10, {}, 130,
         "plan_done SN-A=not_heard SN-B=not_heard interrupted / finish 130"},
        {"stopped while one waits for its restart", 0, 30, {{0, old_settings("SN-A"), OLD_A}, {0, back_b(), NEW_B}}, 143,
         "plan_done SN-A=pending SN-B=verified interrupted / finish 143"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run = two_rows(c.timeout_seconds, c.verify_seconds);
        run.play(c.script, c.stop_status != 0 ? 3000 : 60000, c.stop_status);
        EXPECT_EQ(run.ended(), c.ended);
    }
}

TEST(PlanScript, SkipsARowWhoseAddressAnOutsiderHoldsAndAnswersTheOthersOnce) {
    EngineRun run = two_rows(0, 10);
    run.play({{0, old_settings("HOLDER"), NEW_B},
              {0, old_settings("SN-B"), OLD_B},
              {0, old_settings("SN-A"), OLD_A},
              {0, old_settings("LATE"), NEW_A},
              {0, old_settings("LATE"), NEW_A},
              {1000, back_a(), NEW_A}},
             60000);
    EXPECT_EQ(run.sends_to("SN-B"), Times{});
    EXPECT_EQ(run.sends_to("SN-A"), (Times{0, 100}));
    EXPECT_EQ(run.ended(), "plan_done SN-A=verified SN-B=skipped / finish 3");
}

// ---- A targeted, listening and firewall run.

TEST(TargetedEngine, AnswersTheTargetOnceAndAnnouncesItAfterTheReply) {
    EngineRun run(RunMode::targeted, 10, 0);
    run.with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(run.tick(0), (Lines{wake(10000)}));
    EXPECT_EQ(run.heard(5, old_settings("OTHER"), OUTSIDER), (Lines{"announce OTHER", wake(10000)}));
    EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A, 50123),
              (Lines{"send SN-A to 255.255.255.255:50123 stamped", "announce SN-A", "sent SN-A x1", "finish 0"}));

    EngineRun unicast(RunMode::targeted, 10, 0);
    unicast.unicast_to(OLD_A).with(row("SN-A", "10.9.0.101"));
    unicast.tick(0);
    EXPECT_EQ(unicast.heard(10, old_settings("SN-A"), OLD_A, 50123)[0], "send SN-A to 10.9.0.11:50123 stamped");
}

TEST(TargetedEngine, VerifiesTheRestartAndWarnsOnceOfAnotherSorterOnItsNewAddress) {
    EngineRun run(RunMode::targeted, 0, 30);
    run.with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(run.tick(0), (Lines{"wake never"}));
    EXPECT_EQ(run.heard(10, old_settings("SN-A"), OLD_A).back(), "wake at once") << "-w's wait starts at the next tick";
    EXPECT_EQ(run.tick(12), (Lines{"verifying SN-A", wake(30012)}));
    EXPECT_EQ(run.heard(20, old_settings("OTHER"), NEW_A),
              (Lines{"announce OTHER", "conflict 10.9.0.101 OTHER", wake(30012)}));
    EXPECT_EQ(run.heard(30, old_settings("OTHER"), NEW_A), (Lines{wake(30012)}));
    EXPECT_EQ(run.heard(40, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 254), NEW_A), (Lines{wake(30012)}));
    EXPECT_EQ(run.heard(50, broadcast("SN-A", "10.9.0.101", "255.255.255.0", 1), NEW_A),
              (Lines{"verified SN-A", "finish 0"}));
}

TEST(TargetedEngine, TimesOut) {
    struct Case {
        const char* name;
        RunMode mode;
        int verify_seconds;
        bool heard_something;
        Lines at_deadline;
    };
    const Case cases[] = {
        {"target not heard", RunMode::targeted, 0, true, {"target_not_heard SN-A", "finish 3"}},
        {"listening, heard one", RunMode::listening, 0, true, {"listening_done 1", "finish 0"}},
        {"listening, heard none", RunMode::listening, 0, false, {"listening_done 0", "nothing_heard", "finish 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run(c.mode, 10, c.verify_seconds);
        run.with(row("SN-A", "10.9.0.101"));
        run.tick(0);
        if (c.heard_something) {
            EXPECT_EQ(run.heard(10, old_settings("OTHER"), OUTSIDER)[0], "announce OTHER");
        }
        EXPECT_EQ(run.tick(9999), (Lines{wake(10000)}));
        EXPECT_EQ(run.tick(10000), c.at_deadline);
    }

    EngineRun not_back(RunMode::targeted, 0, 5);
    not_back.with(row("SN-A", "10.9.0.101"));
    not_back.tick(0);
    not_back.heard(10, old_settings("SN-A"), OLD_A);
    not_back.tick(10);
    EXPECT_EQ(not_back.tick(5010), (Lines{"not_verified SN-A last -", "finish 3"}));
}

// A passive listener never answers, not even a sorter with an empty serial.
TEST(TargetedEngine, ListeningNeverAnswers) {
    EngineRun run(RunMode::listening, 0, 0);
    run.tick(0);
    EXPECT_EQ(run.heard(10, broadcast("", "10.9.0.11", "255.255.0.0", 0), OLD_A), (Lines{"announce ", "wake never"}));
}

TEST(TargetedEngine, FirewallModeSendsItsSeriesAtTheStart) {
    EngineRun run(RunMode::firewall, 0, 30);
    run.unicast_to(OLD_A).with(row("SN-A", "10.9.0.101"));
    EXPECT_EQ(run.tick(0), (Lines{"send SN-A to 10.9.0.11:50004 x40 stamped", "sent SN-A x40", "wake at once"}));
    // The series takes ten seconds: -w counts from its end.
    EXPECT_EQ(run.tick(10000), (Lines{"verifying SN-A", wake(40000)}));
}

TEST(TargetedEngine, AFullTableOfSortersIsReportedOnce) {
    EngineRun run(RunMode::listening, 0, 0);
    run.tick(0);
    for (int i = 0; i < MAX_KNOWN_SORTERS; ++i) {
        run.heard(i, old_settings(("S" + std::to_string(i)).c_str()), OUTSIDER);
    }
    EXPECT_EQ(run.heard(300, old_settings("ONE-TOO-MANY"), OUTSIDER), (Lines{"table_full", "wake never"}));
    EXPECT_EQ(run.heard(301, old_settings("TWO-TOO-MANY"), OUTSIDER), (Lines{"wake never"}));
    EXPECT_EQ(run.engine().sorters_known(), MAX_KNOWN_SORTERS);
}

}  // namespace
