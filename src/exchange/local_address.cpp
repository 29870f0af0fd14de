/*
 * Picks the address to bind by trying sources in turn and returning at the first that yields one.
 * When no -b address is given, it takes a non-loopback address from the host name, then an up
 * interface. The last resort is a loopback address the host name gave.
 */
#include "exchange/local_address.h"

#include "exchange/interface_list.h"
#include "platform/interfaces.h"

namespace {

constexpr int HOST_ADDRESS_CAPACITY = 16;

bool is_loopback(const IpAddress& address) {
    // Any 127.x.x.x address counts, not only 127.0.0.1.
    return address.octets[0] == 127;
}

bool first_live_interface(platform::UdpSocket* socket, IpAddress* chosen) {
    InterfaceList list{};
    // Only the first INTERFACE_LIST_CAPACITY records are read.
    if (!read_interface_list(socket, INTERFACE_LIST_CAPACITY, &list)) return false;
    for (int i = 0; i < list.count; ++i) {
        const platform::InterfaceRecord& record = list.records[i];
        const bool up = (record.flags & platform::INTERFACE_UP) != 0;
        // An interface counts as loopback when either its flag or its 127 address says so.
        const bool loopback = (record.flags & platform::INTERFACE_LOOPBACK) != 0 || is_loopback(record.address);
        if (up && !loopback) {
            *chosen = record.address;
            return true;
        }
    }
    return false;
}

}  // namespace

bool choose_local_address(const RunOptions& run, platform::UdpSocket* socket, IpAddress* chosen) {
    if (run.bind_given) {
        *chosen = run.bind_address;
        return true;
    }
    IpAddress resolved[HOST_ADDRESS_CAPACITY];
    int resolved_count = 0;
    // A failed resolve is treated as yielding no addresses.
    if (!platform::resolve_host_addresses(resolved, HOST_ADDRESS_CAPACITY, &resolved_count)) resolved_count = 0;
    for (int i = 0; i < resolved_count; ++i) {
        if (!is_loopback(resolved[i])) {
            *chosen = resolved[i];
            return true;
        }
    }
    if (first_live_interface(socket, chosen)) return true;
    if (resolved_count == 0) return false;
    *chosen = resolved[0];
    return true;
}
