// Files and folders of this test process's own. Test programs run side by
// side (ctest -j, and under Wine in one wineserver), so a temporary name is
// made from this process's id and a count and then created exclusively: a
// name another process holds is never handed out twice, and one left behind
// by an earlier process of the same id is skipped.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace test_support {

struct PrivateFile {
    std::FILE* stream = nullptr;  // open for reading and writing, binary; null if it could not be made
    std::filesystem::path path;
    std::string why_not;  // when stream is null: what stopped it, to show in the failing test
};

// A new empty file in the system's temporary folder, named `stem`-pid-count.
PrivateFile make_private_file(const std::string& stem);

// A new empty folder likewise; an empty path and a reason in `why_not` if it
// could not be made.
std::filesystem::path make_private_folder(const std::string& stem, std::string& why_not);

// The system's bit bucket, for output a test has already failed to capture.
std::FILE* open_null_device();

}  // namespace test_support
