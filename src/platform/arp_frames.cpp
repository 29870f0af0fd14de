#include "platform/arp_frames.h"

#include <cstring>

namespace platform {

namespace {

constexpr std::uint16_t ETHERTYPE_ARP = 0x0806;
constexpr std::uint16_t OPERATION_REQUEST = 1;
constexpr std::uint16_t OPERATION_REPLY = 2;
// What an ARP packet for IPv4 over Ethernet begins with: its hardware type
// (Ethernet), protocol type (IPv4) and the lengths of their addresses.
constexpr std::uint8_t IPV4_OVER_ETHERNET[6] = {0x00, 0x01, 0x08, 0x00, 6, 4};

// Where each field lies in the frame: the Ethernet header, then the ARP packet.
constexpr std::size_t ETHERNET_DESTINATION = 0;
constexpr std::size_t ETHERNET_SOURCE = 6;
constexpr std::size_t ETHERNET_TYPE = 12;
constexpr std::size_t ARP_KIND = 14;
constexpr std::size_t ARP_OPERATION = 20;
constexpr std::size_t SENDER_HARDWARE = 22;
constexpr std::size_t SENDER_ADDRESS = 28;
constexpr std::size_t TARGET_HARDWARE = 32;
constexpr std::size_t TARGET_ADDRESS = 38;

void put_16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xff);
}

std::uint16_t get_16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

bool same_bytes(const std::uint8_t* at, const void* expected, std::size_t size) {
    return std::memcmp(at, expected, size) == 0;
}

// A reply from `target`'s host to `asker`'s hardware address. Ethernet's
// destination and the reply's target address are left to the host: some
// broadcast their replies, and the request is answered all the same.
bool answers(const ArpWatch& watch, const std::uint8_t* frame) {
    return get_16(frame + ETHERNET_TYPE) == ETHERTYPE_ARP &&
           same_bytes(frame + ARP_KIND, IPV4_OVER_ETHERNET, sizeof IPV4_OVER_ETHERNET) &&
           get_16(frame + ARP_OPERATION) == OPERATION_REPLY &&
           same_bytes(frame + SENDER_ADDRESS, watch.target.octets, sizeof watch.target.octets) &&
           same_bytes(frame + TARGET_HARDWARE, watch.asker.hardware.bytes, sizeof watch.asker.hardware.bytes);
}

}  // namespace

void build_arp_request(const ArpAsker& asker, const IpAddress& target, std::uint8_t (&frame)[ARP_FRAME_LENGTH]) {
    std::memset(frame + ETHERNET_DESTINATION, 0xff, sizeof asker.hardware.bytes);
    std::memcpy(frame + ETHERNET_SOURCE, asker.hardware.bytes, sizeof asker.hardware.bytes);
    put_16(frame + ETHERNET_TYPE, ETHERTYPE_ARP);
    std::memcpy(frame + ARP_KIND, IPV4_OVER_ETHERNET, sizeof IPV4_OVER_ETHERNET);
    put_16(frame + ARP_OPERATION, OPERATION_REQUEST);
    std::memcpy(frame + SENDER_HARDWARE, asker.hardware.bytes, sizeof asker.hardware.bytes);
    std::memcpy(frame + SENDER_ADDRESS, asker.address.octets, sizeof asker.address.octets);
    // The hardware address asked for, unknown.
    std::memset(frame + TARGET_HARDWARE, 0, sizeof asker.hardware.bytes);
    std::memcpy(frame + TARGET_ADDRESS, target.octets, sizeof target.octets);
}

void watch_frame(ArpWatch* watch, const std::uint8_t* frame, std::size_t length) {
    if (!watch->requested || watch->answered || length < ARP_FRAME_LENGTH || !answers(*watch, frame)) return;
    watch->answered = true;
    std::memcpy(watch->answer.bytes, frame + SENDER_HARDWARE, sizeof watch->answer.bytes);
}

}  // namespace platform
