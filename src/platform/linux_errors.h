// What the tool makes of Linux's error numbers where it tells them apart.
// The numbers are written out here, free of system headers, so that every
// build compiles this and runs its unit test; sockets-posix.cpp holds them
// to the system's own names.
#pragma once

#include "platform/sockets.h"

namespace platform {

constexpr int LINUX_ADDRESS_IN_USE = 98;        // EADDRINUSE
constexpr int LINUX_ADDRESS_NOT_AVAILABLE = 99;  // EADDRNOTAVAIL

// A failed bind. The tool's port is no privileged one, so access denied
// says nothing of its own here.
BindFailure linux_bind_failure(int error);

}  // namespace platform
