/*
 * Decodes the raw bytes of the Windows interface list into InterfaceRecord entries by fixed
 * offsets. The flag word is read as little-endian and each address's four octets in stored order,
 * so the result does not depend on the host's byte order.
 */
#include "platform/interface_info.h"

namespace platform {

namespace {

IpAddress address_in_slot(const std::uint8_t* record, std::size_t slot) {
    const std::uint8_t* at = record + slot + INTERFACE_INFO_SLOT_ADDRESS;
    return IpAddress{{at[0], at[1], at[2], at[3]}};
}

InterfaceRecord decode_one(const std::uint8_t* record) {
    const std::uint8_t* flags = record + INTERFACE_INFO_FLAGS;
    InterfaceRecord result{};
    result.flags = static_cast<std::uint32_t>(flags[0]) | static_cast<std::uint32_t>(flags[1]) << 8 |
                   static_cast<std::uint32_t>(flags[2]) << 16 | static_cast<std::uint32_t>(flags[3]) << 24;
    result.address = address_in_slot(record, INTERFACE_INFO_ADDRESS_SLOT);
    result.broadcast = address_in_slot(record, INTERFACE_INFO_BROADCAST_SLOT);
    result.netmask = address_in_slot(record, INTERFACE_INFO_NETMASK_SLOT);
    return result;
}

}  // namespace

int decode_interface_list(const std::uint8_t* bytes, std::size_t byte_count, InterfaceRecord* records, int capacity) {
    int count = 0;
    // The bound keeps a partial trailing record unread: with byte_count 160, records at 0 and 76
    // are read and 8 bytes are left.
    for (std::size_t at = 0; at + INTERFACE_INFO_SIZE <= byte_count && count < capacity; at += INTERFACE_INFO_SIZE) {
        records[count++] = decode_one(bytes + at);
    }
    return count;
}

}  // namespace platform
