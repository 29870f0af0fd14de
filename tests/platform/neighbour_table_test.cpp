/*
 * Tests two steps of reading the kernel's neighbour table for one probed address.
 * read_neighbour_dump walks a buffer of netlink messages from the dump with a given sequence
 * number and keeps the probed address's entries in the reachable, permanent and usable slots of a
 * NeighbourReading. It then says whether the dump goes on, ended or failed, with an error number
 * on failure. answer_of_neighbours compares a reading taken when a probe started with one taken
 * after it and picks the answering hardware address and its age. Dump lays out the messages byte
 * for byte, and read() calls the first with SEQUENCE and PROBED fixed.
 */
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
using platform::NeighbourEntry;
using platform::NeighbourReading;

constexpr std::uint32_t SEQUENCE = 7;
const IpAddress PROBED{{10, 9, 0, 11}};
const IpAddress OTHER{{10, 9, 0, 12}};
// Two Ethernet addresses told apart by their last byte, 0x11 and 0x22.
const std::vector<std::uint8_t> ETHERNET{0x02, 0x00, 0x5e, 0x10, 0x00, 0x11};
const std::vector<std::uint8_t> ETHERNET_2{0x02, 0x00, 0x5e, 0x10, 0x00, 0x22};

// Netlink messages as the kernel lays them out, one after the other.
struct Dump {
    std::vector<std::uint8_t> bytes;

    // Appends a header whose length is still zero and returns where it starts; end() fills in the
    // length once the body is added, so each message needs begin and end around it.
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
        // Pads to NLMSG_ALIGN, a multiple of four, as the kernel aligns each body before the next
        // part.
        bytes.resize(NLMSG_ALIGN(bytes.size()));
    }
    void attribute(std::uint16_t type, const void* data, std::size_t size) {
        rtattr header{};
        header.rta_type = type;
        // rta_len counts header and data unpadded, while the space taken is rounded up: six
        // hardware bytes give rta_len 10 and occupy 12.
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        const std::size_t at = bytes.size();
        bytes.resize(at + RTA_ALIGN(RTA_LENGTH(size)));
        std::memcpy(&bytes[at], &header, sizeof header);
        std::memcpy(&bytes[at + RTA_LENGTH(0)], data, size);
    }
    void end(std::size_t at) {
        // The length runs from the header to the current end, so trailing padding is included.
        const std::uint32_t length = static_cast<std::uint32_t>(bytes.size() - at);
        std::memcpy(&bytes[at] + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    }

    struct Entry {
        // The defaults make a reachable entry for PROBED with an Ethernet address, confirmed 3
        // ticks ago, in this dump's sequence.
        IpAddress address = PROBED;
        std::uint16_t state = NUD_REACHABLE;
        std::vector<std::uint8_t> hardware = ETHERNET;
        bool cache_info = true;
        std::uint32_t confirmed_age = 3;
        std::uint32_t sequence = SEQUENCE;
    };
    // One RTM_NEWNEIGH on interface index 2: its destination, then the hardware address and cache
    // info unless the entry leaves them out.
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
            // The age goes into both confirmed and updated, so either field a reader takes gives
            // the same value.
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
        // The int after the header is the dump's result, negative on failure: done(-EBUSY) makes
        // the reader fail with EBUSY.
        add(&result, sizeof result);
        end(at);
        return *this;
    }
    Dump& refused(int error) {
        const std::size_t at = begin(NLMSG_ERROR, SEQUENCE);
        nlmsgerr body{};
        // The error travels negated; refused(EPERM) stores -EPERM and the reader is expected to
        // report EPERM.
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
    // Preset so that any field the reader leaves unwritten still holds a known value.
    Read result{DumpPart::more, NeighbourReading{}, 0};
    result.part = platform::read_neighbour_dump(dump.bytes.data(), dump.bytes.size(), SEQUENCE, PROBED,
                                                &result.reading, &result.error);
    return result;
}

// Copies the six bytes so EXPECT_EQ compares them with ETHERNET as vectors and prints both on
// failure.
std::vector<std::uint8_t> bytes_of(const HardwareAddress& hardware) {
    return std::vector<std::uint8_t>(hardware.bytes, hardware.bytes + 6);
}

TEST(NeighbourDump, EachStateCountsAsWhatItSaysOfTheHost) {
    struct Case {
        std::uint16_t state;
        bool reachable;
        bool permanent;
        bool usable;
    };
    // REACHABLE fills reachable and usable, and PERMANENT fills permanent and usable. STALE, DELAY
    // and PROBE fill usable alone, while NOARP, INCOMPLETE, FAILED and NONE fill nothing.
    const Case cases[] = {
        {NUD_REACHABLE, true, false, true},  {NUD_PERMANENT, false, true, true},
        {NUD_STALE, false, false, true},     {NUD_DELAY, false, false, true},
        {NUD_PROBE, false, false, true},     {NUD_NOARP, false, false, false},
        {NUD_INCOMPLETE, false, false, false}, {NUD_FAILED, false, false, false},
        {NUD_NONE, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Dump::Entry entry;
        entry.state = c.state;
        Dump dump;
        dump.neighbour(entry).done();
        const Read result = read(dump);
        EXPECT_EQ(result.part, DumpPart::done);
        EXPECT_EQ(result.reading.reachable.found, c.reachable);
        EXPECT_EQ(result.reading.permanent.found, c.permanent);
        ASSERT_EQ(result.reading.usable.found, c.usable);
        if (!c.usable) continue;
        EXPECT_EQ(result.reading.usable.confirmed_age, 3u);
        EXPECT_EQ(bytes_of(result.reading.usable.hardware), ETHERNET);
        if (c.reachable) {
            EXPECT_EQ(bytes_of(result.reading.reachable.hardware), ETHERNET);
        }
        if (c.permanent) {
            EXPECT_EQ(bytes_of(result.reading.permanent.hardware), ETHERNET);
        }
    }
}

TEST(NeighbourDump, OnlyTheAddressesOwnEntriesWithAnEthernetAddressCount) {
    struct Case {
        const char* name;
        Dump::Entry entry;
    };
    Dump::Entry no_cache_info;
    no_cache_info.cache_info = false;
    // Each case breaks one condition of a default reachable entry: another address, another
    // sequence, no hardware address, one of 20 bytes instead of 6, or no cache info. Three states
    // are tried so that no slot takes any of them.
    const Case cases[] = {
        {"another address", {OTHER}},
        {"another dump's", {PROBED, NUD_REACHABLE, ETHERNET, true, 3, SEQUENCE + 1}},
        {"no hardware address", {PROBED, NUD_REACHABLE, {}}},
        {"an InfiniBand address", {PROBED, NUD_REACHABLE, std::vector<std::uint8_t>(20, 0x11)}},
        {"no times", no_cache_info},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint16_t state : {NUD_REACHABLE, NUD_PERMANENT, NUD_STALE}) {
            SCOPED_TRACE(state);
            Dump::Entry entry = c.entry;
            entry.state = state;
            Dump dump;
            dump.neighbour(entry).done();
            const Read result = read(dump);
            EXPECT_EQ(result.part, DumpPart::done);
            EXPECT_FALSE(result.reading.reachable.found);
            EXPECT_FALSE(result.reading.permanent.found);
            EXPECT_FALSE(result.reading.usable.found);
        }
    }
}

TEST(NeighbourDump, OfEntriesOnTwoInterfacesTheOneConfirmedLast) {
    for (const std::uint16_t state : {NUD_REACHABLE, NUD_PERMANENT, NUD_STALE}) {
        for (const bool later_first : {true, false}) {
            SCOPED_TRACE(state);
            SCOPED_TRACE(later_first);
            // The entries differ only in hardware and age. The one with the smaller confirmed age,
            // 40 ticks against 900, must win in either order, both in its state's slot and in
            // usable.
            Dump::Entry older{PROBED, state, ETHERNET, true, 900};
            Dump::Entry later{PROBED, state, ETHERNET_2, true, 40};
            Dump dump;
            dump.neighbour(later_first ? later : older).neighbour(later_first ? older : later).done();
            const NeighbourReading reading = read(dump).reading;
            const NeighbourEntry& kept = state == NUD_REACHABLE   ? reading.reachable
                                         : state == NUD_PERMANENT ? reading.permanent
                                                                  : reading.usable;
            EXPECT_EQ(kept.confirmed_age, 40u);
            EXPECT_EQ(kept.hardware.bytes[5], 0x22);
            // usable also keeps the later-confirmed entry, whatever the state.
            EXPECT_EQ(reading.usable.hardware.bytes[5], 0x22);
        }
    }
}

TEST(NeighbourDump, HowEachPartEnds) {
    Dump other_dump_ends;
    // A DONE with the previous sequence followed by a record; that earlier DONE must not end this
    // dump.
    other_dump_ends.done(0, SEQUENCE - 1).neighbour({});
    Dump cut_short;
    cut_short.neighbour({});
    // Dropping 8 bytes leaves the header's length longer than the buffer, which the reader reports
    // as EPROTO.
    cut_short.bytes.resize(cut_short.bytes.size() - 8);
    struct Case {
        const char* name;
        Dump dump;
        DumpPart part;
        int error;
    };
    // An empty buffer is no end: the reader answers more. A record of another address alongside
    // one of PROBED still reads as more.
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

// A fresh answer has no age (0); one the kernel confirmed before the probe
// started says how many seconds ago, rounded up, as of the reading after.
TEST(ProbeAnswer, ConfirmedSinceTheProbeStartedReachableWhenItStartedPermanentOrSentBackAnError) {
    // Cache ages are in ticks at USER_HZ, so the 1500 ms wait below is 150 ticks.
    constexpr long USER_HZ = 100;
    const HardwareAddress before{{0x02, 0, 0, 0, 0, 0x01}};
    const HardwareAddress after{{0x02, 0, 0, 0, 0, 0x02}};
    // A reading whose entries of each kind say what `seen` says.
    struct Seen {
        bool reachable;
        bool permanent;
        bool usable;
        std::uint32_t confirmed_age;
        const HardwareAddress* hardware;
    };
    // NeighbourEntry is filled in the order found, confirmed_age, hardware.
    const auto reading = [](const Seen& seen) {
        NeighbourReading result{};
        const NeighbourEntry entry{true, seen.confirmed_age, *seen.hardware};
        if (seen.reachable) result.reachable = entry;
        if (seen.permanent) result.permanent = entry;
        if (seen.usable) result.usable = entry;
        return result;
    };
    const Seen absent{false, false, false, 0, &before};
    const auto reachable = [](std::uint32_t age, const HardwareAddress* hardware) {
        // A reachable entry also fills usable, as read_neighbour_dump does for that state.
        return Seen{true, false, true, age, hardware};
    };
    const auto permanent = [](const HardwareAddress* hardware) { return Seen{false, true, true, 400, hardware}; };
    const auto stale = [](const HardwareAddress* hardware) { return Seen{false, false, true, 3000, hardware}; };
    struct Case {
        const char* name;
        Seen at_start;
        Seen now;
        bool sent_back;
        const HardwareAddress* answer;  // null: no answer
        int seconds_ago;
    };
    const std::uint64_t elapsed_ms = 1500;
    // A newly reachable entry counts up to 151 ticks old, the wait plus one tick of slack; at 152
    // it was confirmed before the probe. One reachable at the start shows its age now rounded up
    // to seconds: 850 ticks is 8.5 s, shown as 9. One gone stale since shows its start age plus
    // the wait: 7 s and 1.5 s give 9. A stale entry answers only when an error came back, with its
    // current hardware, or the start's if removed.
    const Case cases[] = {
        {"confirmed just now", absent, reachable(0, &after), false, &after, 0},
        {"confirmed as the probe started", absent, reachable(150, &after), false, &after, 0},
        {"one tick earlier: the kernel's clock is coarser", absent, reachable(151, &after), false, &after, 0},
        {"two ticks earlier: before the probe", absent, reachable(152, &after), false, nullptr, 0},
        {"confirmed long before", absent, reachable(3000, &after), false, nullptr, 0},
        {"nothing", absent, absent, false, nullptr, 0},
        {"reachable when it started, reachable still", reachable(700, &before), reachable(850, &before), false,
         &before, 9},
        {"reachable when it started, a whole number of seconds before", reachable(650, &before),
         reachable(800, &before), false, &before, 8},
        {"reachable when it started, two ticks before it", reachable(0, &before), reachable(152, &before), false,
         &before, 2},
        {"reachable when it started, stale since: its age then and the wait", reachable(700, &before),
         stale(&before), false, &before, 9},
        {"reachable when it started, confirmed again since", reachable(700, &before), reachable(5, &after), false,
         &after, 0},
        {"permanent", permanent(&before), permanent(&before), false, &before, 0},
        {"permanent when it started, removed since", permanent(&before), absent, false, &before, 0},
        {"made permanent since", absent, permanent(&after), false, &after, 0},
        {"stale, nothing came back", stale(&before), stale(&before), false, nullptr, 0},
        {"stale, an error came back", stale(&before), stale(&before), true, &before, 0},
        {"stale, the host asked for us with another address", stale(&before), stale(&after), true, &after, 0},
        {"stale, removed since", stale(&before), absent, true, &before, 0},
        {"an error came back, no hardware address known", absent, absent, true, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NeighbourReading at_start = reading(c.at_start);
        const NeighbourReading now = reading(c.now);
        const platform::NeighbourAnswer answer =
            platform::answer_of_neighbours(at_start, now, elapsed_ms, USER_HZ, c.sent_back);
        // Expected and actual must agree on whether there is an answer before either pointer is
        // read.
        ASSERT_EQ(answer.hardware == nullptr, c.answer == nullptr);
        if (answer.hardware != nullptr) {
            EXPECT_EQ(std::memcmp(answer.hardware->bytes, c.answer->bytes, 6), 0);
            // seconds_ago is checked only for an answer; 0 covers both a confirmation during the
            // probe and a permanent entry.
            EXPECT_EQ(answer.seconds_ago, c.seconds_ago);
        }
    }
}

}  // namespace
