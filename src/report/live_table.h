// The table -l redraws in place as the run goes: which of its rows fit on
// the terminal, and in which order.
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

// Puts `order`, `count` places of rows in the table's own order, into the
// order the table shows them: the most recently changed first (`changed`,
// by place, in ms), rows changed at the same time in their own order.
void most_recent_first(const std::uint64_t* changed, int* order, int count);
