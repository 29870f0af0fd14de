/*
 * Keeps on disk what each sorter broadcast before its first reply, as a plan that puts it back.
 * The constructor fixes a one-line heading. keep() records a row, or marks one verified; the first
 * row creates the partial file through begin(), and each new row rewrites the whole file through
 * write_rows(). finish() rewrites the file with its final notes, closes and syncs it, then renames
 * it to the -o name. Every failure reports a fatal line through failed() and yields false or the
 * network-failure status.
 */
#include "exchange/rollback_file.h"

#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "exchange/inventory_file.h"
#include "planfile/rollback.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "protocol/calendar_time.h"
#include "protocol/sndp_msg.h"


RollbackFile::RollbackFile(Session& session, const Plan* plan) : session_(session), plan_(plan) {
    CalendarTime now{};
    platform::current_utc_time(&now);
    // The source is "plan '<path>'" for a plan, or "-s " and the serial of the outgoing record
    // otherwise; snprintf cuts anything longer than the buffer.
    char source[OUTPUT_NAME_LIMIT + 64];
    if (plan != nullptr) {
        std::snprintf(source, sizeof source, "plan '%s'", session.run.plan_file);
    } else {
        const FieldText serial = read_text_field(session.msg, session.msg.serial);
        std::snprintf(source, sizeof source, "-s %.*s", static_cast<int>(serial.length), serial.text);
    }
    // The comment is one line whatever the path or serial holds: a line feed
    // in it would start a line the plan reader takes for a row.
    for (char* at = source; *at != '\0'; ++at) {
        const unsigned char byte = static_cast<unsigned char>(*at);
        // Every control byte, tab included, and DEL become '?'.
        if (byte < 0x20 || byte == 0x7F) *at = '?';
    }
    std::snprintf(heading_, sizeof heading_, "# rollback of %s, written %04u-%02u-%02uT%02u:%02u:%02uZ", source,
                  unsigned{now.year}, unsigned{now.month}, unsigned{now.day}, unsigned{now.hour},
                  unsigned{now.minute}, unsigned{now.second});
}

RollbackFile::~RollbackFile() {
    int ignored = 0;
    // Only a file that finish() did not take over is still open here; a close error here has
    // nowhere to be reported.
    if (file_ != nullptr) platform::close_synced(file_, &ignored);
}

int RollbackFile::failed(const char* format, const char* path, int error) {
    OutputLine line;
    // The format takes the path, then the error text; begin() passes 0 where there is no system
    // error, and its format has no second %s.
    std::snprintf(line.text, sizeof line.text, format, path, std::strerror(error));
    session_.report.failed(FailedEvent{line.text, false, 0});
    return EXIT_STATUS_NETWORK_FAILURE;
}

// Made at the first row, so that a run that sends nothing leaves no file.
bool RollbackFile::begin() {
    const PartialName partial = partial_name(session_.run.output_file);
    int error = 0;
    // Creation never overwrites, so a partial file left by an earlier run is reported rather than
    // lost.
    switch (platform::create_new_file(partial.text, &file_, &error)) {
        case platform::NewFile::created: return true;
        case platform::NewFile::exists:
            failed("fatal: '%s' already exists; remove it or name another file.", partial.text, 0);
            return false;
        case platform::NewFile::failed: break;
    }
    failed("fatal: cannot write '%s': %s; nothing was sent.", partial.text, error);
    return false;
}

// The heading and every row kept; each line ended as RFC 4180 ends it.
bool RollbackFile::write_rows(bool final_contents) {
    char line[ROLLBACK_LINE_CAPACITY];
    std::fprintf(file_, "%s\r\n%s\r\n", heading_, ROLLBACK_HEADER);
    for (int i = 0; i < count_; ++i) {
        const KeepBefore& row = kept_[i];
        // Without a plan, or with a slot outside it, the location column is empty.
        const bool planned = plan_ != nullptr && row.slot < plan_->count;
        const char* name = session_.listeners.names[row.listener];
        const RollbackRow rollback{read_text_field(*row.settings, row.settings->serial), row.before,
                                   planned ? plan_->whole_locations[row.slot] : "",
                                   session_.listeners.chosen[row.listener].address, name != nullptr ? name : "",
                                   !(final_contents && row.verified)};
        const std::size_t length = rollback_line(rollback, line, sizeof line);
        // When rollback_line reports a length at or past the buffer, only the bytes before the
        // terminator are written.
        std::fwrite(line, 1, length < sizeof line ? length : sizeof line - 1, file_);
        std::fputs("\r\n", file_);
    }
    // Errors from fprintf and fwrite are checked only here, through the stream's error flag.
    return std::ferror(file_) == 0;
}

bool RollbackFile::keep(const KeepBefore& keep) {
    // A verification adds no row: it marks each kept row of that slot, and the file shows this
    // only when finish() rewrites it.
    if (keep.verified) {
        for (int i = 0; i < count_; ++i) {
            if (kept_[i].slot == keep.slot) kept_[i].verified = true;
        }
        return true;
    }
    if (count_ == MAX_SORTERS || (file_ == nullptr && !begin())) return false;
    kept_[count_++] = keep;
    const PartialName partial = partial_name(session_.run.output_file);
    int error = 0;
    // The whole file again: a row whose line was cut by a full disk is written whole or the run ends.
    std::rewind(file_);
    if (write_rows(false) && platform::end_file_here(file_, &error) && platform::sync_file(file_, &error)) return true;
    // The row is taken back, since the caller will not send its reply.
    --count_;
    failed("fatal: cannot write '%s': %s; the reply to this sorter was not sent.", partial.text, error);
    return false;
}

int RollbackFile::finish(int status) {
    const char* path = session_.run.output_file;
    if (file_ == nullptr) {
        session_.report.rollback_not_written(path);
        return status;
    }
    const PartialName partial = partial_name(path);
    int error = 0;
    std::rewind(file_);
    // The stream is detached before closing, so the destructor cannot close it again, even when
    // the close fails.
    bool written = write_rows(true) && platform::end_file_here(file_, &error);
    std::FILE* file = file_;
    file_ = nullptr;
    written = platform::close_synced(file, &error) && written;
    if (!written) return failed("fatal: cannot write '%s': %s.", partial.text, error);
    // In both failure cases the partial file stays where it is, and the fatal line names it.
    switch (platform::rename_new(partial.text, path, &error)) {
        case platform::Rename::done: break;
        case platform::Rename::taken: {
            OutputLine line;
            std::snprintf(line.text, sizeof line.text,
                          "fatal: '%s' appeared while the run went on; what the sorters had before is in '%s'.", path,
                          partial.text);
            session_.report.failed(FailedEvent{line.text, false, 0});
            return EXIT_STATUS_NETWORK_FAILURE;
        }
        case platform::Rename::failed: {
            OutputLine line;
            std::snprintf(line.text, sizeof line.text,
                          "fatal: cannot name the file '%s': %s; what the sorters had before is in '%s'.", path,
                          std::strerror(error), partial.text);
            session_.report.failed(FailedEvent{line.text, false, 0});
            return EXIT_STATUS_NETWORK_FAILURE;
        }
    }
    session_.report.inventory_written(InventoryWritten{path, count_, 0});
    return status;
}
