// -o: the plan file a listening run writes when it ends (planfile/inventory.h),
// whole or not at all, and never over a file that is there: it is written
// under the name with ".partial" after it, flushed to the disk, and only
// then given its name, where nothing holds that name yet.
#pragma once

#include <cstdio>

#include "exchange/session.h"
#include "model/sorter_table.h"

// Before anything opens: neither the name nor the name of its partial file
// may be held. False after the fatal line on `err`.
bool output_name_free(const char* path, std::FILE* err);

// Writes the table of the sorters heard to the run's -o file. Returns the
// status the run ends with: `status`, or a failure's once its line is
// reported.
int write_output(Session& session, const SorterTable& table, int status);
