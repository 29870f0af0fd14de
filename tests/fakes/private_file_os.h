// What making a private file needs of the operating system: one file per
// system (private_file-posix.cpp, private_file-win32.cpp), chosen by CMake.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace test_support {

unsigned long current_process_id();

// Creates `path` for reading and writing, failing if it exists (then `taken`
// is set); on failure null, with the reason in `why_not`.
std::FILE* create_exclusively(const std::filesystem::path& path, bool& taken, std::string& why_not);

}  // namespace test_support
