// Reading a whole file that a platform file has opened in its own way (by a
// UTF-16 name on Windows), the same on every platform and in the tests'
// scripted one.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/files.h"

namespace platform {

// Reads what `file` holds into `buffer` and closes it. More than `capacity`
// bytes is too_large; a read error is failed, with the C library's error
// number in `*error`.
FileRead read_whole_file(std::FILE* file, char* buffer, std::size_t capacity, std::size_t* size, int* error);

}  // namespace platform
