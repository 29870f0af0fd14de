#include "planfile/inventory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A sorter as a listening run heard it: what its record says, and where it
// broadcast from.
struct Heard {
    std::string serial;  // bytes, as received
    const char* mask;
    const char* gateway;  // null for none
    bool dhcp;
    IpAddress source;
};

IpAddress ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress{{a, b, c, d}};
}

const IpAddress STATION{{10, 9, 0, 1}};

class Heards {
public:
    explicit Heards(const std::vector<Heard>& heard) : records_(heard.size()), rows_(heard.size()) {
        for (std::size_t i = 0; i < heard.size(); ++i) {
            SndpCfgMsg& record = records_[i];
            record = SndpCfgMsg{};
            std::memcpy(record.serial, heard[i].serial.data(), heard[i].serial.size());
            std::snprintf(record.subnet_mask, sizeof record.subnet_mask, "%s", heard[i].mask);
            if (heard[i].gateway != nullptr) {
                unsigned a, b, c, d;
                std::sscanf(heard[i].gateway, "%u.%u.%u.%u", &a, &b, &c, &d);
                const std::uint8_t gateway[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
                std::memcpy(record.gateway, gateway, sizeof gateway);
            }
            record.dhcp_enabled = heard[i].dhcp ? 1 : 0;
            HeardSorter& row = rows_[i];
            row = HeardSorter{};
            row.record = &record;
            row.source = heard[i].source;
            row.interface = STATION;
            row.arrival = static_cast<int>(i);
        }
        const ListenerSubnet subnet{0, STATION, ip(255, 255, 255, 0)};
        note_sorters(rows_.data(), static_cast<int>(rows_.size()), &subnet, 1);
    }
    SorterTable table() const { return SorterTable{rows_.data(), static_cast<int>(rows_.size())}; }

private:
    std::vector<SndpCfgMsg> records_;
    std::vector<HeardSorter> rows_;
};

std::vector<std::string> lines_of(const Inventory& inventory) {
    std::vector<std::string> lines;
    std::vector<char> line(INVENTORY_LINE_CAPACITY);
    for (int i = 0; i < inventory.count; ++i) {
        const std::size_t length = inventory_line(inventory.rows[i], line.data(), line.size());
        lines.emplace_back(line.data());
        EXPECT_EQ(length, lines.back().size());
    }
    return lines;
}

// The file's rows in the table's order; what a plan would refuse or answer
// as a comment, with the reader's own reason where it is the reader's.
TEST(Inventory, RowsAsThePlanReaderTakesThemAndTheRestAsComments) {
    const Heards heards({
        {"SN-1", "255.255.255.0", "10.9.0.1", false, ip(10, 9, 0, 11)},
        {"SN-2", "255.255.255.0", nullptr, false, ip(10, 9, 0, 11)},    // SN-1's address
        {"SN-DHCP", "255.255.255.0", "10.9.0.1", true, ip(10, 9, 0, 30)},
        {"SN-LL", "255.255.0.0", nullptr, true, ip(169, 254, 3, 4)},    // no lease: a plan answers it
        {"Hall 2, #3 \"A\"", "255.255.255.0", nullptr, false, ip(10, 9, 0, 12)},
        {"#7", "255.255.255.0", nullptr, false, ip(10, 9, 0, 13)},       // would read as a comment
        {"SN\nX", "255.255.255.0", nullptr, false, ip(10, 9, 0, 14)},
        {"SN-MASK", "255.0.255.0", nullptr, false, ip(10, 9, 0, 15)},
        {"SN-GW", "255.255.255.0", "10.8.0.1", false, ip(10, 9, 0, 16)},
        {"1,234,567", "255.255.255.0", nullptr, false, ip(10, 9, 0, 17)},
    });
    auto inventory = std::make_unique<Inventory>();
    make_inventory(heards.table(), nullptr, inventory.get());
    const std::string tail = ",,10.9.0.1,";
    EXPECT_EQ(lines_of(*inventory),
              (std::vector<std::string>{
                  "SN-1,10.9.0.11,255.255.255.0,10.9.0.1,off" + tail,
                  "# ip 10.9.0.11 is also on line 2: SN-2,10.9.0.11,255.255.255.0,none,off" + tail,
                  "\"Hall 2, #3 \"\"A\"\"\",10.9.0.12,255.255.255.0,none,off" + tail,
                  "\"#7\",10.9.0.13,255.255.255.0,none,off" + tail,
                  "# holds a line break: SN\\x0AX,10.9.0.14,255.255.255.0,none,off" + tail,
                  "# mask '255.0.255.0' is not a subnet mask: its one-bits are not contiguous: "
                  "SN-MASK,10.9.0.15,255.0.255.0,none,off" + tail,
                  "# gateway '10.8.0.1' is outside the subnet 10.9.0.0/24 of the row's ip: "
                  "SN-GW,10.9.0.16,255.255.255.0,10.8.0.1,off" + tail,
                  "# serial '1,234,567' looks like a number a spreadsheet reformatted: format the column as text: "
                  "\"1,234,567\",10.9.0.17,255.255.255.0,none,off" + tail,
                  "SN-DHCP,,,10.9.0.1,on" + tail,
                  "# on DHCP without a lease: SN-LL,,,none,on" + tail,
              }));
    EXPECT_EQ(inventory->comments, 6);

    // What is left is a plan the reader takes whole, row for row.
    std::string file = std::string(INVENTORY_HEADER) + "\r\n";
    for (const std::string& line : lines_of(*inventory)) file += line + "\r\n";
    auto plan = std::make_unique<Plan>();
    PlanErrors errors;
    ASSERT_TRUE(parse_plan(file.data(), file.size(), plan.get(), &errors)) << errors.shown[0].text;
    ASSERT_EQ(plan->count, 4);
    EXPECT_STREQ(plan->rows[1].settings.serial, "Hall 2, #3 \"A\"");
    EXPECT_STREQ(plan->rows[2].settings.serial, "#7");
    EXPECT_EQ(plan->rows[3].settings.dhcp_enabled, 1);
    EXPECT_TRUE(plan->has_location);
    // Every row gives every setting its sorter has (one on DHCP no ip or
    // mask), a sorter without a gateway none: run as a plan, the file
    // leaves nothing to what the sorters might broadcast by then.
    for (int i = 0; i < plan->count; ++i) {
        const unsigned every = plan->rows[i].settings.dhcp_enabled != 0 ? SETTING_DHCP | SETTING_GATEWAY : EVERY_SETTING;
        EXPECT_EQ(plan->rows[i].gives, every) << "row " << i;
    }
}

TEST(Inventory, NamesTheInterfaceThatHeardEachSorter) {
    const Heards heards({{"SN-1", "255.255.255.0", nullptr, false, ip(10, 9, 0, 11)}});
    const char* const names[] = {"Ethernet 2"};
    auto inventory = std::make_unique<Inventory>();
    make_inventory(heards.table(), names, inventory.get());
    EXPECT_EQ(lines_of(*inventory), (std::vector<std::string>{"SN-1,10.9.0.11,255.255.255.0,none,off,,10.9.0.1,Ethernet 2"}));
}

}  // namespace
