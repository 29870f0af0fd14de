// -l's live tables, a plan's rows or the sorters heard: redrawn in place on a
// terminal, or where it cannot redraw, a line for each row as it changes
// and the whole table at the end.
#include "report/text_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "model/live_sorters.h"
#include "model/sorter_limit.h"
#include "model/sorter_table.h"
#include "platform/terminal.h"
#include "report/console.h"
#include "report/live_table.h"
#include "report/sorter_cells.h"

namespace {

// Room for one line of a live table; a line is cut to the terminal's width.
constexpr std::size_t LIVE_LINE_SIZE = 256;

const char* const PLAN_HEADING = "Serial                    State          Before           After";

void plan_row_line(const void* rows, int place, char* text, std::size_t size) {
    const PlanRowView& row = static_cast<const PlanRowView*>(rows)[place];
    const char* serial = row.row->serial;
    const void* end = std::memchr(serial, '\0', sizeof row.row->serial);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - serial) : sizeof row.row->serial;
    const FittedText cell = fit_to_columns(serial, length, SERIAL_COLUMNS);
    char state[24];
    switch (row.state) {
        case PlanRowState::waiting: std::snprintf(state, sizeof state, "waiting"); break;
        case PlanRowState::answered: std::snprintf(state, sizeof state, "answered (%d)", row.answers); break;
        case PlanRowState::restarting: std::snprintf(state, sizeof state, "restarting"); break;
        case PlanRowState::verified: std::snprintf(state, sizeof state, "verified"); break;
        case PlanRowState::not_verified: std::snprintf(state, sizeof state, "not verified"); break;
        case PlanRowState::skipped: std::snprintf(state, sizeof state, "skipped"); break;
        case PlanRowState::conflict: std::snprintf(state, sizeof state, "conflict"); break;
        case PlanRowState::not_heard: std::snprintf(state, sizeof state, "not heard"); break;
        case PlanRowState::would_send: std::snprintf(state, sizeof state, "would send"); break;
    }
    std::snprintf(text, size, "%-24s  %-13s  %-15s  %s", cell.text, state, row.heard ? dotted(row.before).text : "-",
                  row.back ? dotted(row.after).text : "-");
}

const char* const SORTERS_HEADING =
    "Serial                    Address          State       Last heard  Mask  Gateway          DHCP  Interface     "
    "Notes";

// The sorters heard, live, with what their lines need besides.
struct LiveSorterLines {
    const LiveSorters* sorters;
    const char* const* interface_names;  // by listener
};

const char* sorter_state_text(SorterState state) {
    switch (state) {
        case SorterState::broadcasting: return "";
        case SorterState::restarting: return "restarting";
        case SorterState::gone: return "gone";
        case SorterState::back: return "back";
    }
    return "";
}

void sorter_row_line(const void* rows, int place, char* text, std::size_t size) {
    const LiveSorterLines& lines = *static_cast<const LiveSorterLines*>(rows);
    const HeardSorter& row = lines.sorters->table.rows[place];
    const FieldText serial = read_text_field(*row.record, row.record->serial);
    const FittedText serial_cell = fit_to_columns(serial.text, serial.length, SERIAL_COLUMNS);
    const SorterCells cells =
        sorter_cells(row, lines.interface_names != nullptr ? lines.interface_names[row.listener] : nullptr);
    const std::uint64_t now = lines.sorters->now;
    char heard[16];
    std::snprintf(heard, sizeof heard, "%d s",
                  static_cast<int>(now > row.last_heard ? (now - row.last_heard) / 1000 : 0));
    std::snprintf(text, size, "%-24s  %-15s  %-10s  %10s  %-4s  %-15s  %-4s  %-12s  %s", serial_cell.text,
                  cells.address.text, sorter_state_text(lines.sorters->live[place].state), heard, cells.mask,
                  cells.gateway.text, cells.dhcp, cells.interface.text, cells.notes);
}

// A line of the table, cut to `width` columns, with its line feed; no line
// ends in spaces.
void write_cut(std::FILE* out, const char* text, std::size_t width) {
    std::size_t length = std::strlen(text);
    if (length > width) length = width;
    while (length > 0 && text[length - 1] == ' ') --length;
    std::fwrite(text, 1, length, out);
    std::fputc('\n', out);
}

}  // namespace

void TextReport::live_plan(const LivePlan& plan) {
    const int count = plan.count < MAX_SORTERS ? plan.count : MAX_SORTERS;
    int order[MAX_SORTERS];
    std::uint64_t changed[MAX_SORTERS];
    for (int i = 0; i < count; ++i) {
        order[i] = i;
        changed[i] = plan.rows[i].changed;
    }
    show_live(LiveTable{PLAN_HEADING, count, order, changed, plan.now, plan.last, plan_row_line, plan.rows});
}

void TextReport::live_sorters(const LiveSorters& sorters, const char* const* interface_names) {
    const int count = sorters.table.count < MAX_SORTERS ? sorters.table.count : MAX_SORTERS;
    int order[MAX_SORTERS];
    std::uint64_t changed[MAX_SORTERS];
    sorter_table_order(sorters.table.rows, count, order);
    for (int i = 0; i < count; ++i) changed[i] = sorters.live[i].changed;
    const LiveSorterLines lines{&sorters, interface_names};
    show_live(LiveTable{SORTERS_HEADING, count, order, changed, sorters.now, sorters.last, sorter_row_line, &lines});
}

void TextReport::show_live(const LiveTable& table) {
    switch (settings_.live) {
        case LiveView::off: return;
        case LiveView::redraw: redraw_live(table); return;
        case LiveView::lines: write_live_lines(table); return;
    }
}

// The table in place of the one on show: as many rows as the terminal
// holds, the most recently changed first, each cut to its width. The
// last stays on the screen, above the lines that end the run.
void TextReport::redraw_live(const LiveTable& table) {
    const platform::TerminalSize size = platform::terminal_size(out_);
    int order[MAX_SORTERS];
    std::memcpy(order, table.order, static_cast<std::size_t>(table.count) * sizeof order[0]);
    most_recent_first(table.changed, order, table.count);
    const int shown = live_rows_shown(table.count, size.lines);
    // One column short of the width: a line that fills it would wrap on
    // some terminals, and the table would move down a line each time.
    const std::size_t width = size.columns > 1 && static_cast<std::size_t>(size.columns) < LIVE_LINE_SIZE
                                  ? static_cast<std::size_t>(size.columns) - 1
                                  : LIVE_LINE_SIZE - 1;
    clear_progress();
    char text[LIVE_LINE_SIZE];
    write_cut(out_, table.heading, width);
    for (int i = 0; i < shown; ++i) {
        table.line(table.rows, order[i], text, sizeof text);
        write_cut(out_, text, width);
    }
    if (shown < table.count) write_cut(out_, more_line(table.count - shown).text, width);
    std::fflush(out_);
    live_lines_ = table.last ? 0 : 1 + shown + (shown < table.count ? 1 : 0);
}

// Where the terminal cannot redraw: each row as a line when it changes,
// under the heading written once, and the whole table at the end.
void TextReport::write_live_lines(const LiveTable& table) {
    char text[LIVE_LINE_SIZE];
    bool heading = !live_heading_shown_ || table.last;
    for (int i = 0; i < table.count; ++i) {
        const int place = table.order[i];
        if (!table.last && table.changed[place] <= live_shown_at_) continue;
        if (heading) write_cut(out_, table.heading, LIVE_LINE_SIZE);
        heading = false;
        live_heading_shown_ = true;
        table.line(table.rows, place, text, sizeof text);
        write_cut(out_, text, LIVE_LINE_SIZE);
    }
    if (table.last && heading) write_cut(out_, table.heading, LIVE_LINE_SIZE);
    std::fflush(out_);
    live_shown_at_ = table.now;
}

void TextReport::clear_live() {
    if (live_lines_ == 0) return;
    console_print(out_, "\r\x1b[%dA\x1b[J", live_lines_);
    live_lines_ = 0;
}
