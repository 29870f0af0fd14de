// The frames of an ARP probe on Ethernet (RFC 826): the request this
// workstation sends for an address on a packet socket, and whether a frame
// read back answers it. Free of system headers, so that every build
// compiles it and its unit test hands it frames of its own; only the Linux
// prober sends and reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ipv4.h"

namespace platform {

// An Ethernet header and an ARP packet for IPv4: a whole request, and the
// least a reply can be (a link may pad it to 60 bytes).
constexpr std::size_t ARP_FRAME_LENGTH = 42;

// The interface that asks: its hardware address, and its own IPv4 address
// on the subnet that holds the address asked for.
struct ArpAsker {
    HardwareAddress hardware;
    IpAddress address;
};

// The broadcast request for `target`, as `asker` sends it.
void build_arp_request(const ArpAsker& asker, const IpAddress& target, std::uint8_t (&frame)[ARP_FRAME_LENGTH]);

// One probe: whom it asked for, by which interface, and what came back.
struct ArpWatch {
    ArpAsker asker;
    IpAddress target;
    bool requested;  // the request went out: only a frame read after that may answer it
    bool answered;
    HardwareAddress answer;  // the hardware address of the first host that answered
};

// Takes one frame as the packet socket read it, its Ethernet header first
// and `length` bytes of it at `frame`: the target's reply to the asker's
// hardware address answers a watch whose request went out before it.
void watch_frame(ArpWatch* watch, const std::uint8_t* frame, std::size_t length);

}  // namespace platform
