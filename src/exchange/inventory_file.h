// -o: the plan file a listening run writes when it ends (planfile/inventory.h),
// whole or not at all, and never over a file that is there: it is written
// under the name with ".partial" after it, flushed to the disk, and only
// then given its name, where nothing holds that name yet.
#pragma once

#include <cstdio>

#include "cli/command_line.h"
#include "exchange/session.h"
#include "model/sorter_table.h"

// The name a file is written under until it is whole (a rollback file's,
// as the run goes), and a failure line that names it and the file.
struct PartialName {
    char text[OUTPUT_NAME_LIMIT + sizeof ".partial"];
};
PartialName partial_name(const char* path);
struct OutputLine {
    char text[2 * OUTPUT_NAME_LIMIT + 256];
};

// Before anything opens: neither the name nor the name of its partial file
// may be held. False after the fatal line on `err`.
bool output_name_free(const char* path, std::FILE* err);

// Writes the table of the sorters heard to the run's -o file. Returns the
// status the run ends with: `status`, or a failure's once its line is
// reported.
int write_output(Session& session, const SorterTable& table, int status);
