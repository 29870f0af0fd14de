#include "platform/neighbour_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <vector>

namespace {

using platform::DumpPart;
using platform::NeighbourReading;

constexpr std::uint32_t SEQUENCE = 7;
const IpAddress PROBED{{10, 9, 0, 11}};
const IpAddress OTHER{{10, 9, 0, 12}};
const std::vector<std::uint8_t> ETHERNET{0x02, 0x00, 0x5e, 0x10, 0x00, 0x11};
const std::vector<std::uint8_t> ETHERNET_2{0x02, 0x00, 0x5e, 0x10, 0x00, 0x22};

// Netlink messages as the kernel lays them out, one after the other.
struct Dump {
    std::vector<std::uint8_t> bytes;

    std::size_t begin(std::uint16_t type, std::uint32_t sequence) {
        const std::size_t at = bytes.size();
        bytes.resize(at + NLMSG_HDRLEN);
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_MULTI;
        header.nlmsg_seq = sequence;
        std::memcpy(&bytes[at], &header, sizeof header);
        return at;
    }
    void add(const void* data, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
        bytes.resize(NLMSG_ALIGN(bytes.size()));
    }
    void attribute(std::uint16_t type, const void* data, std::size_t size) {
        rtattr header{};
        header.rta_type = type;
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        const std::size_t at = bytes.size();
        bytes.resize(at + RTA_ALIGN(RTA_LENGTH(size)));
        std::memcpy(&bytes[at], &header, sizeof header);
        std::memcpy(&bytes[at + RTA_LENGTH(0)], data, size);
    }
    void end(std::size_t at) {
        const std::uint32_t length = static_cast<std::uint32_t>(bytes.size() - at);
        std::memcpy(&bytes[at] + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    }

    struct Entry {
        IpAddress address = PROBED;
        std::uint16_t state = NUD_REACHABLE;
        std::vector<std::uint8_t> hardware = ETHERNET;
        bool cache_info = true;
        std::uint32_t confirmed_age = 3;
        std::uint32_t sequence = SEQUENCE;
    };
    Dump& neighbour(const Entry& entry) {
        const std::size_t at = begin(RTM_NEWNEIGH, entry.sequence);
        ndmsg body{};
        body.ndm_family = AF_INET;
        body.ndm_state = entry.state;
        body.ndm_ifindex = 2;
        add(&body, sizeof body);
        attribute(NDA_DST, entry.address.octets, 4);
        if (!entry.hardware.empty()) attribute(NDA_LLADDR, entry.hardware.data(), entry.hardware.size());
        if (entry.cache_info) {
            nda_cacheinfo times{};
            times.ndm_confirmed = entry.confirmed_age;
            times.ndm_used = 1;
            times.ndm_updated = entry.confirmed_age;
            attribute(NDA_CACHEINFO, &times, sizeof times);
        }
        end(at);
        return *this;
    }
    // DONE, with the dump's own result as newer kernels add it.
    Dump& done(int result = 0, std::uint32_t sequence = SEQUENCE) {
        const std::size_t at = begin(NLMSG_DONE, sequence);
        add(&result, sizeof result);
        end(at);
        return *this;
    }
    Dump& refused(int error) {
        const std::size_t at = begin(NLMSG_ERROR, SEQUENCE);
        nlmsgerr body{};
        body.error = -error;
        add(&body, sizeof body);
        end(at);
        return *this;
    }
};

struct Read {
    DumpPart part;
    NeighbourReading reading;
    int error;
};

Read read(const Dump& dump) {
    Read result{DumpPart::more, NeighbourReading{}, 0};
    result.part = platform::read_neighbour_dump(dump.bytes.data(), dump.bytes.size(), SEQUENCE, PROBED,
                                                &result.reading, &result.error);
    return result;
}

TEST(NeighbourDump, OnlyTheAddressesReachableEntryWithAnEthernetAddressCounts) {
    struct Case {
        const char* name;
        Dump::Entry entry;
        bool reachable;
    };
    Dump::Entry no_cache_info;
    no_cache_info.cache_info = false;
    std::vector<Case> cases = {
        {"reachable", {}, true},
        {"another address", {OTHER}, false},
        {"another dump's", {PROBED, NUD_REACHABLE, ETHERNET, true, 3, SEQUENCE + 1}, false},
        {"no hardware address", {PROBED, NUD_REACHABLE, {}}, false},
        {"an InfiniBand address", {PROBED, NUD_REACHABLE, std::vector<std::uint8_t>(20, 0x11)}, false},
        {"no times", no_cache_info, false},
    };
    for (const std::uint16_t state : {NUD_STALE, NUD_DELAY, NUD_PROBE, NUD_INCOMPLETE, NUD_FAILED, NUD_NOARP,
                                      NUD_PERMANENT, NUD_NONE}) {
        cases.push_back({"not reachable", {PROBED, state}, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.entry.state);
        Dump dump;
        dump.neighbour(c.entry).done();
        const Read result = read(dump);
        EXPECT_EQ(result.part, DumpPart::done);
        EXPECT_EQ(result.reading.reachable, c.reachable);
        if (!c.reachable) continue;
        EXPECT_EQ(result.reading.confirmed_age, 3u);
        EXPECT_EQ(std::vector<std::uint8_t>(result.reading.hardware.bytes, result.reading.hardware.bytes + 6),
                  ETHERNET);
    }
}

TEST(NeighbourDump, OfEntriesOnTwoInterfacesTheOneConfirmedLast) {
    for (const bool later_first : {true, false}) {
        SCOPED_TRACE(later_first);
        Dump::Entry older{PROBED, NUD_REACHABLE, ETHERNET, true, 900};
        Dump::Entry later{PROBED, NUD_REACHABLE, ETHERNET_2, true, 40};
        Dump dump;
        dump.neighbour(later_first ? later : older).neighbour(later_first ? older : later).done();
        const Read result = read(dump);
        EXPECT_EQ(result.reading.confirmed_age, 40u);
        EXPECT_EQ(result.reading.hardware.bytes[5], 0x22);
    }
}

TEST(NeighbourDump, HowEachPartEnds) {
    Dump other_dump_ends;
    other_dump_ends.done(0, SEQUENCE - 1).neighbour({});
    Dump cut_short;
    cut_short.neighbour({});
    cut_short.bytes.resize(cut_short.bytes.size() - 8);
    struct Case {
        const char* name;
        Dump dump;
        DumpPart part;
        int error;
    };
    const Case cases[] = {
        {"records, the dump goes on", Dump().neighbour({}).neighbour({OTHER}), DumpPart::more, 0},
        {"nothing in this part", Dump(), DumpPart::more, 0},
        {"the end", Dump().done(), DumpPart::done, 0},
        {"an earlier dump's end is not this one's", other_dump_ends, DumpPart::more, 0},
        {"the dump broke off", Dump().neighbour({}).done(-EBUSY), DumpPart::failed, EBUSY},
        {"the kernel refused the request", Dump().refused(EPERM), DumpPart::failed, EPERM},
        {"a message cut short", cut_short, DumpPart::failed, EPROTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read result = read(c.dump);
        EXPECT_EQ(result.part, c.part);
        if (c.part == DumpPart::failed) {
            EXPECT_EQ(result.error, c.error);
        }
    }
}

TEST(ProbeAnswer, ConfirmedSinceTheProbeStartedOrReachableWhenItStarted) {
    constexpr long USER_HZ = 100;
    const HardwareAddress before{{0x02, 0, 0, 0, 0, 0x01}};
    const HardwareAddress after{{0x02, 0, 0, 0, 0, 0x02}};
    struct Case {
        const char* name;
        NeighbourReading at_start;
        NeighbourReading now;
        std::uint64_t elapsed_ms;
        const HardwareAddress* answer;  // null: no answer
    };
    const NeighbourReading absent{};
    const Case cases[] = {
        {"confirmed just now", absent, {true, 0, after}, 1500, &after},
        {"confirmed as the probe started", absent, {true, 150, after}, 1500, &after},
        {"one tick earlier: the kernel's clock is coarser", absent, {true, 151, after}, 1500, &after},
        {"two ticks earlier: before the probe", absent, {true, 152, after}, 1500, nullptr},
        {"confirmed long before", absent, {true, 3000, after}, 1500, nullptr},
        {"not reachable", absent, absent, 1500, nullptr},
        {"reachable when it started, reachable still", {true, 700, before}, {true, 850, before}, 1500, &before},
        {"reachable when it started, stale since", {true, 700, before}, absent, 1500, &before},
        {"reachable when it started, confirmed again since", {true, 700, before}, {true, 5, after}, 1500, &after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HardwareAddress* answer = platform::answering_hardware(c.at_start, c.now, c.elapsed_ms, USER_HZ);
        ASSERT_EQ(answer == nullptr, c.answer == nullptr);
        if (answer != nullptr) {
            EXPECT_EQ(std::memcmp(answer->bytes, c.answer->bytes, 6), 0);
        }
    }
}

}  // namespace
