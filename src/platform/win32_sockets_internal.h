// What the platform's Windows files share: the Windows Sockets headers, in
// the order they must come, the socket itself, and the tool's addresses as
// the socket calls take them, and back. Private to src/platform; the build
// defines WIN32_LEAN_AND_MEAN, so that <windows.h> brings no older Winsock.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "platform/sockets.h"

namespace platform {

struct UdpSocket {
    SOCKET handle;
};

inline sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(endpoint.port);
    std::memcpy(&result.sin_addr, endpoint.address.octets, 4);
    return result;
}

inline IpAddress from_in_addr(const in_addr& address) {
    IpAddress result{};
    std::memcpy(result.octets, &address, 4);
    return result;
}

}  // namespace platform
