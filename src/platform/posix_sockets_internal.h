// What the platform's Linux files share: the tool's addresses as the
// socket calls take them, and back. Private to src/platform.
#pragma once

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/sockets.h"

namespace platform {

inline in_addr to_in_addr(const IpAddress& address) {
    in_addr result{};
    std::memcpy(&result.s_addr, address.octets, 4);
    return result;
}

inline IpAddress from_in_addr(in_addr address) {
    IpAddress result{};
    std::memcpy(result.octets, &address.s_addr, 4);
    return result;
}

inline sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(endpoint.port);
    result.sin_addr = to_in_addr(endpoint.address);
    return result;
}

inline const sockaddr_in* ipv4_of(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return nullptr;
    return reinterpret_cast<const sockaddr_in*>(address);
}

}  // namespace platform
