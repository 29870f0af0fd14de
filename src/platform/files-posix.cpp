/*
 * Linux versions of the file calls, with every failure reported as an errno value. read_file opens
 * the path with fopen and hands the stream to read_whole_file. A file written whole is made by
 * create_new_file with O_EXCL, so an existing name is never opened, then written to the disk and
 * closed by close_synced, then named by rename_new.
 */
#include "platform/files.h"

#include "platform/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileRead read_file(const char* path, char* buffer, std::size_t capacity, std::size_t* size, int* error) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        *error = errno;
        return FileRead::failed;
    }
    return read_whole_file(file, buffer, capacity, size, error);
}

bool path_exists(const char* path) {
    struct stat status {};
    // lstat, not stat: a dangling symbolic link still holds the name, so it counts as existing.
    return lstat(path, &status) == 0;
}

NewFile create_new_file(const char* path, std::FILE** file, int* error) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return errno == EEXIST ? NewFile::exists : NewFile::failed;
    }
    *file = fdopen(fd, "wb");
    if (*file != nullptr) return NewFile::created;
    *error = errno;
    // The descriptor got no stream, so it is closed and the empty file just made is removed; a
    // failed create leaves no name behind.
    close(fd);
    unlink(path);
    return NewFile::failed;
}

bool close_synced(std::FILE* file, int* error) {
    // fflush only moves the stream's buffer into the kernel, and fsync puts it on the disk; the &&
    // skips fsync when fflush fails.
    bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (!written) *error = errno;
    // The first error is kept: a close failing after an earlier failure leaves *error as it was.
    if (std::fclose(file) != 0 && written) {
        *error = errno;
        written = false;
    }
    return written;
}

bool sync_file(std::FILE* file, int* error) {
    const bool synced = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (!synced) *error = errno;
    return synced;
}

bool end_file_here(std::FILE* file, int* error) {
    const long at = std::ftell(file);
    // ftell gives where the stream stands; the flush comes before ftruncate, or bytes still in the
    // buffer would be written after the cut.
    const bool ended = at >= 0 && std::fflush(file) == 0 && ftruncate(fileno(file), at) == 0;
    if (!ended) *error = errno;
    return ended;
}

// link() fails where the name is held, where rename() would replace it.
Rename rename_new(const char* from, const char* to, int* error) {
    if (link(from, to) != 0) {
        *error = errno;
        return errno == EEXIST ? Rename::taken : Rename::failed;
    }
    // The file now has both names; dropping the old one leaves only `to`.
    unlink(from);
    return Rename::done;
}

void remove_file(const char* path) {
    unlink(path);
}

}  // namespace platform
