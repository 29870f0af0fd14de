// A plan's run: every row answered once the run has listened, answered
// again while its sorter still broadcasts the old settings, and verified
// once it is back; a row already on its settings needs nothing, and one
// whose address is held is skipped. A preview listens and sends nothing.
// While it goes, the progress line and with -l the rows as they change;
// at its end the summary, whose outcomes decide the exit status.
#pragma once

#include <cstdint>

#include "engine/config.h"
#include "engine/run_kind.h"
#include "model/events.h"
#include "model/live_plan.h"
#include "model/sorter_limit.h"

class PlanRun final : public AnsweringRun {
public:
    void begin() override;
    void tick(Run& run, Instant now, int stop_status) override;
    std::uint64_t wake(const Run& run, std::uint64_t now, bool after_record) const override;
    bool starts_listening(const RowRun* row) const override;
    void decide(Run& run, RowRun& row, Instant now) override;
    unsigned differences(const RowRun& row, const SndpCfgMsg& heard, const IpAddress& source) const override;
    void verified(Run& run, RowRun& row, const Endpoint& source) override;
    void not_verified(Run& run, RowRun& row) override;

private:
    void skip(Run& run, RowRun& row, SkipKind why);
    void not_heard_by_deadline(Run& run, std::uint64_t now);
    void show_progress(Run& run, std::uint64_t now);
    void show_rows(Run& run, std::uint64_t now, bool last);
    void finish(Run& run, std::uint64_t now, int stop_status);

    std::uint64_t next_progress_ = 0;
    PlanRowResult results_[MAX_SORTERS];
    // -l: where each row stood when last shown, and when they may be shown next.
    PlanRowView views_[MAX_SORTERS];
    bool views_shown_ = false;
    std::uint64_t next_views_ = 0;
};
