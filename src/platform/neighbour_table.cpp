#include "platform/neighbour_table.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace platform {

namespace {

constexpr std::size_t ETHERNET_ADDRESS_LENGTH = 6;

// The states in which the kernel sends to an entry's hardware address
// without asking first. A NOARP entry is not among them: it is what a
// link without ARP uses for every address, and names no host.
constexpr unsigned USABLE_STATES = NUD_REACHABLE | NUD_PERMANENT | NUD_STALE | NUD_DELAY | NUD_PROBE;

// One entry of the table, as far as a probe cares.
struct Entry {
    bool for_address;
    bool has_hardware;
    bool has_cache_info;
    std::uint32_t confirmed_age;
    HardwareAddress hardware;
};

Entry read_entry(const nlmsghdr* message, const IpAddress& address) {
    Entry entry{};
    const ndmsg* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
    int remaining = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr* attribute = reinterpret_cast<const rtattr*>(
             reinterpret_cast<const unsigned char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        const std::size_t size = RTA_PAYLOAD(attribute);
        const void* payload = RTA_DATA(attribute);
        if (attribute->rta_type == NDA_DST && size == sizeof address.octets) {
            entry.for_address = std::memcmp(payload, address.octets, sizeof address.octets) == 0;
        } else if (attribute->rta_type == NDA_LLADDR && size == ETHERNET_ADDRESS_LENGTH) {
            entry.has_hardware = true;
            std::memcpy(entry.hardware.bytes, payload, ETHERNET_ADDRESS_LENGTH);
        } else if (attribute->rta_type == NDA_CACHEINFO && size >= sizeof(nda_cacheinfo)) {
            nda_cacheinfo times{};
            std::memcpy(&times, payload, sizeof times);
            entry.has_cache_info = true;
            entry.confirmed_age = times.ndm_confirmed;
        }
    }
    return entry;
}

// Of entries of a kind on several interfaces, the one confirmed last.
void keep_latest(NeighbourEntry* kept, const Entry& entry) {
    if (kept->found && kept->confirmed_age <= entry.confirmed_age) return;
    *kept = NeighbourEntry{true, entry.confirmed_age, entry.hardware};
}

}  // namespace

DumpPart read_neighbour_dump(const void* data, std::size_t length, std::uint32_t sequence,
                             const IpAddress& address, NeighbourReading* reading, int* error) {
    int remaining = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
    for (const nlmsghdr* message = static_cast<const nlmsghdr*>(data); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
        if (message->nlmsg_seq != sequence) continue;
        const std::size_t payload = message->nlmsg_len - NLMSG_LENGTH(0);
        if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
            // Both begin with an error number: DONE's, where the kernel
            // adds one, is the dump's own result; ERROR's says why the
            // kernel refused the request.
            int result = 0;
            if (payload >= sizeof result) std::memcpy(&result, NLMSG_DATA(message), sizeof result);
            if (message->nlmsg_type == NLMSG_ERROR && payload < sizeof(nlmsgerr)) result = -EPROTO;
            if (result < 0) {
                *error = -result;
                return DumpPart::failed;
            }
            return DumpPart::done;
        }
        if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) continue;
        const ndmsg* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
        const unsigned state = neighbour->ndm_state;
        if (neighbour->ndm_family != AF_INET || (state & USABLE_STATES) == 0) continue;
        const Entry entry = read_entry(message, address);
        if (!entry.for_address || !entry.has_hardware || !entry.has_cache_info) continue;
        keep_latest(&reading->usable, entry);
        if ((state & NUD_REACHABLE) != 0) keep_latest(&reading->reachable, entry);
        if ((state & NUD_PERMANENT) != 0) keep_latest(&reading->permanent, entry);
    }
    if (remaining != 0) {
        // A message cut short: this is not what the kernel sends.
        *error = EPROTO;
        return DumpPart::failed;
    }
    return DumpPart::more;
}

NeighbourAnswer answer_of_neighbours(const NeighbourReading& at_start, const NeighbourReading& now,
                                     std::uint64_t elapsed_ms, long ticks_per_second, bool sent_back) {
    const std::uint64_t elapsed_ticks = elapsed_ms * static_cast<std::uint64_t>(ticks_per_second) / 1000u;
    const auto earlier = [ticks_per_second](const HardwareAddress& hardware, std::uint64_t ticks) {
        const std::uint64_t per_second = static_cast<std::uint64_t>(ticks_per_second);
        const std::uint64_t seconds = ticks == 0 ? 1 : (ticks + per_second - 1) / per_second;
        return NeighbourAnswer{&hardware, seconds < INT_MAX ? static_cast<int>(seconds) : INT_MAX};
    };
    if (now.reachable.found && now.reachable.confirmed_age <= elapsed_ticks + 1) {
        return NeighbourAnswer{&now.reachable.hardware, 0};
    }
    if (now.reachable.found && at_start.reachable.found) {
        return earlier(now.reachable.hardware, now.reachable.confirmed_age);
    }
    if (at_start.reachable.found) {
        return earlier(at_start.reachable.hardware, at_start.reachable.confirmed_age + elapsed_ticks);
    }
    if (now.permanent.found) return NeighbourAnswer{&now.permanent.hardware, 0};
    if (at_start.permanent.found) return NeighbourAnswer{&at_start.permanent.hardware, 0};
    if (!sent_back) return NeighbourAnswer{nullptr, 0};
    // The datagram went to the entry's hardware address: the one the table
    // holds now, or, should it have gone since, the one it held then.
    if (now.usable.found) return NeighbourAnswer{&now.usable.hardware, 0};
    if (at_start.usable.found) return NeighbourAnswer{&at_start.usable.hardware, 0};
    return NeighbourAnswer{nullptr, 0};
}

}  // namespace platform
