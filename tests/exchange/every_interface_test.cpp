// -b all: one socket per interface that broadcasts, one wait over all of
// them, and each sorter answered through the interface that heard it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "exchange/interface_list.h"
#include "fakes/fake_platform.h"
#include "fakes/test_support.h"
#include "peer/expected_text.h"

namespace {

using platform::INTERFACE_BROADCAST;
using platform::INTERFACE_LOOPBACK;
using platform::INTERFACE_MULTICAST;
using platform::INTERFACE_POINT_TO_POINT;
using platform::INTERFACE_UP;
using test_support::Arguments;
using test_support::CapturedStream;
using test_support::RecordBytes;

// Up, broadcasting and multicast: the flags an interface needs for -b all to bind it.
constexpr std::uint32_t LIVE = INTERFACE_UP | INTERFACE_BROADCAST | INTERFACE_MULTICAST;
const IpAddress MASK_24{{255, 255, 255, 0}};

fake::Interface interface(std::uint32_t flags, IpAddress address, unsigned index, IpAddress netmask = MASK_24,
                          const char* name = "") {
    return fake::Interface{flags, address, {{255, 255, 255, 255}}, netmask, index, name};
}

// A workstation with an office side, two plant legs (the first with a second
// address) and the interfaces -b all leaves alone.
std::vector<fake::Interface> workstation() {
    // Of these seven records the tests expect -b all to bind three: office, the first to-plantA
    // address and Ethernet 2. Loopback, point-to-point, not-up and second addresses are left out.
    return {
        interface(INTERFACE_UP | INTERFACE_LOOPBACK, {{127, 0, 0, 1}}, 1, {{255, 0, 0, 0}}, "lo"),
        interface(LIVE, {{192, 168, 1, 10}}, 2, MASK_24, "office"),
        interface(LIVE, {{10, 9, 0, 1}}, 3, MASK_24, "to-plantA"),
        interface(LIVE, {{10, 9, 0, 2}}, 3, MASK_24, "to-plantA"),  // plant A's second address
        interface(INTERFACE_UP | INTERFACE_POINT_TO_POINT, {{10, 99, 0, 1}}, 4, MASK_24, "tun0"),
        interface(INTERFACE_BROADCAST, {{10, 6, 0, 1}}, 5, MASK_24, "down0"),
        interface(LIVE, {{10, 8, 0, 1}}, 6, MASK_24, "Ethernet 2"),  // plant B, named as on Windows
    };
}

const char* const TARGET = "514555555";
const IpAddress IN_PLANT_A{{10, 9, 0, 11}};
const IpAddress IN_PLANT_B{{10, 8, 0, 11}};

// A broadcast as a sorter would send it: the magic, byte 9 set to 1, the serial and a /24 mask
// text.
RecordBytes broadcast_of(const char* serial) {
    return RecordBytes().magic().byte(9, 1).serial(serial).mask("255.255.255.0");
}

std::string text(const IpAddress& address) {
    return dotted(address).text;
}

class EveryInterface : public ::testing::Test {
protected:
    // Each test starts with the fake reset and holding the workstation's interfaces.
    void SetUp() override {
        fake::reset();
        fake::state().interfaces = workstation();
    }

    int run(const std::vector<std::string>& words) {
        Arguments arguments(words);
        return run_exchange(arguments.argc(), arguments.argv(), out_.get(), err_.get());
    }
    std::string out() const { return out_.text(); }
    std::string err() const { return err_.text(); }

    // Every socket opened was closed, and every start of the network was matched by a stop.
    void expect_released() const {
        EXPECT_EQ(fake::state().sockets_closed, fake::state().sockets_opened);
        EXPECT_EQ(fake::state().network_stops, fake::state().network_starts);
    }

private:
    CapturedStream out_;
    CapturedStream err_;
};

// The first two bound interfaces print their own line; the last one's lines come from the peer
// helpers, with the serial when one is targeted.
std::string started_lines(const char* serial) {
    std::string lines = "vormcfg running on network interface 192.168.1.10\n"
                        "vormcfg running on network interface 10.9.0.1\n";
    return lines + peer::start_lines(serial, "10.8.0.1");
}

// Binds follow the list order, and each one uses port 50003.
TEST_F(EveryInterface, BindsOneSocketPerBroadcastingInterfaceOnItsFirstAddress) {
    EXPECT_EQ(run({"-b", "all", "-t", "1"}), EXIT_STATUS_SUCCESS);
    const fake::Platform& p = fake::state();
    ASSERT_EQ(p.binds.size(), 3u);
    EXPECT_EQ(text(p.binds[0].address), "192.168.1.10");
    EXPECT_EQ(text(p.binds[1].address), "10.9.0.1");
    EXPECT_EQ(text(p.binds[2].address), "10.8.0.1");
    for (const platform::Endpoint& bound : p.binds) EXPECT_EQ(bound.port, 50003);
    EXPECT_EQ(p.sockets_opened, 3);
    EXPECT_EQ(out(), started_lines(nullptr) + "Sorters heard: 0 in 1 second.\n");
    EXPECT_EQ(err(), "") << "no hint: every interface was listened on";
    expect_released();
}

TEST_F(EveryInterface, AnswersTheTargetThroughTheSocketThatHeardIt) {
    fake::arrive_on(1, broadcast_of("OTHER"), IN_PLANT_A);
    fake::arrive_on(2, broadcast_of(TARGET), IN_PLANT_B, 50123);
    EXPECT_EQ(run({"-b", "all", "-s", TARGET, "-i", "10.8.0.50", "-u", "255.255.255.0"}), EXIT_STATUS_SUCCESS);
    const fake::Platform& p = fake::state();
    ASSERT_EQ(p.sent.size(), 1u);
    // The reply leaves by the socket that heard the target, broadcast to the sender's port with
    // routing off.
    EXPECT_EQ(p.sent[0].socket, 2);
    EXPECT_EQ(text(p.sent[0].destination.address), "255.255.255.255");
    EXPECT_EQ(p.sent[0].destination.port, 50123);
    EXPECT_TRUE(p.sent[0].dont_route);
    // rfind at position 0 checks that the output begins with these lines.
    EXPECT_EQ(out().rfind(started_lines(TARGET) + peer::announcement("OTHER") + peer::announcement(TARGET), 0), 0u)
        << out();
    expect_released();
}

TEST_F(EveryInterface, RecordsReadTogetherAreAnsweredThroughTheSocketThatHeardThem) {
    // Raising the batch limit lets the fake hand back several waiting records in one read.
    fake::state().batch_limit = platform::BATCH_CAPACITY;
    fake::arrive_on(1, broadcast_of("OTHER"), IN_PLANT_A);
    fake::arrive_on(1, broadcast_of("THIRD"), IN_PLANT_A);
    fake::arrive_on(2, broadcast_of(TARGET), IN_PLANT_B, 50123);
    EXPECT_EQ(run({"-b", "all", "-s", TARGET, "-i", "10.8.0.50", "-u", "255.255.255.0"}), EXIT_STATUS_SUCCESS);
    const fake::Platform& p = fake::state();
    // The two records on socket 1 come in one batch and the target on socket 2 in another; the
    // reply still goes out on socket 2.
    EXPECT_EQ(p.batches, (std::vector<int>{2, 1}));
    ASSERT_EQ(p.sent.size(), 1u);
    EXPECT_EQ(p.sent[0].socket, 2);
    EXPECT_EQ(p.sent[0].destination.port, 50123);
    EXPECT_EQ(out().rfind(started_lines(TARGET) + peer::announcement("OTHER") + peer::announcement("THIRD") +
                              peer::announcement(TARGET),
                          0),
              0u)
        << out();
}

TEST_F(EveryInterface, ASorterHeardOnTwoInterfacesIsAnnouncedOnce) {
    fake::arrive_on(1, broadcast_of(TARGET), IN_PLANT_A);
    fake::arrive_on(2, broadcast_of(TARGET), IN_PLANT_A);
    fake::arrive_on(0, broadcast_of(TARGET), IN_PLANT_A);
    EXPECT_EQ(run({"-b", "all", "-t", "5"}), EXIT_STATUS_SUCCESS);
    // In the table it stays with the interface that heard it first, whose subnet holds its address.
    EXPECT_EQ(out(), started_lines(nullptr) + peer::announcement(TARGET) + "Sorters heard: 1 in 5 seconds.\n"
                     "\n"
                     "Serial    Address   Mask Gateway DHCP Interface\n"
                     "514555555 10.9.0.11 /24  -       Off  to-plantA\n");
}

TEST_F(EveryInterface, ABindFailureReleasesEverySocketOpenedSoFar) {
    // The third bind fails with error 98, after all three sockets are open.
    fake::fail_from(fake::Operation::bind_socket, 2, 98);
    EXPECT_EQ(run({"-b", "all"}), EXIT_STATUS_NETWORK_FAILURE);
    EXPECT_EQ(err(), "Could not bind to socket: 98\n");
    EXPECT_EQ(out(), "");
    EXPECT_EQ(fake::state().sockets_opened, 3);
    // All three sockets are closed again, and nothing was printed to the output.
    expect_released();
}

TEST_F(EveryInterface, NoInterfaceToListenOn) {
    fake::state().interfaces = {interface(INTERFACE_UP | INTERFACE_LOOPBACK, {{127, 0, 0, 1}}, 1),
                                interface(INTERFACE_BROADCAST, {{10, 6, 0, 1}}, 5)};
    // "ALL" in capitals is taken as -b all; with only loopback and a down interface, nothing is
    // bound.
    EXPECT_EQ(run({"-b", "ALL", "-s", TARGET, "-d", "on"}), EXIT_STATUS_NETWORK_FAILURE);
    EXPECT_EQ(err(), "fatal: no interface is up, broadcasts and holds an IPv4 address.\n");
    EXPECT_EQ(out(), "");
    EXPECT_FALSE(fake::state().bound);
    expect_released();
}

// The -v report lists what -b all chooses from: up to 64 records with it,
// ten without, a longer list failing as it always has.
TEST_F(EveryInterface, ReadsAListOfUpToSixtyFourRecords) {
    struct Case {
        const char* name;
        std::size_t records;
        std::vector<std::string> words;
        int status;
    };
    const Case cases[] = {
        {"eleven with -b all", 11, {"-v", "-b", "all", "-t", "1"}, EXIT_STATUS_SUCCESS},
        {"sixty-four with -b all", 64, {"-b", "all", "-t", "1"}, EXIT_STATUS_SUCCESS},
        {"sixty-five with -b all", 65, {"-b", "all", "-t", "1"}, EXIT_STATUS_NETWORK_FAILURE},
        {"eleven without", 11, {"-v", "-b", "10.9.0.1", "-t", "1"}, EXIT_STATUS_NETWORK_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        for (std::size_t i = 0; i < c.records; ++i) {
            fake::state().interfaces.push_back(
                interface(LIVE, {{10, static_cast<std::uint8_t>(i / 200), static_cast<std::uint8_t>(i % 200), 1}},
                          static_cast<unsigned>(i + 1)));
        }
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(c.words);
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), c.status) << err.text();
        // Each failing case reports the same error 105; each passing one binds one socket per
        // record.
        if (c.status != EXIT_STATUS_SUCCESS) {
            EXPECT_NE(err.text().find("WSAIoctl fails with error 105\n"), std::string::npos) << err.text();
        } else {
            EXPECT_EQ(fake::state().binds.size(), c.records);
        }
    }
}

TEST_F(EveryInterface, VerboseAnnouncementNamesTheInterfaceAndFlagsASorterOutsideItsSubnet) {
    fake::arrive_on(1, broadcast_of("IN-SUBNET"), IN_PLANT_A);
    fake::arrive_on(1, broadcast_of("OUTSIDE"), IpAddress{{192, 168, 0, 99}});
    EXPECT_EQ(run({"-b", "all", "-v", "-t", "2"}), EXIT_STATUS_SUCCESS);
    const std::string block_in = peer::announcement("IN-SUBNET") +
                                 "Current configuration:\n"
                                 "    IP Address ...... 10.9.0.11\n"
                                 "    Subnet mask ..... 255.255.255.0\n"
                                 "    DHCP ............ Off\n"
                                 "    Interface ....... 10.9.0.1 (to-plantA)\n";
    const std::string block_out = peer::announcement("OUTSIDE") +
                                  "Current configuration:\n"
                                  "    IP Address ...... 192.168.0.99\n"
                                  "    Subnet mask ..... 255.255.255.0\n"
                                  "    DHCP ............ Off\n"
                                  "    Interface ....... 10.9.0.1 (to-plantA)\n"
                                  "    (outside this interface's subnet 10.9.0.0/24: configure it to reach it)\n";
    EXPECT_NE(out().find(started_lines(nullptr) + block_in + block_out), std::string::npos) << out();
}

// Where the system gives no name the line shows the address alone.
TEST_F(EveryInterface, AnInterfaceWithoutANameShowsItsAddressAlone) {
    // Records 2 and 3 are the two to-plantA addresses; both names are blanked.
    fake::state().interfaces[2].name = "";
    fake::state().interfaces[3].name = "";
    fake::arrive_on(1, broadcast_of("IN-SUBNET"), IN_PLANT_A);
    fake::arrive_on(2, broadcast_of("IN-B"), IN_PLANT_B);
    EXPECT_EQ(run({"-b", "all", "-v", "-t", "2"}), EXIT_STATUS_SUCCESS);
    EXPECT_NE(out().find("    DHCP ............ Off\n    Interface ....... 10.9.0.1\nSerial Number 'IN-B'"),
              std::string::npos)
        << out();
    EXPECT_NE(out().find("    Interface ....... 10.8.0.1 (Ethernet 2)\n"), std::string::npos) << out();
}

// An interface with addresses in two subnets reaches a sorter in either.
TEST_F(EveryInterface, ASorterInTheSubnetOfAnInterfacesOtherAddressIsReachable) {
    fake::state().interfaces.push_back(interface(LIVE, {{10, 6, 0, 1}}, 3));
    fake::arrive_on(1, broadcast_of("OTHER-SUBNET"), IpAddress{{10, 6, 0, 5}});
    fake::arrive_on(1, broadcast_of("NO-SUBNET"), IpAddress{{10, 5, 0, 5}});
    EXPECT_EQ(run({"-b", "all", "-v", "-t", "2"}), EXIT_STATUS_SUCCESS);
    const std::string text = out();
    const std::size_t other = text.find("'OTHER-SUBNET'");
    const std::size_t none = text.find("'NO-SUBNET'");
    ASSERT_NE(none, std::string::npos) << text;
    EXPECT_EQ(text.substr(other, none - other).find("outside"), std::string::npos) << text;
    EXPECT_NE(text.find("(outside this interface's subnet 10.9.0.0/24", none), std::string::npos) << text;
}

// Without -b all a verbose announcement keeps its four lines.
TEST_F(EveryInterface, OneInterfaceKeepsTheAnnouncementAsItWas) {
    // Heard through the single bound socket, the block ends at the DHCP line, and the totals come
    // straight after.
    fake::arrive(broadcast_of("OUTSIDE"), IpAddress{{192, 168, 0, 99}});
    EXPECT_EQ(run({"-b", "10.9.0.1", "-v", "-t", "2"}), EXIT_STATUS_SUCCESS);
    EXPECT_NE(out().find("    DHCP ............ Off\nSorters heard: 1 in 2 seconds.\n"), std::string::npos) << out();
}

TEST(HeardOutsideSubnet, BoundariesOfTheInterfacesSubnet) {
    struct Case {
        IpAddress source;
        IpAddress netmask;
        bool inside;
    };
    const IpAddress local{{10, 9, 0, 1}};
    const Case cases[] = {
        {{{10, 9, 0, 0}}, MASK_24, true},      // the network address is in its subnet
        {{{10, 9, 0, 255}}, MASK_24, true},    // so is the broadcast address
        {{{10, 9, 1, 0}}, MASK_24, false},     // the next subnet up
        {{{10, 8, 255, 255}}, MASK_24, false}, // the one below
        {{{10, 9, 1, 7}}, {{255, 255, 254, 0}}, true},
        {{{10, 9, 2, 0}}, {{255, 255, 254, 0}}, false},
        {{{10, 9, 0, 1}}, {{255, 255, 255, 255}}, true},
        {{{10, 9, 0, 2}}, {{255, 255, 255, 255}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.source) + " under " + text(c.netmask));
        EXPECT_EQ(in_subnet(c.source, local, c.netmask), c.inside);
    }
}

TEST_F(EveryInterface, FirewallModeSendsThroughTheInterfaceWhoseSubnetHoldsTheAddress) {
    struct Case {
        const char* remote;
        int socket;
    };
    const Case cases[] = {{"10.8.0.50", 2}, {"10.9.0.77", 1}, {"192.168.1.200", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        fake::reset();
        fake::state().interfaces = workstation();
        // Something answers at -r: the run sends.
        std::uint32_t remote = 0;
        ASSERT_EQ(parse_dotted_quad(c.remote, &remote), DottedQuad::valid);
        // A neighbour entry for the -r address gives it a hardware address.
        fake::state().neighbours.push_back({ipv4_address(remote), HardwareAddress{{0x02, 0, 0, 0, 0, 0x50}}});
        CapturedStream out;
        CapturedStream err;
        Arguments arguments({"-b", "all", "-f", "-r", c.remote, "-s", TARGET, "-d", "on"});
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_SUCCESS);
        // All 40 datagrams leave through the one socket whose subnet holds the -r address.
        ASSERT_EQ(fake::state().sent.size(), 40u);
        for (const fake::Sent& sent : fake::state().sent) EXPECT_EQ(sent.socket, c.socket);
    }
}

TEST_F(EveryInterface, FirewallModeRefusesAnAddressNoInterfaceReaches) {
    EXPECT_EQ(run({"-b", "all", "-f", "-r", "172.16.5.5", "-s", TARGET, "-d", "on"}), EXIT_STATUS_USAGE);
    EXPECT_EQ(err(),
              "fatal: no interface's subnet holds the '-r' address 172.16.5.5; bind the interface that reaches it "
              "with -b.\n");
    EXPECT_EQ(out(), "");
    EXPECT_TRUE(fake::state().sent.empty());
    EXPECT_FALSE(fake::state().bound);
    expect_released();
}

// And, as the text form with -v does, whether each sorter can be reached
// where it was heard.
TEST_F(EveryInterface, JsonNamesEveryInterfaceAndWhereEachSorterWasHeardAndAnswered) {
    fake::arrive_on(1, broadcast_of("OUTSIDE"), IpAddress{{192, 168, 0, 99}});
    fake::arrive_on(2, broadcast_of(TARGET), IN_PLANT_B);
    EXPECT_EQ(run({"-j", "-b", "all", "-s", TARGET, "-d", "on"}), EXIT_STATUS_SUCCESS);
    // The started event names the first interface and lists all three. Each sorter event carries
    // the interface that heard it and whether its subnet holds the sorter. The sent event lists
    // each change with its value before and after.
    EXPECT_EQ(out(),
              "{\"event\":\"started\",\"interface\":\"192.168.1.10\",\"name\":\"office\","
              "\"interfaces\":[\"192.168.1.10\",\"10.9.0.1\",\"10.8.0.1\"],\"port\":50003,\"mode\":\"targeted\","
              "\"serial\":\"514555555\"}\n"
              "{\"event\":\"sorter\",\"serial\":\"OUTSIDE\",\"ip\":\"192.168.0.99\",\"mask\":\"255.255.255.0\","
              "\"gateway\":null,\"dhcp\":false,\"interface\":\"10.9.0.1\",\"reachable\":false}\n"
              "{\"event\":\"sorter\",\"serial\":\"514555555\",\"ip\":\"10.8.0.11\",\"mask\":\"255.255.255.0\","
              "\"gateway\":null,\"dhcp\":false,\"interface\":\"10.8.0.1\",\"reachable\":true}\n"
              "{\"event\":\"sent\",\"serial\":\"514555555\",\"ip\":\"\",\"mask\":\"\",\"gateway\":null,\"dhcp\":true,"
              "\"to\":\"255.255.255.255\",\"port\":50010,\"count\":1,\"interface\":\"10.8.0.1\","
              "\"changes\":[{\"setting\":\"dhcp\",\"before\":false,\"after\":true}]}\n");
}

TEST(ChooseEveryInterface, UpBroadcastingNotLoopbackFirstAddressOfEach) {
    InterfaceList list{};
    // The list is filled straight from the workstation records, with no name, in the same order.
    for (const fake::Interface& record : workstation()) {
        list.records[list.count++] =
            platform::InterfaceRecord{record.index, record.address, record.netmask, record.broadcast, record.flags, {}};
    }
    ListenAddress chosen[8];
    ASSERT_EQ(choose_every_interface(list, chosen, 8), 3);
    EXPECT_EQ(text(chosen[0].address), "192.168.1.10");
    EXPECT_EQ(text(chosen[1].address), "10.9.0.1");
    EXPECT_EQ(text(chosen[2].address), "10.8.0.1");
    EXPECT_EQ(text(chosen[2].netmask), "255.255.255.0");
    // With room for only two, no more than two are written.
    EXPECT_EQ(choose_every_interface(list, chosen, 2), 2) << "never more than the room given";
}

}  // namespace
