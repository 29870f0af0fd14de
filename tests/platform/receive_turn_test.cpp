// Which socket of a set is read first: the one that just delivered, for
// sixteen datagrams in a row, then the others, so that a flooded interface
// is read cheaply and a quiet one still gets its turn.
#include "platform/sockets.h"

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

// Serves `reads` reads of several datagrams from sockets that always hold
// more than a batch, as the Linux file reads them: each read takes what
// the socket's allowance lets it. The sockets served, one entry a datagram.
std::vector<int> serve_batches(std::set<int> busy, int count, int reads) {
    ReceiveTurn turn{0, 0, false};
    std::vector<int> served;
    for (int i = 0; i < reads; ++i) {
        bool continues = false;
        const int first = platform::first_to_read(turn, count, &continues);
        for (int step = 0; step < count; ++step) {
            const int next = (first + step) % count;
            if (busy.count(next) == 0) continue;
            const int taken = platform::read_allowance(turn, count, next, continues);
            platform::note_served(&turn, next, continues, taken);
            served.insert(served.end(), taken, next);
            break;
        }
    }
    return served;
}

int longest_run(const std::vector<int>& served) {
    int longest = 0;
    int run = 0;
    for (std::size_t i = 0; i < served.size(); ++i) {
        run = i > 0 && served[i] == served[i - 1] ? run + 1 : 1;
        longest = run > longest ? run : longest;
    }
    return longest;
}

// A read of several datagrams never carries a busy socket past sixteen in a
// row while another holds datagrams, and the busy ones still share evenly.
TEST(ReceiveTurn, ReadsOfSeveralKeepTheStreakRule) {
    struct Case {
        std::set<int> busy;
        int count;
        int longest;  // the longest run of one socket
    };
    const Case cases[] = {
        {{0, 3}, 4, platform::MAX_STREAK},
        {{1, 2, 3}, 4, platform::MAX_STREAK},
        {{0, 1}, 2, platform::MAX_STREAK},
        // Alone it is read a whole batch at a time, and nothing waits on it.
        {{2}, 4, 12 * platform::MAX_STREAK},
        {{0}, 1, 12 * platform::BATCH_CAPACITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::vector<int> served = serve_batches(c.busy, c.count, 12);
        EXPECT_EQ(longest_run(served), c.longest);
        if (c.busy.size() == 1) continue;
        for (int socket : c.busy) {
            SCOPED_TRACE(socket);
            EXPECT_EQ(share_of(served, socket), static_cast<int>(served.size() / c.busy.size()));
        }
    }
}

TEST(ReceiveTurn, ARunningStreakIsLetReadOnlyWhatIsLeftOfIt) {
    struct Case {
        ReceiveTurn turn;
        int count;
        int socket;
        int allowed;
    };
    const Case cases[] = {
        {{2, 5, false}, 4, 2, platform::MAX_STREAK - 5},   // the streak's socket: the rest of its sixteen
        {{2, 15, false}, 4, 2, 1},
        {{2, 5, false}, 4, 1, platform::MAX_STREAK},       // another starts a streak of its own
        {{2, 16, false}, 4, 2, platform::MAX_STREAK},      // the others had their look: a new streak
        {{0, 40, false}, 1, 0, platform::BATCH_CAPACITY},  // a lone socket: a whole batch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turn.streak);
        bool continues = false;
        platform::first_to_read(c.turn, c.count, &continues);
        EXPECT_EQ(platform::read_allowance(c.turn, c.count, c.socket, continues), c.allowed);
    }
}

TEST(ReceiveTurn, AFirstOutOfRangeIsTakenAsTheFirstSocket) {
    bool continues = false;
    EXPECT_EQ(platform::first_to_read(ReceiveTurn{7, 0, false}, 4, &continues), 0);
    EXPECT_EQ(platform::first_to_read(ReceiveTurn{-1, 0, false}, 1, &continues), 0);
}

}  // namespace
