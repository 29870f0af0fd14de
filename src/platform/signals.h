// A request to stop the run: Ctrl+C or a request to end, noted by a handler
// and read by the run between its waits.
#pragma once

namespace platform {

// Ctrl+C and a request to end (SIGINT and SIGTERM; the console's control
// events on Windows) only note the request once these are installed. A
// socket set's wait (sockets.h) then ends as interrupted, whether the
// request came during it or before it began: at once on Linux, within a
// fifth of a second on Windows.
void install_stop_handlers();
// The exit status a noted request asks for: 130 after Ctrl+C, 143 after a
// request to end, 0 while there is none.
int stop_requested();

}  // namespace platform
