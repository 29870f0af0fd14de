// What one message of a UDP socket's error queue (IP_RECVERR) says of the
// datagram it reports on. Only arp_prober-posix.cpp reads the queue;
// reading a message lives apart so that its unit test can hand it messages
// of its own.
#pragma once

#include <sys/socket.h>

#include "protocol/ipv4.h"

namespace platform {

// Whether `message`, as recvmsg(MSG_ERRQUEUE) filled it in, is an ICMP error
// sent by the very address the datagram went to, which the datagram thus
// reached: `*destination` is then that address. The message's name is the
// datagram's destination, and the error's offender the ICMP error's sender.
// A router's error on a host's behalf, or the one this system sends itself
// when it cannot resolve an address, names another sender: it says nothing
// of a host holding the address.
bool sent_back_by_destination(msghdr* message, IpAddress* destination);

}  // namespace platform
