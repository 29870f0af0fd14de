/*
 * Reads a file in one fread() and closes it whatever the outcome.
 */
#include "platform/whole_file.h"

#include <cerrno>

namespace platform {

FileRead read_whole_file(std::FILE* file, char* buffer, std::size_t capacity, std::size_t* size, int* error) {
    const std::size_t got = std::fread(buffer, 1, capacity, file);
    // errno is taken before fclose(), which may set it itself.
    const int read_error = std::ferror(file) != 0 ? errno : 0;
    // A full buffer may hold the whole file, so one more byte tells the two apart.
    const bool more = read_error == 0 && got == capacity && std::fgetc(file) != EOF;
    std::fclose(file);
    if (read_error != 0) {
        *error = read_error;
        return FileRead::failed;
    }
    if (more) return FileRead::too_large;
    *size = got;
    return FileRead::read;
}

}  // namespace platform
