// A listening run answers nothing. It announces every sorter heard, names
// one that broadcasts from an address another already does, and ends with
// the table of the sorters heard when -t runs out or it is stopped; with -l
// it shows that table as it changes.
#pragma once

#include "engine/run_kind.h"

class ListeningRun final : public RunKind {
public:
    void tick(Run& run, Instant now, int stop_status) override;
    void heard(Run& run, const HeardRecord& heard, Instant now) override;
    void probed(Run& run, Instant now) override;
    std::uint64_t wake(const Run& run, std::uint64_t now, bool after_record) const override;
    bool times_records(const Run& run) const override;
};
