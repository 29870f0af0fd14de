/*
 * Drives run_exchange end to end against a scripted fake platform and checks its exit status, the
 * exact text on both output streams, the bytes and destination of each send, and that every socket
 * and network start it got is given back. Each test resets the fake and scripts it: arrivals
 * (datagrams, receive statuses and clock steps), failures and interfaces. It then builds argc/argv
 * from words and runs with captured streams. The fake records binds, sends, sleeps, probes and
 * counters for the test to compare. Expected text is built from shared helpers, so a sorter's
 * announcement, the start lines and the summary head are spelled in one place. Table-driven cases
 * either loop with SCOPED_TRACE and a fake::reset per case, or are gtest value parameters named by
 * their case's name field.
 */
#include "exchange/exchange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "exchange/command_line_output.h"
#include "fakes/fake_platform.h"
#include "fakes/test_support.h"
#include "peer/expected_text.h"

namespace {

using test_support::Arguments;
using test_support::Bytes;
using test_support::CapturedStream;
using test_support::RecordBytes;
using test_support::SameBytes;

// Sources the fake hands datagrams from. The two sorters' addresses show up in announced
// configurations and change lines; STRAY_SOURCE only sends records that must be skipped.
const IpAddress SORTER_A{{192, 168, 1, 50}};
const IpAddress SORTER_B{{192, 168, 1, 51}};
const IpAddress STRAY_SOURCE{{192, 168, 1, 99}};
// When a test passes no port to fake::arrive, the expected reply port 50010 follows from this.
constexpr std::uint16_t SORTER_PORT = 50010;  // the fake's default source port

// TARGET is the serial a targeted run names with -s. OTHER is a second sorter that is heard and
// announced alongside it but is never the subject of the reply.
const char* const TARGET = "514555555";
const char* const OTHER = "514666666";

std::string address_text(const IpAddress& address) {
    return std::to_string(address.octets[0]) + "." + std::to_string(address.octets[1]) + "." +
           std::to_string(address.octets[2]) + "." + std::to_string(address.octets[3]);
}

// What a sorter broadcasts: its serial and current settings.
RecordBytes broadcast_of(const char* serial) {
    return RecordBytes().magic().byte(9, 1).serial(serial).ip("10.9.9.9").mask("255.255.0.0");
}

// The fake host's name resolves to 192.168.1.10.
std::string start_lines(const char* target, const char* interface = "192.168.1.10") {
    // A null target gives the lines of a listening run. A test that binds another address passes
    // that address as the interface.
    return peer::start_lines(target, interface);
}

// The line a sorter gets the first time it is heard; expected output concatenates it once per
// distinct sorter.
std::string announced(const std::string& serial) {
    return peer::announcement(serial);
}

using peer::summary_head;

// The line just before a targeted run's reply: what it changes.
std::string changing(const std::string& changes) {
    // For example, changing("dhcp off -> on") yields "Changing '514555555': dhcp off -> on."
    // followed by a newline.
    return std::string("Changing '") + TARGET + "': " + changes + ".\n";
}

// From the broadcast of SORTER_A.
const std::string TURNS_DHCP_ON = changing("dhcp off -> on");
const std::string TO_10_0_0_9 = changing("ip 192.168.1.50 -> 10.0.0.9, mask 255.255.0.0 -> 255.0.0.0");

std::string printed_usage() {
    CapturedStream usage;
    // Taken from print_usage itself, so refusal and help cases compare against whatever usage text
    // the program prints.
    print_usage(usage.get());
    return usage.text();
}

std::string describe(const platform::Endpoint& endpoint) {
    return address_text(endpoint.address) + ":" + std::to_string(endpoint.port);
}

// out_ and err_ live as long as the test, and fake::reset does not clear them. A test that runs
// more than once therefore reads the new text by offset, as SendsNothingToATargetAlreadyConfigured
// does.
class ExchangeTest : public ::testing::Test {
protected:
    // Each test starts from a fresh fake, with no arrivals, failures or counters left from the one
    // before.
    void SetUp() override { fake::reset(); }

    // Builds argc/argv from the words, runs with the fixture's streams and returns the exit
    // status.
    int run(const std::vector<std::string>& words) {
        Arguments arguments(words);
        // Pointing the fake at the output stream lets it relate each send to the output already
        // written (Sent::output_before), which AnnouncesTheTargetOnceWhenFirstHeardBeforeItsReply
        // splits on.
        fake::state().watched_output = out_.get();
        return run_exchange(arguments.argc(), arguments.argv(), out_.get(), err_.get());
    }
    std::string out() const { return out_.text(); }
    std::string err() const { return err_.text(); }

    // Released exactly what was opened.
    void expect_released() const {
        const fake::Platform& p = fake::state();
        // These are counts, not flags: two opens need two closes. Zero opened and zero closed also
        // passes, as for refused command lines.
        EXPECT_EQ(p.sockets_closed, p.sockets_opened);
        EXPECT_EQ(p.network_stops, p.network_starts);
    }

private:
    CapturedStream out_;
    CapturedStream err_;
};

// --- Failures -----------------------------------------------------------

struct FailureCase {
    // Also the parameter's gtest name, so it may hold only letters, digits and underscores.
    const char* name;
    // Arms the failure before the run. The captureless lambdas in failure_cases convert to this
    // function pointer.
    void (*arrange)();
    std::string err;
    std::string out;
    // What the run obtained before failing. The test also demands as many closes and stops as
    // these.
    int sockets_opened;
    int network_starts;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeFailure : public ExchangeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailure, ReportsReleasesAndExitsWithOne) {
    const FailureCase& c = GetParam();
    // The failure is armed first, then the target's broadcast queued, so every case has a target
    // to answer if the run gets that far.
    c.arrange();
    fake::arrive(broadcast_of(TARGET), SORTER_A);

    // Every case gives a static address and mask, so a run that gets past receiving prints
    // TO_10_0_0_9 and tries one send.
    EXPECT_EQ(run({"-s", TARGET, "-i", "10.0.0.9", "-u", "255.0.0.0"}), EXIT_STATUS_NETWORK_FAILURE);
    EXPECT_EQ(err(), c.err);
    EXPECT_EQ(out(), c.out);
    const fake::Platform& p = fake::state();
    EXPECT_EQ(p.sockets_opened, c.sockets_opened);
    EXPECT_EQ(p.network_starts, c.network_starts);
    // A failed acquisition is not counted: start_network failing leaves 0 starts and needs 0
    // stops.
    EXPECT_EQ(p.sockets_closed, c.sockets_opened);
    EXPECT_EQ(p.network_stops, c.network_starts);
}

// Defined before failure_cases on purpose. Namespace-scope objects in one translation unit are
// initialized in order of definition, so the array copies an already built string.
const std::string STARTED = start_lines(TARGET);

// Rows read name, arrangement, stderr, stdout, sockets opened, network starts. Failures up to the
// bind print nothing on stdout, and from receive on the start lines are out first. A failed send
// follows the announcement and the change line, and some bind errors add an explanation line of
// their own.
const FailureCase failure_cases[] = {
    {"start_network", [] { fake::fail(fake::Operation::start_network, 10091); },
     "fatal: could not open initialize the network library: 10091.\n", "", 0, 0},
    {"open_socket", [] { fake::fail(fake::Operation::open_socket, 24); }, "fatal: could not create socket: 24\n", "",
     0, 1},
    {"enable_broadcast", [] { fake::fail(fake::Operation::enable_broadcast, 13); },
     "Error setting socket 'SO_BROADCAST' option: 13\n", "", 1, 1},
    {"host_name_unresolved", [] { fake::state().host_name_resolves = false; }, "Could not get host name.\n", "", 1,
     1},
    {"interface_query",
     [] {
         // Neither way of finding the local address works: the host name does not resolve and
         // reading the interface list fails. The run then reports the host name.
         fake::state().host_name_resolves = false;
         // An up interface is listed, but the failing query keeps it from being used.
         fake::state().interfaces = {{platform::INTERFACE_UP, {{10, 0, 0, 7}}, {}, {}}};
         fake::fail(fake::Operation::query_interfaces, 22);
     },
     "Could not get host name.\n", "", 1, 1},
    {"bind", [] { fake::fail(fake::Operation::bind_socket, 98); }, "Could not bind to socket: 98\n", "", 1, 1},
    // The numbers that say why (the fake's are Winsock's) get a line of their own.
    {"bind_address_in_use", [] { fake::fail(fake::Operation::bind_socket, 10048); },
     "Could not bind to socket: 10048\n"
     "Another program holds UDP port 50003 on 192.168.1.10: is another vormcfg running?\n",
     "", 1, 1},
    {"bind_address_not_available", [] { fake::fail(fake::Operation::bind_socket, 10049); },
     "Could not bind to socket: 10049\n"
     "192.168.1.10 is not an address of this workstation; 'vormcfg -v' lists them.\n",
     "", 1, 1},
    {"bind_access_denied", [] { fake::fail(fake::Operation::bind_socket, 10013); },
     "Could not bind to socket: 10013\n"
     "Another user's or a service's program holds UDP port 50003, or Hyper-V or WinNAT reserved a range that "
     "includes it: 'netsh int ipv4 show excludedportrange protocol=udp' lists those ranges.\n",
     "", 1, 1},
    {"receive", [] { fake::fail(fake::Operation::receive, 104); }, "Could not receive datagram: 104\n", STARTED, 1,
     1},
    // The loop waits again after an interrupted or truncated receive; a failure
    // that follows is still reported with its own error number.
    {"receive_after_interrupted_wait",
     [] {
         // An interrupted receive is skipped and the receive tried again. The next status is then
         // a failure with error 110, which is what gets reported.
         fake::arrive_status(platform::ReceiveStatus::interrupted);
         fake::arrive_status(platform::ReceiveStatus::failed, 110);
     },
     "Could not receive datagram: 110\n", STARTED, 1, 1},
    {"receive_after_truncated_datagram",
     [] {
         // Starts as the target's valid record and is padded to 200 bytes, so only its length
         // makes it a stray. It is skipped before the failure with 111 comes.
         Bytes longer = broadcast_of(TARGET);  // the target's record, then more
         longer.resize(200);
         fake::arrive(longer, STRAY_SOURCE);
         fake::arrive_status(platform::ReceiveStatus::failed, 111);
     },
     "Could not receive datagram: 111\n", STARTED, 1, 1},
    {"send", [] { fake::fail(fake::Operation::send, 101); }, "Error sending reply message to port 50010: 101\n",
     STARTED + announced(TARGET) + TO_10_0_0_9, 1, 1},
    {"short_send",
     [] {
         // The first send reports 64 bytes, fewer than the record, and the run reports it as a
         // failed send with failing_error, 90.
         fake::state().send_results = {64};
         fake::state().failing_error = 90;
     },
     "Error sending reply message to port 50010: 90\n", STARTED + announced(TARGET) + TO_10_0_0_9, 1, 1},
};

// The lambda names each instance after its case, e.g.
// Operations/ExchangeFailure.ReportsReleasesAndExitsWithOne/bind.
INSTANTIATE_TEST_SUITE_P(Operations, ExchangeFailure, ::testing::ValuesIn(failure_cases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// -b NAME: the named interface's first address is bound; a name no
// interface has is refused before anything opens. NAME@PEER, as `ip -br
// link` shows it, binds NAME where no interface has the whole name, and
// says so.
TEST_F(ExchangeTest, BindsTheFirstAddressOfTheInterfaceOfThatName) {
    struct Case {
        // Both the -b argument and the SCOPED_TRACE label.
        const char* name;
        const char* bound;  // null: refused
        std::string err_before_usage;  // bound: what stderr starts with
    };
    // to-plantA@if2 binds to-plantA, with a note, because no interface has the whole name, while
    // odd@name binds as it stands because one does. Otherwise only an exact match is accepted:
    // case, trailing spaces and ":1" all count. A refused name has its escape character shown as
    // \x1B and its backslash doubled. 10.9.0 is refused as a bad address, not looked up as a name.
    const Case cases[] = {
        {"to-plantA", "10.9.0.1", ""},
        {"to-plantA@if2", "10.9.0.1", "Note: no interface is named 'to-plantA@if2'; bound 'to-plantA'.\n"},
        {"odd@name", "10.7.0.1", ""},
        {"eth7@if2", nullptr,
         "fatal: -b 'eth7@if2': no interface of this workstation has that name; 'vormcfg -v' lists them.\n"},
        {"to-plantA@if2@if3", nullptr,
         "fatal: -b 'to-plantA@if2@if3': no interface of this workstation has that name; 'vormcfg -v' lists "
         "them.\n"},
        {"@if2", nullptr, "fatal: -b '@if2': no interface of this workstation has that name; 'vormcfg -v' lists them.\n"},
        {"Ethernet 2", "10.8.0.1", ""},
        {"lo", "127.0.0.1", ""},
        {"eth7", nullptr, "fatal: -b 'eth7': no interface of this workstation has that name; 'vormcfg -v' lists them.\n"},
        {"To-PlantA", nullptr,
         "fatal: -b 'To-PlantA': no interface of this workstation has that name; 'vormcfg -v' lists them.\n"},
        {"Ethernet 2 ", nullptr,
         "fatal: -b 'Ethernet 2 ': no interface of this workstation has that name; 'vormcfg -v' lists them.\n"},
        {"to-plantA:1", nullptr,
         "fatal: -b 'to-plantA:1': no interface of this workstation has that name; 'vormcfg -v' lists them.\n"},
        {"eth\x1B[2J\\", nullptr,
         "fatal: -b 'eth\\x1B[2J\\\\': no interface of this workstation has that name; 'vormcfg -v' lists "
         "them.\n"},
        {"10.9.0", nullptr,
         "fatal: -b '10.9.0' is neither an address (four numbers) nor an interface name; 'vormcfg -v' lists them.\n"},
    };
    // Every refusal's stderr ends with this text.
    const std::string usage = printed_usage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset inside the loop so each case's counters of network starts and sockets are its own.
        fake::reset();
        fake::state().interfaces = {
            {platform::INTERFACE_UP | platform::INTERFACE_LOOPBACK, {{127, 0, 0, 1}}, {}, {{255, 0, 0, 0}}, 1, "lo"},
            {platform::INTERFACE_UP, {{10, 9, 0, 1}}, {}, {{255, 255, 255, 0}}, 2, "to-plantA"},
            {platform::INTERFACE_UP, {{10, 9, 0, 2}}, {}, {{255, 255, 255, 0}}, 2, "to-plantA"},
            {platform::INTERFACE_UP, {{10, 8, 0, 1}}, {}, {{255, 255, 255, 0}}, 3, "Ethernet 2"},
            {platform::INTERFACE_UP, {{10, 7, 0, 1}}, {}, {{255, 255, 255, 0}}, 4, "odd@name"},
        };
        CapturedStream out;
        CapturedStream err;
        // -t 1 keeps a bound run short: it listens for a second, hears nothing and ends with
        // success.
        Arguments arguments({"-b", c.name, "-t", "1"});
        const int status = run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get());
        const fake::Platform& p = fake::state();
        if (c.bound == nullptr) {
            EXPECT_EQ(status, EXIT_STATUS_USAGE);
            // A refusal is a usage error: the reason line, then the usage text, with nothing on
            // stdout and no network opened.
            EXPECT_EQ(err.text(), c.err_before_usage + usage);
            EXPECT_EQ(out.text(), "");
            EXPECT_EQ(p.network_starts, 0);
            EXPECT_EQ(p.sockets_opened, 0);
        } else {
            EXPECT_EQ(status, EXIT_STATUS_SUCCESS) << err.text();
            // Exactly one bind, even for a name with two addresses.
            ASSERT_EQ(p.binds.size(), 1u);
            EXPECT_EQ(address_text(p.binds[0].address), c.bound);
            // rfind(x, 0) == 0 tests that the text starts with x; here the start lines name the
            // bound address as the interface.
            EXPECT_EQ(out.text().rfind(start_lines(nullptr, c.bound), 0), 0u) << out.text();
            // With a note, the next stderr line must begin "Hint", the nothing-heard hint of a
            // listening run. With no note the prefix is empty, so the check holds for any stderr.
            EXPECT_EQ(err.text().rfind(c.err_before_usage + (c.err_before_usage.empty() ? "" : "Hint"), 0), 0u)
                << err.text();
        }
    }
}

TEST_F(ExchangeTest, JsonNamesTheBoundInterface) {
    // The interface has both an address and a name, so the started event can carry both.
    fake::state().interfaces = {{platform::INTERFACE_UP, {{10, 8, 0, 1}}, {}, {{255, 255, 255, 0}}, 3, "Ethernet 2"}};
    EXPECT_EQ(run({"-j", "-b", "Ethernet 2", "-t", "1"}), EXIT_STATUS_SUCCESS);
    // Only the first line is compared, up to and including its newline: the started event.
    EXPECT_EQ(out().substr(0, out().find('\n') + 1),
              "{\"event\":\"started\",\"interface\":\"10.8.0.1\",\"name\":\"Ethernet 2\","
              "\"interfaces\":[\"10.8.0.1\"],\"port\":50003,\"mode\":\"listening\"}\n");
}

TEST_F(ExchangeTest, JsonFailedEventCarriesTheExplanation) {
    // The bind fails with an error that has an explanation line, so the failed event gets an
    // explanation field.
    fake::fail(fake::Operation::bind_socket, 10048);
    EXPECT_EQ(run({"-j", "-t", "1"}), EXIT_STATUS_NETWORK_FAILURE);
    EXPECT_EQ(out(),
              "{\"event\":\"failed\",\"message\":\"Could not bind to socket: 10048\",\"error\":10048,"
              "\"explanation\":\"Another program holds UDP port 50003 on 192.168.1.10: is another vormcfg "
              "running?\"}\n");
    // JSON mode still writes the same two plain lines to stderr.
    EXPECT_EQ(err(),
              "Could not bind to socket: 10048\n"
              "Another program holds UDP port 50003 on 192.168.1.10: is another vormcfg running?\n");
}

TEST_F(ExchangeTest, AnInterfaceListThatCannotBeReadEndsTheRunBeforeAnythingOpens) {
    // Reading the interface names fails with 12. A -b name needs that list, so the run ends before
    // the network library is started.
    fake::state().names_unreadable_error = 12;
    EXPECT_EQ(run({"-b", "eth0"}), EXIT_STATUS_NETWORK_FAILURE);
    EXPECT_EQ(err(), "fatal: could not read this workstation's interfaces: 12\n");
    EXPECT_EQ(fake::state().network_starts, 0);
    EXPECT_EQ(fake::state().sockets_opened, 0);
}

TEST_F(ExchangeTest, CommandLineOutcomesOpenNothing) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string err_before_usage;
    };
    // Each case is settled by option parsing alone. Help (-h, and -? even after -s) prints the
    // usage to stderr and exits with success. Every refusal puts its reason lines before the
    // usage. -f alone reports all three of its problems together, not only the first.
    const Case cases[] = {
        {{"-h"}, EXIT_STATUS_SUCCESS, ""},
        {{"-s", TARGET, "-?"}, EXIT_STATUS_SUCCESS, ""},
        {{"-x"}, EXIT_STATUS_USAGE, "fatal: there is no option '-x'; the options are listed below.\n"},
        {{"-s"}, EXIT_STATUS_USAGE, "fatal: the '-s' option needs its argument after it, as in '-s serial'.\n"},
        {{"-s", ""}, EXIT_STATUS_USAGE,
         "fatal: the '-s' argument is empty: give the sorter's serial number, or leave out '-s' to listen.\n"},
        {{"-d", "maybe"}, EXIT_STATUS_USAGE, "fatal: the '-d' argument must be 'on' or 'off', not 'maybe'.\n"},
        {{"-f"}, EXIT_STATUS_USAGE,
         "fatal: when using the '-f' option, you must also specify the '-r' option.\n"
         "fatal: a static configuration needs -i and -u (or give -d on).\n"
         "fatal: firewall mode cannot hear the sorter's gateway: give -g ADDRESS or -g none.\n"},
        {{"-b", ""}, EXIT_STATUS_USAGE,
         "fatal: the '-b' argument is empty: give an address or interface name of this workstation, or 'all'; "
         "'vormcfg -v' lists them.\n"},
        {{"-r", "10.0.0"}, EXIT_STATUS_USAGE,
         "fatal: the '-r' argument '10.0.0' is not an IPv4 address (four numbers, as in 192.168.1.101).\n"},
        {{"-b", "10.0.0"}, EXIT_STATUS_USAGE,
         "fatal: -b '10.0.0' is neither an address (four numbers) nor an interface name; 'vormcfg -v' lists "
         "them.\n"},
        // The fake's streams are files, as a redirected output is.
        {{"-l"}, EXIT_STATUS_USAGE, "fatal: the '-l' option needs a terminal: the output goes to a file or a pipe.\n"},
    };
    const std::string usage = printed_usage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        fake::reset();
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(c.words);
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), c.status);
        // Help too goes to stderr, so stdout stays empty in every case.
        EXPECT_EQ(err.text(), c.err_before_usage + usage);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(fake::state().network_starts, 0);
        EXPECT_EQ(fake::state().sockets_opened, 0);
    }
}

// --- Listening ----------------------------------------------------------

TEST_F(ExchangeTest, ListeningAnnouncesEachSorterOnceInOrderOfArrival) {
    // Each sorter broadcasts twice, and the repeats must produce no second announcement. OTHER has
    // an empty mask, a gateway and DHCP on, the other side of each configuration line.
    fake::arrive(broadcast_of(TARGET).mask("255.255.255.0"), SORTER_A);
    fake::arrive(broadcast_of(OTHER).mask("").gateway(192, 168, 1, 1).dhcp(1), SORTER_B);
    fake::arrive(broadcast_of(TARGET).mask("255.255.255.0"), SORTER_A);
    fake::arrive(broadcast_of(OTHER).mask("").gateway(192, 168, 1, 1).dhcp(1), SORTER_B);

    // With no -t the run listens until the fake's script is exhausted. That shows up as a receive
    // failure with 9999 on stderr.
    EXPECT_EQ(run({"-v"}), EXIT_STATUS_NETWORK_FAILURE);  // the script runs out
    // IP Address is the datagram's source, not the record's ip field. A Gateway line appears only
    // for OTHER, whose broadcast sets one, and an empty mask still gets its line.
    EXPECT_EQ(out(), start_lines(nullptr) + announced(TARGET) +
                         "Current configuration:\n"
                         "    IP Address ...... 192.168.1.50\n"
                         "    Subnet mask ..... 255.255.255.0\n"
                         "    DHCP ............ Off\n" +
                         announced(OTHER) +
                         "Current configuration:\n"
                         "    IP Address ...... 192.168.1.51\n"
                         "    Subnet mask ..... \n"
                         "    Gateway ......... 192.168.1.1\n"
                         "    DHCP ............ On\n");
    // -v writes the scanning line to stderr before anything else.
    EXPECT_EQ(err(), "Scanning Local Network Interfaces . . .\n\nCould not receive datagram: 9999\n");
    // A listening run sends nothing.
    EXPECT_TRUE(fake::state().sent.empty());
    expect_released();
}

// Datagrams the system hands over several at a time are taken in the order
// they arrived, strays among them skipped, across the end of a read, as
// when it hands them over one at a time.
TEST_F(ExchangeTest, DatagramsReadTogetherAreTakenInOrderOfArrival) {
    // One byte too long for a record: a stray the loop must skip wherever it falls in a read.
    Bytes longer = broadcast_of(TARGET);
    longer.push_back(0);
    // Limit 0 and BATCH_CAPACITY run the same script and must print the same lines, so reading in
    // batches changes neither order nor what is skipped.
    for (int limit : {0, platform::BATCH_CAPACITY}) {
        SCOPED_TRACE(limit);
        fake::reset();
        fake::state().batch_limit = limit;
        std::string expected = start_lines(nullptr);
        for (int i = 0; i < 40; ++i) {
            // Same length as a record, but with a different text where the magic goes.
            if (i == 5) fake::arrive(RecordBytes(broadcast_of(TARGET)).put(0, "SNDP_CFX"), STRAY_SOURCE, 50099);
            if (i == 30) fake::arrive(longer, STRAY_SOURCE, 50099);
            const std::string serial = "5146000" + std::to_string(10 + i);
            fake::arrive(broadcast_of(serial.c_str()), IpAddress{{192, 168, 1, static_cast<std::uint8_t>(100 + i)}});
            expected += announced(serial);
        }
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(std::vector<std::string>{});
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_NETWORK_FAILURE);
        EXPECT_EQ(out.text(), expected);
        EXPECT_EQ(err.text(), "Could not receive datagram: 9999\n");
        if (limit > 0) {
            // 42 datagrams, 40 sorters and two strays, come as a read of 32 and one of 10. The
            // second stray is the 32nd datagram, the last of the first read, so skipping it must
            // carry over into the next read.
            EXPECT_EQ(fake::state().batches, (std::vector<int>{32, 10}));
        }
    }
}

TEST_F(ExchangeTest, ListeningWithoutVerbosePrintsSerialsOnly) {
    fake::arrive(broadcast_of(TARGET), SORTER_A);
    fake::arrive(broadcast_of(OTHER), SORTER_B);
    run({});
    EXPECT_EQ(out(), start_lines(nullptr) + announced(TARGET) + announced(OTHER));
}

TEST_F(ExchangeTest, TextsWithoutNulAreReadOnToTheNextNul) {
    // 28 digits fill the serial field with no NUL, and 16 digits fill the mask field.
    const std::string serial(28, '5');
    const std::string mask(16, '2');
    fake::arrive(RecordBytes().magic().put(13, serial).ip("10.1.2.3").put(57, mask), SORTER_A);
    run({"-v"});
    EXPECT_EQ(out(), start_lines(nullptr) + announced(serial + "10.1.2.3") +
                         "Current configuration:\n"
                         "    IP Address ...... 192.168.1.50\n"
                         "    Subnet mask ..... " + mask + "\n"
                         "    DHCP ............ Off\n");
}

TEST_F(ExchangeTest, ListeningNeverAnswersAnEmptySerial) {
    // An empty -s is refused before anything opens (CommandLineOutcomesOpenNothing).
    const std::vector<std::string> command_lines[] = {{}, {"-v", "-i", "10.0.0.9"}};
    for (const std::vector<std::string>& words : command_lines) {
        // The vector's size, 0 or 3, tells the two command lines apart in a failure message.
        SCOPED_TRACE(words.size());
        fake::reset();
        // Empty-serial broadcasts come both first and after a real sorter's, so an empty serial is
        // tested before and after an announcement.
        fake::arrive(broadcast_of(""), SORTER_A);
        fake::arrive(broadcast_of(TARGET), SORTER_B);
        fake::arrive(broadcast_of(""), SORTER_A);
        // The script runs out, which is the only way these runs end.
        EXPECT_EQ(run(words), EXIT_STATUS_NETWORK_FAILURE);
        EXPECT_TRUE(fake::state().sent.empty());
        // Every datagram was read: an empty serial does not stop the run, it is only never
        // answered.
        EXPECT_TRUE(fake::state().arrivals.empty());
    }
}

// --- Answering the target -------------------------------------------------

TEST_F(ExchangeTest, AnswersTheTargetWithTheCompletedRecord) {
    fake::arrive(broadcast_of(OTHER), SORTER_B);
    fake::arrive_twice(broadcast_of(TARGET).gateway(10, 0, 0, 1).dhcp(0), SORTER_A);
    fake::arrive(broadcast_of(OTHER), SORTER_B);  // after the answer: never read

    EXPECT_EQ(run({"-s", TARGET, "-d", "off", "-i", "192.168.1.101", "-u", "255.255.255.0", "-g", "192.168.1.1"}),
              EXIT_STATUS_SUCCESS);

    const fake::Platform& p = fake::state();
    ASSERT_EQ(p.sent.size(), 1u);
    // The reply record: the reply type, the target's serial, the given address and mask, the
    // fake's clock stamp, then the gateway. SameBytes compares it byte for byte.
    EXPECT_TRUE(SameBytes(RecordBytes()
                              .magic()
                              .reply_type()
                              .serial(TARGET)
                              .ip("192.168.1.101")
                              .mask("255.255.255.0")
                              .fake_clock_stamp()
                              .gateway(192, 168, 1, 1),
                          p.sent[0].bytes));
    // With no -r the reply is a broadcast to the port the target sent from, SORTER_PORT.
    EXPECT_EQ(describe(p.sent[0].destination), "255.255.255.255:50010");
    // A broadcast reply goes out with dont_route set; ReplyDestination shows that a unicast does
    // not.
    EXPECT_TRUE(p.sent[0].dont_route);
    EXPECT_EQ(describe(p.bound_to), "192.168.1.10:50003");
    EXPECT_TRUE(p.broadcast_enabled);
    // One arrival is left, the OTHER queued after the target: the run ends right after replying
    // without receiving again.
    EXPECT_EQ(p.arrivals.size(), 1u);
    // Only firewall mode pauses between sends.
    EXPECT_TRUE(p.sleeps.empty());

    // DHCP stays off, so the change line lists only ip, mask and gateway. Announcements follow the
    // order of arrival.
    EXPECT_EQ(out(), start_lines(TARGET) + announced(OTHER) + announced(TARGET) +
                         changing("ip 192.168.1.50 -> 192.168.1.101, mask 255.255.0.0 -> 255.255.255.0, "
                                  "gateway 10.0.0.1 -> 192.168.1.1") +
                         summary_head(TARGET) +
                         "    IP Address ...... 192.168.1.101\n"
                         "    Subnet mask ..... 255.255.255.0\n"
                         "    Gateway ......... 192.168.1.1\n"
                         "    DHCP ............ Off\n");
    EXPECT_EQ(err(), "");
    expect_released();
}

// A target that already broadcasts what it would be sent gets nothing, and
// is not restarted: with -w too, the run ends at once.
TEST_F(ExchangeTest, SendsNothingToATargetAlreadyConfigured) {
    // Once without -w and once with -w 30. Both end at once with success and no send.
    for (const char* verify : {"", "30"}) {
        SCOPED_TRACE(verify);
        fake::reset();
        // fake::reset leaves the fixture's captured stdout as it was, so the earlier iteration's
        // text is skipped by its length.
        const std::size_t printed = out().size();
        fake::arrive_twice(broadcast_of(TARGET).mask("255.255.255.0").gateway(192, 168, 1, 1), SORTER_A);
        std::vector<std::string> words = {"-s", TARGET, "-i", "192.168.1.50", "-u", "255.255.255.0"};
        // An empty text leaves the words without -w.
        if (verify[0] != '\0') words.insert(words.end(), {"-w", verify});
        EXPECT_EQ(run(words), EXIT_STATUS_SUCCESS);
        EXPECT_TRUE(fake::state().sent.empty());
        EXPECT_EQ(out().substr(printed),
                  start_lines(TARGET) + announced(TARGET) +
                      "Already configured: '514555555' broadcasts this configuration from 192.168.1.50.\n");
    }
    // Checked once for both runs, since err_ carries over too.
    EXPECT_EQ(err(), "");
}

// The run listens before it answers: the target is announced when first
// heard, while the run waits to hear it again, and only then.
TEST_F(ExchangeTest, AnnouncesTheTargetOnceWhenFirstHeardBeforeItsReply) {
    fake::arrive(broadcast_of(OTHER), SORTER_B);
    fake::arrive_twice(broadcast_of(TARGET), SORTER_A);

    // -v gives OTHER's announcement its configuration block, which the checks below look for.
    EXPECT_EQ(run({"-v", "-s", TARGET, "-i", "10.0.0.9", "-u", "255.0.0.0"}), EXIT_STATUS_SUCCESS);

    const fake::Platform& p = fake::state();
    ASSERT_EQ(p.sent.size(), 1u);
    // output_before must be non-negative before it is used as a length for substr.
    ASSERT_GE(p.sent[0].output_before, 0);
    const std::string printed = out();
    // The output splits at the send: everything printed before it, then everything after.
    const std::string before_reply = printed.substr(0, static_cast<std::size_t>(p.sent[0].output_before));
    const std::string after_reply = printed.substr(before_reply.size());
    EXPECT_NE(before_reply.find(announced(OTHER) + "Current configuration:\n"), std::string::npos) << before_reply;
    const std::size_t target = before_reply.find(announced(TARGET));
    ASSERT_NE(target, std::string::npos) << before_reply;
    // Searching again from one past the first hit finds no second announcement before the reply.
    EXPECT_EQ(before_reply.find(announced(TARGET), target + 1), std::string::npos) << "announced once";
    EXPECT_EQ(after_reply.find(announced(TARGET)), std::string::npos) << after_reply;
    // After the reply the summary head comes first, and the target is not announced again.
    EXPECT_EQ(after_reply.rfind(summary_head(TARGET), 0), 0u) << after_reply;
}

TEST_F(ExchangeTest, SummaryLeavesOutEmptyMaskAndNoGateway) {
    fake::arrive(broadcast_of(TARGET), SORTER_A);
    EXPECT_EQ(run({"-s", TARGET, "-g", "0.0.0.0", "-d", "on"}), EXIT_STATUS_SUCCESS);
    EXPECT_EQ(out(), start_lines(TARGET) + announced(TARGET) + TURNS_DHCP_ON + summary_head(TARGET) +
                         "    IP Address ...... \n"
                         "    DHCP ............ On\n");
}

TEST_F(ExchangeTest, ReplyDestination) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string destination;
        bool dont_route;
        std::size_t sends;
    };
    const Case cases[] = {
        {"broadcast to the source port", {"-s", TARGET}, "255.255.255.255:50123", true, 1},
        {"unicast with -r", {"-s", TARGET, "-r", "10.0.0.5"}, "10.0.0.5:50123", false, 1},
        {"-r with first number 0 broadcasts", {"-s", TARGET, "-r", "0.1.2.3"}, "255.255.255.255:50123", true, 1},
        {"firewall unicast", {"-s", TARGET, "-f", "-r", "10.0.0.5"}, "10.0.0.5:50004", false, 40},
        {"firewall broadcast", {"-s", TARGET, "-f", "-r", "0.0.0.0"}, "255.255.255.255:50004", true, 40},
    };
    // -g none leaves the gateway out of the record, so every case and every send expects these
    // same bytes.
    const Bytes expected =
        RecordBytes().magic().reply_type().serial(TARGET).ip("10.0.0.9").mask("255.0.0.0").fake_clock_stamp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::arrive(broadcast_of(TARGET), SORTER_A, 50123);
        std::vector<std::string> words = c.words;
        // Appended to every case so the record is the same whatever the mode.
        words.insert(words.end(), {"-i", "10.0.0.9", "-u", "255.0.0.0", "-g", "none"});
        EXPECT_EQ(run(words), EXIT_STATUS_SUCCESS);

        const fake::Platform& p = fake::state();
        ASSERT_EQ(p.sent.size(), c.sends);
        for (std::size_t i = 0; i < p.sent.size(); ++i) {
            SCOPED_TRACE("send " + std::to_string(i));
            EXPECT_TRUE(SameBytes(expected, p.sent[i].bytes));
            EXPECT_EQ(describe(p.sent[i].destination), c.destination);
            EXPECT_EQ(p.sent[i].dont_route, c.dont_route);
        }
        // Only firewall cases send more than once.
        const bool firewall = c.sends > 1;
        // Firewall mode pauses 250 ms after each of its 40 sends; the other modes do not pause.
        EXPECT_EQ(p.sleeps, firewall ? std::vector<unsigned>(40, 250) : std::vector<unsigned>{});
        EXPECT_EQ(p.fine_timing_begins, firewall ? 1 : 0);
        // Firewall mode does not receive, so the target's broadcast is still queued; the other
        // modes take it.
        EXPECT_EQ(p.arrivals.size(), firewall ? 1u : 0u) << "firewall mode must not receive";
        // The clock is read once for all 40 sends, which is why every send's bytes, stamp
        // included, equal expected.
        EXPECT_EQ(p.clock_reads, 1) << "one time stamp for every send";
        expect_released();
    }
}

TEST_F(ExchangeTest, FirewallModePrintsStartLinesAndSummary) {
    // Uppercase OFF is accepted for -d. Firewall mode hears nothing, so nothing comes between the
    // start lines and the summary.
    EXPECT_EQ(run({"-f", "-r", "10.0.0.5", "-s", TARGET, "-i", "10.0.0.9", "-u", "255.0.0.0", "-d", "OFF", "-g", "none"}),
              EXIT_STATUS_SUCCESS);
    EXPECT_EQ(out(), start_lines(TARGET) + summary_head(TARGET) +
                         "    IP Address ...... 10.0.0.9\n"
                         "    Subnet mask ..... 255.0.0.0\n"
                         "    DHCP ............ Off\n");
    EXPECT_EQ(err(), "");
}

TEST_F(ExchangeTest, FirewallReportsOnlyTheLastSend) {
    struct Case {
        const char* name;
        std::vector<long> results;
        int status;
        std::string err;
        int error = 111;
    };
    // Each vector gives one scripted result per send, in order; -1 fails that send with
    // failing_error. The first two cases show that sends past the vector's end go through.
    std::vector<long> last_fails(40, 128);
    last_fails.back() = -1;
    // All sends but the last fail; the last sends 100 bytes, a short send.
    std::vector<long> last_short(40, -1);
    last_short.back() = 100;
    const Case cases[] = {
        {"first fails", {-1}, EXIT_STATUS_SUCCESS, ""},
        {"all but the last fail", std::vector<long>(39, -1), EXIT_STATUS_SUCCESS, ""},
        {"last fails", last_fails, EXIT_STATUS_NETWORK_FAILURE, "Error sending reply message to port 50004: 111\n"},
        {"last short", last_short, EXIT_STATUS_NETWORK_FAILURE, "Error sending reply message to port 50004: 111\n"},
        // Windows' reports of an ICMP message an earlier datagram drew: the
        // datagram of this send left all the same.
        {"last fails with a port-unreachable report", last_fails, EXIT_STATUS_SUCCESS, "", 10054},
        {"last fails with a time-exceeded report", last_fails, EXIT_STATUS_SUCCESS, "", 10052},
        {"last fails without a route", last_fails, EXIT_STATUS_NETWORK_FAILURE,
         "Error sending reply message to port 50004: 10051\n"
         "Hint: no route from 192.168.1.10 to 10.0.0.5; bind the interface that reaches it with -b.\n",
         10051},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::state().send_results = c.results;
        fake::state().failing_error = c.error;
        CapturedStream out;
        CapturedStream err;
        Arguments arguments{"-f", "-r", "10.0.0.5", "-s", TARGET, "-d", "on"};
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), c.status);
        EXPECT_EQ(err.text(), c.err);
        // All 40 sends and pauses happen whatever the earlier results.
        EXPECT_EQ(fake::state().sent.size(), 40u);
        EXPECT_EQ(fake::state().sleeps.size(), 40u);
        // A failed last send prints nothing after the start lines, not even the summary.
        if (c.status == EXIT_STATUS_SUCCESS) {
            EXPECT_NE(out.text().find(summary_head(TARGET)), std::string::npos);
        } else {
            EXPECT_EQ(out.text(), start_lines(TARGET));
        }
        expect_released();
    }
}

// The one reply of a targeted run has no later send to vouch for it: an
// error is a failure whatever it reports. Only a unicast can lack a route.
TEST_F(ExchangeTest, TargetedSendFailureAndTheNoRouteHint) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int error;
        std::string err;
    };
    const Case cases[] = {
        {"port unreachable", {"-s", TARGET, "-d", "on"}, 10054, "Error sending reply message to port 50010: 10054\n"},
        {"no route, broadcast", {"-s", TARGET, "-d", "on"}, 10051, "Error sending reply message to port 50010: 10051\n"},
        // -r is not where the sorter broadcasts from: the warning comes first.
        {"no route, unicast", {"-s", TARGET, "-d", "on", "-r", "172.16.0.9"}, 10065,
         "Warning: '" + std::string(TARGET) + "' broadcasts from 192.168.1.50, not from 172.16.0.9 (-r).\n"
         "Error sending reply message to port 50010: 10065\n"
         "Hint: no route from 192.168.1.10 to 172.16.0.9; bind the interface that reaches it with -b.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::arrive(broadcast_of(TARGET), SORTER_A);
        // The single send fails with the case's error.
        fake::fail(fake::Operation::send, c.error);
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(c.words);
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_NETWORK_FAILURE);
        // For the unicast, the warning comes before the send error and the hint after it.
        EXPECT_EQ(err.text(), c.err);
        expect_released();
    }
}

TEST_F(ExchangeTest, FirewallSendsKeepToTheirGrid) {
    // Each pause ends at its planned instant, 250 ms after the one before,
    // however long the send took or however late the last wake-up was: 40
    // sends, 10 seconds, not 10.28.
    struct Case {
        const char* name;
        std::uint64_t send_milliseconds;
        std::vector<unsigned> late_wakes;
        std::vector<unsigned> pauses;
    };
    // All pauses are 250 ms except the seventh, which is shortened by the 40 ms the sixth wake-up
    // was late: 250 + 40 + 210 = 500, back on the grid.
    std::vector<unsigned> after_a_late_wake(40, 250);
    after_a_late_wake[6] = 210;  // the wake-up before it was 40 ms late
    // late_wakes[i] is how late the fake wakes from pause i; only the sixth is late.
    std::vector<unsigned> late_wakes(6, 0);
    late_wakes[5] = 40;
    const Case cases[] = {
        {"sends take time", 7, {}, std::vector<unsigned>(40, 243)},
        {"a late wake-up shortens the next pause", 0, late_wakes, after_a_late_wake},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::state().send_milliseconds = c.send_milliseconds;
        fake::state().late_wakes = c.late_wakes;
        EXPECT_EQ(run({"-f", "-r", "10.0.0.5", "-s", TARGET, "-d", "on"}), EXIT_STATUS_SUCCESS);
        EXPECT_EQ(fake::state().sleeps, c.pauses);
        // Both cases end exactly 10000 ms after the start: 40 slots of 250 ms.
        EXPECT_EQ(fake::state().monotonic_now - fake::CLOCK_START, 10000u);
        // Every send under a fine timer tick, given back at the end.
        for (const fake::Sent& sent : fake::state().sent) EXPECT_TRUE(sent.fine_timing);
        // Fine timing is asked for once for the whole run and is off again when the run ends.
        EXPECT_EQ(fake::state().fine_timing_begins, 1);
        EXPECT_FALSE(fake::state().fine_timing);
    }
}

// --- What the loop skips and how far it remembers ---------------------------

TEST_F(ExchangeTest, StrayDatagramsAreSkippedSilently) {
    const Bytes target = broadcast_of(TARGET);
    Bytes longer = target;
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes bytes;
        platform::ReceiveStatus status;
    };
    // Each stray is followed by one hearing of the target. The stray cases are a record one byte
    // short or long, no bytes, a different magic text, a wrong byte 8 and an interrupted wait. The
    // run answers as if the stray never came, with nothing on stderr.
    const Case cases[] = {
        {"one byte short", Bytes(target.begin(), target.end() - 1), platform::ReceiveStatus::datagram},
        {"empty", Bytes(), platform::ReceiveStatus::datagram},
        {"one byte long", longer, platform::ReceiveStatus::datagram},
        {"no magic", RecordBytes(broadcast_of(TARGET)).put(0, "SNDP_CFX"), platform::ReceiveStatus::datagram},
        {"byte 8 of the magic not NUL", RecordBytes(broadcast_of(TARGET)).byte(8, '!'),
         platform::ReceiveStatus::datagram},
        {"interrupted wait", Bytes(), platform::ReceiveStatus::interrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        CapturedStream out;
        CapturedStream err;
        // Datagram cases come from STRAY_SOURCE:50099; the interrupted case is a receive status
        // with no datagram.
        if (c.status == platform::ReceiveStatus::datagram) {
            fake::arrive(c.bytes, STRAY_SOURCE, 50099);
        } else {
            fake::arrive_status(c.status);
        }
        fake::arrive(target, SORTER_A);

        Arguments arguments{"-s", TARGET, "-d", "on"};
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_SUCCESS);
        ASSERT_EQ(fake::state().sent.size(), 1u);
        // The reply goes to the target's port, not the stray's 50099.
        EXPECT_EQ(describe(fake::state().sent[0].destination), "255.255.255.255:50010");
        EXPECT_EQ(out.text(), start_lines(TARGET) + announced(TARGET) + TURNS_DHCP_ON + summary_head(TARGET) +
                                  "    IP Address ...... \n"
                                  "    DHCP ............ On\n");
        EXPECT_EQ(err.text(), "");
    }
}

TEST_F(ExchangeTest, FullTableStopsAnnouncingButStillAnswersTheTarget) {
    // "S000" to "S299": char[8] holds the S, three digits and the NUL.
    auto serial_number = [](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "S%03d", i);
        return std::string(text);
    };
    for (int i = 0; i < 300; ++i) {
        fake::arrive(broadcast_of(serial_number(i).c_str()), IpAddress{{10, 0, static_cast<std::uint8_t>(i / 256),
                                                                          static_cast<std::uint8_t>(i % 256)}});
    }
    fake::arrive(broadcast_of("S000"), SORTER_A);  // known
    fake::arrive(broadcast_of("S256"), SORTER_A);  // heard after the table filled
    // The target comes last, from port 50077, after the table is full.
    fake::arrive(broadcast_of(TARGET), SORTER_A, 50077);

    EXPECT_EQ(run({"-s", TARGET, "-d", "on"}), EXIT_STATUS_SUCCESS);

    std::string expected_out = start_lines(TARGET);
    // Only the first 256 are announced, in order; S256 to S299 are not.
    for (int i = 0; i < 256; ++i) expected_out += announced(serial_number(i));
    expected_out += TURNS_DHCP_ON + summary_head(TARGET) + "    IP Address ...... \n    DHCP ............ On\n";
    EXPECT_EQ(out(), expected_out);
    // The note is printed once, when the table fills, not once for each sorter left out.
    EXPECT_EQ(err(), "Note: 256 sorters are listed; sorters heard from now on are not announced.\n");
    ASSERT_EQ(fake::state().sent.size(), 1u);
    // The target is answered at its source port, though the full table kept it from being
    // announced.
    EXPECT_EQ(describe(fake::state().sent[0].destination), "255.255.255.255:50077");
}

// --- Giving up (-t) and verifying the restart (-w) ---------------------------

const IpAddress NEW_ADDRESS{{10, 9, 0, 101}};

// The target as it broadcasts once restarted with what CONFIGURE sends.
RecordBytes restarted(const char* serial = TARGET) {
    return RecordBytes().magic().byte(9, 1).serial(serial).mask("255.255.255.0").gateway(10, 9, 0, 1);
}

const std::vector<std::string> CONFIGURE = {"-s", TARGET, "-d", "off", "-i", "10.9.0.101", "-u", "255.255.255.0",
                                            "-g", "10.9.0.1"};

// CONFIGURE followed by the given words, e.g. {"-w", "30"}.
std::vector<std::string> configure_with(std::initializer_list<std::string> more) {
    std::vector<std::string> words = CONFIGURE;
    words.insert(words.end(), more);
    return words;
}

// What CONFIGURE changes for the target as SORTER_A broadcasts it, and
// for the same target on DHCP.
const std::string CONFIGURE_CHANGES =
    "ip 192.168.1.50 -> 10.9.0.101, mask 255.255.0.0 -> 255.255.255.0, gateway none -> 10.9.0.1";
// For a target that broadcasts DHCP on, as never_restarted's does, the switch to off is listed
// last.
const std::string FROM_DHCP = CONFIGURE_CHANGES + ", dhcp on -> off";

// Under -w, as every run that shows it waits.
std::string summary_of_configure() {
    // The true argument gives the summary head of a run that waits for the restart.
    return summary_head(TARGET, true) +
           "    IP Address ...... 10.9.0.101\n"
           "    Subnet mask ..... 255.255.255.0\n"
           "    Gateway ......... 10.9.0.1\n"
           "    DHCP ............ Off\n";
}

std::string waiting_line(int seconds) {
    return peer::waiting_line(TARGET, seconds);
}

// The two verification failures the timed cases expect: no matching broadcast within -w 30, and a
// restart heard 5 seconds after the reply without the sent settings.
const std::string NOT_VERIFIED =
    std::string("Not verified: '") + TARGET + "' did not come back with this configuration within 30 seconds.\n";
const std::string RESTARTED_AFTER_5 =
    std::string("Not verified: '") + TARGET + "' restarted after 5 seconds without this configuration.\n";

// One scripted run, checked for its end time and its sends as well as its text.
struct TimedCase {
    const char* name;
    void (*script)();  // arrivals, with fake::elapse() between them
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
    std::uint64_t ends_at;  // the monotonic clock when the run ended, from CLOCK_START
    // Sends recorded, copies included.
    std::size_t sends;
};

void PrintTo(const TimedCase& c, std::ostream* os) {
    *os << c.name;
}

class TimedRun : public ExchangeTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedRun, EndsWithItsLinesAndReleasesEverything) {
    const TimedCase& c = GetParam();
    // The script queues arrivals and clock steps before the run starts; the run consumes them in
    // order.
    c.script();
    EXPECT_EQ(run(c.words), c.status);
    EXPECT_EQ(out(), c.out);
    EXPECT_EQ(err(), c.err);
    // The fake's clock at the end shows a deadline kept, neither cut short nor overrun.
    EXPECT_EQ(fake::state().monotonic_now - fake::CLOCK_START, c.ends_at);
    EXPECT_EQ(fake::state().sent.size(), c.sends);
    expect_released();
}

// Each row holds name, script, words, status, stdout, stderr, clock at the end in ms, and sends.
// With -w each reply also goes out a second time, so a single reply counts 2.
const TimedCase timed_cases[] = {
    {"listening_ends_after_its_time",
     [] {
         fake::arrive(broadcast_of(TARGET), SORTER_A);
         fake::elapse(2000);
         fake::arrive(broadcast_of(OTHER), SORTER_B);
         fake::arrive(broadcast_of(TARGET), SORTER_A);
         // 2000 + 3001 ms puts LATE past the 5000 ms deadline. The run ends at 5000 with a table
         // of the two sorters heard, masks as prefix lengths and a dash for no gateway.
         fake::elapse(3001);
         fake::arrive(broadcast_of("LATE"), SORTER_B);  // after the deadline: never read
     },
     {"-t", "5"}, EXIT_STATUS_SUCCESS,
     start_lines(nullptr) + announced(TARGET) + announced(OTHER) + "Sorters heard: 2 in 5 seconds.\n"
         "\n"
         "Serial    Address      Mask Gateway DHCP Interface\n"
         "514555555 192.168.1.50 /16  -       Off  192.168.1.10\n"
         "514666666 192.168.1.51 /16  -       Off  192.168.1.10\n",
     "", 5000, 0},
    {"listening_with_nothing_heard", [] {}, {"-t", "1"}, EXIT_STATUS_SUCCESS,
     start_lines(nullptr) + "Sorters heard: 0 in 1 second.\n",
     "Hint: nothing was heard on 192.168.1.10; 'vormcfg -b all -v -t 1' listens on every interface.\n", 1000, 0},
    {"listening_with_nothing_heard_behind_a_firewall", [] { fake::state().firewall_may_drop = true; },
     {"-t", "1"}, EXIT_STATUS_SUCCESS, start_lines(nullptr) + "Sorters heard: 0 in 1 second.\n",
     "Hint: nothing was heard on 192.168.1.10; 'vormcfg -b all -v -t 1' listens on every interface.\n"
     "Hint: Windows Defender Firewall may be dropping UDP port 50003; see the README's Windows section.\n",
     1000, 0},
    {"target_not_heard",
     [] {
         fake::elapse(1000);
         fake::arrive(broadcast_of(OTHER), SORTER_B);
         fake::elapse(5000);
         // The target at 6000 ms is past -t 5, so the run times out at 5000 with only OTHER
         // announced.
         fake::arrive(broadcast_of(TARGET), SORTER_A);
     },
     {"-s", TARGET, "-d", "on", "-t", "5"}, EXIT_STATUS_TIMED_OUT, start_lines(TARGET) + announced(OTHER),
     std::string("Serial # ") + TARGET + " was not heard within 5 seconds.\n", 5000, 0},
    // -t bounds only the wait for the first hearing: the run then listens
    // on past it for the second.
    {"target_heard_just_in_time",
     [] {
         fake::elapse(5000);
         // First heard at the 5000 ms deadline itself, then again; the run ends at 6000 with one
         // reply.
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
     },
     {"-s", TARGET, "-t", "5", "-i", "10.0.0.9", "-u", "255.0.0.0"}, EXIT_STATUS_SUCCESS,
     start_lines(TARGET) + announced(TARGET) + TO_10_0_0_9 + summary_head(TARGET) +
         "    IP Address ...... 10.0.0.9\n    Subnet mask ..... 255.0.0.0\n    DHCP ............ Off\n",
     "", 6000, 1},
    {"firewall_sends_all_forty_whatever_the_timeout", [] { fake::arrive(broadcast_of(TARGET), SORTER_A); },
     {"-f", "-r", "10.0.0.5", "-s", TARGET, "-d", "on", "-t", "1"}, EXIT_STATUS_SUCCESS,
     start_lines(TARGET) + summary_head(TARGET) + "    IP Address ...... \n    DHCP ............ On\n", "", 10000,
     40},
    // Each reply with -w goes out twice: the copy 100 ms after it.
    {"verified_after_the_restart",
     [] {
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
         fake::elapse(20000);
         // The restart, heard 20 seconds after the two hearings, ends the run at 21000 and is
         // reported from its new source 10.9.0.101.
         fake::arrive(restarted(), NEW_ADDRESS);
     },
     configure_with({"-w", "30"}), EXIT_STATUS_SUCCESS,
     start_lines(TARGET) + announced(TARGET) + changing(CONFIGURE_CHANGES) + summary_of_configure() + waiting_line(30) +
         "Verified: '" + TARGET + "' now broadcasts this configuration from 10.9.0.101.\n",
     "", 21000, 2},
    {"verified_from_a_lease_with_dhcp_on",
     [] {
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
         fake::elapse(3000);
         fake::arrive(broadcast_of(TARGET).dhcp(7), IpAddress{{10, 9, 0, 57}});  // any non-zero value is On
     },
     {"-s", TARGET, "-d", "on", "-w", "30"}, EXIT_STATUS_SUCCESS,
     start_lines(TARGET) + announced(TARGET) + TURNS_DHCP_ON + summary_head(TARGET, true) +
         "    IP Address ...... \n    DHCP ............ On\n" + waiting_line(30) + "Verified: '" + TARGET +
         "' now broadcasts this configuration from 10.9.0.57.\n",
     "", 4000, 2},
    // Back on DHCP from a link-local address, even after its restart: no
    // server has given it a lease yet, and one may still come.
    {"lease_after_a_link_local_address",
     [] {
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
         fake::elapse(5000);
         fake::arrive(broadcast_of(TARGET).dhcp(1), IpAddress{{169, 254, 3, 4}});
         fake::elapse(10000);
         fake::arrive(broadcast_of(TARGET).dhcp(1), IpAddress{{10, 9, 0, 57}});
     },
     {"-s", TARGET, "-d", "on", "-w", "30"}, EXIT_STATUS_SUCCESS,
     start_lines(TARGET) + announced(TARGET) + TURNS_DHCP_ON + summary_head(TARGET, true) +
         "    IP Address ...... \n    DHCP ............ On\n" + waiting_line(30) + "Verified: '" + TARGET +
         "' now broadcasts this configuration from 10.9.0.57.\n",
     "", 16000, 2},
    {"no_lease_within_its_time",
     [] {
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
         fake::elapse(5000);
         // Three link-local broadcasts a second apart, then nothing. -w 30 runs out at 31000, and
         // the error names the link-local source.
         for (int i = 0; i < 3; ++i) {
             fake::arrive(broadcast_of(TARGET).dhcp(1), IpAddress{{169, 254, 3, 4}});
             fake::elapse(1000);
         }
     },
     {"-s", TARGET, "-d", "on", "-w", "30"}, EXIT_STATUS_TIMED_OUT,
     start_lines(TARGET) + announced(TARGET) + TURNS_DHCP_ON + summary_head(TARGET, true) +
         "    IP Address ...... \n    DHCP ............ On\n" + waiting_line(30),
     std::string("Not verified: '") + TARGET +
         "' came back from 169.254.3.4, a link-local address: no DHCP server gave it one.\n",
     31000, 2},
    // Back from its restart without the gateway (firmware before v2.7):
    // waiting longer changes nothing, and the run ends at once.
    {"kept_its_gateway",
     [] {
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
         fake::elapse(5000);
         // Same address and mask, different gateway: the run stops at 6000 ms. It lists the last
         // broadcast with the differing field marked, then explains why.
         fake::arrive(restarted().gateway(10, 9, 0, 254), NEW_ADDRESS);
     },
     configure_with({"-w", "30"}), EXIT_STATUS_TIMED_OUT,
     start_lines(TARGET) + announced(TARGET) + changing(CONFIGURE_CHANGES) + summary_of_configure() + waiting_line(30),
     RESTARTED_AFTER_5 +
         "What it last broadcast after the reply:\n"
         "    IP Address ...... 10.9.0.101\n"
         "    Subnet mask ..... 255.255.255.0\n"
         "    Gateway ......... 10.9.0.254  (differs: sent 10.9.0.1)\n"
         "    DHCP ............ Off\n"
         "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n",
     6000, 2},
    // It keeps broadcasting its old settings once a second: answered again
    // ten times, each with its copy, without a line (-v alone says so),
    // then waited for until -w runs out.
    {"never_restarted",
     [] {
         // 13 broadcasts a second apart, all with the old settings. The reply and its copy, then
         // ten answers, each with its copy, make 2 + 10 × 2 = 22 sends.
         for (int i = 0; i <= 12; ++i) {
             fake::arrive(broadcast_of(TARGET).dhcp(1), SORTER_A);
             fake::elapse(1000);
         }
     },
     configure_with({"-w", "30"}), EXIT_STATUS_TIMED_OUT,
     start_lines(TARGET) + announced(TARGET) + changing(FROM_DHCP) + summary_of_configure() + waiting_line(30),
     NOT_VERIFIED +
         "What it last broadcast after the reply:\n"
         "    IP Address ...... 192.168.1.50  (differs: sent 10.9.0.101)\n"
         "    Subnet mask ..... 255.255.0.0  (differs: sent 255.255.255.0)\n"
         "    Gateway ......... none  (differs: sent 10.9.0.1)\n"
         "    DHCP ............ On  (differs: sent Off)\n",
     31000, 22},
    {"not_heard_after_the_reply", [] { fake::arrive_twice(broadcast_of(TARGET), SORTER_A); },
     configure_with({"-w", "30"}), EXIT_STATUS_TIMED_OUT,
     start_lines(TARGET) + announced(TARGET) + changing(CONFIGURE_CHANGES) + summary_of_configure() + waiting_line(30),
     NOT_VERIFIED + "It was not heard after the reply.\n", 31000, 2},
    // A sorter that broadcasts from the tool's own port is answered there, and
    // the system hands that broadcast to the tool's socket as well.
    {"its_own_reply_heard_back",
     [] {
         // The target broadcasts from port 50003, the tool's own, so the reply goes to 50003.
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A, 50003);
         // The tool hears its own reply from 192.168.1.10. That record has the reply type and must
         // not count as the target coming back, so the wait runs out.
         fake::arrive(RecordBytes().magic().reply_type().serial(TARGET).dhcp(1).fake_clock_stamp(),
                      IpAddress{{192, 168, 1, 10}}, 50003);
     },
     {"-s", TARGET, "-d", "on", "-w", "30"}, EXIT_STATUS_TIMED_OUT,
     start_lines(TARGET) + announced(TARGET) + TURNS_DHCP_ON + summary_head(TARGET, true) + "    IP Address ...... \n    DHCP ............ On\n" +
         waiting_line(30),
     NOT_VERIFIED + "It was not heard after the reply.\n", 31000, 2},
    // Another sorter broadcasts from the address to be given, heard before
    // the reply whether before or after the target: nothing is sent.
    {"another_sorter_holds_the_new_address",
     [] { fake::arrive_twice({{broadcast_of(TARGET), SORTER_A}, {broadcast_of(OTHER), NEW_ADDRESS}}); },
     configure_with({"-w", "30"}), EXIT_STATUS_USAGE, start_lines(TARGET) + announced(TARGET) + announced(OTHER),
     std::string("fatal: 10.9.0.101 is the address of sorter '") + OTHER + "': nothing was sent.\n", 1000, 0},
    // One first heard there after the reply (switched on late): a warning,
    // and the run, verified, ends with 3.
    {"another_sorter_on_the_new_address",
     [] {
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
         fake::elapse(1000);
         fake::arrive(broadcast_of(OTHER), NEW_ADDRESS);
         // OTHER is heard twice from the new address, but it is announced and warned about once.
         fake::arrive(broadcast_of(OTHER), NEW_ADDRESS);
         fake::arrive(broadcast_of("THIRD"), SORTER_B);
         fake::elapse(4000);
         // The restart at 6000 ms verifies the configuration, yet the run ends with the timed-out
         // status because another sorter was heard on the address.
         fake::arrive(restarted(), NEW_ADDRESS);
     },
     configure_with({"-w", "30"}), EXIT_STATUS_TIMED_OUT,
     start_lines(TARGET) + announced(TARGET) + changing(CONFIGURE_CHANGES) + summary_of_configure() + waiting_line(30) + announced(OTHER) +
         announced("THIRD") + "Verified: '" + TARGET + "' now broadcasts this configuration from 10.9.0.101.\n",
     std::string("Warning: 10.9.0.101 is also the address of sorter '") + OTHER + "'.\n", 6000, 2},
    {"receive_fails_while_verifying",
     [] {
         fake::arrive_twice(broadcast_of(TARGET), SORTER_A);
         // Receive fails right after the reply, before its copy, so one send and an end at 1000
         // ms.
         fake::arrive_status(platform::ReceiveStatus::failed, 104);
     },
     configure_with({"-w", "30"}), EXIT_STATUS_NETWORK_FAILURE,
     start_lines(TARGET) + announced(TARGET) + changing(CONFIGURE_CHANGES) + summary_of_configure() + waiting_line(30),
     "Could not receive datagram: 104\n", 1000, 1},
    {"firewall_then_verified",
     [] {
         fake::elapse(15000);  // the forty sends take ten seconds
         // The restart is the first thing the firewall run hears; it is announced and then
         // verified at 15000 ms.
         fake::arrive(restarted(), NEW_ADDRESS);
     },
     configure_with({"-f", "-r", "10.9.0.11", "-w", "30"}), EXIT_STATUS_SUCCESS,
     start_lines(TARGET) + summary_of_configure() + waiting_line(30) + announced(TARGET) + "Verified: '" + TARGET +
         "' now broadcasts this configuration from 10.9.0.101.\n",
     "", 15000, 40},
};

// Instances are named after their case, as
// Deadlines/TimedRun.EndsWithItsLinesAndReleasesEverything/<name>.
INSTANTIATE_TEST_SUITE_P(Deadlines, TimedRun, ::testing::ValuesIn(timed_cases),
                         [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

// --- Asking the network before giving an address (ARP) -------------------

// The workstation has an address on the plant network 10.9.0.0/24; the run
// gives 10.9.0.101 unless the case says otherwise.
TEST_F(ExchangeTest, ProbesAnAddressOnTheWorkstationsNetworksBeforeGivingIt) {
    // The hardware address of every answering host, printed in a refusal as aa:bb:cc:0d:0e:0f.
    const HardwareAddress host{{0xaa, 0xbb, 0xcc, 0x0d, 0x0e, 0x0f}};
    struct Case {
        const char* name;
        std::vector<std::string> words;
        IpAddress target_source;          // where the target broadcasts from
        std::vector<IpAddress> answering;  // hosts that answer ARP
        bool arp_supported;
        int status;
        std::vector<IpAddress> probed;
        std::size_t sends;
        std::string err;
        int answer_age = 0;  // the hosts answer by the system's record from this many seconds before
    };
    const std::vector<std::string> give = {"-s", TARGET, "-i", "10.9.0.101", "-u", "255.255.255.0"};
    auto with = [&give](std::initializer_list<std::string> more) {
        std::vector<std::string> words = give;
        words.insert(words.end(), more);
        return words;
    };
    const Case cases[] = {
        {"nobody answers", give, SORTER_A, {}, true, EXIT_STATUS_SUCCESS, {NEW_ADDRESS}, 1, ""},
        {"a host answers", give, SORTER_A, {NEW_ADDRESS}, true, EXIT_STATUS_USAGE, {NEW_ADDRESS}, 0,
         "fatal: 10.9.0.101 is in use by a host with hardware address aa:bb:cc:0d:0e:0f: nothing was sent.\n"},
        {"the system's record of a host, older than the probe", give, SORTER_A, {NEW_ADDRESS}, true,
         EXIT_STATUS_USAGE, {NEW_ADDRESS}, 0,
         "fatal: 10.9.0.101 was in use by a host with hardware address aa:bb:cc:0d:0e:0f 12 seconds ago: nothing "
         "was sent (give -n if it is free now).\n",
         12},
        {"the system's record of a host, a second old", give, SORTER_A, {NEW_ADDRESS}, true, EXIT_STATUS_USAGE,
         {NEW_ADDRESS}, 0,
         "fatal: 10.9.0.101 was in use by a host with hardware address aa:bb:cc:0d:0e:0f 1 second ago: nothing "
         "was sent (give -n if it is free now).\n",
         1},
        {"a host answers for another address", give, SORTER_A, {{{10, 9, 0, 102}}}, true, EXIT_STATUS_SUCCESS,
         {NEW_ADDRESS}, 1, ""},
        // The answer is the target's own: it keeps its address.
        {"the target answers for the address it broadcasts from", give, NEW_ADDRESS, {NEW_ADDRESS}, true,
         EXIT_STATUS_SUCCESS, {NEW_ADDRESS}, 1, ""},
        {"off the workstation's networks", {"-v", "-s", TARGET, "-i", "10.8.0.101", "-u", "255.255.255.0"}, SORTER_A,
         {{{10, 8, 0, 101}}}, true, EXIT_STATUS_SUCCESS, {}, 1,
         "Scanning Local Network Interfaces . . .\n\n"
         "Note: 10.8.0.101 is not on a network of this workstation: it is not probed with ARP.\n"},
        {"a system that cannot ask", with({"-v"}), SORTER_A, {NEW_ADDRESS}, false, EXIT_STATUS_SUCCESS,
         {NEW_ADDRESS}, 1,
         "Scanning Local Network Interfaces . . .\n\n"
         "Note: this system cannot probe with ARP; addresses are given without asking whether a host holds them.\n"},
        {"a system that cannot ask, without -v", give, SORTER_A, {NEW_ADDRESS}, false, EXIT_STATUS_SUCCESS,
         {NEW_ADDRESS}, 1, ""},
        {"DHCP gives no address to probe", {"-s", TARGET, "-d", "on"}, SORTER_A, {NEW_ADDRESS}, true,
         EXIT_STATUS_SUCCESS, {}, 1, ""},
        // Firewall mode's -r has a slot of its own, after every row's.
        {"firewall mode: something answers at -r", {"-f", "-r", "10.9.0.77", "-s", TARGET, "-d", "on"}, SORTER_A,
         {{{10, 9, 0, 77}}}, true, EXIT_STATUS_SUCCESS, {{{10, 9, 0, 77}}}, 40, ""},
        {"firewall mode: nothing answers at -r", {"-f", "-r", "10.9.0.77", "-s", TARGET, "-d", "on"}, SORTER_A, {},
         true, EXIT_STATUS_USAGE, {{{10, 9, 0, 77}}}, 0,
         "fatal: nothing answers at 10.9.0.77 on 10.9.0.1: nothing was sent.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::Platform& p = fake::state();
        p.interfaces = {{platform::INTERFACE_UP | platform::INTERFACE_BROADCAST, {{10, 9, 0, 1}}, {{10, 9, 0, 255}},
                         {{255, 255, 255, 0}}}};
        // Each answering address becomes a neighbour entry with the shared hardware address and
        // the case's age.
        for (const IpAddress& address : c.answering) p.neighbours.push_back({address, host, c.answer_age});
        p.arp_supported = c.arp_supported;
        // target_source lets the target itself hold the address being given.
        fake::arrive_twice(broadcast_of(TARGET), c.target_source);
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(c.words);
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), c.status);
        EXPECT_EQ(err.text(), c.err);
        // Sizes are compared first, so the loop below stays inside both vectors.
        ASSERT_EQ(p.probed.size(), c.probed.size());
        for (std::size_t i = 0; i < c.probed.size(); ++i) EXPECT_EQ(address_text(p.probed[i]), address_text(c.probed[i]));
        EXPECT_EQ(p.sent.size(), c.sends);
        // Every prober opened is closed.
        EXPECT_EQ(p.probers_closed, p.probers_opened);
        expect_released();
    }
}

// A target not heard on the one interface bound, while others are up and
// broadcast: the hint names -b all and how many it listens on, the bound
// one included. Loopback, down, point-to-point and a second address of the
// bound interface are none of them.
TEST_F(ExchangeTest, ATargetNotHeardHintsAtEveryInterface) {
    constexpr std::uint32_t UP = platform::INTERFACE_UP;
    constexpr std::uint32_t BROADCASTS = platform::INTERFACE_UP | platform::INTERFACE_BROADCAST;
    const fake::Interface loopback{UP | platform::INTERFACE_LOOPBACK, {{127, 0, 0, 1}}, {}, {{255, 0, 0, 0}}, 1, "lo"};
    const fake::Interface plant_a{BROADCASTS, {{10, 9, 0, 1}}, {}, {{255, 255, 255, 0}}, 2, "to-plantA"};
    const IpAddress netmask{{255, 255, 255, 0}};
    struct Case {
        const char* name;
        std::vector<fake::Interface> others;
        std::vector<std::string> bind;
        std::string hint;
    };
    // Two: the bound plant_a and to-plantB; loopback is not counted.
    const std::string hint_2 = std::string("Hint: '") + TARGET +
                               "' may be on another interface; 'vormcfg -b all' listens on all 2.\n";
    // With -b all every interface is already listened on, so there is no hint.
    const Case cases[] = {
        {"one interface", {}, {"-b", "10.9.0.1"}, ""},
        {"another that broadcasts", {{BROADCASTS, {{10, 8, 0, 1}}, {}, netmask, 3, "to-plantB"}}, {"-b", "10.9.0.1"},
         hint_2},
        {"another, down", {{platform::INTERFACE_BROADCAST, {{10, 8, 0, 1}}, {}, netmask, 3, "to-plantB"}},
         {"-b", "10.9.0.1"}, ""},
        {"another, point-to-point", {{UP | platform::INTERFACE_POINT_TO_POINT, {{10, 8, 0, 1}}, {}, netmask, 3, "tun0"}},
         {"-b", "10.9.0.1"}, ""},
        {"a second address of the bound one", {{BROADCASTS, {{10, 9, 0, 2}}, {}, netmask, 2, "to-plantA"}},
         {"-b", "10.9.0.1"}, ""},
        {"with -b all", {{BROADCASTS, {{10, 8, 0, 1}}, {}, netmask, 3, "to-plantB"}}, {"-b", "all"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::state().interfaces = {loopback, plant_a};
        for (const fake::Interface& other : c.others) fake::state().interfaces.push_back(other);
        std::vector<std::string> words = {"-s", TARGET, "-d", "on", "-t", "2"};
        words.insert(words.end(), c.bind.begin(), c.bind.end());
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(words);
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_TIMED_OUT);
        // The hint, if any, follows the timeout line.
        EXPECT_EQ(err.text(), std::string("Serial # ") + TARGET + " was not heard within 2 seconds.\n" + c.hint);
        expect_released();
    }
}

TEST_F(ExchangeTest, InterruptedWaitKeepsItsDeadline) {
    // 3000 ms pass before the wait is interrupted. If the wait restarted with a fresh 5 s it would
    // end at 8000, but it ends at 5000.
    fake::elapse(3000);
    fake::arrive_status(platform::ReceiveStatus::interrupted);
    EXPECT_EQ(run({"-s", TARGET, "-d", "on", "-t", "5"}), EXIT_STATUS_TIMED_OUT);
    EXPECT_EQ(fake::state().monotonic_now - fake::CLOCK_START, 5000u);
    expect_released();
}

TEST_F(ExchangeTest, StartLineNamesTheBoundAddress) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool resolves;
        std::vector<fake::Interface> interfaces;
        std::string address;
    };
    // The bound address comes from the resolved host name, or from an explicit -b address when the
    // host name does not resolve, or else from the first listed interface.
    const Case cases[] = {
        {"host name", {}, true, {}, "192.168.1.10"},
        {"-b", {"-b", "10.1.2.3"}, false, {}, "10.1.2.3"},
        {"interface", {}, false, {{platform::INTERFACE_UP, {{172, 16, 0, 4}}, {}, {}}}, "172.16.0.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::state().host_name_resolves = c.resolves;
        fake::state().interfaces = c.interfaces;
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(c.words);
        // The status is not checked. The script is empty, so the start lines are all stdout gets.
        run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get());
        EXPECT_EQ(out.text(), start_lines(nullptr, c.address.c_str()));
        // The socket is bound to that same address, on port 50003.
        EXPECT_EQ(describe(fake::state().bound_to), c.address + ":50003");
    }
}

}  // namespace
