/*
 * Turns each event of the tool into one JSON line on out_. Every line starts with begin_event,
 * which names the event, and ends with write, which calls person_.clear_progress and then
 * json_end. Some events are only passed to person_ and write no line. Others write their line
 * first and then call the same method of person_ with the same arguments. The helpers in the
 * unnamed namespace give records, heard settings and changes the same member names (serial, ip,
 * mask, gateway, dhcp) wherever they appear.
 */
#include "report/json_report.h"

#include <cstring>

#include "model/sorter_limit.h"
#include "report/json_line.h"

namespace {

void begin_event(JsonLine& line, const char* event) {
    // json_begin resets the whole JsonLine, so one line can be reused for the next event.
    json_begin(line);
    json_text(line, "event", event);
}

// A text, and its bytes in hex beside it when it needed escapes.
void put_text(JsonLine& line, const char* name, const char* hex_name, const FieldText& text) {
    json_text(line, name, text.text, text.length);
    json_hex_if_escaped(line, hex_name, text.text, text.length);
}

void put_serial(JsonLine& line, const SndpCfgMsg& record) {
    // read_text_field stops at the record's end, even for a serial without its NUL.
    put_text(line, "serial", "serial_hex", read_text_field(record, record.serial));
}

void put_gateway(JsonLine& line, const SndpCfgMsg& record) {
    if (has_gateway(record)) {
        json_text(line, "gateway", dotted(gateway_address(record)).text);
    } else {
        json_null(line, "gateway");
    }
}

// A sorter's settings as its broadcast shows them.
void put_broadcast(JsonLine& line, const SndpCfgMsg& record, const platform::Endpoint& source) {
    // ip is the address the datagram came from, not the record's ip_address text, while mask is
    // the record's own text.
    put_serial(line, record);
    json_text(line, "ip", dotted(source.address).text);
    put_text(line, "mask", "mask_hex", read_text_field(record, record.subnet_mask));
    put_gateway(line, record);
    json_bool(line, "dhcp", record.dhcp_enabled != 0);
}

// A gateway as the events hold it: its address, or null for none.
void put_gateway_address(JsonLine& line, const char* name, const IpAddress& gateway) {
    if (ipv4_value(gateway) != 0) {
        json_text(line, name, dotted(gateway).text);
    } else {
        json_null(line, name);
    }
}

// What a reply changes, setting by setting, each before and after in the
// shapes of a row's before and after; null where nothing was heard before.
void put_changes(JsonLine& line, const Changes* changes) {
    // With no previous broadcast there is nothing to compare, so "changes" is null instead of an
    // empty array.
    if (changes == nullptr) {
        json_null(line, "changes");
        return;
    }
    const HeardSettings& before = changes->before;
    const SndpCfgMsg& after = *changes->after;
    json_open_array(line, "changes");
    // Settings appear in the order of SETTING_NAMES, and only those whose bit is set in
    // changes->settings. Each becomes an object {setting, before, after}.
    for (const SettingName& setting : SETTING_NAMES) {
        if ((changes->settings & setting.bit) == 0) continue;
        json_open_object(line, nullptr);
        json_text(line, "setting", setting.name);
        switch (setting.bit) {
            case SETTING_IP:
                // before is the address the sorter broadcast from, and after is the reply's
                // ip_address text, read to its NUL.
                json_text(line, "before", dotted(before.source).text);
                json_text(line, "after", after.ip_address);
                break;
            case SETTING_MASK: {
                // The stored length is clamped to the array's size, so the text never reads past
                // `mask`.
                const std::size_t length =
                    before.mask_length < sizeof before.mask ? before.mask_length : sizeof before.mask;
                json_text(line, "before", before.mask, length);
                json_text(line, "after", after.subnet_mask);
                break;
            }
            case SETTING_GATEWAY:
                // The four stored gateway bytes are taken in their stored order as the address.
                put_gateway_address(line, "before",
                                    IpAddress{{before.gateway[0], before.gateway[1], before.gateway[2], before.gateway[3]}});
                put_gateway_address(line, "after", gateway_address(after));
                break;
            case SETTING_DHCP:
                json_bool(line, "before", before.dhcp);
                json_bool(line, "after", after.dhcp_enabled != 0);
                break;
        }
        json_close_object(line);
    }
    json_close_array(line);
}

// What was sent, where, how often and from which interface.
void put_sent(JsonLine& line, const SentEvent& event) {
    // event.msg must be non-null. Unlike put_broadcast, ip here is the sent record's own text.
    const SndpCfgMsg& msg = *event.msg;
    begin_event(line, "sent");
    put_serial(line, msg);
    json_text(line, "ip", msg.ip_address);
    json_text(line, "mask", msg.subnet_mask);
    put_gateway(line, msg);
    json_bool(line, "dhcp", msg.dhcp_enabled != 0);
    json_text(line, "to", dotted(event.destination.address).text);
    json_number(line, "port", event.destination.port);
    json_number(line, "count", event.count);
    json_text(line, "interface", dotted(event.sent_from).text);
    // changes always comes last, as null or as an array.
    put_changes(line, event.changes);
}

void put_verified(JsonLine& line, const SndpCfgMsg& msg, const platform::Endpoint& source) {
    begin_event(line, "verified");
    put_serial(line, msg);
    // ip is the source the confirming broadcast came from.
    json_text(line, "ip", dotted(source.address).text);
}

// An interface's name, where the system gives one.
void put_name(JsonLine& line, const char* name) {
    // A missing or empty name leaves the member out entirely, whereas sorter_table writes null for
    // its interface_name.
    if (name == nullptr || name[0] == '\0') return;
    put_text(line, "name", "name_hex", FieldText{name, std::strlen(name)});
}

// A sorter's settings as a broadcast of it showed them.
void put_heard(JsonLine& line, const char* name, const HeardSettings& settings) {
    json_open_object(line, name);
    json_text(line, "ip", dotted(settings.source).text);
    // The same clamp as in put_changes.
    const std::size_t mask_length = settings.mask_length < sizeof settings.mask ? settings.mask_length : sizeof settings.mask;
    put_text(line, "mask", "mask_hex", FieldText{settings.mask, mask_length});
    const IpAddress gateway{{settings.gateway[0], settings.gateway[1], settings.gateway[2], settings.gateway[3]}};
    if (ipv4_value(gateway) != 0) {
        json_text(line, "gateway", dotted(gateway).text);
    } else {
        json_null(line, "gateway");
    }
    json_bool(line, "dhcp", settings.dhcp);
    json_close_object(line);
}

// The settings a row's reply gives.
void put_planned(JsonLine& line, const char* name, const SndpCfgMsg& row) {
    json_open_object(line, name);
    // The row's text fields are shown as they stand, read up to their NUL.
    json_text(line, "ip", row.ip_address);
    json_text(line, "mask", row.subnet_mask);
    put_gateway(line, row);
    json_bool(line, "dhcp", row.dhcp_enabled != 0);
    json_close_object(line);
}

const char* outcome_word(RowOutcome outcome) {
    switch (outcome) {
        case RowOutcome::verified: return "verified";
        case RowOutcome::not_verified: return "not_verified";
        case RowOutcome::not_heard: return "not_heard";
        case RowOutcome::skipped: return "skipped";
        case RowOutcome::pending: return "pending";
        case RowOutcome::would_send: return "would_send";
        case RowOutcome::already: return "already";
        case RowOutcome::would_skip: return "would_skip";
        case RowOutcome::conflict: return "conflict";
    }
    // Reached only for a value outside the listed outcomes, which gives an empty word.
    return "";
}

// The host that holds an address, where a host does: its hardware address,
// and how many seconds ago the system last heard from it where its record is
// older than the probe (null where the host answered the probe itself).
void put_host(JsonLine& line, const AddressHolder& holder) {
    // A null sorter means the address is held by a host that is not a sorter, and only such a host
    // has a hardware address to show.
    const bool host = holder.sorter == nullptr;
    if (host) {
        json_text(line, "hardware", colon_hex(holder.hardware).text);
    } else {
        json_null(line, "hardware");
    }
    // A seconds_ago of 0 or less gives null, just as it does for a sorter.
    if (host && holder.seconds_ago > 0) {
        json_number(line, "seconds_ago", holder.seconds_ago);
    } else {
        json_null(line, "seconds_ago");
    }
}

// How one planned sorter ended: before and after as it broadcast them, but
// a preview's row that would be answered, whose after is what the reply
// would give.
void put_row(JsonLine& line, const PlanRowResult& result) {
    begin_event(line, "row");
    put_serial(line, *result.row);
    json_text(line, "outcome", outcome_word(result.outcome));
    // before exists only if the sorter was heard during the run.
    if (result.heard) {
        put_heard(line, "before", result.before);
    } else {
        json_null(line, "before");
    }
    // A preview's would_send row shows the planned reply as after. Otherwise after is what was
    // heard back, or null.
    if (result.outcome == RowOutcome::would_send) {
        put_planned(line, "after", *result.row);
    } else if (result.back) {
        put_heard(line, "after", result.after);
    } else {
        json_null(line, "after");
    }
    json_number(line, "attempts", result.attempts);
    // A row skipped for a host's address names the host, as its skipped event did.
    const bool skipped = result.outcome == RowOutcome::skipped || result.outcome == RowOutcome::would_skip;
    // Only a host holding the address is named here. A sorter holder is not.
    if (skipped && result.skip.kind == SkipKind::address_held && result.holder.sorter == nullptr) {
        put_host(line, result.holder);
    }
    put_changes(line, result.changes);
}

const char* mode_name(RunMode mode) {
    switch (mode) {
        case RunMode::listening: return "listening";
        case RunMode::targeted: return "targeted";
        case RunMode::firewall: return "firewall";
        case RunMode::plan: return "plan";
    }
    // Reached only for a mode outside the four listed.
    return "";
}

}  // namespace

void JsonReport::scanning_interfaces() {
    // Passed to person_ only, with no JSON line.
    person_.scanning_interfaces();
}

void JsonReport::interface(const platform::InterfaceRecord& record) {
    // The flags array follows this table's order: UP|BROADCAST gives ["up","broadcast"], whatever
    // the bit values are.
    static const struct {
        std::uint32_t bit;
        const char* name;
    } flag_names[] = {
        {platform::INTERFACE_UP, "up"},
        {platform::INTERFACE_BROADCAST, "broadcast"},
        {platform::INTERFACE_MULTICAST, "multicast"},
        {platform::INTERFACE_LOOPBACK, "loopback"},
        {platform::INTERFACE_POINT_TO_POINT, "point-to-point"},
    };
    JsonLine line;
    begin_event(line, "interface");
    // ip, mask and broadcast are all the record's own addresses, shown dotted.
    json_text(line, "ip", dotted(record.address).text);
    json_text(line, "mask", dotted(record.netmask).text);
    json_text(line, "broadcast", dotted(record.broadcast).text);
    put_name(line, record.name);
    json_open_array(line, "flags");
    for (const auto& flag : flag_names) {
        if (record.flags & flag.bit) json_text(line, nullptr, flag.name);
    }
    json_close_array(line);
    write(line);
}

void JsonReport::started(const StartedEvent& event) {
    JsonLine line;
    begin_event(line, "started");
    // "interface" is the first bound interface, and "interfaces" lists all interface_count of them
    // in order.
    json_text(line, "interface", dotted(event.interfaces[0]).text);
    // The first bound interface's, as "interface" is its address.
    put_name(line, event.names != nullptr && event.interface_count > 0 ? event.names[0] : nullptr);
    json_open_array(line, "interfaces");
    for (int i = 0; i < event.interface_count; ++i) json_text(line, nullptr, dotted(event.interfaces[i]).text);
    json_close_array(line);
    json_number(line, "port", event.port);
    json_text(line, "mode", mode_name(event.mode));
    // Only these two modes carry a target record, so only they show a serial.
    if (event.mode == RunMode::targeted || event.mode == RunMode::firewall) put_serial(line, *event.msg);
    write(line);
    if (event.mode != RunMode::plan) return;
    // Plan mode adds a second line. The same JsonLine is reused, since begin_event resets it.
    begin_event(line, "plan");
    put_text(line, "file", "file_hex", FieldText{event.plan_file, std::strlen(event.plan_file)});
    json_number(line, "sorters", event.plan_row_count);
    // preview appears only when true. Otherwise the member is absent.
    if (event.preview) json_bool(line, "preview", true);
    write(line);
}

void JsonReport::sorter(const SorterEvent& event) {
    JsonLine line;
    begin_event(line, "sorter");
    put_broadcast(line, *event.record, event.source);
    json_text(line, "interface", dotted(event.heard_on.address).text);
    // reachable is written only while every_interface_ is set, and is null otherwise.
    if (every_interface_) {
        json_bool(line, "reachable", event.reachable);
    } else {
        json_null(line, "reachable");
    }
    write(line);
}

void JsonReport::table_full(int capacity) {
    person_.table_full(capacity);
}

void JsonReport::sent(const SentEvent& event) {
    JsonLine line;
    put_sent(line, event);
    write(line);
}

// The timeout line is written before the same arguments go to person_.
void JsonReport::target_not_heard(const SndpCfgMsg& msg, int seconds, int every_interface) {
    JsonLine line;
    begin_event(line, "timeout");
    put_serial(line, msg);
    json_number(line, "seconds", seconds);
    write(line);
    person_.target_not_heard(msg, seconds, every_interface);
}

void JsonReport::listening_done(int sorters, int seconds) {
    JsonLine line;
    begin_event(line, "done");
    // sorters and seconds are both the caller's counts, written unchanged.
    json_number(line, "sorters", sorters);
    json_number(line, "seconds", seconds);
    write(line);
}

// Every sorter in the table's order, in full: the serial as received, the
// mask as its text, and for a shared address the serial of the sorter first
// heard there. A row at a time, for the event is longer than a line's buffer.
void JsonReport::sorter_table(const SorterTableEvent& event) {
    // order[i] is the index in rows of the i-th row to show. Rows are read through it, so rows
    // itself is left as it is.
    int order[MAX_SORTERS];
    sorter_table_order(event.table.rows, event.table.count, order);
    JsonLine line;
    begin_event(line, "plant");
    json_number(line, "sorters", event.table.count);
    json_open_array(line, "rows");
    for (int i = 0; i < event.table.count; ++i) {
        const HeardSorter& row = event.table.rows[order[i]];
        json_open_object(line, nullptr);
        // The endpoint is built from the stored address alone. Its port of 0 is never shown, since
        // put_broadcast writes only the address.
        put_broadcast(line, *row.record, platform::Endpoint{row.source, 0});
        json_text(line, "interface", dotted(row.interface).text);
        // interface_names is indexed by the row's listener. With no names, or an empty one, the
        // member is null.
        const char* name = event.interface_names != nullptr ? event.interface_names[row.listener] : nullptr;
        if (name != nullptr && name[0] != '\0') {
            put_text(line, "interface_name", "interface_name_hex", FieldText{name, std::strlen(name)});
        } else {
            json_null(line, "interface_name");
        }
        json_open_array(line, "notes");
        // The notes appear in a fixed order: dup, subnet, link-local.
        if (row.notes & NOTE_DUP) json_text(line, nullptr, "dup");
        if (row.notes & NOTE_SUBNET) json_text(line, nullptr, "subnet");
        if (row.notes & NOTE_LINK_LOCAL) json_text(line, nullptr, "link-local");
        json_close_array(line);
        // holder is the record of the sorter first heard at the same address, and it gives dup_of.
        if (row.holder != nullptr) {
            put_text(line, "dup_of", "dup_of_hex", read_text_field(*row.holder, row.holder->serial));
        } else {
            json_null(line, "dup_of");
        }
        json_close_object(line);
        // Once past 2048 bytes, the text so far is written and the buffer is emptied. Each row
        // must therefore fit in the other half. For example, a row that ends at 2100 bytes sends
        // those 2100 out, and the next row's comma follows because member_written is kept.
        if (line.length > JSON_LINE_CAPACITY / 2) json_pass_on(line, out_);
    }
    json_close_array(line);
    // The final write closes the rows array and the object, adds the line feed and flushes.
    write(line);
}

void JsonReport::inventory_written(const InventoryWritten& event) {
    JsonLine line;
    begin_event(line, "written");
    json_text(line, "file", event.file);
    json_number(line, "sorters", event.sorters);
    json_number(line, "comments", event.comments);
    write(line);
    // The note goes to err_, not to person_, and only after the JSON line.
    print_inventory_note(err_, event.comments);
}

void JsonReport::rollback_not_written(const char* file) {
    JsonLine line;
    begin_event(line, "not_written");
    json_text(line, "file", file);
    write(line);
}

void JsonReport::nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) {
    // Passed to person_ only, with no JSON line.
    person_.nothing_heard(listened_on, seconds, firewall_may_drop);
}

void JsonReport::verifying(const SndpCfgMsg& msg, int seconds) {
    person_.verifying(msg, seconds);
}

void JsonReport::verified(const SndpCfgMsg& msg, const platform::Endpoint& source) {
    JsonLine line;
    put_verified(line, msg, source);
    write(line);
}

void JsonReport::not_verified(const NotVerifiedEvent& event) {
    JsonLine line;
    begin_event(line, "not_verified");
    put_serial(line, *event.sent);
    json_number(line, "seconds", event.seconds);
    json_open_array(line, "differs");
    // differs lists the names whose bits are set in event.differences, in the order of
    // SETTING_NAMES.
    for (const SettingName& difference : SETTING_NAMES) {
        if (event.differences & difference.bit) json_text(line, nullptr, difference.name);
    }
    json_close_array(line);
    json_bool(line, "link_local", event.link_local);
    // last is null when no broadcast of the sorter was kept. Otherwise it is nested in the shape
    // of a sorter event.
    if (event.last != nullptr) {
        json_open_object(line, "last");
        put_broadcast(line, *event.last, event.last_source);
        json_close_object(line);
    } else {
        json_null(line, "last");
    }
    write(line);
    person_.not_verified(event);
}

void JsonReport::conflict(const IpAddress& address, const SndpCfgMsg& holder, const SndpCfgMsg& other) {
    JsonLine line;
    begin_event(line, "conflict");
    json_text(line, "ip", dotted(address).text);
    // The holder's serial goes under "serial" and the other sorter's serial under "other".
    put_serial(line, holder);
    put_text(line, "other", "other_hex", read_text_field(other, other.serial));
    write(line);
    person_.conflict(address, holder, other);
}

void JsonReport::refused(const Refusal& refusal) {
    // Written as a failed event with the refusal's text, no error number and no explanation, so it
    // reaches person_ through failed.
    failed(FailedEvent{refusal_line(refusal).text, false, 0});
}

void JsonReport::probe_note(ProbeNoteKind kind, const IpAddress& address) {
    person_.probe_note(kind, address);
}

void JsonReport::wrong_remote(const SndpCfgMsg& target, const IpAddress& broadcasts_from, const IpAddress& remote) {
    // Passed to person_ only, with no JSON line.
    person_.wrong_remote(target, broadcasts_from, remote);
}

// Under -j too a warning is a line for a person, and an event beside it.
void JsonReport::warning(const RowWarning& warning, const char* interface_name) {
    // Indexed by the integer value of warning.kind, so the kinds must run 0 and 1 in this order.
    static const char* const KINDS[] = {"gateway_dropped", "out_of_reach"};
    JsonLine line;
    begin_event(line, "warning");
    put_serial(line, *warning.settings);
    json_text(line, "kind", KINDS[static_cast<int>(warning.kind)]);
    // message holds the same text warning_line builds for the line person_ then prints.
    json_text(line, "message", warning_line(warning, interface_name).text);
    write(line);
    person_.warning(warning, interface_name);
}

void JsonReport::interrupted(const Interrupted& event) {
    JsonLine line;
    begin_event(line, "interrupted");
    put_serial(line, *event.target);
    json_number(line, "attempts", event.attempts);
    // Always false on this event.
    json_bool(line, "verified", false);
    // An exit status of 130 is reported as SIGINT, and any other status as SIGTERM.
    json_text(line, "signal", event.exit_status == 130 ? "SIGINT" : "SIGTERM");
    write(line);
    person_.interrupted(event);
}

// The sent event that follows carries what the reply changes; standard
// output is the events' alone.
void JsonReport::changing(const Changing& /*changing*/) {}

void JsonReport::failed(const FailedEvent& event) {
    JsonLine line;
    begin_event(line, "failed");
    json_text(line, "message", event.message);
    // error is null unless has_error is set, so a zero error number still shows as 0.
    if (event.has_error) {
        json_number(line, "error", event.error);
    } else {
        json_null(line, "error");
    }
    // explanation is left out entirely when it is null.
    if (event.explanation != nullptr) json_text(line, "explanation", event.explanation);
    write(line);
    person_.failed(event);
}

void JsonReport::no_route(const IpAddress& local, const IpAddress& destination) {
    // Passed to person_ only, with no JSON line.
    person_.no_route(local, destination);
}

void JsonReport::row_answered(const RowAnsweredEvent& event) {
    JsonLine line;
    // Shaped as a sent event with a count of 1, plus the attempt number.
    put_sent(line, SentEvent{event.reply, event.destination, 1, event.sent_from, event.changes});
    json_number(line, "attempt", event.attempt);
    write(line);
}

void JsonReport::row_verified(const RowVerifiedEvent& event) {
    JsonLine line;
    put_verified(line, *event.row, event.source);
    // already is written alongside the fields of a verified event.
    json_bool(line, "already", event.already);
    write(line);
}

void JsonReport::row_skipped(const SndpCfgMsg& row, const AddressHolder& holder, const SkipReason& why) {
    JsonLine line;
    begin_event(line, "skipped");
    put_serial(line, row);
    json_text(line, "ip", row.ip_address);
    // Every skipped line has held_by, hardware and seconds_ago. For any other reason they are all
    // null, followed by either the rule broken or the other address (also_at).
    if (why.kind != SkipKind::address_held) {
        json_null(line, "held_by");
        json_null(line, "hardware");
        json_null(line, "seconds_ago");
        if (why.kind == SkipKind::rule_broken) {
            json_text(line, "rule", rule_words(*why.rule).text);
        } else {
            json_text(line, "also_at", dotted(why.also_at).text);
        }
    } else {
        // A sorter holder gives its serial under held_by. For a host, held_by is null and put_host
        // adds the hardware address.
        if (holder.sorter != nullptr) {
            put_text(line, "held_by", "held_by_hex", read_text_field(*holder.sorter, holder.sorter->serial));
        } else {
            json_null(line, "held_by");
        }
        put_host(line, holder);
    }
    write(line);
    person_.row_skipped(row, holder, why);
}

void JsonReport::progress(const PlanProgress& progress) {
    // Passed to person_ only, with no JSON line.
    person_.progress(progress);
}

void JsonReport::plan_done(const PlanSummary& summary, const char* const* interface_names) {
    JsonLine line;
    // One row line per planned sorter, each written before the summary. The line is reused, since
    // begin_event resets it.
    for (int i = 0; i < summary.count; ++i) {
        put_row(line, summary.rows[i]);
        write(line);
    }
    // Outcome counts are made long to suit json_number.
    const auto count = [&summary](RowOutcome outcome) { return static_cast<long>(summary.outcomes.of(outcome)); };
    begin_event(line, "plan_done");
    if (summary.preview) {
        json_bool(line, "preview", true);
        json_number(line, "planned", summary.count);
        // heard counts every row a broadcast was heard for: 3 would_send, 2 already and 1
        // would_skip give 6.
        json_number(line, "heard", count(RowOutcome::would_send) + count(RowOutcome::already) +
                                       count(RowOutcome::would_skip));
        json_number(line, "would_send", count(RowOutcome::would_send));
        json_number(line, "already", count(RowOutcome::already));
        json_number(line, "would_skip", count(RowOutcome::would_skip));
        json_number(line, "not_heard", count(RowOutcome::not_heard));
    } else {
        json_number(line, "planned", summary.count);
        // Every row the table calls verified, those that needed no reply too.
        json_number(line, "verified", count(RowOutcome::verified) + count(RowOutcome::already));
        json_number(line, "already", count(RowOutcome::already));
        json_number(line, "not_verified", count(RowOutcome::not_verified));
        json_number(line, "not_heard", count(RowOutcome::not_heard));
        json_number(line, "skipped", count(RowOutcome::skipped));
        json_number(line, "conflict", count(RowOutcome::conflict));
        json_number(line, "pending", count(RowOutcome::pending));
    }
    json_number(line, "seconds", summary.seconds);
    // interrupted appears only when true.
    if (summary.interrupted) json_bool(line, "interrupted", true);
    write(line);
    person_.plan_done(summary, interface_names);
}

void JsonReport::write(JsonLine& line) {
    // clear_progress is called on person_ before every line. json_end then adds the closing brace,
    // so an overflowed line is not written at all.
    person_.clear_progress();
    json_end(line, out_);
}
