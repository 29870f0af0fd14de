/*
 * Checks the text block TextReport::interface writes for one network-interface record, and where
 * such blocks land in a whole run. A block has an address line with the IP right-aligned, a line
 * built from the flag bits, the name escaped as received text, and a blank line. The parameterized
 * cases pass records through record_of straight into a TextReport. The run tests put the same fake
 * interfaces into the scripted platform and call run_exchange to check order, the -v switch and a
 * failing interface query.
 */
#include "report/text_report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "fakes/fake_platform.h"
#include "fakes/test_support.h"

namespace {

using platform::INTERFACE_BROADCAST;
using platform::INTERFACE_LOOPBACK;
using platform::INTERFACE_MULTICAST;
using platform::INTERFACE_POINT_TO_POINT;
using platform::INTERFACE_UP;
using test_support::Arguments;
using test_support::CapturedStream;

struct ReportCase {
    const char* name;
    fake::Interface record;
    const char* expected;
};

const ReportCase report_cases[] = {
    {"up, multicast and loopback",
     {INTERFACE_UP | INTERFACE_MULTICAST | INTERFACE_LOOPBACK, {{127, 0, 0, 1}}, {{255, 255, 255, 255}}, {{255, 0, 0, 0}},
      0, "lo"},
     "  IP:        127.0.0.1 SubnetMask: 255.0.0.0  Bcast Addr: 255.255.255.255\n"
     "  Interface up, multicasts are supported (loopback)\n"
     "  Name: lo\n\n"},
    {"broadcast without up",
     {INTERFACE_BROADCAST, {{10, 6, 0, 1}}, {{10, 6, 0, 255}}, {{255, 255, 255, 0}}, 0, "Ethernet 2"},
     "  IP:         10.6.0.1 SubnetMask: 255.255.255.0  Bcast Addr: 10.6.0.255\n"
     "  , broadcasts are supported\n"
     "  Name: Ethernet 2\n\n"},
    {"all flags clear",
     {0, {{10, 0, 0, 1}}, {{10, 0, 0, 255}}, {{255, 255, 255, 0}}},
     "  IP:         10.0.0.1 SubnetMask: 255.255.255.0  Bcast Addr: 10.0.0.255\n"
     "  \n"
     "  Name: \n\n"},
    {"every flag, fifteen-character address keeps one blank",
     {INTERFACE_UP | INTERFACE_BROADCAST | INTERFACE_LOOPBACK | INTERFACE_POINT_TO_POINT | INTERFACE_MULTICAST,
      {{192, 168, 100, 200}}, {{192, 168, 100, 255}}, {{255, 255, 255, 0}}, 0, "LAN-Verbindung \xC3\xA4"},
     "  IP:  192.168.100.200 SubnetMask: 255.255.255.0  Bcast Addr: 192.168.100.255\n"
     "  Interface up, broadcasts are supported, multicasts are supported (loopback) (point-to-point)\n"
     "  Name: LAN-Verbindung \\xC3\\xA4\n\n"},
    {"point-to-point",
     {INTERFACE_UP | INTERFACE_POINT_TO_POINT, {{10, 7, 0, 1}}, {{255, 255, 255, 255}}, {{255, 255, 255, 255}}, 0,
      "tun\\0\x1B[2J"},
     "  IP:         10.7.0.1 SubnetMask: 255.255.255.255  Bcast Addr: 255.255.255.255\n"
     "  Interface up (point-to-point)\n"
     "  Name: tun\\\\0\\x1B[2J\n\n"},
};

class InterfaceReport : public ::testing::TestWithParam<ReportCase> {
protected:
    void SetUp() override { fake::reset(); }
};

// The record as the platform layer hands it over.
platform::InterfaceRecord record_of(const fake::Interface& interface) {
    // The index is fixed at 1, and {} zeroes the name array before strcpy fills it. The copy needs
    // the fake name to fit that array.
    platform::InterfaceRecord record{1, interface.address, interface.netmask, interface.broadcast, interface.flags, {}};
    std::strcpy(record.name, interface.name);
    return record;
}

// Nothing about an interface goes to the error stream.
TEST_P(InterfaceReport, WritesOneBlockPerRecord) {
    CapturedStream out;
    CapturedStream err;
    TextReport report(out.get(), err.get(), TextSettings{});
    report.interface(record_of(GetParam().record));
    EXPECT_EQ(out.text(), GetParam().expected);
    EXPECT_EQ(err.text(), "");
}

// Test names may hold only letters, digits and underscores, so every other character of a case
// name, such as blanks and commas, becomes '_'.
INSTANTIATE_TEST_SUITE_P(Records, InterfaceReport, ::testing::ValuesIn(report_cases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // isalnum needs a value an unsigned char can hold, hence the
                                 // cast.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Runs with no interfaces and with the first two cases. The blocks come first, in the order the
// platform lists them, and the start line follows straight after them, or begins the output when
// there are none. The scan heading opens the error stream.
TEST(InterfaceReportInRun, ListsTheRecordsInTheSystemsOrderAfterTheHeading) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(count);
        fake::reset();
        for (std::size_t i = 0; i < count; ++i) fake::state().interfaces.push_back(report_cases[i].record);
        Arguments arguments({"-v", "-b", "10.6.0.1", "-t", "1"});
        CapturedStream out;
        CapturedStream err;
        run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get());
        const std::string listed = count == 0 ? "" : std::string(report_cases[0].expected) + report_cases[1].expected;
        EXPECT_EQ(out.text().substr(0, listed.size()), listed);
        EXPECT_EQ(out.text().find("vormcfg running on network interface "), listed.size());
        // rfind from position 0 can only match at the start, so this checks that the error stream
        // begins with the heading.
        EXPECT_EQ(err.text().rfind("Scanning Local Network Interfaces . . .\n\n", 0), 0u);
    }
}

// Error 105 from the interface query ends the run with a network failure. The heading and the
// error go to the error stream and nothing goes to the output. The socket, already set for
// broadcast but not yet bound, is closed once, and the network is stopped once.
TEST(InterfaceReportInRun, FailedQueryEndsTheRunBeforeBinding) {
    fake::reset();
    fake::fail(fake::Operation::query_interfaces, 105);
    Arguments arguments({"-v", "-s", "514555555", "-d", "on"});
    CapturedStream out;
    CapturedStream err;
    EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_NETWORK_FAILURE);
    EXPECT_EQ(err.text(), "Scanning Local Network Interfaces . . .\n\nWSAIoctl fails with error 105\n");
    EXPECT_EQ(out.text(), "");
    const fake::Platform& p = fake::state();
    EXPECT_TRUE(p.broadcast_enabled);
    EXPECT_FALSE(p.bound);
    EXPECT_EQ(p.sockets_closed, 1);
    EXPECT_EQ(p.network_stops, 1);
}

// Without -v no block is written and the start line begins the output. With -v the one block comes
// first, and the start line begins exactly at the block's length.
TEST(InterfaceReportInRun, ComesBeforeTheStartLinesOnlyWithV) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-v" : "no -v");
        fake::reset();
        fake::state().interfaces = {report_cases[1].record};
        Arguments arguments(verbose ? std::vector<std::string>{"-v"} : std::vector<std::string>{"-b", "10.6.0.1"});
        CapturedStream out;
        CapturedStream err;
        run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get());
        const std::string start = "vormcfg running on network interface ";
        EXPECT_EQ(out.text().find(report_cases[1].expected), verbose ? 0 : std::string::npos);
        EXPECT_EQ(out.text().find(start), verbose ? std::strlen(report_cases[1].expected) : 0);
    }
}

}  // namespace
