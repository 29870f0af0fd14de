// What a sorter's settings are held to, wherever they come from: the
// command line (-i, -u, -g, -d) and the rows of a plan file. Each rule says
// what is wrong as a phrase that follows the value in its caller's line
// ("'010.1.1.5' has a number with a leading zero, ..."), or nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/sndp_msg.h"

constexpr std::size_t FAULT_CAPACITY = 128;

struct Fault {
    bool found;
    char phrase[FAULT_CAPACITY];
};

// An address to assign; empty asks for nothing and is sent as it is.
Fault host_address_fault(const char* text);
// A subnet mask to assign; empty asks for nothing and is sent as it is.
Fault subnet_mask_fault(const char* text);
// A gateway read as the classic socket libraries read an address; false
// when the text does not convert.
bool read_gateway(const char* text, std::uint8_t gateway[4]);
// "on" or "off" in any letter case; false for anything else.
bool read_dhcp(const char* text, std::uint8_t* dhcp_enabled);
bool equals_ignoring_case(const char* text, const char* lower);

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
