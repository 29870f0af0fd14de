// A plan's run as the text form tells it: a line as each row is answered,
// verified or skipped, the status line redrawn in place, and the summary
// with a line per row at the end.
#include "report/text_report.h"

#include <cstdio>
#include <cstring>

#include "model/row_location.h"
#include "report/console.h"
#include "report/plural.h"
#include "report/shown_text.h"

namespace {

// Why a row was skipped, as the table says it: who holds its address,
// "address of '<serial>'" or "in use by <hardware address>" (with ", <n> s
// ago" where the system's record of the host is older than the probe), or
// the rule its completed settings break.
struct SkipText {
    char text[sizeof "address of ''" - 1 + sizeof(ShownText::text) + sizeof(RuleWords::text)];
};

// Where a preview's row would be sent beyond the reach of the interface
// that hears it: "(outside 10.9.0.0/24 of eth0)".
struct ReachText {
    char text[sizeof " (outside  of )" - 1 + sizeof(SubnetText::text) + sizeof(ShownName::text)];
};
static_assert(sizeof "in use by xx:xx:xx:xx:xx:xx, 2147483647 s ago" <= sizeof(SkipText::text),
              "a host's words with their age fit too");

// What a row of the plan's table says of how it ended. The longest is a
// preview's skipped row, with why, or one that would be sent, with its
// changes and its reach.
constexpr std::size_t SKIPPED_SIZE = sizeof "would be skipped ()" - 1 + sizeof(SkipText::text);
constexpr std::size_t WOULD_SEND_SIZE = sizeof "would be sent: " - 1 + sizeof(ChangesText::text) + sizeof(ReachText::text);
struct OutcomeText {
    char text[SKIPPED_SIZE > WOULD_SEND_SIZE ? SKIPPED_SIZE : WOULD_SEND_SIZE];
};
static_assert(sizeof "conflict (also held by '')" - 1 + sizeof(ShownText::text) <= sizeof(OutcomeText::text),
              "a conflict's outcome fits too");

SkipText skipped_for(const AddressHolder& holder, const SkipReason& why) {
    SkipText skip{};
    if (why.kind == SkipKind::rule_broken) {
        std::snprintf(skip.text, sizeof skip.text, "%s", rule_words(*why.rule).text);
    } else if (why.kind == SkipKind::serial_twice) {
        std::snprintf(skip.text, sizeof skip.text, "serial also at %s", dotted(why.also_at).text);
    } else if (holder.sorter != nullptr) {
        std::snprintf(skip.text, sizeof skip.text, "address of '%s'", shown_serial(*holder.sorter).text);
    } else if (holder.seconds_ago == 0) {
        std::snprintf(skip.text, sizeof skip.text, "in use by %s", colon_hex(holder.hardware).text);
    } else {
        std::snprintf(skip.text, sizeof skip.text, "in use by %s, %d s ago", colon_hex(holder.hardware).text,
                      holder.seconds_ago);
    }
    return skip;
}

// "not verified (ip, gateway)": the settings it came back without.
void name_differences(unsigned differences, OutcomeText* shown_outcome) {
    std::strcpy(shown_outcome->text, "not verified (");
    for (const SettingName& difference : SETTING_NAMES) {
        if ((differences & difference.bit) == 0) continue;
        if (shown_outcome->text[std::strlen(shown_outcome->text) - 1] != '(') std::strcat(shown_outcome->text, ", ");
        std::strcat(shown_outcome->text, difference.name);
    }
    std::strcat(shown_outcome->text, ")");
}

ReachText reach_text(const ListenerSubnet* outside, const char* const* interface_names) {
    ReachText reach{};
    if (outside == nullptr) return reach;
    const char* name = interface_names != nullptr ? interface_names[outside->listener] : nullptr;
    const bool named = name != nullptr && name[0] != '\0';
    std::snprintf(reach.text, sizeof reach.text, " (outside %s of %s)",
                  subnet_text(outside->address, outside->netmask).text,
                  named ? shown_name(name).text : dotted(outside->address).text);
    return reach;
}

OutcomeText outcome_text(const PlanRowResult& result, bool preview, const char* const* interface_names) {
    OutcomeText shown_outcome{};
    char* text = shown_outcome.text;
    const std::size_t size = sizeof shown_outcome.text;
    switch (result.outcome) {
        case RowOutcome::verified: std::snprintf(text, size, "verified"); break;
        case RowOutcome::already: std::snprintf(text, size, preview ? "already configured" : "verified"); break;
        case RowOutcome::not_heard: std::snprintf(text, size, "not heard"); break;
        case RowOutcome::skipped:
            std::snprintf(text, size, "skipped (%s)", skipped_for(result.holder, result.skip).text);
            break;
        case RowOutcome::would_skip:
            std::snprintf(text, size, "would be skipped (%s)", skipped_for(result.holder, result.skip).text);
            break;
        case RowOutcome::conflict:
            std::snprintf(text, size, "conflict (also held by '%s')", shown_serial(*result.holder.sorter).text);
            break;
        case RowOutcome::pending: std::snprintf(text, size, "sent, not yet verified"); break;
        case RowOutcome::would_send: {
            const bool named = result.changes != nullptr && result.changes->settings != 0;
            std::snprintf(text, size, "would be sent%s%s%s", named ? ": " : "",
                          named ? changes_text(*result.changes).text : "",
                          reach_text(result.outside, interface_names).text);
            break;
        }
        case RowOutcome::not_verified:
            if (result.link_local) {
                std::snprintf(text, size, "not verified (no DHCP lease)");
            } else if (!result.heard_after_reply) {
                std::snprintf(text, size, "not verified (not heard after the reply)");
            } else {
                name_differences(result.differences, &shown_outcome);
            }
            break;
    }
    return shown_outcome;
}

}  // namespace

void TextReport::row_answered(const RowAnsweredEvent& event) {
    // The live table's row counts the replies, and its end says what was sent.
    if (live_holds_lines()) return;
    clear_progress();
    if (event.attempt == 1 && event.changes != nullptr && event.changes->settings != 0) {
        console_print(out_, "Sent to '%s': %s.\n", shown_serial(*event.reply).text, changes_text(*event.changes).text);
    } else if (event.attempt == 1) {
        console_print(out_, "Sent to '%s'.\n", shown_serial(*event.reply).text);
    } else if (settings_.verbose) {
        // The plan's table counts the attempts; a sorter takes its second
        // to restart, and each line of it would be noise.
        console_print(out_, "Sent again to '%s': it still broadcasts its old settings.\n",
                      shown_serial(*event.reply).text);
    }
}

void TextReport::row_verified(const RowVerifiedEvent& event) {
    if (live_holds_lines()) return;
    clear_progress();
    if (event.already) {
        console_print(out_, "Already configured: '%s' broadcasts this configuration from %s.\n",
                      shown_serial(*event.row).text, dotted(event.source.address).text);
    } else {
        verified(*event.row, event.source);
    }
}

void TextReport::row_skipped(const SndpCfgMsg& row, const AddressHolder& holder, const SkipReason& why) {
    // The live table's row says skipped, and the summary at the end why.
    if (live_holds_lines()) return;
    clear_progress();
    if (why.kind == SkipKind::rule_broken) {
        console_print(err_, "Skipped: '%s': %s.\n", shown_serial(row).text, rule_words(*why.rule).text);
    } else if (why.kind == SkipKind::serial_twice) {
        console_print(err_, "Skipped: serial '%s' is broadcast from %s and from %s.\n", shown_serial(row).text,
                      dotted(why.heard_from).text, dotted(why.also_at).text);
    } else if (holder.sorter != nullptr) {
        console_print(err_, "Skipped: %s is the address of sorter '%s', which is not in the plan.\n", row.ip_address,
                      shown_serial(*holder.sorter).text);
    } else if (holder.seconds_ago == 0) {
        console_print(err_, "Skipped: %s is in use by a host with hardware address %s.\n", row.ip_address,
                      colon_hex(holder.hardware).text);
    } else {
        console_print(err_, "Skipped: %s was in use by a host with hardware address %s %d %s ago.\n",
                      row.ip_address, colon_hex(holder.hardware).text, holder.seconds_ago,
                      noun_for(holder.seconds_ago, "second", "seconds"));
    }
}

void TextReport::progress(const PlanProgress& progress) {
    if (!settings_.progress) return;
    char line[96];
    const int width = std::snprintf(line, sizeof line, "%d verified, %d sent, %d not yet heard, %d s", progress.verified,
                                    progress.sent, progress.waiting, progress.seconds);
    clear_progress();
    console_print(err_, "\r%s", line);
    progress_width_ = width > 0 ? static_cast<std::size_t>(width) : 0;
}

void TextReport::clear_progress() {
    clear_live();
    if (progress_width_ == 0) return;
    std::fputc('\r', err_);
    for (std::size_t i = 0; i < progress_width_; ++i) std::fputc(' ', err_);
    console_print(err_, "\r");
    progress_width_ = 0;
}

void TextReport::plan_done(const PlanSummary& summary, const char* const* interface_names) {
    write_held_lines();
    clear_progress();
    // In "1 of 2 sorters" the whole decides.
    const char* rows = noun_for(summary.count, "sorter", "sorters");
    const char* seconds = noun_for(summary.seconds, "second", "seconds");
    if (summary.preview) {
        const int heard = summary.outcomes.of(RowOutcome::would_send) + summary.outcomes.of(RowOutcome::already) +
                          summary.outcomes.of(RowOutcome::would_skip);
        console_print(out_, "\nPlan '%s' (preview): %d of %d %s heard in %d %s; nothing was sent.\n", summary.file,
                      heard, summary.count, rows, summary.seconds, seconds);
    } else {
        console_print(out_, "\nPlan '%s': %d of %d %s verified in %d %s.\n", summary.file,
                      summary.outcomes.of(RowOutcome::verified) + summary.outcomes.of(RowOutcome::already),
                      summary.count, rows, summary.seconds, seconds);
    }
    for (int i = 0; i < summary.count; ++i) {
        // As completed, or as given where the row was not decided: one that
        // gives neither an address nor DHCP shows none.
        const SndpCfgMsg& row = *summary.rows[i].row;
        const char* address = row.dhcp_enabled != 0 ? "DHCP" : row.ip_address[0] != '\0' ? row.ip_address : "-";
        if (settings_.plan_locations != nullptr) {
            console_print(out_, "    %-27s %-20s %-15s %s\n", shown_serial(row).text,
                          shown_location(settings_.plan_locations[i]).text, address,
                          outcome_text(summary.rows[i], summary.preview, interface_names).text);
        } else {
            console_print(out_, "    %-27s %-15s %s\n", shown_serial(row).text, address,
                          outcome_text(summary.rows[i], summary.preview, interface_names).text);
        }
    }
}
