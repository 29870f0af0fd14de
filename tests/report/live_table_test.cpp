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

// Where the rows shown start: at the first row not yet final, but never so
// late that fewer rows show than fit.
TEST(LiveTable, WindowStartsAtTheFirstRowNotYetFinal) {
    const bool none_final[] = {false, false, false, false, false, false};
    const bool two_final[] = {true, true, false, true, false, false};
    const bool all_final[] = {true, true, true, true, true, true};
    const struct {
        const char* name;
        const bool* final;
        int count;
        int shown;
        int start;
    } cases[] = {
        {"all fit", two_final, 6, 6, 0},
        {"the first two ended", two_final, 6, 3, 2},
        {"a final row below the first moving one stays", two_final, 6, 4, 2},
        {"no later than the last rows filling it", two_final, 6, 5, 1},
        {"none ended", none_final, 6, 2, 0},
        {"all ended: the last rows", all_final, 6, 2, 4},
        {"no row can end", nullptr, 6, 2, 0},
        {"no room", two_final, 6, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live_window_start(c.final, c.count, c.shown), c.start);
    }
}

// The columns a listening run's table keeps as the terminal narrows, each
// as wide as in a plant of 9-digit serials: all of them on 132 columns, the
// interface, gateway, mask and last heard left out whole in turn, and below
// 60 columns every one, for the lines to be cut as they always were.
TEST(LiveTable, ColumnsLeftOutWholeInTheirOrder) {
    const LiveColumn columns[] = {
        {"Serial", 9, 0}, {"Address", 10, 0}, {"State", 10, 0},    {"Last heard", 10, 4}, {"Mask", 4, 3},
        {"Gateway", 8, 2}, {"DHCP", 4, 0},    {"Interface", 9, 1}, {"Notes", 10, 0},
    };
    const unsigned all = 0x1ff;
    const unsigned interface = 1u << 7, gateway = 1u << 5, mask = 1u << 4, heard = 1u << 3;
    const struct {
        int terminal_columns;
        unsigned kept;
        const char* left_out;
    } cases[] = {
        {132, all, ""},
        {91, all, ""},  // 90 columns of cells and spaces, and the last column free
        {90, all & ~interface, "Columns left out at this width: Interface."},
        {80, all & ~interface, "Columns left out at this width: Interface."},
        {79, all & ~interface & ~gateway, "Columns left out at this width: Gateway, Interface."},
        {69, all & ~interface & ~gateway & ~mask, "Columns left out at this width: Mask, Gateway, Interface."},
        {63, all & ~interface & ~gateway & ~mask & ~heard,
         "Columns left out at this width: Last heard, Mask, Gateway, Interface."},
        {60, all & ~interface & ~gateway & ~mask & ~heard,
         "Columns left out at this width: Last heard, Mask, Gateway, Interface."},
        {59, all, ""},
        {0, all, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.terminal_columns) + " columns");
        const unsigned kept = live_columns_kept(columns, 9, c.terminal_columns);
        EXPECT_EQ(kept, c.kept);
        EXPECT_STREQ(left_out_line(columns, 9, kept).text, c.left_out);
    }
    // What always stays may still not fit: nothing more is left out.
    const LiveColumn wide[] = {{"Serial", 40, 0}, {"Interface", 9, 1}, {"Notes", 30, 0}};
    EXPECT_EQ(live_columns_kept(wide, 3, 60), 5u);
}

// A plan's rows as the engine shows them.
struct PlanRows {
    std::vector<SndpCfgMsg> settings;
    std::vector<PlanRowView> views;

    explicit PlanRows(int count) : settings(count), views(count) {
        for (int i = 0; i < count; ++i) {
            settings[i] = SndpCfgMsg{};
            std::snprintf(settings[i].serial, sizeof settings[i].serial, "SN-%02d", i);
            std::snprintf(settings[i].ip_address, sizeof settings[i].ip_address, "10.9.0.10%d", i);
            views[i] = PlanRowView{&settings[i], PlanRowState::waiting, 0, false, {}, false, {}, 1000};
        }
        if (count > 4) settings[4].dhcp_enabled = 1;
    }
    LivePlan view(std::uint64_t now, bool last) const {
        return LivePlan{views.data(), static_cast<int>(views.size()), now, last};
    }
};

// Five waiting rows, all new at 1000; then rows 0 and 1 end at 1400 and
// row 3 is answered twice at 3000. A reply sent again and a warning come
// while the table is drawn, and the run ends at 3600.
void play(TextReport& report, PlanRows& rows) {
    report.live_plan(rows.view(1000, false));
    rows.views[0] = PlanRowView{&rows.settings[0], PlanRowState::verified, 1, true, {{10, 9, 0, 11}}, true,
                                {{10, 9, 0, 100}}, 1400};
    rows.views[1] = PlanRowView{&rows.settings[1], PlanRowState::skipped, 0, true, {{10, 9, 0, 12}}, false, {}, 1400};
    rows.views[3].state = PlanRowState::answered;
    rows.views[3].answers = 2;
    rows.views[3].changed = 3000;
    report.live_plan(rows.view(3500, false));
    report.row_answered(RowAnsweredEvent{&rows.settings[3], Endpoint{}, IpAddress{}, 3, nullptr});
    report.warning(RowWarning{WarningKind::gateway_dropped, &rows.settings[3], true, {{10, 8, 0, 1}},
                              {{10, 9, 0, 0}}, {{255, 255, 255, 0}}, 0, {}},
                   nullptr);
    report.live_plan(rows.view(3600, true));
    report.plan_done(PlanSummary{"plan.csv", nullptr, 0, 3, false, true, OutcomeCounts{}}, nullptr);
}
const std::string WARNING =
    "Warning: 'SN-03' has gateway 10.8.0.1, outside 10.9.0.0/24: it will have none; give a gateway cell to set "
    "one.\n";
const std::string DONE = "\nPlan 'plan.csv': 0 of 0 sorters verified in 3 seconds.\n";
const std::string REVERSE = "\x1b[7m", PLAIN = "\x1b[0m";

// On a terminal of 7 lines, five rows leave room for three and the line
// that counts the rest. The rows keep their order; the window starts at
// the first row not yet final; a row changed in the last two seconds is in
// reverse video; a column never narrows. Each frame takes the place of the
// last; a line the run would write above the table is not written, and a
// warning is held until the last table.
TEST(LiveTable, RedrawnInPlaceRowsKeepTheirPlace) {
    fake::reset().terminal_size = platform::TerminalSize{7, 80};
    test_support::CapturedStream out, err;
    TextSettings settings;
    settings.live = LiveView::redraw;
    settings.verbose = true;  // "Sent again" is printed with -v alone
    TextReport report(out.get(), err.get(), settings);
    PlanRows rows(5);
    play(report, rows);
    const std::string first = "Serial  Address     State    Before  After\n" +
                              REVERSE + "SN-00   10.9.0.100  waiting  -       -" + PLAIN + "\n" +
                              REVERSE + "SN-01   10.9.0.101  waiting  -       -" + PLAIN + "\n" +
                              REVERSE + "SN-02   10.9.0.102  waiting  -       -" + PLAIN + "\n" +
                              "2 more\n";
    const std::string heading = "Serial  Address     State         Before     After\n";
    const std::string waiting_2 = "SN-02   10.9.0.102  waiting       -          -\n";
    const std::string answered_3 = REVERSE + "SN-03   10.9.0.103  answered (2)  -          -" + PLAIN + "\n";
    const std::string waiting_4 = "SN-04   DHCP        waiting       -          -\n";
    const std::string later = heading + waiting_2 + answered_3 + waiting_4 + "2 more\n";
    const std::string wipe = "\r\x1b[5A\x1b[J";
    EXPECT_EQ(out.text(), first + wipe + later + wipe + later + DONE);
    EXPECT_EQ(err.text(), WARNING);

    // Below 60 columns: each line one column short of the width, and no
    // line ends in spaces.
    fake::state().terminal_size = platform::TerminalSize{24, 30};
    test_support::CapturedStream narrow;
    TextReport narrow_report(narrow.get(), err.get(), settings);
    PlanRows one(1);
    narrow_report.live_plan(one.view(5000, true));
    EXPECT_EQ(narrow.text(), "Serial  Address     State\nSN-00   10.9.0.100  waiting\n");
}

// Where the terminal cannot redraw: the rows as lines when they change,
// under one heading, a changed row with '*' before it, and the whole table
// at the end.
TEST(LiveTable, AsLinesWhereTheTerminalCannotRedraw) {
    fake::reset().terminal_size = platform::TerminalSize{7, 80};
    test_support::CapturedStream out, err;
    TextSettings settings;
    settings.live = LiveView::lines;
    settings.verbose = true;
    TextReport report(out.get(), err.get(), settings);
    PlanRows rows(5);
    play(report, rows);
    const std::string first = "  Serial  Address     State    Before  After\n"
                              "* SN-00   10.9.0.100  waiting  -       -\n"
                              "* SN-01   10.9.0.101  waiting  -       -\n"
                              "* SN-02   10.9.0.102  waiting  -       -\n"
                              "* SN-03   10.9.0.103  waiting  -       -\n"
                              "* SN-04   DHCP        waiting  -       -\n";
    const std::string changed = "  SN-00   10.9.0.100  verified      10.9.0.11  10.9.0.100\n"
                                "  SN-01   10.9.0.101  skipped       10.9.0.12  -\n"
                                "* SN-03   10.9.0.103  answered (2)  -          -\n";
    const std::string last = "  Serial  Address     State         Before     After\n"
                             "  SN-00   10.9.0.100  verified      10.9.0.11  10.9.0.100\n"
                             "  SN-01   10.9.0.101  skipped       10.9.0.12  -\n"
                             "  SN-02   10.9.0.102  waiting       -          -\n"
                             "* SN-03   10.9.0.103  answered (2)  -          -\n"
                             "  SN-04   DHCP        waiting       -          -\n";
    EXPECT_EQ(out.text(), first + changed + last + DONE);
    EXPECT_EQ(err.text(), WARNING);
}

// A plan with a location column: each row's location beside its serial; on
// a terminal too narrow for it, the location is left out whole, and the
// line above the table says so.
TEST(LiveTable, APlansLocationOrTheLineThatLeavesItOut) {
    const RowLocation locations[] = {{"Hall 2, line 4, bay 9"}};
    const struct {
        int columns;
        std::string shown;
    } cases[] = {
        {80, "Serial  Location              Address     State    Before  After\n"
             "SN-00   Hall 2, line 4, b...  10.9.0.100  waiting  -       -\n"},
        {60, "Columns left out at this width: Location.\n"
             "Serial  Address     State    Before  After\n"
             "SN-00   10.9.0.100  waiting  -       -\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns");
        fake::reset().terminal_size = platform::TerminalSize{24, c.columns};
        test_support::CapturedStream out, err;
        TextSettings settings;
        settings.live = LiveView::redraw;
        settings.plan_locations = locations;
        TextReport report(out.get(), err.get(), settings);
        PlanRows one(1);
        report.live_plan(one.view(5000, true));
        EXPECT_EQ(out.text(), c.shown);
    }
}

}  // namespace
