// Whole runs with -j against the scripted platform: standard output carries
// exactly one JSON object per event, the error stream the lines for a person.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "fakes/fake_platform.h"
#include "fakes/test_support.h"
#include "peer/expected_text.h"

namespace {

using test_support::Arguments;
using test_support::CapturedStream;
using test_support::RecordBytes;

// SORTER_A and SORTER_B are where sorters broadcast from. NEW_ADDRESS is the address CONFIGURE
// gives, so a record arriving from it is heard on the new address.
const IpAddress SORTER_A{{10, 9, 0, 11}};
const IpAddress SORTER_B{{10, 9, 0, 12}};
const IpAddress NEW_ADDRESS{{10, 9, 0, 101}};

RecordBytes broadcast_of(const std::string& serial) {
    return RecordBytes().magic().byte(9, 1).serial(serial).mask("255.255.255.0").gateway(10, 9, 0, 254);
}

// The target once restarted with what CONFIGURE sends.
RecordBytes restarted() {
    return RecordBytes().magic().serial("514555555").mask("255.255.255.0").gateway(10, 9, 0, 1);
}

// A targeted run that gives the serial a new address and gateway and keeps the mask the target
// already has.
const std::vector<std::string> CONFIGURE = {"-j", "-s", "514555555", "-i", "10.9.0.101", "-u", "255.255.255.0",
                                            "-g", "10.9.0.1"};

// Appends more words to CONFIGURE, e.g. {"-w", "30"} for the runs that wait to verify.
std::vector<std::string> configure_with(std::initializer_list<std::string> more) {
    std::vector<std::string> words = CONFIGURE;
    words.insert(words.end(), more);
    return words;
}

const std::string STARTED_TARGETED =
    "{\"event\":\"started\",\"interface\":\"192.168.1.10\",\"interfaces\":[\"192.168.1.10\"],\"port\":50003,\"mode\":\"targeted\","
    "\"serial\":\"514555555\"}\n";
const std::string TARGET_HEARD =
    "{\"event\":\"sorter\",\"serial\":\"514555555\",\"ip\":\"10.9.0.11\",\"mask\":\"255.255.255.0\","
    "\"gateway\":\"10.9.0.254\",\"dhcp\":false,\"interface\":\"192.168.1.10\",\"reachable\":null}\n";
const std::string SENT =
    "{\"event\":\"sent\",\"serial\":\"514555555\",\"ip\":\"10.9.0.101\",\"mask\":\"255.255.255.0\","
    "\"gateway\":\"10.9.0.1\",\"dhcp\":false,\"to\":\"255.255.255.255\",\"port\":50010,\"count\":1,\"interface\":\"192.168.1.10\","
    "\"changes\":[{\"setting\":\"ip\",\"before\":\"10.9.0.11\",\"after\":\"10.9.0.101\"},"
    "{\"setting\":\"gateway\",\"before\":\"10.9.0.254\",\"after\":\"10.9.0.1\"}]}\n";
// The other sorter heard on the new address. Where it falls among the events shows whether it came
// before or after the reply.
const std::string OTHER_HEARD =
    "{\"event\":\"sorter\",\"serial\":\"OTHER\",\"ip\":\"10.9.0.101\",\"mask\":\"255.255.255.0\","
    "\"gateway\":\"10.9.0.254\",\"dhcp\":false,\"interface\":\"192.168.1.10\",\"reachable\":null}\n";
// The waiting line for a 30-second wait. Under -j it goes to the error stream, as the cases run
// with -w 30 expect.
const std::string WAITING = peer::waiting_line("514555555", 30);

// One whole run: script queues what the fake platform will deliver, words is the command line, and
// status, out and err are the exit status and the exact text of each stream.
struct JsonCase {
    const char* name;
    void (*script)();
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
};

// Names the case when gtest prints a failing parameter, instead of dumping the struct's bytes.
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

// Resets the fake platform before each case, so no case sees another case's arrivals, failures or
// interfaces.
class JsonRun : public ::testing::TestWithParam<JsonCase> {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_P(JsonRun, WritesOneObjectPerEvent) {
    const JsonCase& c = GetParam();
    // The script runs first, so its arrivals and failures are in place before run_exchange starts.
    c.script();
    Arguments arguments(c.words);
    CapturedStream out;
    CapturedStream err;
    EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), c.status);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), c.err);
}

// Each expected output holds one JSON object per line. Each failure expected here also writes its
// message as a line on the error stream, and each warning appears in both streams. In firewall, -f
// sends to the -r address with count 40 and changes null, though the target was never heard.
// already_configured asks for the address and mask the target already has, so it writes verified
// with already true and sends nothing.
const JsonCase json_cases[] = {
    {"inventory",
     [] {
         // Two fake interfaces: under -v each becomes an interface event with its flag bits named
         // in flags. -t 10 is the listening time the done event reports as 10 seconds.
         fake::state().interfaces = {{platform::INTERFACE_UP | platform::INTERFACE_BROADCAST |
                                          platform::INTERFACE_MULTICAST,
                                      {{10, 9, 0, 1}}, {{10, 9, 0, 255}}, {{255, 255, 255, 0}}},
                                     {platform::INTERFACE_UP | platform::INTERFACE_LOOPBACK,
                                      {{127, 0, 0, 1}}, {{255, 255, 255, 255}}, {{255, 0, 0, 0}}}};
         // SORTER_A broadcasts the target's serial twice, before and after another sorter. Only
         // one sorter event appears for it, and done and plant both count 2 sorters.
         fake::arrive(broadcast_of("514555555"), SORTER_A);
         // A serial with bytes outside printable ASCII gets serial_hex beside its escaped form, in
         // both the sorter event and its plant row. Built without a gateway and with .dhcp(2), it
         // is reported with gateway null and dhcp true.
         fake::arrive(RecordBytes().magic().serial("S\xe9\x1b\x9b").mask("255.255.0.0").dhcp(2), SORTER_B);
         fake::arrive(broadcast_of("514555555"), SORTER_A);
     },
     {"-j", "-v", "-t", "10"}, EXIT_STATUS_SUCCESS,
     "{\"event\":\"interface\",\"ip\":\"10.9.0.1\",\"mask\":\"255.255.255.0\",\"broadcast\":\"10.9.0.255\","
     "\"flags\":[\"up\",\"broadcast\",\"multicast\"]}\n"
     "{\"event\":\"interface\",\"ip\":\"127.0.0.1\",\"mask\":\"255.0.0.0\",\"broadcast\":\"255.255.255.255\","
     "\"flags\":[\"up\",\"loopback\"]}\n"
     "{\"event\":\"started\",\"interface\":\"192.168.1.10\",\"interfaces\":[\"192.168.1.10\"],\"port\":50003,\"mode\":\"listening\"}\n" +
         TARGET_HEARD +
         "{\"event\":\"sorter\",\"serial\":\"S\\u00e9\\u001b\\u009b\",\"serial_hex\":\"53e91b9b\","
         "\"ip\":\"10.9.0.12\",\"mask\":\"255.255.0.0\",\"gateway\":null,\"dhcp\":true,\"interface\":\"192.168.1.10\",\"reachable\":null}\n"
         "{\"event\":\"done\",\"sorters\":2,\"seconds\":10}\n"
         "{\"event\":\"plant\",\"sorters\":2,\"rows\":["
         "{\"serial\":\"514555555\",\"ip\":\"10.9.0.11\",\"mask\":\"255.255.255.0\",\"gateway\":\"10.9.0.254\","
         "\"dhcp\":false,\"interface\":\"192.168.1.10\",\"interface_name\":null,\"notes\":[],\"dup_of\":null},"
         "{\"serial\":\"S\\u00e9\\u001b\\u009b\",\"serial_hex\":\"53e91b9b\",\"ip\":\"10.9.0.12\",\"mask\":\"255.255.0.0\","
         "\"gateway\":null,\"dhcp\":true,\"interface\":\"192.168.1.10\",\"interface_name\":null,\"notes\":[],"
         "\"dup_of\":null}]}\n",
     "Scanning Local Network Interfaces . . .\n\n"},
    {"configured", [] { fake::arrive(broadcast_of("514555555"), SORTER_A); }, CONFIGURE, EXIT_STATUS_SUCCESS,
     STARTED_TARGETED + TARGET_HEARD + SENT, ""},
    {"firewall",
     [] {},
     {"-j", "-f", "-r", "10.9.0.11", "-s", "514555555", "-d", "on"}, EXIT_STATUS_SUCCESS,
     "{\"event\":\"started\",\"interface\":\"192.168.1.10\",\"interfaces\":[\"192.168.1.10\"],\"port\":50003,\"mode\":\"firewall\","
     "\"serial\":\"514555555\"}\n"
     "{\"event\":\"sent\",\"serial\":\"514555555\",\"ip\":\"\",\"mask\":\"\",\"gateway\":null,\"dhcp\":true,"
     "\"to\":\"10.9.0.11\",\"port\":50004,\"count\":40,\"interface\":\"192.168.1.10\",\"changes\":null}\n",
     ""},
    // The target's gateway is kept without -g, but not outside the new
    // subnet: a warning, the line for a person beside it, and none sent.
    {"gateway_dropped", [] { fake::arrive_twice(broadcast_of("514555555"), SORTER_A); },
     {"-j", "-s", "514555555", "-i", "10.8.0.55", "-u", "255.255.255.0"}, EXIT_STATUS_SUCCESS,
     STARTED_TARGETED + TARGET_HEARD +
         "{\"event\":\"warning\",\"serial\":\"514555555\",\"kind\":\"gateway_dropped\",\"message\":\"Warning: "
         "'514555555' has gateway 10.9.0.254, outside 10.8.0.0/24: it will have none; give -g to set one.\"}\n"
         "{\"event\":\"sent\",\"serial\":\"514555555\",\"ip\":\"10.8.0.55\",\"mask\":\"255.255.255.0\","
         "\"gateway\":null,\"dhcp\":false,\"to\":\"255.255.255.255\",\"port\":50010,\"count\":1,"
         "\"interface\":\"192.168.1.10\",\"changes\":[{\"setting\":\"ip\",\"before\":\"10.9.0.11\","
         "\"after\":\"10.8.0.55\"},{\"setting\":\"gateway\",\"before\":\"10.9.0.254\",\"after\":null}]}\n",
     "Warning: '514555555' has gateway 10.9.0.254, outside 10.8.0.0/24: it will have none; give -g to set one.\n"},
    // An address the interface that hears the sorter will not reach: a
    // warning, the line for a person beside it, and still sent.
    {"out_of_reach",
     [] {
         fake::state().interfaces = {{platform::INTERFACE_UP | platform::INTERFACE_BROADCAST,
                                      {{192, 168, 1, 10}}, {{192, 168, 1, 255}}, {{255, 255, 255, 0}}}};
         fake::arrive_twice(broadcast_of("514555555"), SORTER_A);
     },
     CONFIGURE, EXIT_STATUS_SUCCESS,
     STARTED_TARGETED + TARGET_HEARD +
         "{\"event\":\"warning\",\"serial\":\"514555555\",\"kind\":\"out_of_reach\",\"message\":\"Warning: "
         "10.9.0.101 is outside 192.168.1.0/24, the subnet of 192.168.1.10 that hears '514555555': this "
         "workstation will not reach it there.\"}\n" +
         SENT,
     "Warning: 10.9.0.101 is outside 192.168.1.0/24, the subnet of 192.168.1.10 that hears '514555555': this "
     "workstation will not reach it there.\n"},
    // Already configured: the event a plan writes for such a row, and nothing sent.
    {"already_configured", [] { fake::arrive_twice(broadcast_of("514555555"), SORTER_A); },
     {"-j", "-s", "514555555", "-i", "10.9.0.11", "-u", "255.255.255.0", "-w", "30"}, EXIT_STATUS_SUCCESS,
     STARTED_TARGETED + TARGET_HEARD +
         "{\"event\":\"verified\",\"serial\":\"514555555\",\"ip\":\"10.9.0.11\",\"already\":true}\n",
     ""},
    // Two sorters broadcast the serial: nothing is sent.
    {"serial_twice",
     [] {
         // The same serial arrives from two addresses half a second apart. Only the first gets a
         // sorter event, and the run fails with the usage status, naming both addresses and
         // sending nothing.
         fake::arrive(broadcast_of("514555555"), SORTER_A);
         fake::elapse(500);
         fake::arrive(broadcast_of("514555555"), SORTER_B);
     },
     CONFIGURE, EXIT_STATUS_USAGE,
     STARTED_TARGETED + TARGET_HEARD +
         "{\"event\":\"failed\",\"message\":\"fatal: serial '514555555' is broadcast from 10.9.0.11 and from "
         "10.9.0.12: nothing was sent (name one with -r).\",\"error\":null}\n",
     "fatal: serial '514555555' is broadcast from 10.9.0.11 and from 10.9.0.12: nothing was sent (name one with "
     "-r).\n"},
    // A gateway kept that the new subnet cannot use is a refusal, as one typed would be.
    {"kept_gateway_refused", [] { fake::arrive_twice(broadcast_of("514555555"), SORTER_A); },
     {"-j", "-s", "514555555", "-i", "10.9.0.254", "-u", "255.255.255.0"}, EXIT_STATUS_USAGE,
     STARTED_TARGETED + TARGET_HEARD +
         "{\"event\":\"failed\",\"message\":\"fatal: '514555555' has gateway 10.9.0.254, which is the address "
         "given with '-i': nothing was sent (give -g to set one).\",\"error\":null}\n",
     "fatal: '514555555' has gateway 10.9.0.254, which is the address given with '-i': nothing was sent (give -g to "
     "set one).\n"},
    {"not_heard_in_time", [] { fake::arrive(broadcast_of("OTHER"), SORTER_B); }, configure_with({"-t", "5"}),
     EXIT_STATUS_TIMED_OUT,
     STARTED_TARGETED +
         "{\"event\":\"sorter\",\"serial\":\"OTHER\",\"ip\":\"10.9.0.12\",\"mask\":\"255.255.255.0\","
         "\"gateway\":\"10.9.0.254\",\"dhcp\":false,\"interface\":\"192.168.1.10\",\"reachable\":null}\n"
         "{\"event\":\"timeout\",\"serial\":\"514555555\",\"seconds\":5}\n",
     "Serial # 514555555 was not heard within 5 seconds.\n"},
    // Verified, with a sorter first heard on the new address after the
    // reply: the conflict names both, and the run ends with 3.
    {"verified",
     [] {
         // After the reply and five seconds, OTHER arrives before the restarted target, so its
         // sorter and conflict events come before verified. Its warning follows the waiting line
         // on the error stream.
         fake::arrive_twice(broadcast_of("514555555"), SORTER_A);
         fake::elapse(5000);
         fake::arrive(broadcast_of("OTHER"), NEW_ADDRESS);
         fake::arrive(restarted(), NEW_ADDRESS);
     },
     configure_with({"-w", "30"}), EXIT_STATUS_TIMED_OUT,
     STARTED_TARGETED + TARGET_HEARD + SENT + OTHER_HEARD +
         "{\"event\":\"conflict\",\"ip\":\"10.9.0.101\",\"serial\":\"OTHER\",\"other\":\"514555555\"}\n"
         "{\"event\":\"verified\",\"serial\":\"514555555\",\"ip\":\"10.9.0.101\"}\n",
     WAITING + "Warning: 10.9.0.101 is also the address of sorter 'OTHER'.\n"},
    // The same sorter heard there before the reply: nothing is sent, and
    // the refusal is a failure like any other.
    {"address_of_another_sorter",
     [] { fake::arrive_twice({{broadcast_of("OTHER"), NEW_ADDRESS}, {broadcast_of("514555555"), SORTER_A}}); },
     configure_with({"-w", "30"}), EXIT_STATUS_USAGE,
     STARTED_TARGETED + OTHER_HEARD + TARGET_HEARD +
         "{\"event\":\"failed\",\"message\":\"fatal: 10.9.0.101 is the address of sorter 'OTHER': nothing was "
         "sent.\",\"error\":null}\n",
     "fatal: 10.9.0.101 is the address of sorter 'OTHER': nothing was sent.\n"},
    {"kept_its_gateway",
     [] {
         fake::arrive_twice(broadcast_of("514555555"), SORTER_A);
         fake::elapse(5000);
         fake::arrive(restarted().gateway(10, 9, 0, 254), NEW_ADDRESS);
     },
     configure_with({"-w", "30"}), EXIT_STATUS_TIMED_OUT,
     STARTED_TARGETED + TARGET_HEARD + SENT +
         "{\"event\":\"not_verified\",\"serial\":\"514555555\",\"seconds\":30,\"differs\":[\"gateway\"],"
         "\"link_local\":false,\"last\":{\"serial\":\"514555555\",\"ip\":\"10.9.0.101\",\"mask\":\"255.255.255.0\","
         "\"gateway\":\"10.9.0.254\",\"dhcp\":false}}\n",
     WAITING +
         "Not verified: '514555555' restarted after 5 seconds without this configuration.\n"
         "What it last broadcast after the reply:\n"
         "    IP Address ...... 10.9.0.101\n"
         "    Subnet mask ..... 255.255.255.0\n"
         "    Gateway ......... 10.9.0.254  (differs: sent 10.9.0.1)\n"
         "    DHCP ............ Off\n"
         "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n"},
    {"not_heard_after_the_reply", [] { fake::arrive_twice(broadcast_of("514555555"), SORTER_A); },
     configure_with({"-w", "30"}), EXIT_STATUS_TIMED_OUT,
     STARTED_TARGETED + TARGET_HEARD + SENT +
         "{\"event\":\"not_verified\",\"serial\":\"514555555\",\"seconds\":30,\"differs\":[],"
         "\"link_local\":false,\"last\":null}\n",
     WAITING + "Not verified: '514555555' did not come back with this configuration within 30 seconds.\n"
               "It was not heard after the reply.\n"},
    {"no_dhcp_lease",
     [] {
         // -d on with -g none asks for DHCP and no gateway. The sent event therefore has empty ip
         // and mask, and changes hold gateway to null and dhcp false to true.
         fake::arrive_twice(broadcast_of("514555555"), SORTER_A);
         fake::elapse(5000);
         fake::arrive(broadcast_of("514555555").dhcp(1), IpAddress{{169, 254, 7, 8}});
     },
     {"-j", "-s", "514555555", "-d", "on", "-g", "none", "-w", "30"}, EXIT_STATUS_TIMED_OUT,
     STARTED_TARGETED + TARGET_HEARD +
         "{\"event\":\"sent\",\"serial\":\"514555555\",\"ip\":\"\",\"mask\":\"\",\"gateway\":null,\"dhcp\":true,"
         "\"to\":\"255.255.255.255\",\"port\":50010,\"count\":1,\"interface\":\"192.168.1.10\","
         "\"changes\":[{\"setting\":\"gateway\",\"before\":\"10.9.0.254\",\"after\":null},"
         "{\"setting\":\"dhcp\",\"before\":false,\"after\":true}]}\n"
         "{\"event\":\"not_verified\",\"serial\":\"514555555\",\"seconds\":30,\"differs\":[],\"link_local\":true,"
         "\"last\":{\"serial\":\"514555555\",\"ip\":\"169.254.7.8\",\"mask\":\"255.255.255.0\","
         "\"gateway\":\"10.9.0.254\",\"dhcp\":true}}\n",
     WAITING + "Not verified: '514555555' came back from 169.254.7.8, a link-local address: no DHCP server gave it "
               "one.\n"},
    // A failure is an event too, and its line still goes to the error stream.
    {"failed_bind", [] { fake::fail(fake::Operation::bind_socket, 98); }, {"-j"}, EXIT_STATUS_NETWORK_FAILURE,
     "{\"event\":\"failed\",\"message\":\"Could not bind to socket: 98\",\"error\":98}\n",
     "Could not bind to socket: 98\n"},
    {"failed_without_an_error_number", [] { fake::state().host_name_resolves = false; }, {"-j"},
     EXIT_STATUS_NETWORK_FAILURE,
     "{\"event\":\"failed\",\"message\":\"Could not get host name.\",\"error\":null}\n",
     "Could not get host name.\n"},
    {"failed_interface_query", [] { fake::fail(fake::Operation::query_interfaces, 105); }, {"-j", "-v"},
     EXIT_STATUS_NETWORK_FAILURE,
     "{\"event\":\"failed\",\"message\":\"WSAIoctl fails with error 105\",\"error\":105}\n",
     "Scanning Local Network Interfaces . . .\n\nWSAIoctl fails with error 105\n"},
    {"failed_library_start", [] { fake::fail(fake::Operation::start_network, 10091); }, {"-j"},
     EXIT_STATUS_NETWORK_FAILURE,
     "{\"event\":\"failed\",\"message\":\"fatal: could not open initialize the network library: 10091.\","
     "\"error\":10091}\n",
     "fatal: could not open initialize the network library: 10091.\n"},
    {"failed_send_after_the_target_was_heard",
     [] {
         // The target is heard, then sending fails with error 101, so no sent event is written.
         // error holds the platform's number when there is one; a host name that does not resolve
         // gives null.
         fake::arrive(broadcast_of("514555555"), SORTER_A);
         fake::fail(fake::Operation::send, 101);
     },
     CONFIGURE, EXIT_STATUS_NETWORK_FAILURE,
     STARTED_TARGETED + TARGET_HEARD +
         "{\"event\":\"failed\",\"message\":\"Error sending reply message to port 50010: 101\",\"error\":101}\n",
     "Error sending reply message to port 50010: 101\n"},
};

// The case names are already letters and underscores, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Events, JsonRun, ::testing::ValuesIn(json_cases),
                         [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// A usage error happens before anything runs: the usage text, and no JSON.
TEST(JsonUsage, WritesNoEvent) {
    fake::reset();
    // -x is not an option, so the run stops even though -j comes first.
    Arguments arguments({"-j", "-x"});
    CapturedStream out;
    CapturedStream err;
    EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_USAGE);
    EXPECT_EQ(out.text(), "");
    // Only the presence of the usage text is checked, not its whole wording.
    EXPECT_NE(err.text().find("vormcfg [device-id]"), std::string::npos);
}

}  // namespace
