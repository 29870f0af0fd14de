// The host's interfaces as Linux lists them (getifaddrs), by the names
// `ip link` shows.
#include "platform/interfaces.h"

#include "platform/interface_name.h"
#include "platform/posix_sockets_internal.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t HOST_NAME_BUFFER = 256;

std::uint32_t translate_flags(unsigned system_flags) {
    std::uint32_t flags = 0;
    if (system_flags & IFF_UP) flags |= INTERFACE_UP;
    if (system_flags & IFF_BROADCAST) flags |= INTERFACE_BROADCAST;
    if (system_flags & IFF_LOOPBACK) flags |= INTERFACE_LOOPBACK;
    if (system_flags & IFF_POINTOPOINT) flags |= INTERFACE_POINT_TO_POINT;
    if (system_flags & IFF_MULTICAST) flags |= INTERFACE_MULTICAST;
    return flags;
}

// getifaddrs holds a broadcast address only for an interface that
// broadcasts; for an address added without one it holds the address itself.
IpAddress broadcast_slot_of(const ifaddrs* entry, std::uint32_t flags, const IpAddress& address,
                              const IpAddress& netmask) {
    const sockaddr_in* system = (entry->ifa_flags & IFF_BROADCAST) != 0 ? ipv4_of(entry->ifa_broadaddr) : nullptr;
    const IpAddress system_broadcast = from_in_addr(system != nullptr ? system->sin_addr : in_addr{});
    return broadcast_slot_address(flags, address, netmask, system != nullptr ? &system_broadcast : nullptr);
}

// The name `ip link` shows for the interface of an entry. An address
// added with a label (eth0:1) carries the label, not the interface's name.
void device_name(const ifaddrs* entry, unsigned index, char* name, std::size_t capacity) {
    char found[IF_NAMESIZE + 1] = {};
    if (index == 0 || if_indextoname(index, found) == nullptr) {
        std::strncpy(found, entry->ifa_name, IF_NAMESIZE);
        char* label = std::strchr(found, ':');
        if (label != nullptr) *label = '\0';
    }
    copy_interface_name(found, name, capacity);
}

InterfaceRecord interface_record(const ifaddrs* entry) {
    InterfaceRecord record{};
    record.index = if_nametoindex(entry->ifa_name);
    device_name(entry, record.index, record.name, sizeof record.name);
    record.flags = translate_flags(entry->ifa_flags);
    const sockaddr_in* netmask = ipv4_of(entry->ifa_netmask);
    record.address = from_in_addr(ipv4_of(entry->ifa_addr)->sin_addr);
    record.netmask = from_in_addr(netmask != nullptr ? netmask->sin_addr : in_addr{});
    record.broadcast = broadcast_slot_of(entry, record.flags, record.address, record.netmask);
    return record;
}

}  // namespace

bool resolve_host_addresses(IpAddress* addresses, int capacity, int* count) {
    char name[HOST_NAME_BUFFER];
    if (gethostname(name, sizeof name) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';  // a cut name need not end in a NUL
    *count = 0;
    if (name[0] == '\0') return false;
    // gethostbyname keeps the order of the hosts file or the name server;
    // getaddrinfo would re-sort it by RFC 6724 and put a link-local address
    // first. The tool has one thread, so its static result is safe here.
    const hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4) return false;
    for (char** entry = host->h_addr_list; *entry != nullptr && *count < capacity; ++entry) {
        in_addr address{};
        std::memcpy(&address.s_addr, *entry, 4);
        addresses[(*count)++] = from_in_addr(address);
    }
    return *count > 0;
}

bool query_interface_list(UdpSocket* /*socket*/, InterfaceRecord* records, int capacity, int* count) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    int found = 0;
    bool fits = true;
    for (const ifaddrs* entry = list; entry != nullptr && fits; entry = entry->ifa_next) {
        if (ipv4_of(entry->ifa_addr) == nullptr) continue;
        fits = found < capacity;
        if (fits) records[found++] = interface_record(entry);
    }
    freeifaddrs(list);
    if (!fits) {
        errno = ENOBUFS;
        return false;
    }
    *count = found;
    return true;
}

NamedInterface find_named_interface(const char* name, IpAddress* address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return NamedInterface::failed;
    NamedInterface result = NamedInterface::not_found;
    for (const ifaddrs* entry = list; entry != nullptr && result == NamedInterface::not_found;
         entry = entry->ifa_next) {
        const sockaddr_in* ipv4 = ipv4_of(entry->ifa_addr);
        if (ipv4 == nullptr) continue;
        char found[IF_NAMESIZE + 1];
        device_name(entry, if_nametoindex(entry->ifa_name), found, sizeof found);
        if (std::strcmp(found, name) != 0) continue;
        *address = from_in_addr(ipv4->sin_addr);
        result = NamedInterface::found;
    }
    freeifaddrs(list);
    return result;
}

}  // namespace platform
