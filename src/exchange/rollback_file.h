// -o in a targeted run or a plan's: what each sorter broadcast before the
// run's first reply to it, as a plan that puts it back (planfile/rollback.h).
// Each row is on the disk under the name with ".partial" after it before
// that reply leaves, so that a run killed without warning leaves a plan;
// when the run ends, however it ends, the rows whose sorter is back lose
// their note and the file gets its name as a listening run's -o does
// (inventory_file.h): never over a file that is there.
#pragma once

#include <cstdio>

#include "engine/actions.h"
#include "exchange/session.h"
#include "model/sorter_limit.h"
#include "cli/command_line.h"
#include "planfile/plan.h"

class RollbackFile {
public:
    // `plan`: a plan's, for its rows' locations; null in a targeted run.
    RollbackFile(Session& session, const Plan* plan);
    // Closes the partial file where the run did not end through finish().
    ~RollbackFile();
    RollbackFile(const RollbackFile&) = delete;
    RollbackFile& operator=(const RollbackFile&) = delete;

    // A row to keep before its first reply, or its sorter back. False after
    // the fatal line: the reply that follows must not leave.
    bool keep(const KeepBefore& keep);
    // At the run's end: the file given its name, or none where nothing was
    // sent. Returns the status the run ends with: `status`, or a failure's.
    int finish(int status);

private:
    bool begin();
    bool write_rows(bool final_contents);
    int failed(const char* format, const char* path, int error);

    Session& session_;
    const Plan* plan_;
    std::FILE* file_ = nullptr;
    char heading_[OUTPUT_NAME_LIMIT + 128];
    KeepBefore kept_[MAX_SORTERS];
    int count_ = 0;
};
