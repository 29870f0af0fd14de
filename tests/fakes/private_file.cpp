#include "fakes/private_file.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "fakes/private_file_os.h"

namespace test_support {
namespace {

// Names already taken (by a process whose id this one reuses) are skipped;
// after this many in a row something else is wrong.
constexpr int ATTEMPTS = 100;

std::filesystem::path next_private_name(const std::string& stem, std::error_code& error) {
    static std::atomic<unsigned> count{0};
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return {};
    return folder / (stem + "-" + std::to_string(current_process_id()) + "-" + std::to_string(count++));
}

}  // namespace

PrivateFile make_private_file(const std::string& stem) {
    PrivateFile made;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::error_code error;
        const std::filesystem::path name = next_private_name(stem, error);
        if (error) {
            made.why_not = "no temporary folder: " + error.message();
            return made;
        }
        bool taken = false;
        made.stream = create_exclusively(name, taken, made.why_not);
        made.path = name;
        if (made.stream != nullptr || !taken) return made;
    }
    made.why_not = "every name tried was taken, the last " + made.path.string();
    return made;
}

std::filesystem::path make_private_folder(const std::string& stem, std::string& why_not) {
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::error_code error;
        const std::filesystem::path name = next_private_name(stem, error);
        // create_directory says false, without an error, when the name exists.
        if (!error && std::filesystem::create_directory(name, error)) return name;
        if (error) {
            why_not = "cannot make " + name.string() + ": " + error.message();
            return {};
        }
    }
    why_not = "every folder name tried was taken";
    return {};
}

}  // namespace test_support
