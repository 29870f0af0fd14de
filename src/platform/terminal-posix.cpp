// A Unix terminal: asked by ioctl, and it takes the cursor's escape
// sequences as it is.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

TerminalSize terminal_size(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return TerminalSize{0, 0};
    return TerminalSize{size.ws_row, size.ws_col};
}

// A Unix terminal takes the sequences as it is.
bool enable_cursor_control(std::FILE* stream, TerminalMode* before) {
    *before = TerminalMode{0, false};
    return is_terminal(stream);
}

void restore_terminal(std::FILE*, const TerminalMode&) {}

}  // namespace platform
