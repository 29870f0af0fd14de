/*
 * Checks which address choose_local_address picks against a table of scripted hosts. Each Case
 * sets whether the host name resolves, the addresses it gives, the interfaces and a failing
 * interface query, and may also parse a -b address through parse_command_line; the result is
 * compared in dotted form, or expected to be no choice at all. Read in order, the cases show the
 * precedence: a -b address whose first number is not 0, then the first address of the name that is
 * not loopback, then the first interface that is up and not loopback, then the name's loopback
 * address, else nothing.
 */
#include "exchange/local_address.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/command_line_output.h"
#include "fakes/fake_platform.h"
#include "fakes/test_support.h"

namespace {

using platform::INTERFACE_BROADCAST;
using platform::INTERFACE_LOOPBACK;
using platform::INTERFACE_MULTICAST;
using platform::INTERFACE_UP;

// Flags of a working interface; LIVE & ~INTERFACE_UP makes one that is down.
constexpr std::uint32_t LIVE = INTERFACE_UP | INTERFACE_BROADCAST | INTERFACE_MULTICAST;

fake::Interface interface(std::uint32_t flags, IpAddress address) {
    // Only the flags and the address vary, because the cases turn on those two; the broadcast
    // address and the mask stay fixed.
    return fake::Interface{flags, address, {{255, 255, 255, 255}}, {{255, 0, 0, 0}}};
}

const fake::Interface LOOPBACK_INTERFACE = interface(INTERFACE_UP | INTERFACE_LOOPBACK, {{127, 0, 0, 1}});

// Dotted text, so that a failure shows a readable address.
std::string text_of(const IpAddress& address) {
    return std::to_string(address.octets[0]) + "." + std::to_string(address.octets[1]) + "." +
           std::to_string(address.octets[2]) + "." + std::to_string(address.octets[3]);
}

struct Case {
    const char* name;
    // All zeros means no -b.
    std::array<std::int32_t, 4> bind;
    bool resolves;
    std::vector<IpAddress> resolved;
    std::vector<fake::Interface> interfaces;
    // When set, the interface query fails with 22.
    bool query_fails;
    const char* chosen;  // nullptr: nothing to bind
};

std::vector<fake::Interface> ten_interfaces_last_live() {
    // Nine interfaces that are down and a tenth that is up, so the choice must look through all
    // ten to find 10.0.0.10.
    std::vector<fake::Interface> list(10, interface(LIVE & ~INTERFACE_UP, {{10, 0, 0, 1}}));
    list.back() = interface(LIVE, {{10, 0, 0, 10}});
    return list;
}

// Lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ChooseLocalAddress : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseLocalAddress, PicksTheAddressToBind) {
    const Case& c = GetParam();
    fake::Platform& p = fake::reset();
    p.host_name_resolves = c.resolves;
    p.host_addresses = c.resolved;
    p.interfaces = c.interfaces;
    if (c.query_fails) fake::fail(fake::Operation::query_interfaces, 22);
    RunOptions run{};
    if (c.bind != std::array<std::int32_t, 4>{}) {
        // As -b gives it, so that a first number of 0 counts as absent here too.
        const std::string bind = std::to_string(c.bind[0]) + "." + std::to_string(c.bind[1]) + "." +
                                 std::to_string(c.bind[2]) + "." + std::to_string(c.bind[3]);
        test_support::Arguments arguments{"-b", bind};
        SndpCfgMsg msg;
        // ASSERT, so that a -b the parser rejects ends the case before anything is chosen.
        ASSERT_EQ(parse_command_line(arguments.argc(), arguments.argv(), msg, run, stderr), ParseOutcome::run);
    }

    // Filled with a pattern that no case expects, so a matching address must come from the call.
    IpAddress chosen{{0xEE, 0xEE, 0xEE, 0xEE}};
    const bool found = choose_local_address(run, nullptr, &chosen);
    if (c.chosen == nullptr) {
        EXPECT_FALSE(found) << "chose " << text_of(chosen);
    } else {
        ASSERT_TRUE(found);
        EXPECT_EQ(text_of(chosen), c.chosen);
    }
}

const std::vector<IpAddress> LOOPBACK_ONLY = {{{127, 0, 1, 1}}, {{127, 0, 0, 1}}};

const Case cases[] = {
    {"bind_option", {10, 1, 2, 3}, false, {}, {}, false, "10.1.2.3"},
    {"bind_option_over_host_name", {10, 1, 2, 3}, true, {{{192, 168, 1, 10}}}, {}, false, "10.1.2.3"},
    {"bind_option_first_zero_is_absent", {0, 1, 2, 3}, true, {{{192, 168, 1, 10}}}, {}, false, "192.168.1.10"},
    {"host_name_first_address", {}, true, {{{192, 168, 1, 10}}, {{10, 0, 0, 2}}},
     {interface(LIVE, {{172, 16, 0, 4}})}, false, "192.168.1.10"},
    {"host_name_skips_loopback", {}, true, {{{127, 0, 1, 1}}, {{10, 0, 0, 2}}, {{192, 168, 1, 10}}},
     {interface(LIVE, {{172, 16, 0, 4}})}, false, "10.0.0.2"},
    {"loopback_name_uses_first_live_interface", {}, true, LOOPBACK_ONLY,
     {LOOPBACK_INTERFACE, interface(LIVE & ~INTERFACE_UP, {{10, 0, 0, 9}}), interface(LIVE, {{172, 16, 0, 4}}),
      interface(LIVE, {{172, 16, 0, 5}})},
     false, "172.16.0.4"},
    {"up_flag_alone_is_enough", {}, true, LOOPBACK_ONLY, {interface(INTERFACE_UP, {{172, 16, 0, 4}})}, false,
     "172.16.0.4"},
    {"loopback_flag_excludes_any_address", {}, true, LOOPBACK_ONLY,
     {interface(INTERFACE_UP | INTERFACE_LOOPBACK, {{10, 9, 9, 9}}), interface(LIVE, {{172, 16, 0, 4}})}, false,
     "172.16.0.4"},
    {"unresolved_name_uses_interface", {}, false, {}, {LOOPBACK_INTERFACE, interface(LIVE, {{172, 16, 0, 4}})},
     false, "172.16.0.4"},
    {"name_with_no_addresses_uses_interface", {}, true, {}, {interface(LIVE, {{172, 16, 0, 4}})}, false,
     "172.16.0.4"},
    {"tenth_interface", {}, false, {}, ten_interfaces_last_live(), false, "10.0.0.10"},
    {"loopback_name_when_no_live_interface", {}, true, LOOPBACK_ONLY,
     {LOOPBACK_INTERFACE, interface(LIVE & ~INTERFACE_UP, {{10, 0, 0, 9}})}, false, "127.0.1.1"},
    {"loopback_name_when_interface_query_fails", {}, true, LOOPBACK_ONLY, {interface(LIVE, {{172, 16, 0, 4}})},
     true, "127.0.1.1"},
    {"nothing_when_unresolved_and_no_live_interface", {}, false, {},
     {LOOPBACK_INTERFACE, interface(LIVE & ~INTERFACE_UP, {{10, 0, 0, 9}})}, false, nullptr},
    {"nothing_when_unresolved_and_no_interfaces", {}, false, {}, {}, false, nullptr},
    {"nothing_when_unresolved_and_query_fails", {}, false, {}, {interface(LIVE, {{172, 16, 0, 4}})}, true, nullptr},
    {"bind_option_with_nothing_else", {192, 168, 7, 7}, false, {}, {}, true, "192.168.7.7"},
};

// Each instance is named after the case's name field; gtest accepts only letters, digits and
// underscores there, which is why the names use underscores.
INSTANTIATE_TEST_SUITE_P(Hosts, ChooseLocalAddress, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
