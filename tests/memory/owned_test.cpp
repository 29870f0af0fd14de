// The heap's owner: what it makes is aligned as its type asks, zeroed and
// then constructed, as the run's tables rely on, and it is ended once
// whichever way its scope is left.
#include <gtest/gtest.h>

#include <cstdint>

#include "memory/owned.h"

namespace {

struct Part {
    int value = 7;
};

// Like the run's tables: members with constructors of their own beside
// plain arrays, one aligned to a cache line, and no constructor of its own.
struct Tables {
    Part part;
    alignas(64) int plain[64];
    int* ends;
    ~Tables() {
        if (ends != nullptr) ++*ends;
    }
};

TEST(Owned, MakesItAlignedZeroedAndConstructed) {
    const Owned<Tables> tables;
    ASSERT_TRUE(tables);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tables.get()) % alignof(Tables), 0u);
    EXPECT_EQ(tables->part.value, 7);
    for (int value : tables->plain) EXPECT_EQ(value, 0);
    EXPECT_EQ(tables->ends, nullptr);
}

TEST(Owned, EndsItOnceOnEveryWayOut) {
    int ends = 0;
    const auto use = [&ends](bool early) {
        const Owned<Tables> tables;
        tables->ends = &ends;
        if (early) return 1;
        tables->plain[0] = 1;
        return 2;
    };
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "returned early" : "returned at the end");
        ends = 0;
        use(early);
        EXPECT_EQ(ends, 1);
    }
}

}  // namespace
