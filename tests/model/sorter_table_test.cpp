#include "model/sorter_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

IpAddress ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress{{a, b, c, d}};
}

// Rows as a run would hold them: a record of each sorter (only its serial
// matters here), where it broadcasts from and which socket heard it.
struct Heard {
    const char* serial;
    IpAddress source;
    int listener;
};

class Rows {
public:
    explicit Rows(const std::vector<Heard>& heard) : records_(heard.size()), rows_(heard.size()) {
        for (std::size_t i = 0; i < heard.size(); ++i) {
            records_[i] = SndpCfgMsg{};
            std::snprintf(records_[i].serial, sizeof records_[i].serial, "%s", heard[i].serial);
            rows_[i] = HeardSorter{};
            rows_[i].record = &records_[i];
            rows_[i].source = heard[i].source;
            rows_[i].listener = heard[i].listener;
            rows_[i].interface = LISTENERS[heard[i].listener];
            rows_[i].arrival = static_cast<int>(i);
        }
    }
    HeardSorter* rows() { return rows_.data(); }
    int count() const { return static_cast<int>(rows_.size()); }
    std::string serial(const SndpCfgMsg* record) const { return record == nullptr ? "" : record->serial; }

    // Listener 0 binds 192.168.1.10 (two subnets), 1 binds 10.0.0.1.
    static constexpr IpAddress LISTENERS[] = {{{192, 168, 1, 10}}, {{10, 0, 0, 1}}};

private:
    std::vector<SndpCfgMsg> records_;
    std::vector<HeardSorter> rows_;
};

const ListenerSubnet SUBNETS[] = {
    {0, {{192, 168, 1, 10}}, {{255, 255, 255, 0}}},
    {0, {{172, 16, 0, 1}}, {{255, 255, 0, 0}}},
    {1, {{10, 0, 0, 1}}, {{255, 0, 0, 0}}},
};

std::string notes_text(unsigned notes) {
    std::string text;
    if (notes & NOTE_DUP) text += "dup ";
    if (notes & NOTE_SUBNET) text += "subnet ";
    if (notes & NOTE_LINK_LOCAL) text += "link-local ";
    return text;
}

TEST(SorterNotes, EachRowSaysWhatStandsInItsWay) {
    Rows rows({
        {"A", ip(192, 168, 1, 20), 0},   // 0: fine
        {"B", ip(192, 168, 1, 30), 0},   // 1: shares .30 with D
        {"C", ip(172, 16, 9, 9), 0},     // 2: in the interface's second subnet
        {"D", ip(192, 168, 1, 30), 0},   // 3: shares .30 with B
        {"E", ip(10, 1, 2, 3), 0},       // 4: the other interface's subnet, heard on this one
        {"F", ip(169, 254, 7, 7), 1},    // 5: link-local, and so not also noted outside
        {"G", ip(169, 254, 7, 7), 0},    // 6: the same link-local address, on the other cable
        {"H", ip(10, 1, 2, 3), 1},       // 7: E's address, but where it belongs
    });
    note_sorters(rows.rows(), rows.count(), SUBNETS, 3);
    const struct {
        const char* notes;
        const char* holder;
    } expected[] = {
        {"", ""},
        {"dup ", "D"},
        {"", ""},
        {"dup ", "B"},
        {"dup subnet ", "H"},
        {"dup link-local ", "G"},
        {"dup link-local ", "F"},
        {"dup ", "E"},
    };
    for (int i = 0; i < rows.count(); ++i) {
        SCOPED_TRACE(rows.rows()[i].record->serial);
        EXPECT_EQ(notes_text(rows.rows()[i].notes), expected[i].notes);
        EXPECT_EQ(rows.serial(rows.rows()[i].holder), expected[i].holder);
    }
}

TEST(SorterNotes, TheHolderIsTheSorterFirstHeardThereAndNotesAreRedoneEachTime) {
    Rows rows({{"A", ip(192, 168, 1, 5), 0}, {"B", ip(192, 168, 1, 5), 0}, {"C", ip(192, 168, 1, 5), 0}});
    note_sorters(rows.rows(), rows.count(), SUBNETS, 3);
    EXPECT_EQ(rows.serial(rows.rows()[0].holder), "B");
    EXPECT_EQ(rows.serial(rows.rows()[1].holder), "A");
    EXPECT_EQ(rows.serial(rows.rows()[2].holder), "A");
    // A moves away (it restarted on a new address): B and C still share.
    rows.rows()[0].source = ip(192, 168, 1, 6);
    note_sorters(rows.rows(), rows.count(), SUBNETS, 3);
    EXPECT_EQ(rows.rows()[0].notes, 0u);
    EXPECT_EQ(rows.rows()[0].holder, nullptr);
    EXPECT_EQ(rows.serial(rows.rows()[1].holder), "C");
    EXPECT_EQ(rows.serial(rows.rows()[2].holder), "B");
}

TEST(SorterNotes, AnInterfaceWithNoKnownSubnetNotesNobodyOutside) {
    Rows rows({{"A", ip(8, 8, 8, 8), 0}, {"B", ip(8, 8, 4, 4), 1}});
    note_sorters(rows.rows(), rows.count(), SUBNETS + 2, 1);  // listener 0's subnets unknown
    EXPECT_EQ(rows.rows()[0].notes, 0u);
    EXPECT_EQ(rows.rows()[1].notes, unsigned{NOTE_SUBNET});
}

TEST(SorterTableOrder, ByInterfaceThenAddressThenAsFirstHeard) {
    Rows rows({
        {"late-10", ip(10, 0, 0, 200), 1},
        {"b", ip(192, 168, 1, 100), 0},
        {"a", ip(192, 168, 1, 9), 0},  // .9 before .100: by number, not by text
        {"early-10", ip(10, 0, 0, 3), 1},
        {"dup-second", ip(192, 168, 1, 9), 0},
        {"ll", ip(169, 254, 0, 1), 0},
    });
    std::vector<int> order(rows.count());
    sorter_table_order(rows.rows(), rows.count(), order.data());
    std::vector<std::string> serials;
    for (int place : order) serials.push_back(rows.rows()[place].record->serial);
    EXPECT_EQ(serials, (std::vector<std::string>{"early-10", "late-10", "ll", "a", "dup-second", "b"}));
}

TEST(FittedText, EscapesAndCutsToItsColumnsEndingWithATilde) {
    const struct {
        std::string text;
        std::size_t columns;
        const char* shown;
    } cases[] = {
        {"SN-0001", 24, "SN-0001"},
        {std::string(24, 'x'), 24, "xxxxxxxxxxxxxxxxxxxxxxxx"},
        {std::string(25, 'x'), 24, "xxxxxxxxxxxxxxxxxxxxxxx~"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0", 24, "ABCDEFGHIJKLMNOPQRSTUVW~"},
        {"back\\slash", 24, "back\\\\slash"},
        // An escape is never halved: what is left of its room stays empty.
        {"ABCDEFGHIJKLMNOPQRSTU\x1b!", 24, "ABCDEFGHIJKLMNOPQRSTU~"},
        {"ABCDEFGHIJKLMNOPQRS\x1b" "ZZ", 24, "ABCDEFGHIJKLMNOPQRS\\x1B~"},
        {"ABCDEFGHIJKLMNOPQRST\x1b", 24, "ABCDEFGHIJKLMNOPQRST\\x1B"},
        {"enp0s31f6-long", 12, "enp0s31f6-l~"},
        {"eth0", 12, "eth0"},
        {std::string(30, 'y'), 40, "yyyyyyyyyyyyyyyyyyyyyyy~"},  // never wider than a serial's column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(fit_to_columns(c.text.data(), c.text.size(), c.columns).text, c.shown);
    }
}

}  // namespace
