#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fakes/private_file.h"
#include "fakes/private_file_os.h"

namespace test_support {

unsigned long current_process_id() { return static_cast<unsigned long>(_getpid()); }

std::FILE* create_exclusively(const std::filesystem::path& path, bool& taken, std::string& why_not) {
    // The C runtime's own exclusive create, so that the stream it gives is
    // one the runtime knows; _O_NOINHERIT keeps it from child processes.
    const int fd = _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        taken = errno == EEXIST;
        why_not = "cannot create " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) {
        why_not = "cannot open a stream on " + path.string() + ": " + std::strerror(errno);
        _close(fd);
        _wunlink(path.c_str());
    }
    return stream;
}

std::FILE* open_null_device() { return std::fopen("NUL", "w+b"); }

}  // namespace test_support
