// The terminal a report writes to: whether a person watches it, its size,
// and the cursor control a table redrawn in place needs.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// Whether the stream is a terminal a person watches (a status line may be
// redrawn there) rather than a file or a pipe.
bool is_terminal(std::FILE* stream);

// The size of the terminal a stream writes to, in lines and columns; 0 for
// each where the stream is no terminal or the system does not say.
struct TerminalSize {
    int lines;
    int columns;
};
TerminalSize terminal_size(std::FILE* stream);

// Lets the terminal a stream writes to take the escape sequences that move
// the cursor up and erase what is below it, so that a table can be drawn
// again in place, and the one that shows text in reverse video: a Windows
// console takes them once its virtual-terminal mode is on, a Unix terminal
// always but one whose TERM is "dumb". False where they cannot be switched
// on (an older console): the table is then written as lines. `before`
// keeps what restore_terminal() puts back.
struct TerminalMode {
    std::uint32_t mode;
    bool changed;
};
bool enable_cursor_control(std::FILE* stream, TerminalMode* before);
void restore_terminal(std::FILE* stream, const TerminalMode& before);

}  // namespace platform
