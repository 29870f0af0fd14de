// -l's live tables, a plan's rows or the sorters heard: redrawn in place on a
// terminal, or where it cannot redraw, a line for each row as it changes
// and the whole table at the end. Rows keep their place, a row changed in
// the last CHANGED_MARK_MS is marked, and on a narrow terminal columns are
// left out whole rather than cut.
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
#include "report/shown_text.h"
#include "report/sorter_cells.h"

namespace {

using LiveCells = TextReport::LiveCells;

// Room for one line of a live table; a line is cut to the terminal's width.
constexpr std::size_t LIVE_LINE_SIZE = 256;

// Where a terminal has attributes, a changed row is shown in reverse video;
// where it has none, a column before every row holds '*' for one.
const char* const REVERSE_VIDEO = "\x1b[7m";
const char* const PLAIN_VIDEO = "\x1b[0m";
constexpr int MARK_COLUMNS = 2;

// A plan's table; the location column only where the plan has one.
enum PlanColumn { PLAN_SERIAL, PLAN_LOCATION, PLAN_ADDRESS, PLAN_STATE, PLAN_BEFORE, PLAN_AFTER, PLAN_COLUMNS };
const LiveColumn PLAN_TABLE[PLAN_COLUMNS] = {
    {"Serial", 0, 0}, {"Location", 0, 1}, {"Address", 0, 0}, {"State", 0, 0}, {"Before", 0, 0}, {"After", 0, 0},
};

// A plan's rows, with what their cells need besides.
struct LivePlanLines {
    const LivePlan* plan;
    const RowLocation* locations;  // null where the plan has none
};

const char* plan_state_text(const PlanRowView& row, char* text, std::size_t size) {
    switch (row.state) {
        case PlanRowState::waiting: return "waiting";
        case PlanRowState::answered: std::snprintf(text, size, "answered (%d)", row.answers); return text;
        case PlanRowState::restarting: return "restarting";
        case PlanRowState::verified: return "verified";
        case PlanRowState::not_verified: return "not verified";
        case PlanRowState::skipped: return "skipped";
        case PlanRowState::conflict: return "conflict";
        case PlanRowState::not_heard: return "not heard";
        case PlanRowState::would_send: return "would send";
    }
    return "";
}

void copy_cell(char* cell, const char* text) {
    std::snprintf(cell, sizeof LiveCells{}.text[0], "%s", text);
}

void plan_row_cells(const void* rows, int place, LiveCells* cells) {
    const LivePlanLines& lines = *static_cast<const LivePlanLines*>(rows);
    const PlanRowView& row = lines.plan->rows[place];
    const SndpCfgMsg& settings = *row.row;
    const FieldText serial = read_text_field(settings, settings.serial);
    copy_cell(cells->text[PLAN_SERIAL], fit_to_columns(serial.text, serial.length, SERIAL_COLUMNS).text);
    copy_cell(cells->text[PLAN_LOCATION], lines.locations != nullptr ? shown_location(lines.locations[place]).text : "");
    // As the summary at the end names it: the address given, DHCP, or none.
    copy_cell(cells->text[PLAN_ADDRESS], settings.dhcp_enabled != 0         ? "DHCP"
                                         : settings.ip_address[0] != '\0' ? settings.ip_address
                                                                           : "-");
    char state[24];
    copy_cell(cells->text[PLAN_STATE], plan_state_text(row, state, sizeof state));
    copy_cell(cells->text[PLAN_BEFORE], row.heard ? dotted(row.before).text : "-");
    copy_cell(cells->text[PLAN_AFTER], row.back ? dotted(row.after).text : "-");
}

// The sorters heard. Left out on a narrow terminal, first to last: the
// interface, the gateway, the mask, when it was last heard.
enum SorterColumn {
    SORTER_SERIAL,
    SORTER_ADDRESS,
    SORTER_STATE,
    SORTER_HEARD,
    SORTER_MASK,
    SORTER_GATEWAY,
    SORTER_DHCP,
    SORTER_INTERFACE,
    SORTER_NOTES,
    SORTER_COLUMNS
};
const LiveColumn SORTER_TABLE[SORTER_COLUMNS] = {
    {"Serial", 0, 0}, {"Address", 0, 0}, {"State", 0, 0},     {"Last heard", 0, 4}, {"Mask", 0, 3},
    {"Gateway", 0, 2}, {"DHCP", 0, 0},   {"Interface", 0, 1}, {"Notes", 0, 0},
};

// The sorters heard, live, with what their cells need besides.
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

void sorter_row_cells(const void* rows, int place, LiveCells* cells) {
    const LiveSorterLines& lines = *static_cast<const LiveSorterLines*>(rows);
    const HeardSorter& row = lines.sorters->table.rows[place];
    const FieldText serial = read_text_field(*row.record, row.record->serial);
    const SorterCells sorter =
        sorter_cells(row, lines.interface_names != nullptr ? lines.interface_names[row.listener] : nullptr);
    const std::uint64_t now = lines.sorters->now;
    copy_cell(cells->text[SORTER_SERIAL], fit_to_columns(serial.text, serial.length, SERIAL_COLUMNS).text);
    copy_cell(cells->text[SORTER_ADDRESS], sorter.address.text);
    copy_cell(cells->text[SORTER_STATE], sorter_state_text(lines.sorters->live[place].state));
    std::snprintf(cells->text[SORTER_HEARD], sizeof cells->text[SORTER_HEARD], "%d s",
                  static_cast<int>(now > row.last_heard ? (now - row.last_heard) / 1000 : 0));
    copy_cell(cells->text[SORTER_MASK], sorter.mask);
    copy_cell(cells->text[SORTER_GATEWAY], sorter.gateway.text);
    copy_cell(cells->text[SORTER_DHCP], sorter.dhcp);
    copy_cell(cells->text[SORTER_INTERFACE], sorter.interface.text);
    copy_cell(cells->text[SORTER_NOTES], sorter.notes);
}

// One line of the table: the cells of the columns kept, each padded to its
// column but the last, after `lead` (the mark's column, or empty). A column
// of no width, which has no heading and no cells, takes no room.
void table_line(const LiveColumn* columns, int count, unsigned kept, unsigned right_aligned, const char* lead,
                const LiveCells& cells, char* text, std::size_t size) {
    std::size_t at = 0;
    const auto add = [&](const char* format, int width, const char* cell) {
        const int written = std::snprintf(text + at, size - at, format, width, cell);
        if (written > 0) at += static_cast<std::size_t>(written) < size - at ? written : size - at - 1;
    };
    add("%-*s", 0, lead);
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if ((kept & (1u << i)) == 0 || columns[i].width == 0) continue;
        if (!first) add("%-*s", 2, "");
        first = false;
        add((right_aligned & (1u << i)) != 0 ? "%*s" : "%-*s", columns[i].width, cells.text[i]);
    }
}

LiveCells headings(const LiveColumn* columns, int count) {
    LiveCells cells{};
    for (int i = 0; i < count; ++i) copy_cell(cells.text[i], columns[i].heading);
    return cells;
}

// A line of the table, cut to `width` columns, with its line feed; no line
// ends in spaces. A marked line is in reverse video, the attribute ended
// before the line feed.
void write_cut(std::FILE* out, const char* text, std::size_t width, bool reverse = false) {
    std::size_t length = std::strlen(text);
    if (length > width) length = width;
    while (length > 0 && text[length - 1] == ' ') --length;
    if (reverse) std::fputs(REVERSE_VIDEO, out);
    std::fwrite(text, 1, length, out);
    if (reverse) std::fputs(PLAIN_VIDEO, out);
    std::fputc('\n', out);
}

bool marked(const TextReport::LiveTable& table, int place) {
    return table.now - table.changed[place] < CHANGED_MARK_MS;
}

}  // namespace

void TextReport::live_plan(const LivePlan& plan) {
    const int count = plan.count < MAX_SORTERS ? plan.count : MAX_SORTERS;
    std::uint64_t changed[MAX_SORTERS];
    bool final[MAX_SORTERS];
    for (int i = 0; i < count; ++i) {
        changed[i] = plan.rows[i].changed;
        final[i] = plan_row_final(plan.rows[i].state);
    }
    const LivePlanLines lines{&plan, settings_.plan_locations};
    LiveColumn columns[PLAN_COLUMNS];
    std::memcpy(columns, PLAN_TABLE, sizeof columns);
    // Without a location column its cells stay empty, and it is left out
    // at every width as a column of no width would be.
    if (lines.locations == nullptr) columns[PLAN_LOCATION].heading = "";
    show_live(LiveTable{columns, PLAN_COLUMNS, 0, count, changed, final, plan.now, plan.last, plan_row_cells, &lines});
}

void TextReport::live_sorters(const LiveSorters& sorters, const char* const* interface_names) {
    const int count = sorters.table.count < MAX_SORTERS ? sorters.table.count : MAX_SORTERS;
    std::uint64_t changed[MAX_SORTERS];
    for (int i = 0; i < count; ++i) changed[i] = sorters.live[i].changed;
    const LiveSorterLines lines{&sorters, interface_names};
    LiveColumn columns[SORTER_COLUMNS];
    std::memcpy(columns, SORTER_TABLE, sizeof columns);
    show_live(LiveTable{columns, SORTER_COLUMNS, 1u << SORTER_HEARD, count, changed, nullptr, sorters.now,
                        sorters.last, sorter_row_cells, &lines});
}

void TextReport::show_live(const LiveTable& table) {
    switch (settings_.live) {
        case LiveView::off: return;
        case LiveView::redraw: redraw_live(table); break;
        case LiveView::lines: write_live_lines(table); break;
    }
    if (!table.last) return;
    live_ended_ = true;
    write_held_lines();
}

// Each column as wide as its heading and the widest of its cells so far.
void TextReport::fit_live_columns(const LiveTable& table, LiveColumn* columns) {
    LiveCells cells{};
    for (int i = 0; i < table.column_count; ++i) {
        const int heading = static_cast<int>(std::strlen(table.columns[i].heading));
        if (heading > live_widths_[i]) live_widths_[i] = heading;
    }
    for (int place = 0; place < table.count; ++place) {
        table.cells(table.rows, place, &cells);
        for (int i = 0; i < table.column_count; ++i) {
            const int width = static_cast<int>(std::strlen(cells.text[i]));
            if (width > live_widths_[i]) live_widths_[i] = width;
        }
    }
    for (int i = 0; i < table.column_count; ++i) {
        columns[i] = table.columns[i];
        columns[i].width = live_widths_[i];
    }
}

// The table in place of the one on show: the columns that fit the width,
// as many rows as the terminal holds, from the first not yet final, each
// cut to its width. The last stays on the screen, above the lines that end
// the run.
void TextReport::redraw_live(const LiveTable& table) {
    const platform::TerminalSize size = platform::terminal_size(out_);
    LiveColumn columns[LIVE_COLUMNS_MOST];
    fit_live_columns(table, columns);
    const unsigned kept = live_columns_kept(columns, table.column_count, size.columns);
    const LeftOutLine left_out = left_out_line(columns, table.column_count, kept);
    const int above = left_out.text[0] != '\0' ? 1 : 0;
    const int shown = live_rows_shown(table.count, size.lines > above ? size.lines - above : 0);
    const int start = live_window_start(table.final, table.count, shown);
    // One column short of the width: a line that fills it would wrap on
    // some terminals, and the table would move down a line each time.
    const std::size_t width = size.columns > 1 && static_cast<std::size_t>(size.columns) < LIVE_LINE_SIZE
                                  ? static_cast<std::size_t>(size.columns) - 1
                                  : LIVE_LINE_SIZE - 1;
    clear_progress();
    char text[LIVE_LINE_SIZE];
    LiveCells cells{};
    if (above != 0) write_cut(out_, left_out.text, width);
    table_line(columns, table.column_count, kept, table.right_aligned, "", headings(columns, table.column_count), text,
               sizeof text);
    write_cut(out_, text, width);
    for (int place = start; place < start + shown; ++place) {
        table.cells(table.rows, place, &cells);
        table_line(columns, table.column_count, kept, table.right_aligned, "", cells, text, sizeof text);
        write_cut(out_, text, width, marked(table, place));
    }
    if (shown < table.count) write_cut(out_, more_line(table.count - shown).text, width);
    std::fflush(out_);
    live_lines_ = table.last ? 0 : above + 1 + shown + (shown < table.count ? 1 : 0);
}

// Where the terminal cannot redraw: each row as a line when it changes,
// under the heading written once, and the whole table at the end. The
// terminal's width, where it says one, chooses the columns as for a table
// redrawn; lines are not cut.
void TextReport::write_live_lines(const LiveTable& table) {
    const platform::TerminalSize size = platform::terminal_size(out_);
    LiveColumn columns[LIVE_COLUMNS_MOST];
    fit_live_columns(table, columns);
    const int room = size.columns > MARK_COLUMNS ? size.columns - MARK_COLUMNS : 0;
    const unsigned kept = live_columns_kept(columns, table.column_count, room);
    char text[LIVE_LINE_SIZE];
    bool heading = !live_heading_shown_ || table.last;
    const auto write_heading = [&] {
        const LeftOutLine left_out = left_out_line(columns, table.column_count, kept);
        if (left_out.text[0] != '\0') write_cut(out_, left_out.text, LIVE_LINE_SIZE);
        table_line(columns, table.column_count, kept, table.right_aligned, "  ", headings(columns, table.column_count),
                   text, sizeof text);
        write_cut(out_, text, LIVE_LINE_SIZE);
        heading = false;
        live_heading_shown_ = true;
    };
    LiveCells cells{};
    for (int place = 0; place < table.count; ++place) {
        if (!table.last && table.changed[place] <= live_shown_at_) continue;
        if (heading) write_heading();
        table.cells(table.rows, place, &cells);
        table_line(columns, table.column_count, kept, table.right_aligned, marked(table, place) ? "* " : "  ", cells,
                   text, sizeof text);
        write_cut(out_, text, LIVE_LINE_SIZE);
    }
    if (heading && table.last) write_heading();
    std::fflush(out_);
    live_shown_at_ = table.now;
}

void TextReport::clear_live() {
    if (live_lines_ == 0) return;
    console_print(out_, "\r\x1b[%dA\x1b[J", live_lines_);
    live_lines_ = 0;
}

void TextReport::hold_or_write(const char* line) {
    const std::size_t length = std::strlen(line);
    if (live_holds_lines() && length + 1 <= sizeof held_lines_ - held_length_) {
        std::memcpy(held_lines_ + held_length_, line, length);
        held_lines_[held_length_ + length] = '\n';
        held_length_ += length + 1;
        return;
    }
    // Nothing is lost where the lines held fill their room: this one is
    // written now, and the table drawn again below it.
    clear_progress();
    console_print(err_, "%s\n", line);
}

void TextReport::write_held_lines() {
    if (held_length_ == 0) return;
    clear_progress();
    std::fwrite(held_lines_, 1, held_length_, err_);
    std::fflush(err_);
    held_length_ = 0;
}
