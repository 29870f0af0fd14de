#include "engine/row_run.h"

#include <cstring>

#include "engine/completion.h"
#include "engine/rhythm.h"
#include "engine/run.h"
#include "engine/run_kind.h"
#include "engine/verification.h"
#include "model/settings.h"

namespace {

// With -o, the loop keeps what a row's sorter had before the reply, and
// learns when it is back, so that the file says which rows may still
// restart into the reply's settings.
void keep_before(Run& run, const RowRun& row, bool verified) {
    if (!run.config.keeps_before) return;
    Action keep = action_of(ActionKind::keep_before);
    keep.keep = KeepBefore{run.rows.slot_of(row), row.settings, row.before, row.heard_listener, verified};
    run.actions.push(keep);
}

// A sorter that broadcasts about once a second is answered again at its
// next broadcast, not every other one.
constexpr std::uint64_t RESEND_GAP_MS = 500;
constexpr int MOST_ATTEMPTS = 11;  // the first reply and ten more
// Every reply that is verified goes out twice: a lost one is otherwise only
// made good at the sorter's next broadcast, a whole interval later. The
// copy comes late enough that a loss of a moment spares it, and long before
// any sorter can have restarted: one waiting to restart keeps waiting when
// the same configuration arrives again.
constexpr std::uint64_t COPY_AFTER_MS = 100;

// Whether `address` lies outside every subnet of the listener's interface,
// where the system's list gave them; `reach` is then the one the listener
// is bound in, or where none holds it, the first.
bool outside_reach(const EngineConfig& config, int listener, const IpAddress& address, ListenerSubnet* reach) {
    if (reachable_by(config.listener_subnets, config.listener_subnet_count, listener, address)) return false;
    const IpAddress& bound = config.listeners[listener];
    bool found = false;
    for (int i = 0; i < config.listener_subnet_count; ++i) {
        const ListenerSubnet& subnet = config.listener_subnets[i];
        if (subnet.listener != listener) continue;
        if (!found || subnet.address == bound) *reach = subnet;
        found = true;
    }
    return true;
}

// Still the settings it broadcast when first answered: the reply was lost,
// or the sorter has not restarted yet.
bool still_old(const RowRun& row, const HeardRecord& heard) {
    const HeardSettings is = old_settings(*heard.record, heard.source.address);
    const HeardSettings& was = row.before;
    return is.source == was.source && is.mask_length == was.mask_length &&
           std::memcmp(is.mask, was.mask, sizeof is.mask) == 0 &&
           std::memcmp(is.gateway, was.gateway, sizeof is.gateway) == 0 && is.dhcp == was.dhcp;
}

void note_hearing(RowRun& row, const HeardRecord& heard, std::uint64_t now) {
    if (row.last_heard != 0 && now >= row.last_heard + SAME_BROADCAST_MS) {
        const std::uint64_t gap = now - row.last_heard;
        if (row.interval == 0 || gap < row.interval) row.interval = gap;
    }
    if (row.first_heard == 0) row.first_heard = now;
    row.last_heard = now;
    row.last = *heard.record;
    row.last_source = heard.source;
    if (row.attempts == 0) row.heard_listener = heard.listener;
}

// A reply to the row's sorter by the socket that heard it last. The first
// is stamped.
void send_reply(Run& run, AnsweringRun& kind, RowRun& row, Instant now) {
    const bool unicast = kind.unicast_reply(run);
    const Endpoint destination{unicast ? run.config.remote_address : EVERYONE, row.last_source.port};
    Action send = action_of(ActionKind::send);
    send.send = SendAction{&row.reply, run.rows.slot_of(row), row.attempts == 0, destination, !unicast,
                           row.heard_listener, 1, 0};
    run.actions.push(send);
    ++row.attempts;
    row.last_reply = now.ms;
    row.last_reply_us = now.us;
    row.copy_at = run.config.verify_seconds != 0 ? now.ms + COPY_AFTER_MS : 0;
    row.reply_listener = row.heard_listener;
    row.reply_to = destination;
    if (row.interval == 0 && now.ms >= row.first_heard + SAME_BROADCAST_MS) row.interval = now.ms - row.first_heard;
    kind.report_reply(run, row, destination);
}

// An answered sorter heard again: back with the settings, back from a
// restart with others (as old firmware that keeps its gateway is), on DHCP
// still without a lease, or still on its old settings, when the reply may
// have been lost.
void heard_after_reply(Run& run, AnsweringRun& kind, RowRun& row, const HeardRecord& heard, Instant now) {
    if (silent_past_restart(row, now.ms)) row.restarted = true;
    note_hearing(row, heard, now.ms);
    const SndpCfgMsg& record = *heard.record;
    row.heard_after = true;
    row.last_differences = kind.differences(row, record, heard.source.address);
    row.link_local = row.reply.dhcp_enabled != 0 && record.dhcp_enabled != 0 && is_link_local(heard.source.address);
    if (row.last_differences == 0 && !row.link_local) {
        row.state = RowRun::State::verified;
        keep_before(run, row, true);
        kind.verified(run, row, heard.source);
        return;
    }
    if (row.link_local) return;  // it may yet get a lease
    if (row.restarted) {
        // Back from its restart without the settings: waiting longer changes nothing.
        row.state = RowRun::State::not_verified;
        Event event = not_verified_event(row, run.config.verify_seconds);
        event.not_verified.restarted_after = seconds_between(row.first_reply, now.ms);
        run.report(event);
        kind.not_verified(run, row);
        return;
    }
    const bool too_soon = now.us - row.last_reply_us < RESEND_GAP_MS * 1000u;
    if (!kind.resends() || !still_old(row, heard) || too_soon || row.attempts >= MOST_ATTEMPTS) return;
    row.heard_listener = heard.listener;
    send_reply(run, kind, row, now);
}

// Its serial heard, before the reply, from another address than its last
// broadcast's: a second sorter with that serial. True where this record is
// the other sorter's, and not the row's.
bool another_source(RowRun& row, const HeardRecord& heard, const IpAddress* named) {
    if (row.first_heard == 0 || row.attempts != 0 || heard.source.address == row.last_source.address) return false;
    row.two_sources = true;
    const bool named_here = named != nullptr && heard.source.address == *named;
    row.also_at = named_here ? row.last_source.address : heard.source.address;
    return !named_here;
}

}  // namespace

void Rows::add(const SndpCfgMsg& settings, unsigned gives, bool pending) {
    RowRun& row = rows_[count_++];
    row = RowRun{};
    row.settings = &settings;
    row.serial = read_text_field(settings, settings.serial);
    row.gives = gives;
    row.pending = pending;
    // An address the row gives is probed before the row is decided.
    row.fixed = (gives & SETTING_IP) != 0 && assigned_address(settings, &row.address);
}

RowRun* Rows::find(const FieldText& serial) {
    const int slot = find_slot(serial);
    return slot >= 0 ? &rows_[slot] : nullptr;
}

int Rows::find_slot(const FieldText& serial) const {
    for (int i = 0; i < count_; ++i) {
        const FieldText& planned = rows_[i].serial;
        if (planned.length == serial.length && std::memcmp(planned.text, serial.text, serial.length) == 0) return i;
    }
    return -1;
}

bool Rows::all_final() const {
    for (int i = 0; i < count_; ++i) {
        const RowRun::State state = rows_[i].state;
        if (state == RowRun::State::waiting || state == RowRun::State::heard || state == RowRun::State::answered) {
            return false;
        }
    }
    return true;
}

void complete(RowRun& row, const AddressNaming& naming) {
    const Completed done = complete_row(*row.settings, row.gives, row.last, row.last_source.address, naming);
    row.reply = done.settings;
    mark_as_reply(row.reply);
    row.completed = true;
    row.fixed = assigned_address(row.reply, &row.address);
    row.gateway_dropped = done.gateway_dropped;
    row.dropped_gateway = done.dropped_gateway;
    row.rule = done.rule;
    row.changes = Changes{changed_settings(row.reply, row.last, row.last_source.address),
                          old_settings(row.last, row.last_source.address), &row.reply};
}

const SndpCfgMsg& settings_of(const RowRun& row) {
    return row.completed ? row.reply : *row.settings;
}

void warn_before_reply(Run& run, RowRun& row, bool plan) {
    if (row.gateway_dropped) {
        std::uint32_t mask = 0;
        parse_dotted_quad(row.reply.subnet_mask, &mask);
        Event event = event_of(EventKind::warning);
        event.warning = RowWarning{WarningKind::gateway_dropped, &row.reply,        plan, row.dropped_gateway,
                                   row.address,                  ipv4_address(mask), 0,    IpAddress{}};
        run.report(event);
    }
    row.out_of_reach = row.fixed && outside_reach(run.config, row.heard_listener, row.address, &row.reach);
    if (!row.out_of_reach) return;
    Event event = event_of(EventKind::warning);
    event.warning = RowWarning{WarningKind::out_of_reach, &row.reply,       plan,               IpAddress{},
                               row.reach.address,         row.reach.netmask, row.reach.listener, row.reach.address};
    run.report(event);
}

void row_heard(Run& run, AnsweringRun& kind, RowRun& row, const HeardRecord& heard, Instant now) {
    switch (row.state) {
        case RowRun::State::waiting:
            note_hearing(row, heard, now.ms);
            row.state = RowRun::State::heard;
            if (run.listen.is_over()) kind.decide(run, row, now);
            return;
        case RowRun::State::heard:
            if (another_source(row, heard, kind.named_source(run))) return;
            note_hearing(row, heard, now.ms);
            return;
        case RowRun::State::answered: heard_after_reply(run, kind, row, heard, now); return;
        default: return;
    }
}

void note_other_sorter(Run& run, const HeardRecord& heard) {
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        if (row.attempts == 0 || !row.fixed || row.late_holder || row.address != heard.source.address) continue;
        row.late_holder = true;
        const KnownSorters& known = run.sorters.known;
        const int place = known.find(*heard.record);
        if (place < 0) run.rows.unknown_holder(i) = *heard.record;
        const SndpCfgMsg* holder = place >= 0 ? &known.record(place) : &run.rows.unknown_holder(i);
        row.holder = AddressHolder{holder, HardwareAddress{}, 0};
        Event event = event_of(EventKind::conflict);
        event.conflict = Conflict{row.address, holder, row.settings};
        run.report(event);
    }
}

void answer(Run& run, AnsweringRun& kind, RowRun& row, Instant now) {
    row.state = RowRun::State::answered;
    row.before = old_settings(row.last, row.last_source.address);
    keep_before(run, row, false);
    send_reply(run, kind, row, now);
}

void send_copies(Run& run, std::uint64_t now) {
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        if (row.copy_at == 0 || now < row.copy_at) continue;
        row.copy_at = 0;
        if (row.state != RowRun::State::answered) continue;
        Action send = action_of(ActionKind::send);
        send.send = SendAction{&row.reply, i, false, row.reply_to, row.reply_to.address == EVERYONE,
                               row.reply_listener, 1, 0};
        run.actions.push(send);
    }
}

void expire_rows(Run& run, std::uint64_t now) {
    for (int i = 0; i < run.rows.count(); ++i) {
        RowRun& row = run.rows[i];
        if (row.state != RowRun::State::answered || now < verify_deadline(run, row)) continue;
        row.state = RowRun::State::not_verified;
        run.report(not_verified_event(row, run.config.verify_seconds));
    }
}

std::uint64_t rows_wake(const Run& run, std::uint64_t wake, bool verifying) {
    for (int i = 0; i < run.rows.count(); ++i) {
        const RowRun& row = run.rows[i];
        if (row.state != RowRun::State::answered) continue;
        if (verifying && run.config.verify_seconds != 0) wake = earlier(wake, verify_deadline(run, row));
        if (row.copy_at != 0) wake = earlier(wake, row.copy_at);
    }
    return wake;
}

std::uint64_t verify_deadline(const Run& run, const RowRun& row) {
    return row.first_reply + static_cast<std::uint64_t>(run.config.verify_seconds) * 1000u;
}

int seconds_between(std::uint64_t from, std::uint64_t to) {
    return to > from ? static_cast<int>((to - from + 500) / 1000) : 0;
}

bool silent_past_restart(const RowRun& row, std::uint64_t now) {
    const std::uint64_t silent_since = row.last_heard > row.last_reply ? row.last_heard : row.last_reply;
    return now > silent_since && now - silent_since > restart_silence_for(row.interval);
}

HeardSettings old_settings(const SndpCfgMsg& record, const IpAddress& source) {
    HeardSettings old{};
    old.source = source;
    const FieldText mask = read_text_field(record, record.subnet_mask);
    old.mask_length = static_cast<std::uint8_t>(mask.length);
    std::memcpy(old.mask, mask.text, mask.length < sizeof old.mask ? mask.length : sizeof old.mask);
    std::memcpy(old.gateway, record.gateway, sizeof old.gateway);
    old.dhcp = record.dhcp_enabled != 0;
    return old;
}

Event not_verified_event(const RowRun& row, int seconds) {
    Event event = event_of(EventKind::not_verified);
    event.not_verified = NotVerifiedEvent{&row.reply, seconds, row.heard_after ? &row.last : nullptr, row.last_source,
                                          row.last_differences, row.link_local, -1};
    return event;
}
