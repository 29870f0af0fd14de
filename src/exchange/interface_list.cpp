#include "exchange/interface_list.h"

namespace {

bool listens_on(const platform::InterfaceRecord& record) {
    const std::uint32_t wanted = platform::INTERFACE_UP | platform::INTERFACE_BROADCAST;
    return (record.flags & wanted) == wanted && (record.flags & platform::INTERFACE_LOOPBACK) == 0;
}

// Whether an earlier record of the list belongs to the same interface.
bool interface_seen_before(const InterfaceList& list, int at) {
    for (int i = 0; i < at; ++i) {
        if (list.records[i].index == list.records[at].index && listens_on(list.records[i])) return true;
    }
    return false;
}

}  // namespace

bool read_interface_list(platform::UdpSocket* socket, int capacity, InterfaceList* list) {
    list->count = 0;
    if (capacity > ALL_INTERFACES_CAPACITY) capacity = ALL_INTERFACES_CAPACITY;
    return platform::query_interface_list(socket, list->records, capacity, &list->count);
}

int choose_every_interface(const InterfaceList& list, ListenAddress* chosen, int capacity) {
    int count = 0;
    for (int i = 0; i < list.count && count < capacity; ++i) {
        if (!listens_on(list.records[i]) || interface_seen_before(list, i)) continue;
        chosen[count++] = ListenAddress{list.records[i].address, list.records[i].netmask, list.records[i].index};
    }
    return count;
}

bool in_a_subnet_of(const InterfaceList& list, unsigned index, const IpAddress& address) {
    for (int i = 0; i < list.count; ++i) {
        const platform::InterfaceRecord& record = list.records[i];
        if (record.index == index && in_subnet(address, record.address, record.netmask)) return true;
    }
    return false;
}
