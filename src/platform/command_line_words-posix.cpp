// Linux hands a program the bytes that were typed.
#include "platform/command_line_words.h"

namespace platform {

bool command_line_keeps_bytes() {
    return true;
}

void read_command_line(int argc, char** argv, int* count, char*** words) {
    *count = argc;
    *words = argv;
}

}  // namespace platform
