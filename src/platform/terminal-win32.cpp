/*
 * A Windows console, reached through the Win32 handle behind a C stream. enable_cursor_control()
 * switches on virtual-terminal processing and keeps the earlier mode, which restore_terminal()
 * puts back only when it was changed.
 */
#include "platform/terminal.h"

#include <windows.h>
#include <io.h>

namespace platform {

bool is_terminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

namespace {

HANDLE console_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

TerminalSize terminal_size(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console_of(stream), &info)) return TerminalSize{0, 0};
    // srWindow is the visible part of the screen buffer, and its edges are inclusive: Top 0 and
    // Bottom 29 give 30 lines.
    return TerminalSize{info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

// Windows 10 and later take the sequences once the console's
// virtual-terminal mode is on; an older console refuses the mode.
bool enable_cursor_control(std::FILE* stream, TerminalMode* before) {
    *before = TerminalMode{0, false};
    const HANDLE console = console_of(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    // Already on: `before` stays unchanged, so restore_terminal() leaves the mode alone.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    *before = TerminalMode{mode, true};
    return true;
}

void restore_terminal(std::FILE* stream, const TerminalMode& before) {
    if (before.changed) SetConsoleMode(console_of(stream), before.mode);
}

}  // namespace platform
