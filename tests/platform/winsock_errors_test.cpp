// What Windows Sockets' error numbers mean to the tool, written out with
// the numbers Microsoft documents: a test on Linux of what only a real
// Windows produces.
#include "platform/winsock_errors.h"
#include "platform/linux_errors.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using platform::BindFailure;
using platform::ReceiveStatus;
using platform::SendFailure;

TEST(WinsockErrors, AReceiveWaitsAgainAfterAnIcmpReport) {
    struct Case {
        int error;
        ReceiveStatus status;
    };
    const Case cases[] = {
        {10054, ReceiveStatus::interrupted},  // port unreachable, drawn by an earlier send
        {10052, ReceiveStatus::interrupted},  // time exceeded, the same
        {10004, ReceiveStatus::interrupted},  // a blocking call cancelled
        {10040, ReceiveStatus::truncated},    // a datagram longer than the buffer
        {10050, ReceiveStatus::failed},       // the network is down
        {10038, ReceiveStatus::failed},       // not a socket
        {0, ReceiveStatus::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(platform::winsock_receive_status(c.error), c.status);
    }
}

TEST(WinsockErrors, ASendReportsAnEarlierDatagramOrAMissingRoute) {
    struct Case {
        int error;
        SendFailure failure;
    };
    const Case cases[] = {
        {10054, SendFailure::late_report}, {10052, SendFailure::late_report}, {10051, SendFailure::no_route},
        {10065, SendFailure::no_route},    {10055, SendFailure::other},       {10049, SendFailure::other},
        {101, SendFailure::other},  // Linux's ENETUNREACH is no Winsock number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(platform::winsock_send_failure(c.error), c.failure);
    }
}

// What a failed bind says beyond its number, on each system with its own
// numbers: the tool prints one more line for these.
TEST(BindErrors, TheNumbersThatSayWhyABindFailed) {
    struct Case {
        const char* system;
        int error;
        BindFailure failure;
    };
    const Case cases[] = {
        {"windows", 10048, BindFailure::address_in_use},
        {"windows", 10049, BindFailure::address_not_available},
        {"windows", 10013, BindFailure::access_denied},
        {"windows", 10014, BindFailure::other},
        {"windows", 98, BindFailure::other},
        {"linux", 98, BindFailure::address_in_use},
        {"linux", 99, BindFailure::address_not_available},
        {"linux", 13, BindFailure::other},  // no Windows reservation to explain
        {"linux", 10048, BindFailure::other},
        {"linux", 19, BindFailure::other},  // the interface went away
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + std::to_string(c.error));
        const bool windows = std::string(c.system) == "windows";
        EXPECT_EQ(windows ? platform::winsock_bind_failure(c.error) : platform::linux_bind_failure(c.error),
                  c.failure);
    }
}

}  // namespace
