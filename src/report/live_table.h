// The table -l redraws in place as the run goes: which of its rows and
// columns fit on the terminal, and which rows are marked as just changed.
#pragma once

#include <cstdint>

// The room a table leaves on a terminal of `terminal_lines` lines: its own
// heading and rows, and below them the line that counts the rows left out,
// take at most all but two lines, so that the line the cursor waits on and
// the one above stay free. Returns how many of `count` rows are shown; a
// terminal that does not say its size counts as 24 lines.
int live_rows_shown(int count, int terminal_lines);

// The line under a table cut short, without its line feed: "%d more".
struct MoreLine {
    char text[24];
};
MoreLine more_line(int left_out);

// Where the rows shown start when only `shown` of `count` fit: at the first
// row not yet final (`final`, by place; null where none is), and never so
// late that the window would show fewer rows than fit. Rows above it have
// ended; the ones still moving are what the person watches.
int live_window_start(const bool* final, int count, int shown);

// A row changed this recently (ms) is marked as changed.
constexpr std::uint64_t CHANGED_MARK_MS = 2000;

// One column of a live table: its heading, as wide as the widest of it and
// its cells; and where it stands in the order in which columns are left out
// on a narrow terminal (1 first), 0 for one that always stays. A column of
// no width, with no heading and no cells, takes no room and is not named.
struct LiveColumn {
    const char* heading;
    int width;
    int left_out_rank;
};

// Below this width the table keeps every column and its lines are cut, as
// no column left out would make the ones that stay fit.
constexpr int NARROWEST_FITTED_TERMINAL = 60;

// Which columns a terminal of `terminal_columns` shows (bit i for column
// i): all of them where their cells and the two spaces between them fit in
// all but its last column (a line that fills it would wrap on some
// terminals), or on a terminal narrower than NARROWEST_FITTED_TERMINAL or
// of unknown width; otherwise without the columns left out first, whole,
// until the others fit or only those that always stay are left.
unsigned live_columns_kept(const LiveColumn* columns, int count, int terminal_columns);

// The line above a table that leaves columns out, without its line feed:
// "Columns left out at this width: Interface, Gateway." with the headings of
// the columns not in `kept`, in the table's order; empty where none is.
struct LeftOutLine {
    char text[160];
};
LeftOutLine left_out_line(const LiveColumn* columns, int count, unsigned kept);
