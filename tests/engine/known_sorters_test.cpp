// The table of sorters a run has announced: each found at the place it was
// first remembered, however many share a long prefix or a hash.
#include "engine/known_sorters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

SndpCfgMsg record_of(const std::string& serial) {
    SndpCfgMsg record{};
    std::snprintf(record.serial, sizeof record.serial, "%s", serial.c_str());
    return record;
}

std::string fleet_serial(int n) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "51455555LX-PLANT-NORTH-%04d", n);
    return serial;
}

const IpAddress SOURCE{{10, 9, 0, 11}};

TEST(KnownSorters, AFullTableFindsEachSorterAtItsPlace) {
    KnownSorters table;
    for (int round = 0; round < 2; ++round) {  // and again after forgetting them all
        SCOPED_TRACE(round);
        table.forget();
        // The second round remembers them in the other order.
        for (int i = 0; i < MAX_SORTERS; ++i) {
            ASSERT_TRUE(table.remember(record_of(fleet_serial(round == 0 ? i : MAX_SORTERS - 1 - i)), SOURCE));
        }
        EXPECT_FALSE(table.remember(record_of(fleet_serial(9000)), SOURCE));
        for (int i = 0; i < MAX_SORTERS; ++i) {
            EXPECT_EQ(table.find(record_of(fleet_serial(i))), round == 0 ? i : MAX_SORTERS - 1 - i);
        }
        EXPECT_EQ(table.find(record_of(fleet_serial(9000))), -1);
        EXPECT_EQ(table.find(record_of("")), -1);
    }
    table.forget();
    EXPECT_EQ(table.find(record_of(fleet_serial(0))), -1);
}

// Two serials whose hashes are equal are told apart by their text.
TEST(KnownSorters, SerialsOfOneHashAreToldApart) {
    const SndpCfgMsg first = record_of("SORTER-0029576");
    const SndpCfgMsg second = record_of("SORTER-0042379");
    KnownSorters table;
    ASSERT_TRUE(table.remember(first, SOURCE));
    EXPECT_EQ(table.find(second), -1);
    ASSERT_TRUE(table.remember(second, SOURCE));
    EXPECT_EQ(table.find(first), 0);
    EXPECT_EQ(table.find(second), 1);
}

}  // namespace
