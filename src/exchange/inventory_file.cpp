/*
 * Writes the -o inventory. The rows are built from the sorter table in a heap block and written
 * with CRLF endings to "<path>.partial", which is created only if it is new. The file is then
 * closed with a sync and renamed to `path` only where nothing holds that name. Each failure
 * reports one fatal line through the session's report and yields the network-failure status. After
 * a failed write or sync the partial file is removed; after a failed rename it stays, holding the
 * sorters heard.
 */
#include "exchange/inventory_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "memory/owned.h"
#include "planfile/inventory.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "report/console.h"

namespace {

#if defined(__GNUC__)
// Lets GCC and Clang check the arguments against the format.
__attribute__((format(printf, 3, 4)))
#endif
int failed(Session& session, OutputLine* line, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // A line that is too long is cut short at the buffer's size.
    std::vsnprintf(line->text, sizeof line->text, format, arguments);
    va_end(arguments);
    session.report.failed(FailedEvent{line->text, false, 0});
    return EXIT_STATUS_NETWORK_FAILURE;
}

// The header and every row, each line ended as RFC 4180 ends it.
bool write_lines(std::FILE* file, const Inventory& inventory) {
    char line[INVENTORY_LINE_CAPACITY];
    std::fputs(INVENTORY_HEADER, file);
    std::fputs("\r\n", file);
    for (int i = 0; i < inventory.count; ++i) {
        const std::size_t length = inventory_line(inventory.rows[i], line, sizeof line);
        // A row longer than the buffer is cut to its capacity less the terminator.
        std::fwrite(line, 1, length < sizeof line ? length : sizeof line - 1, file);
        std::fputs("\r\n", file);
    }
    // The stream's error flag covers every write above, so one check suffices.
    return std::ferror(file) == 0;
}

}  // namespace

PartialName partial_name(const char* path) {
    PartialName name{};
    // The buffer has room for OUTPUT_NAME_LIMIT characters plus the suffix and terminator; a
    // longer path is truncated.
    std::snprintf(name.text, sizeof name.text, "%s.partial", path);
    return name;
}

bool output_name_free(const char* path, std::FILE* err) {
    const PartialName partial = partial_name(path);
    // Both names are checked, and the first one found held is reported.
    for (const char* name : {path, static_cast<const char*>(partial.text)}) {
        if (!platform::path_exists(name)) continue;
        console_print(err, "fatal: '%s' already exists; remove it or name another file.\n", name);
        return false;
    }
    return true;
}

int write_output(Session& session, const SorterTable& table, int status) {
    const char* path = session.run.output_file;
    const PartialName partial = partial_name(path);
    OutputLine line;
    const Owned<Inventory> inventory;
    // The inventory's allocation can fail, so it is checked before use.
    if (!inventory) return failed(session, &line, "fatal: not enough memory to write '%s'.", path);
    make_inventory(table, session.listeners.names, inventory.get());
    std::FILE* file = nullptr;
    int error = 0;
    switch (platform::create_new_file(partial.text, &file, &error)) {
        case platform::NewFile::created: break;
        case platform::NewFile::exists:
            return failed(session, &line, "fatal: '%s' already exists; remove it or name another file.", partial.text);
        case platform::NewFile::failed:
            return failed(session, &line, "fatal: cannot write '%s': %s.", partial.text, std::strerror(error));
    }
    const bool written = write_lines(file, *inventory);
    // errno is taken right after writing, before the close can change it.
    if (!written) error = errno;
    int close_error = 0;
    const bool synced = platform::close_synced(file, &close_error) && written;
    // The close's error is used only when writing succeeded, so the first error is the one
    // reported.
    if (written && !synced) error = close_error;
    const InventoryWritten done{path, inventory->count, inventory->comments};
    if (!synced) {
        // Removing it keeps the next run's output_name_free check from refusing this name.
        platform::remove_file(partial.text);
        return failed(session, &line, "fatal: cannot write '%s': %s.", partial.text, std::strerror(error));
    }
    switch (platform::rename_new(partial.text, path, &error)) {
        case platform::Rename::done: break;
        case platform::Rename::taken:
            return failed(session, &line, "fatal: '%s' appeared while the run listened; the sorters heard are in '%s'.",
                          path, partial.text);
        case platform::Rename::failed:
            return failed(session, &line, "fatal: cannot name the file '%s': %s; the sorters heard are in '%s'.", path,
                          std::strerror(error), partial.text);
    }
    session.report.inventory_written(done);
    // On success the caller's status passes through unchanged.
    return status;
}
