// The table of the sorters heard at the end of a listening run, as each form
// of the report shows it: a text table no wider than 80 columns however
// wide its cells, and one JSON line however many rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/test_support.h"
#include "report/json_report.h"
#include "report/text_report.h"

namespace {

using test_support::CapturedStream;

// One sorter as the test plants it: its serial, the address its broadcast came from, and whether
// its record has DHCP on.
struct Sorter {
    std::string serial;
    IpAddress source;
    bool dhcp;
};

// Every sorter heard by one interface, 192.168.100.1 on a /24.
class Heard {
public:
    Heard(const std::vector<Sorter>& sorters, const char* interface_name)
        : records_(sorters.size()), rows_(sorters.size()), name_(interface_name) {
        for (std::size_t i = 0; i < sorters.size(); ++i) {
            SndpCfgMsg& record = records_[i];
            record = SndpCfgMsg{};
            std::snprintf(record.serial, sizeof record.serial, "%s", sorters[i].serial.c_str());
            std::snprintf(record.subnet_mask, sizeof record.subnet_mask, "255.255.255.0");
            const std::uint8_t gateway[4] = {192, 168, 100, 254};
            std::memcpy(record.gateway, gateway, sizeof gateway);
            record.dhcp_enabled = sorters[i].dhcp ? 1 : 0;
            rows_[i] = HeardSorter{};
            rows_[i].record = &record;
            rows_[i].source = sorters[i].source;
            rows_[i].interface = IpAddress{{192, 168, 100, 1}};
            rows_[i].arrival = static_cast<int>(i);
        }
        const ListenerSubnet subnet{0, IpAddress{{192, 168, 100, 1}}, IpAddress{{255, 255, 255, 0}}};
        note_sorters(rows_.data(), static_cast<int>(rows_.size()), &subnet, 1);
    }
    // The event points into rows_ and name_, so this Heard must outlive any use of it.
    SorterTableEvent table() const {
        return SorterTableEvent{SorterTable{rows_.data(), static_cast<int>(rows_.size())}, &name_};
    }

private:
    std::vector<SndpCfgMsg> records_;
    std::vector<HeardSorter> rows_;
    const char* name_;
};

// Every column at its widest: the serial's column gives way to the rest.
TEST(SorterTableEvent, ARowNeverPassesEightyColumns) {
    const Heard heard({{"LONG-SERIAL-0123456789ABCDE", IpAddress{{169, 254, 100, 101}}, true},
                       {"SN-2", IpAddress{{169, 254, 100, 101}}, true},
                       {"SN-3", IpAddress{{192, 168, 100, 101}}, false}},
                      "enp0s31f6-long-name");
    CapturedStream out;
    CapturedStream err;
    TextReport report(out.get(), err.get(), TextSettings{});
    report.sorter_table(heard.table());
    EXPECT_EQ(out.text(),
              "\n"
              "Serial     Address         Mask Gateway         DHCP Interface    Notes\n"
              "LONG-SERI~ 169.254.100.101 /24  192.168.100.254 On   enp0s31f6-l~ dup,link-local\n"
              "SN-2       169.254.100.101 /24  192.168.100.254 On   enp0s31f6-l~ dup,link-local\n"
              "SN-3       192.168.100.101 /24  192.168.100.254 Off  enp0s31f6-l~\n");
    // Walks the output line by line: end is the next newline, so end - at is a line's length
    // without it.
    for (std::size_t at = 0, end; (end = out.text().find('\n', at)) != std::string::npos; at = end + 1) {
        EXPECT_LE(end - at, 80u) << out.text().substr(at, end - at);
    }
    EXPECT_EQ(err.text(), "");
}

// Without a row, nothing is written, not even the blank line that comes before a table.
TEST(SorterTableEvent, NoRowsNoTable) {
    const Heard heard({}, "");
    CapturedStream out;
    CapturedStream err;
    TextReport report(out.get(), err.get(), TextSettings{});
    report.sorter_table(heard.table());
    EXPECT_EQ(out.text(), "");
}

// More rows than one line's buffer holds: still one line, every row in it.
TEST(SorterTableEvent, TheJsonEventIsOneLineHoweverLong) {
    std::vector<Sorter> sorters;
    for (int i = 0; i < 200; ++i) {
        sorters.push_back({"SORTER-SERIAL-" + std::to_string(1000 + i),
                           IpAddress{{192, 168, 100, static_cast<std::uint8_t>(2 + i)}}, false});
    }
    const Heard heard(sorters, "eth0");
    CapturedStream out;
    CapturedStream err;
    JsonReport report(out.get(), err.get(), TextSettings{});
    report.sorter_table(heard.table());
    const std::string text = out.text();
    // More than four times JSON_LINE_CAPACITY, so the line cannot fit in one buffer.
    ASSERT_GT(text.size(), JSON_LINE_CAPACITY * 4);
    // The only newline is the last character, so the event is a single line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // rfind from position 0 matches only at the start, so this checks the line's prefix.
    EXPECT_EQ(text.rfind("{\"event\":\"plant\",\"sorters\":200,\"rows\":[{\"serial\":\"SORTER-SERIAL-1000\"", 0), 0u);
    const std::string last_row_end = "\"interface_name\":\"eth0\",\"notes\":[],\"dup_of\":null}]}\n";
    EXPECT_EQ(text.substr(text.size() - last_row_end.size()), last_row_end);
    std::size_t rows = 0;
    // Counts the row objects: each search starts one past the last match.
    for (std::size_t at = text.find("{\"serial\""); at != std::string::npos; at = text.find("{\"serial\"", at + 1)) ++rows;
    EXPECT_EQ(rows, 200u);
}

}  // namespace
