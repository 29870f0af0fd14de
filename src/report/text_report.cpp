/*
 * Turns the run's events into text lines for the TextReport, on out_ for what happened and on err_
 * for notes, refusals, failures and hints. Free helpers build fixed-size line structs with
 * snprintf, so a long value is cut at the struct's size: RefusalLine, WarningLine, ChangesText,
 * RuleWords and ShownValue. The plan's summary and live tables use rule_words and changes_text as
 * well. Nearly every method calls clear_progress first, which erases the live table and the
 * progress line so the new text starts at the left of a clean line. Methods whose event a live
 * table already shows return early while live_holds_lines is true. Notes go through hold_or_write,
 * and failed and listening_done write the held lines before their own.
 */
#include "report/text_report.h"

#include <cstdio>
#include <cstring>

#include "report/console.h"
#include "report/plural.h"
#include "report/shown_text.h"

namespace {

// The comma-led texts stand as they are, whatever comes before them.
void print_flags(std::uint32_t flags, std::FILE* out) {
    // Walked in order, so "Interface up" comes first and each later text that is set is appended
    // to the same line.
    static const struct {
        std::uint32_t bit;
        const char* text;
    } flag_texts[] = {
        {platform::INTERFACE_UP, "Interface up"},
        {platform::INTERFACE_BROADCAST, ", broadcasts are supported"},
        {platform::INTERFACE_MULTICAST, ", multicasts are supported"},
        {platform::INTERFACE_LOOPBACK, " (loopback)"},
        {platform::INTERFACE_POINT_TO_POINT, " (point-to-point)"},
    };
    // A bit with no entry prints nothing, and flags of zero leave the line after "\n  " empty.
    for (const auto& flag : flag_texts) {
        if (flags & flag.bit) console_print(out, "%s", flag.text);
    }
}

// Printed only in verbose mode, from what the sorter broadcast: the address is the packet's
// source, not an address written in the record.
void current_configuration(std::FILE* out, const SndpCfgMsg& record, const platform::Endpoint& source) {
    console_print(out, "Current configuration:\n");
    console_print(out, "    IP Address ...... %s\n", dotted(source.address).text);
    console_print(out, "    Subnet mask ..... %s\n", shown(read_text_field(record, record.subnet_mask)).text);
    // A record with no gateway gets no gateway line at all, rather than a line saying none.
    if (has_gateway(record)) console_print(out, "    Gateway ......... %s\n", dotted(gateway_address(record)).text);
    console_print(out, "    DHCP ............ %s\n", on_off(record.dhcp_enabled));
}

// Which interface heard the sorter, and whether the sorter can be reached
// there at its address: on this cable, but outside its subnet, it cannot
// until it is given an address that is.
void heard_on(std::FILE* out, const LocalInterface& interface, bool reachable) {
    // An empty name counts as no name, so only the interface's address is printed.
    if (interface.name != nullptr && interface.name[0] != '\0') {
        console_print(out, "    Interface ....... %s (%s)\n", dotted(interface.address).text,
                      shown_name(interface.name).text);
    } else {
        console_print(out, "    Interface ....... %s\n", dotted(interface.address).text);
    }
    // The hint below is printed only when the sorter is heard here but its address lies outside
    // this interface's subnet.
    if (reachable) return;
    const std::uint32_t mask = ipv4_value(interface.netmask);
    const IpAddress network = ipv4_address(network_of(ipv4_value(interface.address), mask));
    console_print(out, "    (outside this interface's subnet %s/%d: configure it to reach it)\n", dotted(network).text,
                  prefix_length(mask));
}

// One line of what the sorter last broadcast, with what was sent beside it
// where the two differ.
void heard_line(std::FILE* err, const char* label, const char* heard, bool differs, const char* sent) {
    // `differs` arrives as a masked DIFFERS_* bit turned into bool, so any set bit adds the "sent"
    // value beside the heard one.
    if (differs) {
        console_print(err, "    %s %s  (differs: sent %s)\n", label, heard, sent);
    } else {
        console_print(err, "    %s %s\n", label, heard);
    }
}

void last_broadcast(std::FILE* err, const NotVerifiedEvent& event) {
    const SndpCfgMsg& heard = *event.last;
    const SndpCfgMsg& sent = *event.sent;
    // d holds one DIFFERS_* bit per setting, and each heard_line below tests only its own bit.
    const unsigned d = event.differences;
    console_print(err, "What it last broadcast after the reply:\n");
    heard_line(err, "IP Address ......", dotted(event.last_source.address).text, d & DIFFERS_ADDRESS, sent.ip_address);
    heard_line(err, "Subnet mask .....", shown(read_text_field(heard, heard.subnet_mask)).text, d & DIFFERS_MASK,
               sent.subnet_mask);
    // The gateway line appears when the sorter broadcasts a gateway or when the gateway differs. A
    // sorter that kept none while one was sent still shows "none" beside the sent gateway.
    if (has_gateway(heard) || (d & DIFFERS_GATEWAY) != 0) {
        heard_line(err, "Gateway .........", has_gateway(heard) ? dotted(gateway_address(heard)).text : "none",
                   d & DIFFERS_GATEWAY, has_gateway(sent) ? dotted(gateway_address(sent)).text : "none");
    }
    heard_line(err, "DHCP ............", on_off(heard.dhcp_enabled), d & DIFFERS_DHCP, on_off(sent.dhcp_enabled));
}

// A targeted run's settings, completed, break a rule: mostly a gateway kept
// from the sorter that the new subnet cannot use.
void rule_broken_line(const Refusal& refusal, RefusalLine* line) {
    const RuleBreak& rule = *refusal.rule;
    // A gateway kept from the sorter gets its own wording with the -g hint. Every other broken
    // rule falls through to the generic rule_words sentence.
    if (rule.setting == SETTING_GATEWAY && rule.kept) {
        std::snprintf(line->text, sizeof line->text,
                      "fatal: '%s' has gateway %s, which %s: nothing was sent (give -g to set one).",
                      shown_serial(*refusal.target).text, shown_value(rule).text, rule.fault.phrase);
        return;
    }
    std::snprintf(line->text, sizeof line->text, "fatal: %s: nothing was sent.", rule_words(rule).text);
}

}  // namespace

ShownValue shown_value(const RuleBreak& rule) {
    ShownValue shown{};
    // value_length bounds how much of the received value is read, and the escaped form is cut to
    // shown.text's size.
    escape_received_text(rule.value, rule.value_length, shown.text, sizeof shown.text);
    return shown;
}

RuleWords rule_words(const RuleBreak& rule) {
    RuleWords words{};
    const char* name = "";
    // Every entry is scanned and the last whose bit equals rule.setting wins. With no match the
    // name stays empty.
    for (const SettingName& setting : SETTING_NAMES) {
        if (setting.bit == rule.setting) name = setting.name;
    }
    // Shaped as <setting name> '<escaped value>' <fault phrase>. The plan's skip texts reuse it
    // inside "skipped (...)".
    std::snprintf(words.text, sizeof words.text, "%s '%s' %s", name, shown_value(rule).text, rule.fault.phrase);
    return words;
}

RefusalLine refusal_line(const Refusal& refusal) {
    RefusalLine line{};
    // Each case writes one sentence starting "fatal:"; refused passes it to failed, which prints
    // it on err_.
    switch (refusal.kind) {
        case RefusalKind::sorter_address:
            std::snprintf(line.text, sizeof line.text, "fatal: %s is the address of sorter '%s': nothing was sent.",
                          refusal.address, shown_serial(*refusal.holder.sorter).text);
            break;
        case RefusalKind::host_address: {
            const int seconds = refusal.holder.seconds_ago;
            // A seconds_ago of zero means the probe itself found the host, so the present tense is
            // used. A positive age gives the past tense, the age in seconds and the -n hint.
            if (seconds == 0) {
                std::snprintf(line.text, sizeof line.text,
                              "fatal: %s is in use by a host with hardware address %s: nothing was sent.",
                              refusal.address, colon_hex(refusal.holder.hardware).text);
                break;
            }
            // The system's record is older than the probe: the host may have
            // left since, as a sorter being given its old address back has.
            std::snprintf(line.text, sizeof line.text,
                          "fatal: %s was in use by a host with hardware address %s %d %s ago: nothing was sent "
                          "(give -n if it is free now).",
                          refusal.address, colon_hex(refusal.holder.hardware).text, seconds,
                          noun_for(seconds, "second", "seconds"));
            break;
        }
        case RefusalKind::open_broadcast:
            std::snprintf(line.text, sizeof line.text,
                          "fatal: without -s every sorter that hears this broadcast could take %s: name the sorter "
                          "with -s.",
                          refusal.address);
            break;
        case RefusalKind::open_dhcp:
            std::snprintf(line.text, sizeof line.text,
                          "fatal: without -s every sorter that hears this broadcast would turn DHCP on: name the "
                          "sorter with -s.");
            break;
        case RefusalKind::routed_broadcast:
            std::snprintf(line.text, sizeof line.text,
                          "fatal: without -s, %s may be the broadcast address of a network behind a router: name "
                          "the sorter with -s.",
                          dotted(refusal.remote).text);
            break;
        case RefusalKind::network_address: {
            const std::uint32_t mask = ipv4_value(refusal.netmask);
            const IpAddress network = ipv4_address(network_of(ipv4_value(refusal.local), mask));
            std::snprintf(line.text, sizeof line.text, "fatal: %s is the network address of %s/%d, not a sorter's.",
                          dotted(refusal.remote).text, dotted(network).text, prefix_length(mask));
            break;
        }
        case RefusalKind::nothing_at_remote: {
            // An interface with a non-empty name is named; otherwise the local address stands in
            // its place.
            const bool named = refusal.local_name != nullptr && refusal.local_name[0] != '\0';
            std::snprintf(line.text, sizeof line.text, "fatal: nothing answers at %s on %s: nothing was sent.",
                          dotted(refusal.remote).text,
                          named ? shown_name(refusal.local_name).text : dotted(refusal.local).text);
            break;
        }
        case RefusalKind::rule_broken: rule_broken_line(refusal, &line); break;
        case RefusalKind::serial_twice:
            std::snprintf(line.text, sizeof line.text,
                          "fatal: serial '%s' is broadcast from %s and from %s: nothing was sent (name one with -r).",
                          shown_serial(*refusal.target).text, dotted(refusal.heard_from).text,
                          dotted(refusal.also_at).text);
            break;
    }
    return line;
}

ChangesText changes_text(const Changes& changes) {
    ChangesText shown{};
    const HeardSettings& before = changes.before;
    const SndpCfgMsg& after = *changes.after;
    // at marks the end of the text written so far; the first part has no ", " before it because at
    // is still 0.
    std::size_t at = 0;
    const auto add = [&shown, &at](const char* name, const char* was, const char* is) {
        const int written = std::snprintf(shown.text + at, sizeof shown.text - at, "%s%s %s -> %s",
                                          at == 0 ? "" : ", ", name, was, is);
        if (written > 0) at += static_cast<std::size_t>(written) < sizeof shown.text - at ? written : 0;
    };
    if (changes.settings & SETTING_IP) add("ip", dotted(before.source).text, after.ip_address);
    if (changes.settings & SETTING_MASK) {
        // before.mask holds received bytes. Its length is clamped to the buffer because
        // mask_length comes from the message, and escaped_capacity sizes the buffer for the
        // escaped form.
        char mask[escaped_capacity(sizeof before.mask)];
        const std::size_t length = before.mask_length < sizeof before.mask ? before.mask_length : sizeof before.mask;
        escape_received_text(before.mask, length, mask, sizeof mask);
        add("mask", mask, after.subnet_mask);
    }
    if (changes.settings & SETTING_GATEWAY) {
        // The heard gateway is four raw bytes; a value of zero means the sorter had none and is
        // shown as "none".
        const IpAddress was{{before.gateway[0], before.gateway[1], before.gateway[2], before.gateway[3]}};
        const AddressText is = dotted(gateway_address(after));
        add("gateway", ipv4_value(was) != 0 ? dotted(was).text : "none", has_gateway(after) ? is.text : "none");
    }
    // Settings are listed in a fixed order, ip, mask, gateway, dhcp, whatever order the bits were
    // set in.
    if (changes.settings & SETTING_DHCP) add("dhcp", before.dhcp ? "on" : "off", after.dhcp_enabled != 0 ? "on" : "off");
    return shown;
}

WarningLine warning_line(const RowWarning& warning, const char* interface_name) {
    WarningLine line{};
    const SndpCfgMsg& settings = *warning.settings;
    switch (warning.kind) {
        // A plan's row is told to fill its gateway cell; a targeted run is told to give -g.
        case WarningKind::gateway_dropped:
            std::snprintf(line.text, sizeof line.text,
                          "Warning: '%s' has gateway %s, outside %s: it will have none; give %s to set one.",
                          shown_serial(settings).text, dotted(warning.gateway).text,
                          subnet_text(warning.subnet, warning.netmask).text, warning.plan ? "a gateway cell" : "-g");
            break;
        case WarningKind::out_of_reach: {
            // Without a non-empty interface name, the interface's address names it instead.
            const bool named = interface_name != nullptr && interface_name[0] != '\0';
            std::snprintf(line.text, sizeof line.text,
                          "Warning: %s is outside %s, the subnet of %s that hears '%s': this workstation will not "
                          "reach it there.",
                          settings.ip_address, subnet_text(warning.subnet, warning.netmask).text,
                          named ? shown_name(interface_name).text : dotted(warning.interface).text,
                          shown_serial(settings).text);
            break;
        }
    }
    return line;
}

void TextReport::scanning_interfaces() {
    clear_progress();
    console_print(err_, "Scanning Local Network Interfaces . . .\n\n");
}

void TextReport::interface(const platform::InterfaceRecord& record) {
    // The record's fields are printed on two lines, address, mask and broadcast first, then the
    // flags, with a blank line after the name.
    clear_progress();
    // The netmask comes before the broadcast address, though the system's
    // record holds them the other way round.
    console_print(out_, "  IP: %16s", dotted(record.address).text);
    console_print(out_, " SubnetMask: %s ", dotted(record.netmask).text);
    console_print(out_, " Bcast Addr: %s", dotted(record.broadcast).text);
    console_print(out_, "\n  ");
    print_flags(record.flags, out_);
    console_print(out_, "\n  Name: %s\n\n", shown_name(record.name).text);
}

void TextReport::started(const StartedEvent& event) {
    clear_progress();
    // One line per bound interface, before the line that says what the run will do.
    for (int i = 0; i < event.interface_count; ++i) {
        console_print(out_, "vormcfg running on network interface %s\n", dotted(event.interfaces[i]).text);
    }
    if (event.mode == RunMode::plan) {
        const char* rows = noun_for(event.plan_row_count, "sorter", "sorters");
        if (event.preview) {
            console_print(out_, "Previewing the %d %s of plan '%s': no configuration will be sent.\n",
                          event.plan_row_count, rows, event.plan_file);
        } else {
            console_print(out_, "Configuring the %d %s of plan '%s'\n", event.plan_row_count, rows, event.plan_file);
        }
    } else if (!serial_is_empty(*event.msg)) {
        console_print(out_, "Waiting for LumatrexExpert serial # %s\n", event.msg->serial);
    } else {
        console_print(out_, "Listening mode: Waiting for Lumatrex Expert broadcast activity...\n");
    }
    console_print(out_, "Press CTRL + C to quit\n\n");
}

// Unlike the live table, this line is printed once per event. The verbose details and the
// interface line follow only when their settings are on.
void TextReport::sorter(const SorterEvent& event) {
    // The live table's row announces it.
    if (live_holds_lines()) return;
    clear_progress();
    console_print(out_, "Serial Number '%s' is broadcasting.\n", shown_serial(*event.record).text);
    if (!settings_.verbose) return;
    current_configuration(out_, *event.record, event.source);
    if (settings_.every_interface) heard_on(out_, event.heard_on, event.reachable);
}

// A 96-byte line holds this sentence with any int capacity. It goes through hold_or_write, so it
// waits under a live table until the table ends.
void TextReport::table_full(int capacity) {
    char line[96];
    std::snprintf(line, sizeof line, "Note: %d sorters are listed; sorters heard from now on are not announced.",
                  capacity);
    hold_or_write(line);
}

void TextReport::sent(const SentEvent& event) {
    clear_progress();
    const SndpCfgMsg& msg = *event.msg;
    console_print(out_, "\nThis is the configuration that was sent to '%s'.\n", msg.serial);
    // With -w the run verifies by itself: its waiting line follows.
    if (!settings_.verifies) {
        console_print(out_, "Restart the sorter and re-run 'vormcfg -v' to verify this configuration:\n");
    }
    console_print(out_, "\n");
    console_print(out_, "    IP Address ...... %s\n", msg.ip_address);
    // The IP line is always printed, but the mask line only when the sent mask is non-empty.
    if (msg.subnet_mask[0] != '\0') console_print(out_, "    Subnet mask ..... %s\n", msg.subnet_mask);
    if (has_gateway(msg)) console_print(out_, "    Gateway ......... %s\n", dotted(gateway_address(msg)).text);
    console_print(out_, "    DHCP ............ %s\n", on_off(msg.dhcp_enabled));
}

void TextReport::target_not_heard(const SndpCfgMsg& msg, int seconds, int every_interface) {
    clear_progress();
    const ShownText serial = shown_serial(msg);
    console_print(err_, "Serial # %s was not heard within %d %s.\n", serial.text, seconds,
                  noun_for(seconds, "second", "seconds"));
    // every_interface is the count of interfaces that -b all would listen on. The hint is printed
    // only when there is at least one.
    if (every_interface > 0) {
        console_print(err_, "Hint: '%s' may be on another interface; 'vormcfg -b all' listens on all %d.\n",
                      serial.text, every_interface);
    }
}

void TextReport::listening_done(int sorters, int seconds) {
    // Held notes are written before the final count, so the count is the last line of the run.
    write_held_lines();
    clear_progress();
    console_print(out_, "Sorters heard: %d in %d %s.\n", sorters, seconds, noun_for(seconds, "second", "seconds"));
}

// Zero comments print nothing, one prints the singular sentence, and more print the plural with
// the count.
void print_inventory_note(std::FILE* err, int comments) {
    if (comments == 1) {
        console_print(err, "Note: 1 sorter is written as a comment ('# ...'): as it stands, a plan would not take it.\n");
    } else if (comments > 1) {
        console_print(err, "Note: %d sorters are written as comments ('# ...'): as they stand, a plan would not take "
                           "them.\n", comments);
    }
}

void TextReport::inventory_written(const InventoryWritten& event) {
    clear_progress();
    console_print(out_, "Wrote %d %s to '%s'.\n", event.sorters, noun_for(event.sorters, "sorter", "sorters"),
                  event.file);
    print_inventory_note(err_, event.comments);
}

void TextReport::rollback_not_written(const char* file) {
    clear_progress();
    console_print(out_, "No configuration was sent: '%s' was not written.\n", file);
}

void TextReport::nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) {
    clear_progress();
    console_print(err_, "Hint: nothing was heard on %s; 'vormcfg -b all -v -t %d' listens on every interface.\n",
                  dotted(listened_on).text, seconds);
    // The firewall hint is printed only when the caller says the system's firewall may drop the
    // broadcasts.
    if (firewall_may_drop) {
        console_print(err_,
                      "Hint: Windows Defender Firewall may be dropping UDP port 50003; see the README's Windows "
                      "section.\n");
    }
}

void TextReport::verifying(const SndpCfgMsg& msg, int seconds) {
    clear_progress();
    console_print(out_, "Waiting up to %d %s for '%s' to restart with this configuration (Ctrl+C to stop)...\n",
                  seconds, noun_for(seconds, "second", "seconds"), shown_serial(msg).text);
}

void TextReport::verified(const SndpCfgMsg& msg, const platform::Endpoint& source) {
    clear_progress();
    console_print(out_, "Verified: '%s' now broadcasts this configuration from %s.\n", shown_serial(msg).text,
                  dotted(source.address).text);
}

// The checks run in a fixed order. A link-local comeback explains itself and returns early.
// Otherwise the headline says whether the sorter restarted or timed out, then whether it was heard
// again at all, then what it last broadcast.
void TextReport::not_verified(const NotVerifiedEvent& event) {
    clear_progress();
    if (event.link_local) {
        console_print(err_, "Not verified: '%s' came back from %s, a link-local address: no DHCP server gave it one.\n",
                      shown_serial(*event.sent).text, dotted(event.last_source.address).text);
        return;
    }
    // A non-negative restarted_after is the seconds until the sorter came back; a negative value
    // means it did not come back within event.seconds.
    if (event.restarted_after >= 0) {
        console_print(err_, "Not verified: '%s' restarted after %d %s without this configuration.\n",
                      shown_serial(*event.sent).text, event.restarted_after,
                      noun_for(event.restarted_after, "second", "seconds"));
    } else {
        console_print(err_, "Not verified: '%s' did not come back with this configuration within %d %s.\n",
                      shown_serial(*event.sent).text, event.seconds, noun_for(event.seconds, "second", "seconds"));
    }
    if (event.last == nullptr) {
        console_print(err_, "It was not heard after the reply.\n");
        return;
    }
    last_broadcast(err_, event);
    // The firmware hint needs the gateway to be the only difference; a gateway that differs along
    // with another setting gets no hint.
    if (event.differences == DIFFERS_GATEWAY) {
        console_print(err_, "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n");
    }
}

// The third argument, the row that conflicts, is not used in this line.
void TextReport::conflict(const IpAddress& address, const SndpCfgMsg& holder, const SndpCfgMsg&) {
    // The live table's row says it: a plan's conflict, a listening run's dup.
    if (live_holds_lines()) return;
    clear_progress();
    console_print(err_, "Warning: %s is also the address of sorter '%s'.\n", dotted(address).text,
                  shown_serial(holder).text);
}

void TextReport::refused(const Refusal& refusal) {
    // The temporary RefusalLine lives to the end of the full expression, so its text stays valid
    // for the whole call to failed. Going through failed also writes any held lines first.
    failed(FailedEvent{refusal_line(refusal).text, false, 0});
}

void TextReport::probe_note(ProbeNoteKind kind, const IpAddress& address) {
    char line[128];
    // Both sentences fit the 128-byte line with any dotted address, and the line goes through
    // hold_or_write like the other notes.
    if (kind == ProbeNoteKind::not_supported) {
        std::snprintf(line, sizeof line,
                      "Note: this system cannot probe with ARP; addresses are given without asking whether a host "
                      "holds them.");
    } else {
        std::snprintf(line, sizeof line,
                      "Note: %s is not on a network of this workstation: it is not probed with ARP.",
                      dotted(address).text);
    }
    hold_or_write(line);
}

void TextReport::wrong_remote(const SndpCfgMsg& target, const IpAddress& broadcasts_from, const IpAddress& remote) {
    clear_progress();
    console_print(err_, "Warning: '%s' broadcasts from %s, not from %s (-r).\n", shown_serial(target).text,
                  dotted(broadcasts_from).text, dotted(remote).text);
}

void TextReport::warning(const RowWarning& warning, const char* interface_name) {
    hold_or_write(warning_line(warning, interface_name).text);
}

void TextReport::changing(const Changing& changing) {
    if (live_holds_lines()) return;
    clear_progress();
    // A sorter with no DHCP lease is answered again with the same settings, so no change list is
    // printed.
    if (changing.no_lease) {
        console_print(out_, "Answering '%s' again: it has no DHCP lease.\n", shown_serial(*changing.target).text);
        return;
    }
    console_print(out_, "Changing '%s': %s.\n", shown_serial(*changing.target).text,
                  changes_text(*changing.changes).text);
}

void TextReport::failed(const FailedEvent& event) {
    // Held lines are written before the failure, so notes from earlier in the run appear above it
    // rather than being lost when the run ends.
    write_held_lines();
    clear_progress();
    console_print(err_, "%s\n", event.message);
    if (event.explanation != nullptr) console_print(err_, "%s\n", event.explanation);
}

// After the lines already printed, beside "Not verified": where it stood.
void TextReport::interrupted(const Interrupted& event) {
    clear_progress();
    const ShownText shown = shown_serial(*event.target);
    const char* serial = shown.text;
    // The attempt count picks the wording: none sent, sent once, or sent n times, and neither of
    // the last two is verified.
    if (event.attempts == 0) {
        console_print(err_, "Interrupted: nothing was sent to '%s'.\n", serial);
    } else if (event.attempts == 1) {
        console_print(err_, "Interrupted: the configuration was sent to '%s' (once); it is not verified.\n", serial);
    } else {
        console_print(err_, "Interrupted: the configuration was sent to '%s' (%d times); it is not verified.\n",
                      serial, event.attempts);
    }
}

void TextReport::no_route(const IpAddress& local, const IpAddress& destination) {
    clear_progress();
    // The hint names both ends of the missing route and points to -b, which chooses the interface
    // that sends.
    console_print(err_, "Hint: no route from %s to %s; bind the interface that reaches it with -b.\n",
                  dotted(local).text, dotted(destination).text);
}
