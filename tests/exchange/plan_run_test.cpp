// A plan's run against the scripted platform: who is answered when, what
// counts as verified, when a row's time runs out, and what the run ends with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "fakes/fake_platform.h"
#include "fakes/test_support.h"
#include "peer/expected_text.h"

namespace {

using test_support::Arguments;
using test_support::Bytes;
using test_support::CapturedStream;
using test_support::RecordBytes;

const IpAddress OLD_A{{10, 9, 0, 11}};
const IpAddress OLD_B{{10, 9, 0, 12}};
const IpAddress NEW_A{{10, 9, 0, 101}};
const IpAddress NEW_B{{10, 9, 0, 102}};
const IpAddress OUTSIDER{{10, 9, 0, 77}};

// Two sorters and their new settings; the second without a gateway.
const char* const TWO_ROWS =
    "serial,ip,mask,gateway,dhcp\n"
    "SN-A,10.9.0.101,255.255.255.0,10.9.0.1,off\n"
    "SN-B,10.9.0.102,255.255.255.0,none,off\n";

// What the rows of TWO_ROWS change for sorters that broadcast old_settings.
const std::string A_CHANGES = "ip 10.9.0.11 -> 10.9.0.101, mask 255.255.0.0 -> 255.255.255.0, gateway 10.9.0.254 -> 10.9.0.1";
const std::string B_CHANGES = "ip 10.9.0.12 -> 10.9.0.102, mask 255.255.0.0 -> 255.255.255.0, gateway 10.9.0.254 -> none";

// What a sorter broadcasts before its restart: other settings.
RecordBytes old_settings(const char* serial) {
    return RecordBytes().magic().byte(9, 1).serial(serial).mask("255.255.0.0").gateway(10, 9, 0, 254);
}

// What it broadcasts once restarted with its row of TWO_ROWS.
RecordBytes row_settings(const char* serial) {
    RecordBytes record = RecordBytes().magic().byte(9, 1).serial(serial).mask("255.255.255.0");
    if (std::string(serial) == "SN-A") record.gateway(10, 9, 0, 1);
    return record;
}

// The reply a row is answered with, stamped by the fake clock.
Bytes reply_to_a() {
    return RecordBytes()
        .magic()
        .reply_type()
        .serial("SN-A")
        .ip("10.9.0.101")
        .mask("255.255.255.0")
        .gateway(10, 9, 0, 1)
        .fake_clock_stamp();
}

class PlanRun : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        out_ = std::make_unique<CapturedStream>();
        err_ = std::make_unique<CapturedStream>();
        test_support::PrivateFile plan = test_support::make_private_file("vormcfg-plan");
        ASSERT_NE(plan.stream, nullptr) << "cannot make the plan file: " << plan.why_not;
        std::fclose(plan.stream);
        // With forward slashes, which Windows takes too, so that the path
        // shows as it is in the JSON texts expected below.
        path_ = plan.path.generic_string();
        write_plan(TWO_ROWS);
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void write_plan(const std::string& text) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    int run(std::vector<std::string> words) {
        words.insert(words.begin(), {"-p", path_});
        Arguments arguments(words);
        return run_exchange(arguments.argc(), arguments.argv(), out_->get(), err_->get());
    }
    std::string out() const { return out_->text(); }
    std::string err() const { return err_->text(); }
    const std::string& path() const { return path_; }

    std::string head() const {
        return "vormcfg running on network interface 192.168.1.10\nConfiguring the 2 sorters of plan '" + path_ +
               "'\nPress CTRL + C to quit\n\n";
    }
    std::string headline(int verified, int seconds) const {
        return "\nPlan '" + path_ + "': " + std::to_string(verified) + " of 2 sorters verified in " +
               std::to_string(seconds) + " seconds.\n";
    }
    static std::string row_line(const char* serial, const char* ip, const std::string& outcome) {
        char columns[64];
        std::snprintf(columns, sizeof columns, "    %-27s %-15s ", serial, ip);
        return columns + outcome + "\n";
    }

    void expect_released() const {
        EXPECT_EQ(fake::state().sockets_closed, fake::state().sockets_opened);
        EXPECT_EQ(fake::state().network_stops, fake::state().network_starts);
    }

private:
    std::string path_;
    std::unique_ptr<CapturedStream> out_;
    std::unique_ptr<CapturedStream> err_;
};

// When the replies to `serial` went out, in ms from the run's start. Every
// answer goes out twice, the copy 100 ms after it.
std::vector<std::uint64_t> sends_to(const std::string& serial) {
    std::vector<std::uint64_t> times;
    for (const fake::Sent& sent : fake::state().sent) {
        if (peer::field_text(sent.bytes.data(), peer::SERIAL_OFFSET) == serial) times.push_back(sent.at - fake::CLOCK_START);
    }
    return times;
}

using Times = std::vector<std::uint64_t>;

// The run listens until the first sorter it heard, here one outside the
// plan, is heard again; then every sorter of the plan heard by then is
// answered at once.
TEST_F(PlanRun, AnswersTheSortersHeardOnceTheFirstIsHeardAgainAndVerifiesTheirRestart) {
    fake::arrive_twice({{old_settings("OTHER"), OUTSIDER},  // not in the plan: never answered
                        {old_settings("SN-A"), OLD_A, 50123},
                        {old_settings("SN-B"), OLD_B}});
    fake::elapse(4000);
    fake::arrive(row_settings("SN-B"), NEW_B);
    fake::arrive(row_settings("SN-A"), NEW_A);
    EXPECT_EQ(run({"-w", "30"}), EXIT_STATUS_SUCCESS);

    const fake::Platform& p = fake::state();
    ASSERT_EQ(p.sent.size(), 4u);
    EXPECT_TRUE(test_support::SameBytes(reply_to_a(), p.sent[0].bytes));
    EXPECT_EQ(dotted(p.sent[0].destination.address).text, std::string("255.255.255.255"));
    EXPECT_EQ(p.sent[0].destination.port, 50123);
    EXPECT_TRUE(p.sent[0].dont_route);
    EXPECT_EQ(sends_to("SN-A"), (Times{1000, 1100}));
    EXPECT_EQ(sends_to("SN-B"), (Times{1000, 1100}));
    for (std::size_t copy = 2; copy < 4; ++copy) {
        SCOPED_TRACE("copy " + std::to_string(copy));
        const fake::Sent& answer = p.sent[copy - 2];
        EXPECT_TRUE(test_support::SameBytes(answer.bytes, p.sent[copy].bytes));
        EXPECT_EQ(p.sent[copy].destination.port, answer.destination.port);
        EXPECT_TRUE(p.sent[copy].destination.address == answer.destination.address);
        EXPECT_EQ(p.sent[copy].socket, answer.socket);
    }
    EXPECT_TRUE(p.stop_handlers_installed);
    EXPECT_EQ(out(), head() + peer::announcement("OTHER") + peer::announcement("SN-A") + peer::announcement("SN-B") +
                         "Sent to 'SN-A': " + A_CHANGES + ".\nSent to 'SN-B': " + B_CHANGES + ".\n"
                         "Verified: 'SN-B' now broadcasts this configuration from 10.9.0.102.\n"
                         "Verified: 'SN-A' now broadcasts this configuration from 10.9.0.101.\n" +
                         headline(2, 5) + row_line("SN-A", "10.9.0.101", "verified") +
                         row_line("SN-B", "10.9.0.102", "verified"));
    EXPECT_EQ(err(), "");
    expect_released();
}

// A sorter that still broadcasts what it did when answered lost the reply
// or has not restarted: it is answered again, but never within 500 ms and
// never more than eleven times in all. Without -v, silently: the plan's
// table counts the attempts.
TEST_F(PlanRun, AnswersAgainWhileTheOldSettingsRepeat) {
    write_plan("SN-A,10.9.0.101,255.255.255.0,10.9.0.1\n");
    for (int i = 0; i < 40; ++i) {
        fake::arrive(old_settings("SN-A"), OLD_A);
        fake::elapse(i % 3 == 0 ? 600 : 200);  // now and then one comes soon after another
    }
    EXPECT_EQ(run({"-w", "30"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_EQ(sends_to("SN-A").size(), 22u);  // eleven answers and their copies
    const std::string out_text = out();
    EXPECT_NE(out_text.find("Sent to 'SN-A': " + A_CHANGES + ".\n"), std::string::npos);
    EXPECT_EQ(out_text.find("Sent again"), std::string::npos);
    for (std::size_t i = 1; i < fake::state().sent.size(); ++i) {
        EXPECT_TRUE(test_support::SameBytes(fake::state().sent[0].bytes, fake::state().sent[i].bytes))
            << "attempt " << i + 1 << " is the same record";
    }
}

// Every send of a reply carries the time stamp of its first: the calendar
// clock moves on between the first replies of two rows, and each row's
// copies and later replies keep the stamp of its own.
TEST_F(PlanRun, EachRowsSendsCarryTheStampOfItsFirstReply) {
    fake::state().clock = platform::CalendarTime{2031, 11, 4, 27, 13, 45, 56, 0};
    fake::state().clock_step = 1;
    fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {old_settings("SN-B"), OLD_B}});
    fake::elapse(fake::BROADCAST_INTERVAL_MS);
    fake::arrive(old_settings("SN-A"), OLD_A);  // still on its old settings: answered again
    EXPECT_EQ(run({"-w", "3"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_EQ(sends_to("SN-A").size(), 4u);
    EXPECT_EQ(sends_to("SN-B").size(), 2u);
    EXPECT_EQ(fake::state().clock_reads, 2) << "one stamp a row";
    std::map<std::string, Bytes> first_stamps;
    for (const fake::Sent& sent : fake::state().sent) {
        const std::string serial = peer::field_text(sent.bytes.data(), peer::SERIAL_OFFSET);
        const Bytes stamp(sent.bytes.begin() + test_support::AT_STAMP, sent.bytes.begin() + test_support::AT_STAMP + 10);
        first_stamps.emplace(serial, stamp);
        EXPECT_EQ(stamp, first_stamps[serial]) << serial;
    }
    EXPECT_NE(first_stamps["SN-A"], first_stamps["SN-B"]);
}

TEST_F(PlanRun, NeverTwiceWithinHalfASecond) {
    write_plan("SN-A,10.9.0.101,255.255.255.0,none\n");
    // Broadcasts every 150 ms. The one at 150 ms is too close to the first
    // to be its next broadcast (one broadcast heard by two interfaces comes
    // that close): answered at 300, then at 900 and 1500.
    for (int i = 0; i < 12; ++i) {
        fake::arrive(old_settings("SN-A"), OLD_A);
        fake::elapse(150);
    }
    fake::arrive(row_settings("SN-A").gateway(0, 0, 0, 0), NEW_A);
    EXPECT_EQ(run({"-w", "30"}), EXIT_STATUS_SUCCESS);
    EXPECT_EQ(sends_to("SN-A"), (Times{300, 400, 900, 1000, 1500, 1600}));
}

// The copy is for a sorter still waiting: none once it is back.
TEST_F(PlanRun, NoCopyForASorterAlreadyBack) {
    write_plan("SN-A,10.9.0.101,255.255.255.0,none\n");
    fake::arrive_twice(old_settings("SN-A"), OLD_A);
    fake::elapse(50);
    fake::arrive(row_settings("SN-A").gateway(0, 0, 0, 0), NEW_A);
    EXPECT_EQ(run({"-w", "30"}), EXIT_STATUS_SUCCESS);
    EXPECT_EQ(sends_to("SN-A"), (Times{1000}));
}

// A sorter that took part of its settings (firmware before v2.7 keeps its
// gateway) is not answered again. Seen back from a restart, it is not
// verified at once and the run ends; seen back too soon to tell, once -w
// has passed.
TEST_F(PlanRun, APartialApplyIsNotAnsweredAgain) {
    struct Case {
        const char* name;
        std::uint64_t back_after;  // ms from the reply to its first broadcast with the partial settings
        int seconds;               // when the run ends
        const char* not_verified;  // its line
    };
    const Case cases[] = {
        {"back within a second: no restart seen, ends with -w", 1000, 21,
         "Not verified: 'SN-A' did not come back with this configuration within 20 seconds.\n"},
        {"back after five silent seconds: restarted, ends at once", 5000, 6,
         "Not verified: 'SN-A' restarted after 5 seconds without this configuration.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // each case a plan file of its own; the last is removed by the fixture
        SetUp();
        fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {row_settings("SN-B"), NEW_B}});  // SN-B: already configured
        fake::elapse(c.back_after);
        for (int i = 0; i < 5; ++i) {
            fake::arrive(row_settings("SN-A").gateway(10, 9, 0, 254), NEW_A);
            fake::elapse(1000);
        }
        EXPECT_EQ(run({"-w", "20"}), EXIT_STATUS_TIMED_OUT);
        EXPECT_EQ(sends_to("SN-A"), (Times{1000, 1100}));
        EXPECT_EQ(sends_to("SN-B"), Times{});
        EXPECT_NE(out().find("Already configured: 'SN-B' broadcasts this configuration from 10.9.0.102.\n"),
                  std::string::npos);
        EXPECT_EQ(out().find("Sent again"), std::string::npos) << out();
        EXPECT_EQ(err(),
                  std::string(c.not_verified) +
                  "What it last broadcast after the reply:\n"
                  "    IP Address ...... 10.9.0.101\n"
                  "    Subnet mask ..... 255.255.255.0\n"
                  "    Gateway ......... 10.9.0.254  (differs: sent 10.9.0.1)\n"
                  "    DHCP ............ Off\n"
                  "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n");
        EXPECT_NE(out().find(headline(1, c.seconds) + row_line("SN-A", "10.9.0.101", "not verified (gateway)") +
                             row_line("SN-B", "10.9.0.102", "verified")),
                  std::string::npos)
            << out();
        expect_released();
    }
}

// A row with a gateway of none asks for none: it is not verified by a
// sorter that keeps one.
TEST_F(PlanRun, ARowWithAGatewayOfNoneAsksForNone) {
    fake::arrive_twice({{row_settings("SN-A"), NEW_A}, {row_settings("SN-B").gateway(10, 9, 0, 1), NEW_B}});
    EXPECT_EQ(run({"-w", "5", "-t", "3"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_EQ(sends_to("SN-A"), Times{});
    EXPECT_EQ(sends_to("SN-B"), (Times{1000, 1100}));
}

TEST_F(PlanRun, EndsAndExitsByHowTheRowsEnded) {
    struct Case {
        const char* name;
        void (*script)();
        std::vector<std::string> words;
        int status;
        const char* a;  // SN-A's outcome
        const char* b;
    };
    const Case cases[] = {
        {"both verified",
         [] {
             fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {old_settings("SN-B"), OLD_B}});
             fake::elapse(1000);
             fake::arrive(row_settings("SN-A"), NEW_A);
             fake::arrive(row_settings("SN-B"), NEW_B);
         },
         {"-w", "10"}, EXIT_STATUS_SUCCESS, "verified", "verified"},
        {"one not heard within -t",
         [] {
             fake::arrive_twice(old_settings("SN-A"), OLD_A);
             fake::elapse(1000);
             fake::arrive(row_settings("SN-A"), NEW_A);
         },
         {"-w", "10", "-t", "5"}, EXIT_STATUS_TIMED_OUT, "verified", "not heard"},
        {"one not heard after its reply",
         [] { fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {row_settings("SN-B"), NEW_B}}); },
         {"-w", "10"}, EXIT_STATUS_TIMED_OUT, "not verified (not heard after the reply)", "verified"},
        {"one skipped",
         [] {
             fake::arrive_twice({{old_settings("OTHER"), NEW_A},  // outside the plan, on SN-A's new address
                                 {old_settings("SN-A"), OLD_A},
                                 {row_settings("SN-B"), NEW_B}});
         },
         {"-w", "10"}, EXIT_STATUS_TIMED_OUT, "skipped (address of 'OTHER')", "verified"},
        {"nothing heard, no -t: stopped",
         [] {
             fake::elapse(3000);
             fake::request_stop(130);
         },
         {"-w", "10"}, 130, "not heard", "not heard"},
        {"stopped while one waits for its restart",
         [] {
             fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {row_settings("SN-B"), NEW_B}});
             fake::elapse(1000);
             fake::request_stop(143);
         },
         {"-w", "30"}, 143, "sent, not yet verified", "verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // each case a plan file of its own; the last is removed by the fixture
        SetUp();
        c.script();
        EXPECT_EQ(run(c.words), c.status);
        EXPECT_NE(out().find(row_line("SN-A", "10.9.0.101", c.a) + row_line("SN-B", "10.9.0.102", c.b)),
                  std::string::npos)
            << out();
        expect_released();
    }
}

// The holder of SN-B's new address is heard after SN-B, but before the run
// has listened: SN-B is skipped all the same. One first heard on SN-A's new
// address after SN-A was answered makes its row a conflict.
TEST_F(PlanRun, SkipsARowWhoseAddressAnOutsiderHoldsAndWarnsOfOneThatComesLater) {
    fake::arrive_twice({{old_settings("SN-B"), OLD_B}, {old_settings("SN-A"), OLD_A}, {old_settings("HOLDER"), NEW_B}});
    fake::arrive(old_settings("LATE"), NEW_A);  // after SN-A was answered
    fake::arrive(old_settings("LATE"), NEW_A);
    fake::elapse(1000);
    fake::arrive(row_settings("SN-A"), NEW_A);
    EXPECT_EQ(run({"-w", "10"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_EQ(sends_to("SN-B"), Times{});
    EXPECT_EQ(sends_to("SN-A"), (Times{1000, 1100}));
    EXPECT_EQ(sends_to("HOLDER"), Times{});
    EXPECT_EQ(sends_to("LATE"), Times{});
    EXPECT_EQ(err(),
              "Skipped: 10.9.0.102 is the address of sorter 'HOLDER', which is not in the plan.\n"
              "Warning: 10.9.0.101 is also the address of sorter 'LATE'.\n");
    EXPECT_NE(out().find(headline(0, 2) + row_line("SN-A", "10.9.0.101", "conflict (also held by 'LATE')") +
                         row_line("SN-B", "10.9.0.102", "skipped (address of 'HOLDER')")),
              std::string::npos)
        << out();
}

// The workstation on the plant's network, where a host answers ARP for
// SN-B's new address, by the system's record from `answer_age` seconds
// before the probe (0: since it started); both sorters heard twice.
void host_holds_new_b(int answer_age) {
    fake::Platform& p = fake::state();
    p.interfaces = {{platform::INTERFACE_UP | platform::INTERFACE_BROADCAST, {{10, 9, 0, 1}}, {{10, 9, 0, 255}},
                     {{255, 255, 255, 0}}}};
    p.neighbours = {{NEW_B, HardwareAddress{{0x02, 0x00, 0x0a, 0x09, 0x00, 0x66}}, answer_age}};
    fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {old_settings("SN-B"), OLD_B}});
}

// A host (not a sorter) answers ARP for SN-B's new address on the
// workstation's network: its row is skipped, in a run and in a preview; an
// answer from the system's record older than the probe says how old.
TEST_F(PlanRun, SkipsARowWhoseAddressAHostAnswersFor) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int answer_age;
        int status;
        std::string table;  // the table's end: its two rows
        std::string err;
    };
    const Case cases[] = {
        {"run", {"-w", "10"}, 0, EXIT_STATUS_TIMED_OUT,
         row_line("SN-A", "10.9.0.101", "verified") +
             row_line("SN-B", "10.9.0.102", "skipped (in use by 02:00:0a:09:00:66)"),
         "Skipped: 10.9.0.102 is in use by a host with hardware address 02:00:0a:09:00:66.\n"},
        {"preview", {"-t", "3"}, 0, EXIT_STATUS_TIMED_OUT,
         row_line("SN-A", "10.9.0.101", "would be sent: " + A_CHANGES) +
             row_line("SN-B", "10.9.0.102", "would be skipped (in use by 02:00:0a:09:00:66)"),
         ""},
        {"run, an older record", {"-w", "10"}, 12, EXIT_STATUS_TIMED_OUT,
         row_line("SN-A", "10.9.0.101", "verified") +
             row_line("SN-B", "10.9.0.102", "skipped (in use by 02:00:0a:09:00:66, 12 s ago)"),
         "Skipped: 10.9.0.102 was in use by a host with hardware address 02:00:0a:09:00:66 12 seconds ago.\n"},
        {"preview, an older record", {"-t", "3"}, 12, EXIT_STATUS_TIMED_OUT,
         row_line("SN-A", "10.9.0.101", "would be sent: " + A_CHANGES) +
             row_line("SN-B", "10.9.0.102", "would be skipped (in use by 02:00:0a:09:00:66, 12 s ago)"),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // each case a plan file of its own; the last is removed by the fixture
        SetUp();
        host_holds_new_b(c.answer_age);
        fake::elapse(1000);
        fake::arrive(row_settings("SN-A"), NEW_A);
        EXPECT_EQ(run(c.words), c.status);
        const fake::Platform& p = fake::state();
        ASSERT_EQ(p.probed.size(), 2u);
        EXPECT_EQ(dotted(p.probed[0]).text, std::string("10.9.0.101"));
        EXPECT_EQ(dotted(p.probed[1]).text, std::string("10.9.0.102"));
        EXPECT_EQ(sends_to("SN-B"), Times{});
        EXPECT_EQ(out().substr(out().size() - c.table.size()), c.table) << out();
        EXPECT_EQ(err(), c.err);
        EXPECT_EQ(p.probers_closed, p.probers_opened);
        expect_released();
    }
}

// Under -j the skipped event and the row name the host, and how old its
// answer is where the system's record is older than the probe (null for a
// fresh answer). A preview writes no skipped event.
TEST_F(PlanRun, JsonRowSkippedForAHostNamesItAndTheAgeOfItsAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int answer_age;
        const char* outcome;
        std::string age;  // as both events carry it
    };
    const Case cases[] = {
        {"run", {"-j", "-w", "10"}, 0, "skipped", "null"},
        {"run, an older record", {"-j", "-w", "10"}, 12, "skipped", "12"},
        {"preview, an older record", {"-j", "-t", "3"}, 12, "would_skip", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // each case a plan file of its own; the last is removed by the fixture
        SetUp();
        host_holds_new_b(c.answer_age);
        run(c.words);
        const std::string host = "\"hardware\":\"02:00:0a:09:00:66\",\"seconds_ago\":" + c.age;
        const std::string skipped =
            "{\"event\":\"skipped\",\"serial\":\"SN-B\",\"ip\":\"10.9.0.102\",\"held_by\":null," + host + "}\n";
        const bool preview = std::string(c.outcome) == "would_skip";
        EXPECT_EQ(out().find(skipped) != std::string::npos, !preview) << out();
        const std::string row_start =
            "{\"event\":\"row\",\"serial\":\"SN-B\",\"outcome\":\"" + std::string(c.outcome);
        const std::size_t row = out().find(row_start);
        ASSERT_NE(row, std::string::npos) << out();
        const std::string row_event = out().substr(row, out().find('\n', row) + 1 - row);
        const std::string tail = "\"attempts\":0," + host + ",\"changes\":null}\n";
        ASSERT_GE(row_event.size(), tail.size());
        EXPECT_EQ(row_event.substr(row_event.size() - tail.size()), tail);
    }
}

TEST_F(PlanRun, ItsOwnReplyHeardBackNeverVerifies) {
    write_plan("SN-A,,,10.9.0.1,on\n");
    fake::arrive_twice(old_settings("SN-A"), OLD_A, 50003);
    // The reply to 255.255.255.255:50003, heard on the tool's own port: it
    // shows DHCP on, as the row asks.
    fake::arrive(RecordBytes().magic().reply_type().serial("SN-A").gateway(10, 9, 0, 1).dhcp(1).fake_clock_stamp(),
                 IpAddress{{192, 168, 1, 10}}, 50003);
    EXPECT_EQ(run({"-w", "10"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_EQ(out().find("Verified"), std::string::npos) << out();
}

TEST_F(PlanRun, PreviewSendsNothingAndSaysWhatItWouldDo) {
    write_plan(std::string(TWO_ROWS) + "SN-C,10.9.0.103,255.255.255.0\nSN-D,10.9.0.104,255.255.255.0\n");
    fake::arrive_twice({{old_settings("SN-A"), OLD_A},
                        {row_settings("SN-B"), NEW_B},
                        {old_settings("OTHER"), IpAddress{{10, 9, 0, 103}}},
                        {old_settings("SN-C"), IpAddress{{10, 9, 0, 13}}}});
    EXPECT_EQ(run({"-t", "5"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_TRUE(fake::state().sent.empty());
    const std::string table = "\nPlan '" + path() + "' (preview): 3 of 4 sorters heard in 5 seconds; nothing was sent.\n" +
                              row_line("SN-A", "10.9.0.101", "would be sent: " + A_CHANGES) +
                              row_line("SN-B", "10.9.0.102", "already configured") +
                              row_line("SN-C", "10.9.0.103", "would be skipped (address of 'OTHER')") +
                              row_line("SN-D", "10.9.0.104", "not heard");
    EXPECT_EQ(out().substr(out().size() - table.size()), table);
    EXPECT_EQ(err(), "");
}

// With a location column the table says where each sorter stands, in a
// column of its own: escaped as every text from the file is, and cut where
// it is longer than the column.
TEST_F(PlanRun, TheTableSaysWhereEachSorterStands) {
    write_plan("Location;Serial;IP;Mask\n"
               "Halle 2 \xE2\x80\x93 S\xC3\xBC" "d;SN-A;10.9.0.101;255.255.255.0\n"
               "Infeed\\line 4, west side;SN-B;10.9.0.102;255.255.255.0\n"
               "Line 4, west infeeds;SN-C;10.9.0.103;255.255.255.0\n"
               ";SN-D;10.9.0.104;255.255.255.0\n");
    fake::arrive_twice({{old_settings("SN-A"), OLD_A}});
    EXPECT_EQ(run({"-t", "2"}), EXIT_STATUS_TIMED_OUT);
    const auto row = [](const char* serial, const char* location, const char* ip, const char* outcome) {
        char columns[96];
        std::snprintf(columns, sizeof columns, "    %-27s %-20s %-15s ", serial, location, ip);
        return columns + std::string(outcome) + "\n";
    };
    const std::string rows = row("SN-A", "Halle 2 \\xE2\\x80...", "10.9.0.101",
                                 "would be sent: ip 10.9.0.11 -> 10.9.0.101, mask 255.255.0.0 -> 255.255.255.0") +
                             row("SN-B", "Infeed\\\\line 4, w...", "10.9.0.102", "not heard") +
                             row("SN-C", "Line 4, west infeeds", "10.9.0.103", "not heard") +
                             row("SN-D", "", "10.9.0.104", "not heard");
    ASSERT_GE(out().size(), rows.size());
    EXPECT_EQ(out().substr(out().size() - rows.size()), rows) << out();
}

// Every row heard and judged once the first sorter is heard again: the
// preview ends there, not at -t, and says from its start that it sends nothing.
TEST_F(PlanRun, PreviewOfAPlanAllHeardEndsWithZeroAsSoonAsItHasListened) {
    fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {row_settings("SN-B"), NEW_B}});
    fake::elapse(5000);
    fake::arrive(old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run({"-t", "30"}), EXIT_STATUS_SUCCESS);
    EXPECT_EQ(out(), "vormcfg running on network interface 192.168.1.10\nPreviewing the 2 sorters of plan '" + path() +
                         "': no configuration will be sent.\nPress CTRL + C to quit\n\n" +
                         "Serial Number 'SN-A' is broadcasting.\nSerial Number 'SN-B' is broadcasting.\n"
                         "\nPlan '" + path() + "' (preview): 2 of 2 sorters heard in 1 second; nothing was sent.\n" +
                         row_line("SN-A", "10.9.0.101", "would be sent: " + A_CHANGES) +
                         row_line("SN-B", "10.9.0.102", "already configured"));
    EXPECT_TRUE(fake::state().sent.empty());
}

// One sorter, one second: the counts read right, and in "%d of %d" the
// whole decides.
TEST_F(PlanRun, ASingleSorterAndASingleSecondAreCountedInTheSingular) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool heard;
        int status;
        std::string opening;
        std::string headline;
    };
    const Case cases[] = {
        {"run", {"-w", "10"}, true, EXIT_STATUS_SUCCESS, "Configuring the 1 sorter of plan '%s'\n",
         "Plan '%s': 1 of 1 sorter verified in 1 second.\n"},
        {"preview", {"-t", "1"}, false, EXIT_STATUS_TIMED_OUT,
         "Previewing the 1 sorter of plan '%s': no configuration will be sent.\n",
         "Plan '%s' (preview): 0 of 1 sorter heard in 1 second; nothing was sent.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        write_plan("SN-B,10.9.0.102,255.255.255.0\n");
        if (c.heard) fake::arrive_twice(row_settings("SN-B"), NEW_B);
        EXPECT_EQ(run(c.words), c.status);
        for (std::string line : {c.opening, c.headline}) {
            line.replace(line.find("%s"), 2, path());
            EXPECT_NE(out().find(line), std::string::npos) << line << out();
        }
    }
}

// A serial of a plan is the plan's own text, yet it is shown as one heard
// from the network is, in every line that names it.
TEST_F(PlanRun, ASerialOutsidePrintableAsciiIsShownEscapedInEveryLine) {
    const char* const serial = "S\xC3\xB6rter\x1B[2J";
    const std::string shown = "S\\xC3\\xB6rter\\x1B[2J";
    write_plan(std::string("serial,ip,mask,gateway,dhcp\n") + serial + ",10.9.0.101,255.255.255.0,none,off\n" +
               serial + "2,10.9.0.102,255.255.255.0,none,off\n" + serial + "3,10.9.0.103,255.255.255.0,none,off\n" +
               serial + "4,10.9.0.104,255.255.255.0,none,off\n");
    const std::string second = std::string(serial) + "2";
    const std::string third = std::string(serial) + "3";
    const std::string fourth = std::string(serial) + "4";
    RecordBytes back = RecordBytes().magic().byte(9, 1).serial(serial).mask("255.255.255.0");
    fake::arrive_twice({{old_settings(serial), OLD_A},
                        {old_settings(second.c_str()), OLD_B},
                        {RecordBytes().magic().byte(9, 1).serial(fourth.c_str()).mask("255.255.255.0"),
                         IpAddress{{10, 9, 0, 104}}}});
    fake::elapse(1000);
    fake::arrive(old_settings(serial), OLD_A);  // still its old settings: answered again
    fake::elapse(3000);
    fake::arrive(back, NEW_A);
    EXPECT_EQ(run({"-t", "3", "-w", "6"}), EXIT_STATUS_TIMED_OUT);
    const std::string out_lines = out();
    for (const std::string& line :
         {"Sent to '" + shown +
              "': ip 10.9.0.11 -> 10.9.0.101, mask 255.255.0.0 -> 255.255.255.0, gateway 10.9.0.254 -> none.\n",
          "Verified: '" + shown + "' now broadcasts this configuration from 10.9.0.101.\n",
          "Already configured: '" + shown + "4' broadcasts this configuration from 10.9.0.104.\n"}) {
        EXPECT_NE(out_lines.find(line), std::string::npos) << line << "\n" << out_lines;
    }
    EXPECT_EQ(err(), "Serial # " + shown + "3 was not heard within 3 seconds.\n"
                     "Not verified: '" + shown + "2' did not come back with this configuration within 6 seconds.\n"
                     "What it last broadcast after the reply:\n"
                     "    IP Address ...... 10.9.0.12  (differs: sent 10.9.0.102)\n"
                     "    Subnet mask ..... 255.255.0.0  (differs: sent 255.255.255.0)\n"
                     "    Gateway ......... 10.9.0.254  (differs: sent none)\n"
                     "    DHCP ............ Off\n");
    EXPECT_EQ(out_lines.find('\x1B'), std::string::npos);
}

// A plan of gateways alone: each sorter keeps its address and mask, and a
// gateway its subnet cannot use skips the row, in the rule's own words.
TEST_F(PlanRun, RowsCompletedFromTheirSortersAreJudgedWhole) {
    const std::string rule = "gateway '10.8.0.1' is outside the subnet 10.9.0.0/16 of the sorter's ip";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        TearDown();  // each case a plan file of its own; the last is removed by the fixture
        SetUp();
        write_plan("serial,gateway\nSN-A,10.9.0.1\nSN-B,10.8.0.1\n");
        fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {old_settings("SN-B"), OLD_B}});
        fake::elapse(1000);
        fake::arrive(old_settings("SN-A").gateway(10, 9, 0, 1), OLD_A);
        std::vector<std::string> words = {"-w", "5"};
        if (json) words.push_back("-j");
        EXPECT_EQ(run(words), EXIT_STATUS_TIMED_OUT);
        const Bytes reply =
            RecordBytes().magic().reply_type().serial("SN-A").ip("10.9.0.11").mask("255.255.0.0").gateway(10, 9, 0, 1)
                .fake_clock_stamp();
        ASSERT_FALSE(fake::state().sent.empty());
        EXPECT_TRUE(test_support::SameBytes(reply, fake::state().sent[0].bytes));
        EXPECT_EQ(sends_to("SN-B"), Times{});
        const std::string skipped_line = "Skipped: 'SN-B': " + rule + ".\n";
        if (json) {
            EXPECT_NE(out().find("{\"event\":\"skipped\",\"serial\":\"SN-B\",\"ip\":\"10.9.0.12\",\"held_by\":null,"
                                 "\"hardware\":null,\"seconds_ago\":null,\"rule\":\"" + rule + "\"}\n"),
                      std::string::npos)
                << out();
            EXPECT_EQ(err().find(skipped_line), 0u) << err();
        } else {
            EXPECT_EQ(err(), skipped_line);
            EXPECT_NE(out().find(headline(1, 2) + row_line("SN-A", "10.9.0.11", "verified") +
                                 row_line("SN-B", "10.9.0.12", ("skipped (" + rule + ")").c_str())),
                      std::string::npos)
                << out();
        }
    }
}

// Two sorters broadcast one row's serial while the run listens: the row is
// skipped, nothing sent to either, and the other row goes on.
TEST_F(PlanRun, ARowWhoseSerialTwoSortersBroadcastIsSkipped) {
    fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {old_settings("SN-B"), OLD_B}, {old_settings("SN-B"), OUTSIDER}});
    fake::elapse(1000);
    fake::arrive(row_settings("SN-A"), NEW_A);
    EXPECT_EQ(run({"-w", "5"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_EQ(sends_to("SN-B"), Times{});
    EXPECT_EQ(err(), "Skipped: serial 'SN-B' is broadcast from 10.9.0.12 and from 10.9.0.77.\n");
    EXPECT_NE(out().find(row_line("SN-A", "10.9.0.101", "verified") +
                         row_line("SN-B", "10.9.0.102", "skipped (serial also at 10.9.0.77)")),
              std::string::npos)
        << out();
}

// A_CHANGES as the JSON events list them.
const std::string A_CHANGES_JSON =
    "[{\"setting\":\"ip\",\"before\":\"10.9.0.11\",\"after\":\"10.9.0.101\"},"
    "{\"setting\":\"mask\",\"before\":\"255.255.0.0\",\"after\":\"255.255.255.0\"},"
    "{\"setting\":\"gateway\",\"before\":\"10.9.0.254\",\"after\":\"10.9.0.1\"}]";

TEST_F(PlanRun, JsonEvents) {
    fake::arrive_twice({{row_settings("SN-B"), NEW_B}, {old_settings("SN-A"), OLD_A}});
    fake::elapse(600);
    fake::arrive(old_settings("SN-A"), OLD_A);  // the reply was lost: answered again
    fake::elapse(1000);
    fake::arrive(row_settings("SN-A"), NEW_A);
    EXPECT_EQ(run({"-j", "-w", "10"}), EXIT_STATUS_SUCCESS);
    const std::string file = path();
    EXPECT_EQ(out(),
              "{\"event\":\"started\",\"interface\":\"192.168.1.10\",\"interfaces\":[\"192.168.1.10\"],"
              "\"port\":50003,\"mode\":\"plan\"}\n"
              "{\"event\":\"plan\",\"file\":\"" + file + "\",\"sorters\":2}\n"
              "{\"event\":\"sorter\",\"serial\":\"SN-B\",\"ip\":\"10.9.0.102\",\"mask\":\"255.255.255.0\","
              "\"gateway\":null,\"dhcp\":false,\"interface\":\"192.168.1.10\",\"reachable\":null}\n"
              "{\"event\":\"sorter\",\"serial\":\"SN-A\",\"ip\":\"10.9.0.11\",\"mask\":\"255.255.0.0\","
              "\"gateway\":\"10.9.0.254\",\"dhcp\":false,\"interface\":\"192.168.1.10\",\"reachable\":null}\n"
              "{\"event\":\"sent\",\"serial\":\"SN-A\",\"ip\":\"10.9.0.101\",\"mask\":\"255.255.255.0\","
              "\"gateway\":\"10.9.0.1\",\"dhcp\":false,\"to\":\"255.255.255.255\",\"port\":50010,\"count\":1,"
              "\"interface\":\"192.168.1.10\",\"changes\":" + A_CHANGES_JSON + ",\"attempt\":1}\n"
              "{\"event\":\"verified\",\"serial\":\"SN-B\",\"ip\":\"10.9.0.102\",\"already\":true}\n"
              "{\"event\":\"sent\",\"serial\":\"SN-A\",\"ip\":\"10.9.0.101\",\"mask\":\"255.255.255.0\","
              "\"gateway\":\"10.9.0.1\",\"dhcp\":false,\"to\":\"255.255.255.255\",\"port\":50010,\"count\":1,"
              "\"interface\":\"192.168.1.10\",\"changes\":" + A_CHANGES_JSON + ",\"attempt\":2}\n"
              "{\"event\":\"verified\",\"serial\":\"SN-A\",\"ip\":\"10.9.0.101\",\"already\":false}\n"
              "{\"event\":\"row\",\"serial\":\"SN-A\",\"outcome\":\"verified\",\"before\":{\"ip\":\"10.9.0.11\","
              "\"mask\":\"255.255.0.0\",\"gateway\":\"10.9.0.254\",\"dhcp\":false},\"after\":{\"ip\":\"10.9.0.101\","
              "\"mask\":\"255.255.255.0\",\"gateway\":\"10.9.0.1\",\"dhcp\":false},\"attempts\":2,"
              "\"changes\":" + A_CHANGES_JSON + "}\n"
              "{\"event\":\"row\",\"serial\":\"SN-B\",\"outcome\":\"already\",\"before\":{\"ip\":\"10.9.0.102\","
              "\"mask\":\"255.255.255.0\",\"gateway\":null,\"dhcp\":false},\"after\":{\"ip\":\"10.9.0.102\","
              "\"mask\":\"255.255.255.0\",\"gateway\":null,\"dhcp\":false},\"attempts\":0,\"changes\":null}\n"
              "{\"event\":\"plan_done\",\"planned\":2,\"verified\":2,\"already\":1,\"not_verified\":0,"
              "\"not_heard\":0,\"skipped\":0,\"conflict\":0,\"pending\":0,\"seconds\":3}\n");
    // The table is for a person: on the error stream.
    EXPECT_NE(err().find(headline(2, 3)), std::string::npos) << err();
}

// A preview's rows: one that would be answered shows as after what the
// reply would give; one not heard has neither before nor after.
TEST_F(PlanRun, JsonRowsOfAPreview) {
    fake::arrive_twice(old_settings("SN-A"), OLD_A);
    EXPECT_EQ(run({"-j", "-t", "2"}), EXIT_STATUS_TIMED_OUT);
    const std::string lines = out();
    const std::string rows =
        "{\"event\":\"row\",\"serial\":\"SN-A\",\"outcome\":\"would_send\",\"before\":{\"ip\":\"10.9.0.11\","
        "\"mask\":\"255.255.0.0\",\"gateway\":\"10.9.0.254\",\"dhcp\":false},\"after\":{\"ip\":\"10.9.0.101\","
        "\"mask\":\"255.255.255.0\",\"gateway\":\"10.9.0.1\",\"dhcp\":false},\"attempts\":0,"
        "\"changes\":" + A_CHANGES_JSON + "}\n"
        "{\"event\":\"row\",\"serial\":\"SN-B\",\"outcome\":\"not_heard\",\"before\":null,\"after\":null,"
        "\"attempts\":0,\"changes\":null}\n"
        "{\"event\":\"plan_done\",\"preview\":true,";
    EXPECT_NE(lines.find(rows), std::string::npos) << lines;
    EXPECT_TRUE(fake::state().sent.empty());
}

// On a terminal a status line is redrawn in place, and wiped before any
// other line; elsewhere there is none.
TEST_F(PlanRun, ProgressLineOnlyOnATerminal) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        TearDown();  // each case a plan file of its own; the last is removed by the fixture
        SetUp();
        fake::state().terminal = terminal;
        fake::elapse(500);
        fake::arrive_twice(old_settings("SN-A"), OLD_A);  // answered at 1.5 s
        fake::elapse(1000);
        fake::arrive(row_settings("SN-A"), NEW_A);
        EXPECT_EQ(run({"-w", "10", "-t", "3"}), EXIT_STATUS_TIMED_OUT);
        const std::string shown = err();
        if (terminal) {
            EXPECT_EQ(shown.rfind("\r0 verified, 0 sent, 2 not yet heard, 0 s", 0), 0u) << shown;
            const std::string last = "0 verified, 1 sent, 1 not yet heard, 2 s";
            // Redrawn in place once a second; wiped before the next line.
            EXPECT_NE(shown.find("\r" + last + "\r" + std::string(last.size(), ' ') +
                                 "\rSerial # SN-B was not heard within 3 seconds.\n"),
                      std::string::npos)
                << shown;
            EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "no escape sequences";
        } else {
            EXPECT_EQ(shown, "Serial # SN-B was not heard within 3 seconds.\n");
        }
    }
}

// -l on a terminal: the table in place of the status line, redrawn on the
// output stream, its rows in plan order with the address each gives, a row
// changed in the last two seconds in reverse video, none of the run's own
// lines between two tables, and the last one above the plan's own table.
TEST_F(PlanRun, LiveTableInPlaceOfTheStatusLine) {
    fake::state().terminal = true;
    fake::state().cursor_control = true;
    fake::state().terminal_size = platform::TerminalSize{24, 80};
    fake::arrive_twice({{old_settings("SN-A"), OLD_A}, {row_settings("SN-B"), NEW_B}});
    fake::elapse(4000);
    fake::arrive(row_settings("SN-A"), NEW_A);
    EXPECT_EQ(run({"-l", "-w", "30"}), EXIT_STATUS_SUCCESS);
    EXPECT_EQ(err(), "") << "no status line";
    const std::string reverse = "\x1b[7m", plain = "\x1b[0m";
    const std::string waiting = "Serial  Address     State    Before  After\n" + reverse +
                                "SN-A    10.9.0.101  waiting  -       -" + plain + "\n" + reverse +
                                "SN-B    10.9.0.102  waiting  -       -" + plain + "\n";
    EXPECT_EQ(out().rfind(head() + waiting, 0), 0u) << out();
    const std::string last = "Serial  Address     State         Before      After\n" + reverse +
                             "SN-A    10.9.0.101  verified      10.9.0.11   10.9.0.101" + plain + "\n" +
                             "SN-B    10.9.0.102  verified      10.9.0.102  -\n";
    const std::string end = last + headline(2, 5) + row_line("SN-A", "10.9.0.101", "verified") +
                            row_line("SN-B", "10.9.0.102", "verified");
    ASSERT_GE(out().size(), end.size());
    EXPECT_EQ(out().substr(out().size() - end.size()), end) << out();
    const std::string wipe = "\r\x1b[3A\x1b[J";
    std::size_t wiped = 0;
    for (std::size_t at = out().find(wipe); at != std::string::npos; at = out().find(wipe, at + 1)) {
        EXPECT_EQ(out().compare(at + wipe.size(), 6, "Serial"), 0) << "a table, and nothing else, after each wipe:\n"
                                                                    << out();
        ++wiped;
    }
    EXPECT_GE(wiped, 2u) << "each table wiped before the next";
}

TEST_F(PlanRun, ABadPlanOpensNothing) {
    write_plan("SN-A,10.9.0.101,255.255.255.0\nSN-A,10.9.0.102,255.255.255.0\n");
    EXPECT_EQ(run({"-w", "10"}), EXIT_STATUS_USAGE);
    EXPECT_EQ(err(), "fatal: plan '" + path() + "' line 2: serial 'SN-A' is also on line 1\n");
    EXPECT_EQ(out(), "");
    EXPECT_EQ(fake::state().network_starts, 0);
}

}  // namespace
