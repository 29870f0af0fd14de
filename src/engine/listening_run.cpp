#include "engine/listening_run.h"

#include "engine/run.h"

namespace {

// The run ends when -t runs out, or as asked (`stop_status`, at `now`): the
// count, a hint where nothing was heard, and the table of the sorters heard.
void end_listening_run(Run& run, std::uint64_t now, int stop_status) {
    const int sorters = run.sorters.known.count();
    const int seconds = stop_status != 0 ? run.seconds_since_start(now) : run.config.timeout_seconds;
    Event done = event_of(EventKind::listening_done);
    done.listening_done = ListeningDone{sorters, seconds};
    run.report(done);
    if (stop_status == 0 && sorters == 0 && !run.config.bind_all) {
        Event nothing = event_of(EventKind::nothing_heard);
        nothing.nothing_heard = NothingHeard{run.config.listeners[0], run.config.timeout_seconds};
        run.report(nothing);
    }
    Event table = event_of(EventKind::sorter_table);
    table.sorter_table = sorter_table_of(run);
    run.report(table);
    run.finish(stop_status != 0 ? stop_status : EXIT_STATUS_SUCCESS);
}

}  // namespace

void ListeningRun::tick(Run& run, Instant now, int stop_status) {
    // -l: the last table comes before the lines that end the run.
    show_live_sorters(run, now.ms, stop_status != 0 || now.ms >= run.deadline);
    if (stop_status != 0) {
        end_listening_run(run, now.ms, stop_status);
    } else if (now.ms >= run.deadline) {
        end_listening_run(run, now.ms, 0);
    }
}

void ListeningRun::heard(Run& run, const HeardRecord& heard, Instant now) {
    const FieldText serial = read_text_field(*heard.record, heard.record->serial);
    const int first = announce_if_new(run, heard, serial, now.ms);
    if (first >= 0) warn_of_duplicate(run, heard, first);
}

// It gives no address, and so asks the network about none.
void ListeningRun::probed(Run& /*run*/, Instant /*now*/) {}

// -l wakes for its next table at a time of its own: a wake moved on by
// every record would never come on a busy network.
std::uint64_t ListeningRun::wake(const Run& run, std::uint64_t /*now*/, bool /*after_record*/) const {
    return run.config.live ? earlier(run.deadline, run.sorters.next_table) : run.deadline;
}

// It takes the time at ticks alone, which spares its receive path the
// clocks; its table row's `last_heard` is then that of the tick before. -l
// watches each sorter's rhythm, and needs the time of each record.
bool ListeningRun::times_records(const Run& run) const {
    return run.config.live;
}
