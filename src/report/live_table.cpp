#include "report/live_table.h"

#include <cstdio>

namespace {

constexpr int UNKNOWN_TERMINAL_LINES = 24;
constexpr int LINES_KEPT_FREE = 2;

}  // namespace

int live_rows_shown(int count, int terminal_lines) {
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

// An insertion sort: it keeps rows changed together in their own order, and
// a table holds a few hundred rows at most.
void most_recent_first(const std::uint64_t* changed, int* order, int count) {
    for (int i = 1; i < count; ++i) {
        const int place = order[i];
        int j = i;
        for (; j > 0 && changed[order[j - 1]] < changed[place]; --j) order[j] = order[j - 1];
        order[j] = place;
    }
}
