/*
 * Reads one Linux error-queue message: the datagram's destination comes from msg_name, then each
 * IP_RECVERR control part is checked. In such a part a sock_extended_err is followed by the ICMP
 * sender's address, and a match of that sender with the destination means the destination itself
 * answered.
 */
#include "platform/icmp_error.h"

#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>

namespace platform {

bool sent_back_by_destination(msghdr* message, IpAddress* destination) {
    sockaddr_in to{};
    // A missing or short name cannot hold an IPv4 destination; memcpy copies it out, so no cast
    // relies on its alignment.
    if (message->msg_name == nullptr || message->msg_namelen < sizeof to) return false;
    std::memcpy(&to, message->msg_name, sizeof to);
    if (to.sin_family != AF_INET) return false;
    for (cmsghdr* part = CMSG_FIRSTHDR(message); part != nullptr; part = CMSG_NXTHDR(message, part)) {
        if (part->cmsg_level != IPPROTO_IP || part->cmsg_type != IP_RECVERR) continue;
        // The offender follows the error itself.
        sock_extended_err error{};
        sockaddr_in offender{};
        // A part too short to hold the error and the offender after it is skipped, so both copies
        // below stay inside it.
        if (part->cmsg_len < CMSG_LEN(sizeof error + sizeof offender)) continue;
        std::memcpy(&error, CMSG_DATA(part), sizeof error);
        std::memcpy(&offender, CMSG_DATA(part) + sizeof error, sizeof offender);
        if (error.ee_origin != SO_EE_ORIGIN_ICMP || offender.sin_family != AF_INET) continue;
        if (offender.sin_addr.s_addr != to.sin_addr.s_addr) continue;
        std::memcpy(destination->octets, &to.sin_addr.s_addr, sizeof destination->octets);
        return true;
    }
    return false;
}

}  // namespace platform
