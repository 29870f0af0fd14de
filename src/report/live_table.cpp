/*
 * Lays out the table -l redraws in place: how many rows fit the terminal's height, where the
 * window of rows starts, and which columns are dropped, rank by rank, when a line is too wide. It
 * also builds the two lines that go with a cut table, one counting the rows left out and one
 * naming the columns left out. Callers pass one set of columns, with the mask live_columns_kept
 * returns, on to left_out_line.
 */
#include "report/live_table.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int UNKNOWN_TERMINAL_LINES = 24;
constexpr int LINES_KEPT_FREE = 2;
constexpr int COLUMN_GAP = 2;

// Sums only the kept columns of nonzero width, with two spaces between neighbours: kept widths 15,
// 0 and 10 give 15 + 2 + 10 = 27.
int line_width(const LiveColumn* columns, int count, unsigned kept) {
    int width = 0;
    for (int i = 0; i < count; ++i) {
        if ((kept & (1u << i)) == 0 || columns[i].width == 0) continue;
        width += (width > 0 ? COLUMN_GAP : 0) + columns[i].width;
    }
    return width;
}

}  // namespace

int live_rows_shown(int count, int terminal_lines) {
    // With 24 lines, 22 are usable: 21 rows fit beside the heading, but 30 rows show 20, then the
    // heading and the "10 more" line.
    const int lines = (terminal_lines > 0 ? terminal_lines : UNKNOWN_TERMINAL_LINES) - LINES_KEPT_FREE;
    if (1 + count <= lines) return count;
    const int room = lines - 2;  // the heading, and the line that counts the rest
    return room > 0 ? room : 0;
}

MoreLine more_line(int left_out) {
    MoreLine line{};
    std::snprintf(line.text, sizeof line.text, "%d more", left_out);
    return line;
}

int live_window_start(const bool* final, int count, int shown) {
    int first = 0;
    while (final != nullptr && first < count && final[first]) ++first;
    const int latest = count - shown > 0 ? count - shown : 0;
    return first < latest ? first : latest;
}

unsigned live_columns_kept(const LiveColumn* columns, int count, int terminal_columns) {
    // A shift by 32 or more is undefined for unsigned, so 32 or more columns set every bit
    // instead.
    unsigned kept = count >= 32 ? ~0u : (1u << count) - 1;
    if (terminal_columns < NARROWEST_FITTED_TERMINAL) return kept;
    int last_rank = 0;
    for (int i = 0; i < count; ++i) last_rank = columns[i].left_out_rank > last_rank ? columns[i].left_out_rank : last_rank;
    // All columns of one rank go together; rank 0 is never reached, and the loop stops once the
    // line fits in all but the terminal's last column.
    for (int rank = 1; rank <= last_rank && line_width(columns, count, kept) > terminal_columns - 1; ++rank) {
        for (int i = 0; i < count; ++i) {
            if (columns[i].left_out_rank == rank) kept &= ~(1u << i);
        }
    }
    return kept;
}

LeftOutLine left_out_line(const LiveColumn* columns, int count, unsigned kept) {
    LeftOutLine line{};
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if ((kept & (1u << i)) != 0 || columns[i].width == 0) continue;
        const int written = std::snprintf(line.text + at, sizeof line.text - at, "%s%s",
                                          at == 0 ? "Columns left out at this width: " : ", ", columns[i].heading);
        // The offset moves only by text that fully fit, so it never passes the buffer's end.
        if (written > 0 && static_cast<std::size_t>(written) < sizeof line.text - at) at += written;
    }
    // The period goes on only where something was written and room is left.
    if (at > 0 && at + 1 < sizeof line.text) line.text[at++] = '.';
    return line;
}
