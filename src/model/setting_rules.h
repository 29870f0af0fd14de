// What a sorter's settings are held to, wherever they come from: the
// command line (-i, -u, -g), a plan's rows, and a row completed from what
// its sorter broadcasts. Addresses are 32-bit values in host order here, so
// that masks and subnets are plain arithmetic. Each rule says what is wrong
// as a phrase that follows the value in its caller's line ("'010.1.1.5' has
// a number with a leading zero, ..."), or nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

enum class HostAddress {
    usable,
    this_network,            // 0.0.0.0/8
    loopback,                // 127.0.0.0/8
    multicast_or_reserved,   // 224.0.0.0 and above, 255.255.255.255 included
};

HostAddress classify_host_address(std::uint32_t address);

enum class SubnetMask {
    usable,
    not_contiguous,  // a zero-bit before a one-bit
    no_room,         // 0 one-bits, or 31 or 32: no subnet with hosts in it
};

SubnetMask classify_subnet_mask(std::uint32_t mask);

constexpr std::size_t FAULT_CAPACITY = 128;

struct Fault {
    bool found;
    char phrase[FAULT_CAPACITY];
};

// An address to assign; empty asks for nothing and is sent as it is.
Fault host_address_fault(const char* text);
// A subnet mask to assign; empty asks for nothing and is sent as it is.
Fault subnet_mask_fault(const char* text);

// A mask to send that nobody typed: kept from what a sorter broadcasts.
// Received text, it has to be a mask whatever its length; empty it is none.
Fault received_mask_fault(const FieldText& text);

// How the caller's lines name the address the subnet rules judge by.
struct AddressNaming {
    const char* of_the_address;  // "the '-i' address"
    const char* the_address;     // "the address given with '-i'"
};

// With DHCP off, the address, the mask and the gateway have to make one
// subnet that the sorter can live in. An address or mask already refused on
// its own has no subnet to judge by and gets no second fault.
struct SubnetFaults {
    Fault address;
    Fault gateway;
};
SubnetFaults subnet_faults(const SndpCfgMsg& settings, const AddressNaming& naming);

// A subnet as the lines name it: "10.9.0.0/24".
struct SubnetText {
    char text[sizeof "255.255.255.255/32"];
};
SubnetText subnet_text(const IpAddress& member, const IpAddress& netmask);
