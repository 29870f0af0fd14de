#include "exchange/plan_file.h"

#include <cerrno>
#include <cstring>

#include "memory/owned.h"
#include "platform/files.h"
#include "report/console.h"

namespace {

// The file's bytes: as many as a plan's text can take.
struct PlanFileBytes {
    char bytes[MAX_PLAN_FILE_BYTES];
};

// The errors in file order, each with the file's name and its line; the bad
// lines past the shown ones only counted.
void print_plan_errors(const char* path, const PlanErrors& errors, std::FILE* err) {
    for (int i = 0; i < errors.shown_count; ++i) {
        const PlanError& error_line = errors.shown[i];
        if (error_line.line == 0) {
            console_print(err, "fatal: plan '%s': %s\n", path, error_line.text);
        } else {
            console_print(err, "fatal: plan '%s' line %d: %s\n", path, error_line.line, error_line.text);
        }
    }
    if (errors.not_shown > 0) {
        console_print(err, "fatal: plan '%s': %d more bad %s\n", path, errors.not_shown,
                      errors.not_shown == 1 ? "line" : "lines");
    }
}

}  // namespace

bool load_plan(const char* path, Plan* plan, std::FILE* err) {
    const Owned<PlanFileBytes> file;
    std::size_t size = 0;
    int error = ENOMEM;
    platform::FileRead read = file ? platform::read_file(path, file->bytes, sizeof file->bytes, &size, &error)
                                   : platform::FileRead::failed;
    // A UTF-16 file is held to the limit as the text it converts to.
    if (read == platform::FileRead::read && plan_text_size(file->bytes, size) > MAX_PLAN_BYTES) {
        read = platform::FileRead::too_large;
    }
    if (read != platform::FileRead::read) {
        console_print(err, "fatal: cannot read plan '%s': %s\n", path,
                      read == platform::FileRead::too_large ? "it is larger than 1 MiB" : std::strerror(error));
        return false;
    }
    PlanErrors errors;
    const bool usable = parse_plan(file->bytes, size, plan, &errors);
    print_plan_errors(path, errors, err);
    return usable;
}
