// A Unix terminal: asked by ioctl, and it takes the cursor's escape
// sequences and attributes as it is, but where it says it is dumb.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

TerminalSize terminal_size(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return TerminalSize{0, 0};
    return TerminalSize{size.ws_row, size.ws_col};
}

// A Unix terminal takes the sequences as it is; one that says it is dumb
// (an editor's shell buffer, a serial console) would print them.
bool enable_cursor_control(std::FILE* stream, TerminalMode* before) {
    *before = TerminalMode{0, false};
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return is_terminal(stream);
}

void restore_terminal(std::FILE*, const TerminalMode&) {}

}  // namespace platform
