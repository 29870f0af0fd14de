// Files by their UTF-8 names: a file read whole (a plan), and a file written
// whole or not at all (an inventory), never replacing one that is there.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Reads the whole file `path` names (UTF-8 text; on Windows it is opened
// by its UTF-16 name) into `buffer`. On failure `*error` holds the C
// library's error number.
enum class FileRead { read, failed, too_large };
FileRead read_file(const char* path, char* buffer, std::size_t capacity, std::size_t* size, int* error);

// A file the run writes whole or not at all: made under a name of its own,
// flushed to disk, then given its name only where nothing holds it. Paths
// are UTF-8 text, as read_file() takes them.
//
// Whether anything (a file, a folder) holds the name.
bool path_exists(const char* path);
// Makes `path` for writing, never opening what is there already: `exists`
// when something holds the name; `failed` with the C library's error number.
enum class NewFile { created, exists, failed };
NewFile create_new_file(const char* path, std::FILE** file, int* error);
// Writes what the stream holds to the disk itself, then closes it. False,
// with the C library's error number, when either fails; closed anyway.
bool close_synced(std::FILE* file, int* error);
// A file written as the run goes (a rollback file): what the stream holds
// so far, on the disk itself, the file left open. False, with the C
// library's error number, when it is not.
bool sync_file(std::FILE* file, int* error);
// Ends the file where the stream stands, dropping what was after it, once
// what the stream holds is written to the file.
bool end_file_here(std::FILE* file, int* error);
// Gives the file `from` the name `to`, where nothing holds that name yet,
// and `from` is gone: never replaces a file. `taken` when something holds
// `to`, and `from` stays; `failed` with the C library's error number.
enum class Rename { done, taken, failed };
Rename rename_new(const char* from, const char* to, int* error);
// Removes a file the run made and does not keep.
void remove_file(const char* path);

}  // namespace platform
