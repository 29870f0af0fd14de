/*
 * Maps Windows Sockets error numbers, by their written-out values, onto the tool's receive, send
 * and bind outcomes. Any number not named here is failed or other.
 */
#include "platform/winsock_errors.h"

namespace platform {

ReceiveStatus winsock_receive_status(int error) {
    switch (error) {
        // The buffer still holds the datagram's first part; receive_from() sets the received
        // length to the capacity.
        case WINSOCK_MESSAGE_TOO_LONG: return ReceiveStatus::truncated;
        case WINSOCK_INTERRUPTED:
        case WINSOCK_CONNECTION_RESET:
        case WINSOCK_NETWORK_RESET: return ReceiveStatus::interrupted;
        default: return ReceiveStatus::failed;
    }
}

SendFailure winsock_send_failure(int error) {
    switch (error) {
        case WINSOCK_CONNECTION_RESET:
        case WINSOCK_NETWORK_RESET: return SendFailure::late_report;
        case WINSOCK_NETWORK_UNREACHABLE:
        case WINSOCK_HOST_UNREACHABLE: return SendFailure::no_route;
        default: return SendFailure::other;
    }
}

BindFailure winsock_bind_failure(int error) {
    switch (error) {
        case WINSOCK_ADDRESS_IN_USE: return BindFailure::address_in_use;
        case WINSOCK_ADDRESS_NOT_AVAILABLE: return BindFailure::address_not_available;
        case WINSOCK_ACCESS_DENIED: return BindFailure::access_denied;
        default: return BindFailure::other;
    }
}

}  // namespace platform
