/*
 * Keeps the table of sorters heard. announce_if_new either refreshes a known sorter's row or
 * remembers a new one and pushes an announce action; it reports once when the table is full.
 * warn_of_duplicate reports a sorter heard at an address another already holds. sorter_table_of
 * refills the table rows from the known list each time it is asked. show_live_sorters, with -l,
 * updates each sorter's watch and reports the table at most once every TABLE_MS, except for the
 * last.
 */
#include "engine/heard_sorters.h"

#include "engine/run.h"
#include "engine/sorter_watch.h"

namespace {

// One cable on two interfaces: the sorter stays with the one that first
// heard it at its address, unless only the other has that address in a
// subnet, and so can reach it.
void heard_again(Run& run, int known, const HeardRecord& heard, std::uint64_t now) {
    HeardSorters& sorters = run.sorters;
    HeardSorter& row = sorters.table_rows[known];
    const bool moved = sorters.known.source(known) != heard.source.address;
    const ListenerSubnet* subnets = run.config.listener_subnets;
    const int subnet_count = run.config.listener_subnet_count;
    // The row moves to the new listener when the source address changed, or when only the new
    // listener's subnets hold that address. Heard on both interfaces at an unchanged address with
    // neither subnet holding it, the row stays where it was.
    if (moved || (!in_listeners_subnet(subnets, subnet_count, row.listener, heard.source.address) &&
                  in_listeners_subnet(subnets, subnet_count, heard.listener, heard.source.address))) {
        row.listener = heard.listener;
    }
    if (run.config.live) {
        // Compared and watched before the known record and last_heard are overwritten below;
        // reversing the order would compare the record with itself.
        const bool changed = moved || other_settings(sorters.known.record(known), *heard.record);
        watch_heard(sorters.live[known], row.last_heard, now, changed);
    }
    row.last_heard = now;
    sorters.known.heard_again(known, *heard.record, heard.source.address);
}

void announce(Run& run, const HeardRecord& heard) {
    const EngineConfig& config = run.config;
    const bool reachable =
        reachable_by(config.listener_subnets, config.listener_subnet_count, heard.listener, heard.source.address);
    Action action = action_of(ActionKind::announce);
    action.announce = AnnounceAction{heard.record, heard.source, heard.listener, reachable};
    run.actions.push(action);
}

}  // namespace

void HeardSorters::forget() {
    known.forget();
    table_full_reported = false;
    next_table = 0;
}

int announce_if_new(Run& run, const HeardRecord& heard, const FieldText& serial, std::uint64_t now) {
    HeardSorters& sorters = run.sorters;
    const int known = sorters.known.find(serial);
    if (known >= 0) {
        heard_again(run, known, heard, now);
        // A known sorter gives -1, as does one the full table cannot take, so only a new place is
        // returned.
        return -1;
    }
    if (!sorters.known.remember(*heard.record, heard.source.address)) {
        // The flag is set after the report, so a full table is reported once per run and is not
        // reported again until forget().
        if (!sorters.table_full_reported) {
            Event event = event_of(EventKind::table_full);
            event.table_capacity = MAX_SORTERS;
            run.report(event);
        }
        sorters.table_full_reported = true;
        return -1;
    }
    // A sorter just remembered takes the last place.
    const int place = sorters.known.count() - 1;
    sorters.table_rows[place] = HeardSorter{};
    sorters.table_rows[place].listener = heard.listener;
    sorters.table_rows[place].last_heard = now;
    // A last_heard of 0 marks the first hearing.
    if (run.config.live) watch_heard(sorters.live[place], 0, now, true);
    announce(run, heard);
    return place;
}

void warn_of_duplicate(Run& run, const HeardRecord& heard, int place) {
    const KnownSorters& known = run.sorters.known;
    const int holder = known.holder_of(heard.source.address, &known.record(place));
    // A negative holder means no other sorter holds the address, and nothing is reported.
    if (holder < 0) return;
    Event event = event_of(EventKind::conflict);
    event.conflict = Conflict{heard.source.address, &known.record(holder), &known.record(place)};
    run.report(event);
}

SorterTable sorter_table_of(Run& run) {
    HeardSorters& sorters = run.sorters;
    const int count = sorters.known.count();
    // Every row's pointers, interface and arrival are set again on each call, from the known list
    // as it is now.
    for (int i = 0; i < count; ++i) {
        HeardSorter& row = sorters.table_rows[i];
        row.record = &sorters.known.record(i);
        row.source = sorters.known.source(i);
        row.interface = run.config.listeners[row.listener];
        row.arrival = i;
    }
    note_sorters(sorters.table_rows, count, run.config.listener_subnets, run.config.listener_subnet_count);
    return SorterTable{sorters.table_rows, count};
}

void show_live_sorters(Run& run, std::uint64_t now, bool last) {
    if (!run.config.live) return;
    HeardSorters& sorters = run.sorters;
    // Silence is watched for every sorter on each call, even when no table is shown.
    for (int i = 0; i < sorters.known.count(); ++i) {
        watch_silence(sorters.live[i], sorters.table_rows[i].last_heard, now);
    }
    // The last call always shows the table; the others wait for next_table.
    if (!last && now < sorters.next_table) return;
    sorters.next_table = now + TABLE_MS;
    Event event = event_of(EventKind::live_sorters);
    event.live_sorters = LiveSorters{sorter_table_of(run), sorters.live, now, last};
    run.report(event);
}
