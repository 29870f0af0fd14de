// What differs between kinds of run. Each kind is a class of its own room
// (plan_run, single_run, listening_run) that answers these calls; the run's
// mode picks one when the run begins (kinds.h), and nothing else in the
// engine asks which kind it is.
#pragma once

#include <cstdint>

#include "engine/actions.h"
#include "engine/config.h"

struct Run;
struct RowRun;

class RunKind {
public:
    // A new run: the kind forgets the last one.
    virtual void begin() {}
    // The time is `now`; `stop_status` as Engine::tick() has it.
    virtual void tick(Run& run, Instant now, int stop_status) = 0;
    virtual void heard(Run& run, const HeardRecord& heard, Instant now) = 0;
    // The probes' answers are in, and listening first is over.
    virtual void probed(Run& run, Instant now) = 0;
    // When to be woken next, on the monotonic clock: after a tick, or after
    // a record (`after_record`).
    virtual std::uint64_t wake(const Run& run, std::uint64_t now, bool after_record) const = 0;
    // Whether each record heard needs the time it was heard at.
    virtual bool times_records(const Run& run) const;
    // Whether a send action went out, by its last datagram's result: when
    // the system took it whole.
    virtual bool went_out(const SendAction& send, const SendResult& result) const;

protected:
    // Not virtual: a kind lives in the engine's table, and is never deleted.
    ~RunKind() = default;
};

// A kind of run that answers rows: what a row's course means for it. The
// course itself is the same for every kind (row_run.h).
class AnsweringRun : public RunKind {
public:
    // A record heard: the row's sorter, another sorter, or its own reply.
    void heard(Run& run, const HeardRecord& heard, Instant now) override;
    // The rows heard while the run listened are decided.
    void probed(Run& run, Instant now) override;

    // Whether hearing this sorter (`row` null: one that is no row's) starts
    // the listening first.
    virtual bool starts_listening(const RowRun* row) const = 0;
    // A row heard once the run has listened: it needs nothing, may not be
    // answered, or is answered now.
    virtual void decide(Run& run, RowRun& row, Instant now) = 0;
    // A reply goes to the port of the sorter's latest broadcast: by
    // broadcast (it need not be reachable at the address it broadcasts
    // from), or by unicast to the -r address. The report's event for it.
    virtual bool unicast_reply(const Run& run) const;
    virtual void report_reply(Run& run, const RowRun& row, const Endpoint& destination);
    // Where the user says the row's sorter is: of two sorters heard with its
    // serial, the one that broadcasts from there is the row's. Null for
    // nowhere.
    virtual const IpAddress* named_source(const Run& run) const;
    // Whether a sorter that still broadcasts its old settings after a reply
    // is answered again.
    virtual bool resends() const { return true; }
    // What a sorter heard after its reply shows unlike what it should
    // (Difference bits).
    virtual unsigned differences(const RowRun& row, const SndpCfgMsg& heard, const IpAddress& source) const = 0;
    // A row back with its settings, or final without them: what follows for the run.
    virtual void verified(Run& run, RowRun& row, const Endpoint& source) = 0;
    virtual void not_verified(Run& run, RowRun& row) = 0;

protected:
    ~AnsweringRun() = default;
};
