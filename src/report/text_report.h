// The run's output for a person at a console: the tool's own lines, the
// progress and results on the output stream, failures and warnings on the
// error stream.
//
// One class, its handlers in a file per concern: the lines of a run's
// events (text_report.cpp), the sorter table at the end of a listening run
// (text_sorter_table.cpp), -l's live tables (text_live_tables.cpp), and a
// plan's lines, status line and summary (text_plan_lines.cpp). What they
// share: received text as it is printed (shown_text.h) and the cells of a
// sorter table's row (sorter_cells.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "model/row_location.h"
#include "protocol/ascii.h"
#include "report/live_table.h"
#include "report/report.h"

// How -l shows its table: not at all, redrawn in place below the run's
// other lines, or where the terminal cannot redraw, a line for each row
// as it changes and the whole table at the end.
enum class LiveView { off, redraw, lines };

// What the text form shows beyond the tool's own lines.
struct TextSettings {
    bool verbose = false;          // each sorter's settings under its announcement
    bool every_interface = false;  // -b all: and the interface that heard it
    bool progress = false;         // a status line redrawn in place on the error stream
    bool verifies = false;         // -w: the run waits for the restart itself, and says so
    // Where a plan's sorters stand, one per row in file order; null when its
    // header names no location column.
    const RowLocation* plan_locations = nullptr;
    LiveView live = LiveView::off;  // drawn on the output stream
};

// The value of a rule that a row's completed settings break, as printed.
struct ShownValue {
    char text[escaped_capacity(sizeof RuleBreak{}.value)];
};
ShownValue shown_value(const RuleBreak& rule);

// The words of a rule that a row's completed settings break, as a plan's
// lines say them: "gateway '10.8.0.1' is outside the subnet ...".
struct RuleWords {
    char text[sizeof "gateway ''" + sizeof(ShownValue::text) + FAULT_CAPACITY];
};
RuleWords rule_words(const RuleBreak& rule);

// The line that refuses a reply, without its line feed: its words, and the
// longer of the texts it may name escaped, a holder's serial or an
// interface's name, or the sorter's serial and the rule it breaks.
constexpr std::size_t REFUSAL_NAMES = escaped_capacity(SNDP_MSG_SIZE) > escaped_capacity(platform::INTERFACE_NAME_SIZE)
                                          ? escaped_capacity(SNDP_MSG_SIZE)
                                          : escaped_capacity(platform::INTERFACE_NAME_SIZE);
struct RefusalLine {
    char text[128 + REFUSAL_NAMES + sizeof(RuleWords::text)];
};
RefusalLine refusal_line(const Refusal& refusal);

// What a reply changes, as the lines name it: "ip 10.9.0.14 -> 10.9.0.104,
// gateway 10.9.0.1 -> none", in the order ip, mask, gateway, dhcp; empty
// where it changes nothing.
struct ChangesText {
    char text[sizeof "ip 255.255.255.255 -> 255.255.255.255, mask  -> , gateway 255.255.255.255 -> "
                     "255.255.255.255, dhcp off -> on" +
              escaped_capacity(sizeof HeardSettings{}.mask) + sizeof SndpCfgMsg{}.subnet_mask];
};
ChangesText changes_text(const Changes& changes);

// A warning's line, without its line feed.
struct WarningLine {
    char text[160 + escaped_capacity(SNDP_MSG_SIZE) + escaped_capacity(platform::INTERFACE_NAME_SIZE)];
};
WarningLine warning_line(const RowWarning& warning, const char* interface_name);

// How many sorters a written plan file holds as comments, on `err`; nothing
// for none.
void print_inventory_note(std::FILE* err, int comments);

class TextReport final : public Report {
public:
    TextReport(std::FILE* out, std::FILE* err, const TextSettings& settings)
        : out_(out), err_(err), settings_(settings) {}

    void scanning_interfaces() override;
    void interface(const platform::InterfaceRecord& record) override;
    void started(const StartedEvent& event) override;
    void sorter(const SorterEvent& event) override;
    void table_full(int capacity) override;
    void sent(const SentEvent& event) override;
    void target_not_heard(const SndpCfgMsg& msg, int seconds, int every_interface) override;
    void listening_done(int sorters, int seconds) override;
    void sorter_table(const SorterTableEvent& event) override;
    void inventory_written(const InventoryWritten& event) override;
    void rollback_not_written(const char* file) override;
    void nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) override;
    void verifying(const SndpCfgMsg& msg, int seconds) override;
    void verified(const SndpCfgMsg& msg, const platform::Endpoint& source) override;
    void not_verified(const NotVerifiedEvent& event) override;
    void conflict(const IpAddress& address, const SndpCfgMsg& holder, const SndpCfgMsg& other) override;
    void refused(const Refusal& refusal) override;
    void probe_note(ProbeNoteKind kind, const IpAddress& address) override;
    void wrong_remote(const SndpCfgMsg& target, const IpAddress& broadcasts_from, const IpAddress& remote) override;
    void warning(const RowWarning& warning, const char* interface_name) override;
    void changing(const Changing& changing) override;
    void failed(const FailedEvent& event) override;
    void no_route(const IpAddress& local, const IpAddress& destination) override;
    void interrupted(const Interrupted& event) override;
    void row_answered(const RowAnsweredEvent& event) override;
    void row_verified(const RowVerifiedEvent& event) override;
    void row_skipped(const SndpCfgMsg& row, const AddressHolder& holder, const SkipReason& why) override;
    void progress(const PlanProgress& progress) override;
    void plan_done(const PlanSummary& summary, const char* const* interface_names) override;
    void live_plan(const LivePlan& plan) override;
    void live_sorters(const LiveSorters& sorters, const char* const* interface_names) override;

    // Wipes the status line and the live table, so that the next line
    // starts on a clean one.
    void clear_progress();

    // One row of a live table, a cell per column.
    static constexpr int LIVE_COLUMNS_MOST = 9;
    struct LiveCells {
        char text[LIVE_COLUMNS_MOST][32];
    };
    // One live table, whichever rows it shows, in their own order. `cells`
    // fills the cells of the row at `place`, a column's at its index.
    struct LiveTable {
        const LiveColumn* columns;  // their widths as the heading's
        int column_count;
        unsigned right_aligned;  // by column, a bit each
        int count;
        const std::uint64_t* changed;  // by place
        const bool* final;             // by place; null where no row ends before the run
        std::uint64_t now;
        bool last;
        void (*cells)(const void* rows, int place, LiveCells* cells);
        const void* rows;
    };

private:
    std::FILE* out_;
    std::FILE* err_;
    TextSettings settings_;
    std::size_t progress_width_ = 0;  // of the status line on show; 0 for none
    int live_lines_ = 0;              // of the live table on show, above the cursor; 0 for none
    bool live_heading_shown_ = false;  // LiveView::lines: the heading is written once
    std::uint64_t live_shown_at_ = 0;  // LiveView::lines: rows changed since are written
    // The widest each column of the live table has been: a column does not
    // narrow, and move the ones after it, when a long cell changes.
    int live_widths_[LIVE_COLUMNS_MOST] = {};
    bool live_ended_ = false;  // the last live table is drawn
    // The error stream's lines held back while the live table is drawn,
    // each with its line feed, written after the last table.
    char held_lines_[16384];
    std::size_t held_length_ = 0;

    void show_live(const LiveTable& table);
    void fit_live_columns(const LiveTable& table, LiveColumn* columns);
    void redraw_live(const LiveTable& table);
    void write_live_lines(const LiveTable& table);
    void clear_live();
    // What the text form shows while -l draws its table: only the table,
    // the fatal lines and the lines that end the run. Lines held back
    // until its last table are the error stream's that have no cell in it.
    bool live_holds_lines() const { return settings_.live != LiveView::off && !live_ended_; }
    void hold_or_write(const char* line);
    void write_held_lines();
};
