// A run for the command line's one sorter. A targeted run answers it once
// the run has listened; a firewall run sends it a series without hearing
// it first. With -w either then waits for the sorter to come back with its
// settings, and ends as it does.
#pragma once

#include <cstdint>

#include "engine/run_kind.h"

class SingleRun : public AnsweringRun {
public:
    void begin() override;
    unsigned differences(const RowRun& row, const SndpCfgMsg& heard, const IpAddress& source) const override;
    void verified(Run& run, RowRun& row, const Endpoint& source) override;
    void not_verified(Run& run, RowRun& row) override;

protected:
    ~SingleRun() = default;
    // The reply is out: the run ends, or with -w its wait begins at the
    // next tick.
    void replied(Run& run);
    // -w's wait. True where the tick was its: it began, or goes on.
    bool verifying_tick(Run& run, Instant now);
    // At once where -w's wait is to begin; else the earlier of `wake` and
    // the row's next time.
    std::uint64_t single_wake(const Run& run, std::uint64_t wake) const;
    void end(Run& run, int status);
    // A stop asked for (`stop_status` as the tick has it) ends the run,
    // saying whether the sorter was sent anything. True where it did.
    bool stopped(Run& run, int stop_status);

    bool started_ = false;  // the run's first tick has come

private:
    void start_verifying(Run& run, Instant now);

    enum class Phase { waiting, verify_next, verifying } phase_ = Phase::waiting;
};

class TargetedRun final : public SingleRun {
public:
    void tick(Run& run, Instant now, int stop_status) override;
    std::uint64_t wake(const Run& run, std::uint64_t now, bool after_record) const override;
    bool starts_listening(const RowRun* row) const override;
    void decide(Run& run, RowRun& row, Instant now) override;
    const IpAddress* named_source(const Run& run) const override;
    bool unicast_reply(const Run& run) const override;
    void report_reply(Run& run, const RowRun& row, const Endpoint& destination) override;
};

class FirewallRun final : public SingleRun {
public:
    void begin() override;
    void tick(Run& run, Instant now, int stop_status) override;
    void heard(Run& run, const HeardRecord& heard, Instant now) override;
    void probed(Run& run, Instant now) override;
    std::uint64_t wake(const Run& run, std::uint64_t now, bool after_record) const override;
    bool went_out(const SendAction& send, const SendResult& result) const override;
    bool starts_listening(const RowRun* row) const override;
    void decide(Run& run, RowRun& row, Instant now) override;
    bool resends() const override;

private:
    void start(Run& run, Instant now);
    void send_series(Run& run);
    void warn_of_wrong_remote(Run& run, const HeardRecord& heard);

    std::uint64_t probe_judged_at_ = 0;  // once started, when its probes are judged
    bool remote_warned_ = false;         // -w has heard the target elsewhere than -r
};
