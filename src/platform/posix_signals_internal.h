// What the Linux sockets need of the stop handlers: a descriptor that
// becomes readable when a stop is noted, so that a wait cannot miss one
// that lands just before it begins. Private to src/platform.
#pragma once

#include <csetjmp>

namespace platform {

// Readable once Ctrl+C or a request to end is noted, and from then on;
// -1 until the handlers are installed.
int stop_descriptor();

// A call that waits inside the kernel with no descriptor beside it (one
// socket's receive): armed with `escape` (made by sigsetjmp(escape, 0)),
// a stop noted from then on jumps there, so that one noted after the
// caller last looked and before the call began still ends the wait.
// nullptr disarms.
void arm_stop_escape(sigjmp_buf* escape);
// After such a jump: the stop signals, held while the handler ran, are let
// through again.
void after_stop_escape();

}  // namespace platform
