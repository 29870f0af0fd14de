/*
 * Builds messages of a socket's error queue by hand and checks that sent_back_by_destination
 * counts one only under three conditions: it came from ICMP, it carries the full offender address
 * after the extended error, and that offender is the address the datagram went to. When it counts,
 * the function hands that address back. ErrorMessage owns the name, control buffer and msghdr
 * together, and get() aims the header at them before each use.
 */
#include "platform/icmp_error.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>

namespace {

constexpr const char* PROBED = "10.9.0.11";
constexpr const char* ROUTER = "10.9.0.254";

sockaddr_in address_of(const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

// One message of the error queue, as recvmsg(MSG_ERRQUEUE) fills it in for
// a datagram sent to port 9 of `destination`.
struct ErrorMessage {
    sockaddr_in name{};
    // Room for one control message holding a sock_extended_err and the sockaddr_in placed right
    // after it as the offender; aligned for cmsghdr so CMSG_FIRSTHDR can point at its start.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))]{};
    msghdr message{};

    // The message, its name and control data where this copy holds them.
    msghdr* get() {
        message.msg_name = &name;
        message.msg_control = control;
        return &message;
    }

    ErrorMessage(const char* destination, std::uint8_t origin, std::uint8_t type, std::uint8_t code,
                 sockaddr_in offender, std::size_t error_length = sizeof(sock_extended_err) + sizeof(sockaddr_in)) {
        name = address_of(destination);
        name.sin_port = htons(9);
        message.msg_namelen = sizeof name;
        // Set before CMSG_FIRSTHDR is called, since that macro finds no header when the control
        // length cannot hold one.
        message.msg_controllen = sizeof control;
        cmsghdr* part = CMSG_FIRSTHDR(get());
        part->cmsg_level = IPPROTO_IP;
        part->cmsg_type = IP_RECVERR;
        // A shorter error_length shrinks cmsg_len, so the offender falls outside the message's
        // data even though the buffer still has room for it.
        part->cmsg_len = CMSG_LEN(error_length);
        sock_extended_err error{};
        error.ee_errno = ECONNREFUSED;
        error.ee_origin = origin;
        error.ee_type = type;
        error.ee_code = code;
        unsigned char whole[sizeof error + sizeof offender];
        std::memcpy(whole, &error, sizeof error);
        std::memcpy(whole + sizeof error, &offender, sizeof offender);
        std::memcpy(CMSG_DATA(part), whole, error_length < sizeof whole ? error_length : sizeof whole);
    }
};

TEST(IcmpError, OnlyAnIcmpErrorTheDestinationSentItselfCounts) {
    struct Case {
        const char* name;
        ErrorMessage error;
        bool counts;
    };
    Case cases[] = {
        {"port unreachable from the host", {PROBED, SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH,
                                             address_of(PROBED)}, true},
        {"protocol unreachable from the host", {PROBED, SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH,
                                                 address_of(PROBED)}, true},
        {"host unreachable from a router", {PROBED, SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH,
                                             address_of(ROUTER)}, false},
        {"not from ICMP", {PROBED, SO_EE_ORIGIN_LOCAL, 0, 0, address_of(PROBED)}, false},
        {"the sender cut off", {PROBED, SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, address_of(PROBED),
                                sizeof(sock_extended_err)}, false},
    };
    // Not const, because get() writes pointers into each case's msghdr.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpAddress destination{};
        ASSERT_EQ(platform::sent_back_by_destination(c.error.get(), &destination), c.counts);
        if (c.counts) {
            const IpAddress expected{{10, 9, 0, 11}};
            EXPECT_EQ(std::memcmp(destination.octets, expected.octets, 4), 0);
        }
    }
}

TEST(IcmpError, AMessageWithoutItsDestinationSaysNothing) {
    ErrorMessage error(PROBED, SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, address_of(PROBED));
    // A zero name length leaves the error without a destination, so even an error the host sent
    // itself does not count.
    error.message.msg_namelen = 0;
    IpAddress destination{};
    EXPECT_FALSE(platform::sent_back_by_destination(error.get(), &destination));
}

}  // namespace
