/*
 * Creates files for tests with an exclusive, owner-only open on POSIX. It also gives the process
 * id and a stream on the null device.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fakes/private_file.h"
#include "fakes/private_file_os.h"

namespace test_support {

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

std::FILE* create_exclusively(const std::filesystem::path& path, bool& taken, std::string& why_not) {
    // O_EXCL fails with EEXIST when anything is already at the path, which `taken` reports. Mode
    // 0600 limits the file to its owner.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        taken = errno == EEXIST;
        why_not = "cannot create " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    // If no stream can be opened on the file, the file is closed and unlinked, so no empty file is
    // left behind.
    std::FILE* stream = fdopen(fd, "w+");
    if (stream == nullptr) {
        why_not = "cannot open a stream on " + path.string() + ": " + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
    }
    return stream;
}

std::FILE* open_null_device() { return std::fopen("/dev/null", "w+"); }

}  // namespace test_support
