// Which socket of a set is read first: the one that just delivered, for
// sixteen datagrams in a row, then the others, so that a flooded interface
// is read cheaply and a quiet one still gets its turn.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using platform::ReceiveTurn;

// Serves `rounds` datagrams from sockets that always hold one when asked,
// as the platform files read them: from the first to read, on round.
std::vector<int> serve(std::set<int> busy, int count, int rounds) {
    ReceiveTurn turn{0, 0, false};
    std::vector<int> served;
    for (int i = 0; i < rounds; ++i) {
        bool continues = false;
        const int first = platform::first_to_read(turn, count, &continues);
        for (int step = 0; step < count; ++step) {
            const int next = (first + step) % count;
            if (busy.count(next) == 0) continue;
            platform::note_served(&turn, next, continues);
            served.push_back(next);
            break;
        }
    }
    return served;
}

int share_of(const std::vector<int>& served, int socket) {
    int share = 0;
    for (int s : served) share += s == socket ? 1 : 0;
    return share;
}

TEST(ReceiveTurn, AFloodedSocketIsReadFirstForSixteenInARow) {
    bool continues = false;
    ReceiveTurn turn{2, 5, false};
    EXPECT_EQ(platform::first_to_read(turn, 4, &continues), 2);
    EXPECT_TRUE(continues);
    turn.streak = platform::MAX_STREAK;
    EXPECT_EQ(platform::first_to_read(turn, 4, &continues), 3) << "then the next one";
    EXPECT_FALSE(continues);
    platform::note_served(&turn, 2, continues);
    EXPECT_EQ(turn.streak, 1) << "served again after the others had their look: a new streak";
}

TEST(ReceiveTurn, NoBusySocketStarvesAnother) {
    struct Case {
        std::set<int> busy;
        int count;
    };
    const Case cases[] = {{{0, 3}, 4}, {{1, 2, 3}, 4}, {{0, 1}, 2}};
    for (const Case& c : cases) {
        const std::vector<int> served = serve(c.busy, c.count, 16 * 12);
        for (int socket : c.busy) {
            SCOPED_TRACE(socket);
            EXPECT_EQ(share_of(served, socket), 16 * 12 / static_cast<int>(c.busy.size()));
        }
    }
}

TEST(ReceiveTurn, AFirstOutOfRangeIsTakenAsTheFirstSocket) {
    bool continues = false;
    EXPECT_EQ(platform::first_to_read(ReceiveTurn{7, 0, false}, 4, &continues), 0);
    EXPECT_EQ(platform::first_to_read(ReceiveTurn{-1, 0, false}, 1, &continues), 0);
}

}  // namespace
