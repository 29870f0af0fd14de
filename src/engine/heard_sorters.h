// The sorters heard in any kind of run: each announced once, where it
// broadcasts from and by which interface, and with -l whether it still
// broadcasts; the table they make, and the warning when two share an
// address.
#pragma once

#include <cstdint>

#include "engine/config.h"
#include "engine/known_sorters.h"
#include "model/live_sorters.h"
#include "model/sorter_limit.h"
#include "model/sorter_table.h"

struct Run;

struct HeardSorters {
    KnownSorters known;
    // Beside each known sorter, by its place: the rest of its row in the table.
    HeardSorter table_rows[MAX_SORTERS];
    // -l: whether each still broadcasts, by the same place.
    LiveSorter live[MAX_SORTERS];
    bool table_full_reported = false;
    std::uint64_t next_table = 0;  // -l: when the table may be shown next

    void forget();
};

// Announces a sorter heard for the first time, and keeps where each sorter
// broadcasts from. Returns its place among the known sorters when it was
// heard for the first time; -1 otherwise, and once the table is full.
int announce_if_new(Run& run, const HeardRecord& heard, const FieldText& serial, std::uint64_t now);
// A sorter first heard, at `place` among the known, on an address another
// sorter already broadcasts from: one of the two is not reachable there.
void warn_of_duplicate(Run& run, const HeardRecord& heard, int place);
// Every sorter heard so far, with its notes.
SorterTable sorter_table_of(Run& run);
// -l: every sorter heard, whether it still broadcasts, every TABLE_MS; and
// once more as the run ends (`last`).
void show_live_sorters(Run& run, std::uint64_t now, bool last);
