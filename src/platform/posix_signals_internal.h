// What the Linux sockets need of the stop handlers: a descriptor that
// becomes readable when a stop is noted, so that a wait cannot miss one
// that lands just before it begins. Private to src/platform.
#pragma once

namespace platform {

// Readable once Ctrl+C or a request to end is noted, and from then on;
// -1 until the handlers are installed.
int stop_descriptor();

}  // namespace platform
