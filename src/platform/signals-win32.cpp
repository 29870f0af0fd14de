#include "platform/signals.h"

#include <windows.h>

namespace platform {

namespace {

// Set by the console's control handler, which Windows runs on a thread of
// its own; select() does not notice it, so each wait looks for it between
// short slices (sockets-win32.cpp).
volatile LONG stop_status = 0;

BOOL WINAPI note_stop(DWORD event) {
    InterlockedExchange(&stop_status, event == CTRL_C_EVENT ? 130 : 143);
    return TRUE;
}

}  // namespace

void install_stop_handlers() {
    SetConsoleCtrlHandler(note_stop, TRUE);
}

int stop_requested() {
    return static_cast<int>(InterlockedCompareExchange(&stop_status, 0, 0));
}

}  // namespace platform
