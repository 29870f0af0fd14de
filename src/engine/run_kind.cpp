#include "engine/run_kind.h"

#include "engine/run.h"

bool RunKind::times_records(const Run& /*run*/) const {
    return true;
}

bool RunKind::went_out(const SendAction& /*send*/, const SendResult& result) const {
    return result.length == static_cast<long>(SNDP_MSG_SIZE);
}

void AnsweringRun::heard(Run& run, const HeardRecord& heard, Instant now) {
    // Read once: every record heard is looked up among the rows and the
    // known sorters by it.
    const FieldText serial = read_text_field(*heard.record, heard.record->serial);
    RowRun* row = run.rows.find(serial);
    // Its own reply, heard back: a sorter that broadcasts from the tool's
    // port is answered at it, and the system hands a broadcast to its own
    // sockets too. No sorter sends these bytes, whatever their time stamp.
    if (row != nullptr && row->attempts > 0 && same_but_time_stamp(*heard.record, row->reply)) return;
    announce_if_new(run, heard, serial, now.ms);
    if (row != nullptr) {
        row_heard(run, *this, *row, heard, now);
    } else {
        note_other_sorter(run, heard);
    }
    listening_heard(run, *this, heard, starts_listening(row), now);
}

void AnsweringRun::probed(Run& run, Instant now) {
    decide_heard_rows(run, *this, now);
}

const IpAddress* AnsweringRun::named_source(const Run& /*run*/) const {
    return nullptr;
}

bool AnsweringRun::unicast_reply(const Run& /*run*/) const {
    return false;
}

void AnsweringRun::report_reply(Run& run, const RowRun& row, const Endpoint& destination) {
    Event event = event_of(EventKind::row_answered);
    event.row_answered =
        RowAnsweredEvent{&row.reply, destination, run.config.listeners[row.reply_listener], row.attempts, &row.changes};
    run.report(event);
}
