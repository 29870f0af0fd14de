// The host's interfaces as Windows Sockets lists them, numbered by the IP
// address table and named by the adapters' list (IP Helper).
#include "platform/interfaces.h"

#include "platform/interface_info.h"
#include "platform/interface_name.h"
#include "platform/win32_sockets_internal.h"

#include <iphlpapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t HOST_NAME_BUFFER = 256;

// The interface list's records are decoded by interface_info.cpp, which
// knows their layout without the system's headers: hold it to the system's.
constexpr int INTERFACE_LIST_LIMIT = 64;
static_assert(sizeof(INTERFACE_INFO) == INTERFACE_INFO_SIZE, "INTERFACE_INFO record size");
static_assert(offsetof(INTERFACE_INFO, iiFlags) == INTERFACE_INFO_FLAGS, "flag word offset");
static_assert(offsetof(INTERFACE_INFO, iiAddress) == INTERFACE_INFO_ADDRESS_SLOT, "address slot offset");
static_assert(offsetof(INTERFACE_INFO, iiBroadcastAddress) == INTERFACE_INFO_BROADCAST_SLOT, "broadcast slot offset");
static_assert(offsetof(INTERFACE_INFO, iiNetmask) == INTERFACE_INFO_NETMASK_SLOT, "netmask slot offset");
static_assert(offsetof(sockaddr_in, sin_addr) == INTERFACE_INFO_SLOT_ADDRESS, "address offset in a slot");
static_assert(IFF_UP == INTERFACE_UP && IFF_BROADCAST == INTERFACE_BROADCAST && IFF_LOOPBACK == INTERFACE_LOOPBACK &&
                  IFF_POINTTOPOINT == INTERFACE_POINT_TO_POINT && IFF_MULTICAST == INTERFACE_MULTICAST,
              "interface flag bits");

// The broadcast slot means the same on every platform: the interface's own
// broadcast address, or 255.255.255.255 where it has none (loopback,
// point-to-point). What the system leaves there varies: Windows documents
// the peer's address for a point-to-point link and is known to give
// 255.255.255.255 for some interfaces; Wine leaves it empty (0.0.0.0) for
// loopback and tunnels. So the slot is worked out here from the address and
// mask, which is how Windows forms an interface's broadcast address.
void normalise_broadcast(InterfaceRecord& record) {
    record.broadcast = broadcast_slot_address(record.flags, record.address, record.netmask, nullptr);
}

// The interface list has no interface numbers; the IP address table has,
// by address. Where the table cannot be read, or lacks an address, each
// address counts as an interface of its own.
void number_interfaces(InterfaceRecord* records, int count) {
    for (int i = 0; i < count; ++i) records[i].index = static_cast<unsigned>(0x10000 + i);
    ULONG size = 0;
    if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0) return;
    MIB_IPADDRTABLE* table = static_cast<MIB_IPADDRTABLE*>(std::malloc(size));
    if (table == nullptr) return;
    if (GetIpAddrTable(table, &size, FALSE) == NO_ERROR) {
        for (int i = 0; i < count; ++i) {
            for (DWORD row = 0; row < table->dwNumEntries; ++row) {
                if (std::memcmp(&table->table[row].dwAddr, records[i].address.octets, 4) != 0) continue;
                records[i].index = table->table[row].dwIndex;
                break;
            }
        }
    }
    std::free(table);
}

// The host's adapters with their IPv4 addresses, on the heap for the
// caller to free; null with `*failed` false when there are none, and with
// it true (and the last error set) when the list cannot be read.
IP_ADAPTER_ADDRESSES* read_adapters(bool* failed) {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;  // Microsoft's advice: a first try this large mostly fits
    *failed = false;
    // An adapter that appears between the size asked for and the list read
    // makes the list grow; a few tries settle it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        IP_ADAPTER_ADDRESSES* adapters = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size));
        if (adapters == nullptr) {
            *failed = true;
            WSASetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        const ULONG result = GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size);
        if (result == NO_ERROR) return adapters;
        std::free(adapters);
        if (result == ERROR_NO_DATA) return nullptr;
        if (result != ERROR_BUFFER_OVERFLOW) {
            *failed = true;
            WSASetLastError(static_cast<int>(result));
            return nullptr;
        }
    }
    *failed = true;
    WSASetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
}

const sockaddr_in* ipv4_of(const IP_ADAPTER_UNICAST_ADDRESS* unicast) {
    const sockaddr* address = unicast->Address.lpSockaddr;
    if (address == nullptr || address->sa_family != AF_INET) return nullptr;
    return reinterpret_cast<const sockaddr_in*>(address);
}

// Each record's adapter name, found by its address; a record no adapter
// lists keeps an empty name. Room for the longest adapter name Windows
// keeps (IF_MAX_STRING_SIZE UTF-16 units), three bytes each in UTF-8.
constexpr int ADAPTER_NAME_UTF8 = 3 * 257;

void name_interfaces(InterfaceRecord* records, int count) {
    bool failed = false;
    IP_ADAPTER_ADDRESSES* adapters = read_adapters(&failed);
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
        char name[ADAPTER_NAME_UTF8];
        if (adapter->FriendlyName == nullptr ||
            WideCharToMultiByte(CP_UTF8, 0, adapter->FriendlyName, -1, name, sizeof name, nullptr, nullptr) == 0) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr_in* ipv4 = ipv4_of(unicast);
            if (ipv4 == nullptr) continue;
            for (int i = 0; i < count; ++i) {
                if (records[i].name[0] != '\0' || std::memcmp(&ipv4->sin_addr, records[i].address.octets, 4) != 0) {
                    continue;
                }
                copy_interface_name(name, records[i].name, sizeof records[i].name);
            }
        }
    }
    std::free(adapters);
}

}  // namespace

bool resolve_host_addresses(IpAddress* addresses, int capacity, int* count) {
    char name[HOST_NAME_BUFFER];
    if (gethostname(name, static_cast<int>(sizeof name)) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';  // a cut name need not end in a NUL
    *count = 0;
    if (name[0] == '\0') return false;
    const hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4) return false;
    for (char** entry = host->h_addr_list; *entry != nullptr && *count < capacity; ++entry) {
        in_addr address{};
        std::memcpy(&address, *entry, 4);
        addresses[(*count)++] = from_in_addr(address);
    }
    return *count > 0;
}

bool query_interface_list(UdpSocket* socket, InterfaceRecord* records, int capacity, int* count) {
    INTERFACE_INFO list[INTERFACE_LIST_LIMIT];
    const int room = capacity < INTERFACE_LIST_LIMIT ? capacity : INTERFACE_LIST_LIMIT;
    DWORD returned = 0;
    if (WSAIoctl(socket->handle, SIO_GET_INTERFACE_LIST, nullptr, 0, list, static_cast<DWORD>(room * sizeof list[0]),
                 &returned, nullptr, nullptr) != 0) {
        return false;
    }
    const int found = decode_interface_list(reinterpret_cast<const std::uint8_t*>(list), returned, records, room);
    for (int i = 0; i < found; ++i) normalise_broadcast(records[i]);
    number_interfaces(records, found);
    name_interfaces(records, found);
    *count = found;
    return true;
}

NamedInterface find_named_interface(const char* name, IpAddress* address) {
    bool failed = false;
    IP_ADAPTER_ADDRESSES* adapters = read_adapters(&failed);
    if (failed) return NamedInterface::failed;
    NamedInterface result = NamedInterface::not_found;
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr && result == NamedInterface::not_found;
         adapter = adapter->Next) {
        if (adapter->FriendlyName == nullptr || !utf16_name_equals(adapter->FriendlyName, name)) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr_in* ipv4 = ipv4_of(unicast);
            if (ipv4 == nullptr) continue;
            *address = from_in_addr(ipv4->sin_addr);
            result = NamedInterface::found;
            break;
        }
    }
    std::free(adapters);
    return result;
}

}  // namespace platform
