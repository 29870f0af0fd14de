#include "platform/winsock_errors.h"

namespace platform {

ReceiveStatus winsock_receive_status(int error) {
    switch (error) {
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

}  // namespace platform
