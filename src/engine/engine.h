// The reply engine: what the tool does with each record it hears and with
// the passing of time, in every way of working, decided without a socket, a
// clock or a report. It is told "heard this record, from this address, on
// this socket, at this time" and "the time is now this", and answers with a
// list of actions (announce a sorter, send a record, report an event, wake
// me then, the run is over) that the loop in exchange/loop.cpp carries out.
//
// Every run is a set of rows, each the settings one sorter is to be given:
// a plan's rows; a targeted run's one row, the command line's record; a
// listening run's none. Firewall mode sends its one row at the start.
//
// This face hands each call to the run's kind (kinds.h); the rooms behind
// it are listed in README.md beside it.
#pragma once

#include "engine/actions.h"
#include "engine/config.h"
#include "engine/kinds.h"
#include "engine/run.h"
#include "model/sorter_table.h"
#include "protocol/sndp_msg.h"

class Engine {
public:
    // A new run. Rows are added before the first tick; their settings stay
    // the caller's and must outlive the run. `gives` says which settings a
    // row gives (Setting bits): the others it keeps as its sorter
    // broadcasts them when it is decided.
    void begin(const EngineConfig& config);
    // `pending`: a rollback file's row, answered even where its sorter
    // broadcasts its settings already.
    void add_row(const SndpCfgMsg& settings, unsigned gives, bool pending = false);

    // The time is now `now`; `stop_status` is 130 or 143 once Ctrl+C or a
    // request to end arrived, 0 before. The first tick starts the run.
    const Actions& tick(Instant now, int stop_status);
    // A listening run takes the time at ticks alone, which spares its
    // receive path the clocks; the others read it with every record.
    const Actions& heard(const HeardRecord& heard, Instant now);
    bool times_records() const { return times_records_; }
    // What the probes found, after a judge action.
    const Actions& probed(const ProbeAnswers& answers, Instant now);
    // How the send action at `index` of the last answer went, as soon as it
    // is done. Null when it went out, and the rest of that answer is carried
    // out. Otherwise the run ends, and the answer returned takes the place of
    // the rest: only the announcements still due (those sorters were heard),
    // then the failure.
    const Actions* sent(int index, const SendResult& result);

    bool over() const { return run_.over; }
    int sorters_known() const { return run_.sorters.known.count(); }
    // Every sorter heard so far, with its notes. A listening run takes the
    // time at ticks alone, so there `last_heard` is that of the tick before.
    SorterTable sorter_table();

private:
    void start(Instant now);
    void push_wake(Instant now, bool after_record);
    void keep_announcements_after(int index);

    Run run_;
    RunKinds kinds_;
    RunKind* kind_ = &kinds_.listening;
    // Asked of every record the loop takes: the kind's answer, kept when the
    // run begins.
    bool times_records_ = false;
};
