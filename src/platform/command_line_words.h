// The command line's words as the system hands them to the program: bytes
// on Linux, UTF-16 text on Windows, and whether that keeps what was typed.
#pragma once

namespace platform {

// Whether the command line hands the tool the bytes that were typed. Where
// it is text in the platform's own encoding, a character outside ASCII
// cannot stand for one exact byte in a record.
bool command_line_keeps_bytes();

// The command line's words: `argv` itself where the system hands the
// program bytes; where it keeps the command line as UTF-16 text (Windows),
// that text as UTF-8, so that no character is mapped to a look-alike on the
// way in. The words live as long as the process. Leaves `argv` where the
// text cannot be read.
void read_command_line(int argc, char** argv, int* count, char*** words);

}  // namespace platform
