#include "platform/files.h"

#include "platform/whole_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Room for a long path's UTF-16 name.
constexpr int MAX_PATH_WIDE = 32768;

// A path's UTF-16 name; false for text that is not UTF-8.
bool wide_path(const char* path, wchar_t* wide) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH_WIDE) != 0;
}

// The C library's number for the system's error, for the lines that show
// strerror(): the ones a file written at the end of a run meets.
int file_errno(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

}  // namespace

// The path is UTF-8, as the command line handed it over: opened by its
// UTF-16 name, a name such as "Halle 2 \u2013 Plan.csv" is found whatever
// the code page.
FileRead read_file(const char* path, char* buffer, std::size_t capacity, std::size_t* size, int* error) {
    wchar_t wide[MAX_PATH_WIDE];
    if (!wide_path(path, wide)) {
        *error = ENOENT;
        return FileRead::failed;
    }
    std::FILE* file = _wfopen(wide, L"rb");
    if (file == nullptr) {
        *error = errno;
        return FileRead::failed;
    }
    return read_whole_file(file, buffer, capacity, size, error);
}

bool path_exists(const char* path) {
    wchar_t wide[MAX_PATH_WIDE];
    return wide_path(path, wide) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

NewFile create_new_file(const char* path, std::FILE** file, int* error) {
    wchar_t wide[MAX_PATH_WIDE];
    if (!wide_path(path, wide)) {
        *error = ENOENT;
        return NewFile::failed;
    }
    const HANDLE handle = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = file_errno(GetLastError());
        return *error == EEXIST ? NewFile::exists : NewFile::failed;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    } else {
        *file = _fdopen(fd, "wb");
        if (*file != nullptr) return NewFile::created;
        _close(fd);
    }
    *error = EIO;
    DeleteFileW(wide);
    return NewFile::failed;
}

bool close_synced(std::FILE* file, int* error) {
    bool written = std::fflush(file) == 0;
    if (!written) *error = errno;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (written && FlushFileBuffers(handle) == 0) {
        *error = file_errno(GetLastError());
        written = false;
    }
    if (std::fclose(file) != 0 && written) {
        *error = errno;
        written = false;
    }
    return written;
}

bool sync_file(std::FILE* file, int* error) {
    if (std::fflush(file) != 0) {
        *error = errno;
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (FlushFileBuffers(handle) != 0) return true;
    *error = file_errno(GetLastError());
    return false;
}

bool end_file_here(std::FILE* file, int* error) {
    const long at = std::ftell(file);
    if (at < 0 || std::fflush(file) != 0) {
        *error = errno;
        return false;
    }
    const errno_t failed = _chsize_s(_fileno(file), at);
    if (failed != 0) *error = failed;
    return failed == 0;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where the name is held.
Rename rename_new(const char* from, const char* to, int* error) {
    wchar_t* wide_from = static_cast<wchar_t*>(std::malloc(2 * MAX_PATH_WIDE * sizeof(wchar_t)));
    if (wide_from == nullptr) {
        *error = ENOMEM;
        return Rename::failed;
    }
    wchar_t* wide_to = wide_from + MAX_PATH_WIDE;
    Rename outcome = Rename::done;
    if (!wide_path(from, wide_from) || !wide_path(to, wide_to)) {
        *error = ENOENT;
        outcome = Rename::failed;
    } else if (MoveFileExW(wide_from, wide_to, MOVEFILE_WRITE_THROUGH) == 0) {
        *error = file_errno(GetLastError());
        outcome = *error == EEXIST ? Rename::taken : Rename::failed;
    }
    std::free(wide_from);
    return outcome;
}

void remove_file(const char* path) {
    wchar_t wide[MAX_PATH_WIDE];
    if (wide_path(path, wide)) DeleteFileW(wide);
}

}  // namespace platform
