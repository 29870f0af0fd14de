// -l's table: which rows fit on the terminal, in which order, and the
// table as the text form draws it, in place or as lines.
#include "report/live_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/test_support.h"
#include "report/text_report.h"

namespace {

// The table takes all but two lines of the terminal: its heading, its
// rows, and where they do not all fit, the line that counts the rest.
TEST(LiveTable, RowsShownOnATerminalOfSoManyLines) {
    const struct {
        int rows;
        int lines;
        int shown;
    } cases[] = {
        {0, 24, 0},   {5, 24, 5},    {21, 24, 21}, {22, 24, 20}, {200, 24, 20}, {3, 5, 1},
        {3, 6, 3},    {3, 4, 0},     {3, 1, 0},    {30, 0, 20},  {21, 0, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.lines) + " lines");
        EXPECT_EQ(live_rows_shown(c.rows, c.lines), c.shown);
    }
    EXPECT_STREQ(more_line(180).text, "180 more");
}

TEST(LiveTable, MostRecentlyChangedFirstAndTiesInTheirOwnOrder) {
    const std::uint64_t changed[] = {500, 900, 500, 100, 900, 700};
    int order[] = {3, 0, 1, 2, 4, 5};  // the table's own order
    most_recent_first(changed, order, 6);
    EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{1, 4, 5, 0, 2, 3}));
}

// A plan's rows as the engine shows them.
struct PlanRows {
    std::vector<SndpCfgMsg> settings;
    std::vector<PlanRowView> views;

    explicit PlanRows(int count) : settings(count), views(count) {
        for (int i = 0; i < count; ++i) {
            settings[i] = SndpCfgMsg{};
            std::snprintf(settings[i].serial, sizeof settings[i].serial, "SN-%02d", i);
            views[i] = PlanRowView{&settings[i], PlanRowState::waiting, 0, false, {}, false, {}, 1000};
        }
    }
    LivePlan view(std::uint64_t now, bool last) const {
        return LivePlan{views.data(), static_cast<int>(views.size()), now, last};
    }
};

const std::string HEADING = "Serial                    State          Before           After\n";
std::string waiting(int row) {
    return "SN-0" + std::to_string(row) + "                     waiting        -                -\n";
}
const std::string VERIFIED_3 = "SN-03                     verified       10.9.0.11        10.9.0.101\n";
const std::string ANSWERED_1 = "SN-01                     answered (2)   -                -\n";

// Five waiting rows; then row 3 verified at 2000 and row 1 answered twice
// at 1500.
void play(TextReport& report, PlanRows& rows) {
    report.live_plan(rows.view(1000, false));
    rows.views[3] = PlanRowView{&rows.settings[3], PlanRowState::verified, 1, true, {{10, 9, 0, 11}}, true,
                                {{10, 9, 0, 101}}, 2000};
    rows.views[1].state = PlanRowState::answered;
    rows.views[1].answers = 2;
    rows.views[1].changed = 1500;
    report.live_plan(rows.view(2000, false));
    report.row_answered(RowAnsweredEvent{&rows.settings[1], Endpoint{}, IpAddress{}, 3, nullptr});
    report.live_plan(rows.view(2250, true));
    report.plan_done(PlanSummary{"plan.csv", nullptr, 0, 3, false, true, OutcomeCounts{}}, nullptr);
}
const std::string SENT_AGAIN = "Sent again to 'SN-01': it still broadcasts its old settings.\n";
const std::string DONE = "\nPlan 'plan.csv': 0 of 0 sorters verified in 3 seconds.\n";

// On a terminal of 7 lines, five rows leave room for three and the line
// that counts the rest, the most recently changed first. Each frame takes
// the place of the last, a line of the run's own wipes the table first,
// and the last frame stays above the lines that end the run.
TEST(LiveTable, RedrawnInPlaceCutToTheTerminal) {
    fake::reset().terminal_size = platform::TerminalSize{7, 80};
    test_support::CapturedStream out, err;
    TextSettings settings;
    settings.live = LiveView::redraw;
    settings.verbose = true;  // "Sent again" is printed with -v alone
    TextReport report(out.get(), err.get(), settings);
    PlanRows rows(5);
    play(report, rows);
    const std::string first = HEADING + waiting(0) + waiting(1) + waiting(2) + "2 more\n";
    const std::string second = HEADING + VERIFIED_3 + ANSWERED_1 + waiting(0) + "2 more\n";
    const std::string wipe = "\r\x1b[5A\x1b[J";
    EXPECT_EQ(out.text(), first + wipe + second + wipe + SENT_AGAIN + second + DONE);

    // A narrow terminal: each line one column short of its width, and no
    // line ends in spaces.
    fake::state().terminal_size = platform::TerminalSize{24, 30};
    test_support::CapturedStream narrow;
    TextReport narrow_report(narrow.get(), err.get(), settings);
    PlanRows one(1);
    narrow_report.live_plan(one.view(1000, true));
    EXPECT_EQ(narrow.text(), "Serial                    Sta\nSN-00                     wai\n");
}

// Where the terminal cannot redraw: the rows as lines when they change,
// under one heading, and the whole table, in its own order, at the end.
TEST(LiveTable, AsLinesWhereTheTerminalCannotRedraw) {
    fake::reset().terminal_size = platform::TerminalSize{7, 80};
    test_support::CapturedStream out, err;
    TextSettings settings;
    settings.live = LiveView::lines;
    settings.verbose = true;
    TextReport report(out.get(), err.get(), settings);
    PlanRows rows(5);
    play(report, rows);
    const std::string all_five = waiting(0) + ANSWERED_1 + waiting(2) + VERIFIED_3 + waiting(4);
    EXPECT_EQ(out.text(), HEADING + waiting(0) + waiting(1) + waiting(2) + waiting(3) + waiting(4) + ANSWERED_1 +
                              VERIFIED_3 + SENT_AGAIN + HEADING + all_five + DONE);
}

}  // namespace
