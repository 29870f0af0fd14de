#include "schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Sent = std::vector<std::pair<int64_t, uint32_t>>; // (when, sorter)

constexpr int64_t kT0 = 5000000;
constexpr size_t kMax = 64;

// What a punctual sender sends: every turn taken the moment it is due,
// until `until`.
Sent run(Schedule &schedule, int64_t until) {
  Sent sent;
  uint32_t out[kMax];
  for (int64_t now = schedule.next_due(); now <= until;
       now = schedule.next_due()) {
    size_t n = schedule.take_due(now, out, kMax);
    for (size_t i = 0; i < n; ++i)
      sent.emplace_back(now, out[i]);
  }
  return sent;
}

Sent of_sorter(const Sent &sent, uint32_t sorter) {
  Sent only;
  for (const auto &s : sent)
    if (s.second == sorter)
      only.push_back(s);
  return only;
}

struct SpreadCase {
  size_t sorters;
  int64_t interval;
};

TEST(Schedule, EachSorterOncePerIntervalAtItsOwnPhaseSpreadEvenly) {
  const SpreadCase kCases[] = {
      {1, 1000}, {3, 1000}, {4, 1000000000}, {256, 1000000000}, {1000, 7}};
  for (const SpreadCase &c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.sorters << " sorters, interval " << c.interval);
    Schedule schedule(c.sorters, c.interval, 0, kT0);
    Sent sent = run(schedule, kT0 + 3 * c.interval - 1);
    ASSERT_EQ(sent.size(), 3 * c.sorters);
    for (size_t k = 0; k < sent.size(); ++k) {
      size_t round = k / c.sorters, i = k % c.sorters;
      int64_t phase = int64_t(uint64_t(c.interval) * i / c.sorters);
      EXPECT_EQ(sent[k],
                std::make_pair(kT0 + int64_t(round) * c.interval + phase,
                               uint32_t(i)))
          << "turn " << k;
    }
  }
}

TEST(Schedule, TurnsDueTogetherAreTakenTogetherUpToTheMax) {
  Schedule schedule(100, 1000, 0, kT0);
  uint32_t out[kMax];
  // Half an interval late: the first 50 are due, in phase order.
  ASSERT_EQ(schedule.take_due(kT0 + 495, out, 30), 30u);
  EXPECT_EQ(out[29], 29u);
  ASSERT_EQ(schedule.take_due(kT0 + 495, out, kMax), 20u);
  EXPECT_EQ(std::make_pair(out[0], out[19]), std::make_pair(30u, 49u));
  EXPECT_EQ(schedule.next_due(), kT0 + 500);
}

TEST(Schedule, ARestartedSorterIsDueAtOnceThenEveryIntervalFromThen) {
  const int64_t interval = 1000;
  struct Case {
    const char *name;
    int64_t silent_at, back_at; // relative to t0; sorter 2's phase is 500
  };
  const Case kCases[] = {
      {"back before its old turn", 100, 300},
      {"back after its old turn", 100, 1700},
      {"back exactly at its old turn", 100, 1500},
      {"silent and back between two of its turns", 600, 1200},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Schedule schedule(4, interval, 0, kT0);
    run(schedule, kT0 + c.silent_at);
    schedule.pause(2);
    Sent silent = run(schedule, kT0 + c.back_at);
    EXPECT_TRUE(of_sorter(silent, 2).empty());
    schedule.resume(2, kT0 + c.back_at);
    Sent rest = run(schedule, kT0 + c.back_at + 2 * interval);
    const int64_t back = kT0 + c.back_at;
    EXPECT_EQ(
        of_sorter(rest, 2),
        (Sent{{back, 2}, {back + interval, 2}, {back + 2 * interval, 2}}));
    // The others keep their phases.
    for (const auto &turn : of_sorter(rest, 1))
      EXPECT_EQ((turn.first - kT0) % interval, 250);
  }
}

TEST(Schedule, ASilentSorterHasNoTurns) {
  for (int64_t interval : {int64_t(0), int64_t(1000)}) {
    SCOPED_TRACE(interval);
    Schedule schedule(3, interval, 5, kT0);
    schedule.pause(1);
    Sent sent = run(schedule, kT0 + 10000);
    EXPECT_TRUE(of_sorter(sent, 1).empty());
    EXPECT_EQ(of_sorter(sent, 0).size(), 5u);
    EXPECT_EQ(of_sorter(sent, 2).size(), 5u);
  }
}

TEST(Schedule, WithoutAnIntervalEverySorterIsDueAtOnceInPassesOverTheFleet) {
  Schedule schedule(100, 0, 0, kT0);
  schedule.pause(70);
  uint32_t out[kMax];
  EXPECT_LE(schedule.next_due(), kT0);
  // A call never takes turns of two passes: 64, then the other 35.
  ASSERT_EQ(schedule.take_due(kT0, out, kMax), kMax);
  EXPECT_EQ(std::make_pair(out[0], out[63]), std::make_pair(0u, 63u));
  ASSERT_EQ(schedule.take_due(kT0, out, kMax), 35u);
  EXPECT_EQ(std::make_pair(out[0], out[34]), std::make_pair(64u, 99u));
  schedule.resume(70, kT0);
  EXPECT_LE(schedule.next_due(), kT0);
  ASSERT_EQ(schedule.take_due(kT0, out, kMax), kMax);
  EXPECT_EQ(out[0], 0u);
  ASSERT_EQ(schedule.take_due(kT0, out, kMax), 36u);
  EXPECT_EQ(out[70 - 64], 70u);
}

struct LateCase {
  int64_t taken_at; // the turn was due at 1000, the interval is 100
  int64_t next;
};

TEST(Schedule, ATurnTakenLateIsFollowedByOneOnItsPhaseWithoutABurst) {
  // clang-format off
  const LateCase kCases[] = {
      {1000, 1100},  // punctual
      {1099, 1100},  // late, still before the next turn
      {1150, 1100},  // behind by less than an interval: one turn to catch up
      {1200, 1100},  // behind by exactly one
      {1201, 1300},  // behind by more: the missed turn is dropped
      {1250, 1300},
      {1300, 1400},  // on a turn's time: that one is dropped too, the next is due
      {9999, 10000},
  };
  // clang-format on
  for (const LateCase &c : kCases) {
    EXPECT_EQ(next_turn(1000, c.taken_at, 100), c.next)
        << "taken at " << c.taken_at;
  }
}

TEST(Schedule, AFarBehindSenderDoesNotBurst) {
  // The process was stopped for ten intervals: each sorter gets one turn
  // now, then goes on at its own phase.
  const int64_t interval = 1000;
  Schedule schedule(4, interval, 0, kT0);
  uint32_t out[kMax];
  const int64_t late = kT0 + 10 * interval + 100;
  ASSERT_EQ(schedule.take_due(late, out, kMax), 4u);
  EXPECT_EQ(schedule.take_due(late, out, kMax), 0u);
  Sent sent = run(schedule, kT0 + 11 * interval);
  EXPECT_EQ(sent, (Sent{{kT0 + 10 * interval + 250, 1},
                        {kT0 + 10 * interval + 500, 2},
                        {kT0 + 10 * interval + 750, 3},
                        {kT0 + 11 * interval, 0}}));
}

TEST(Schedule, CountIsTurnsPerSorterAndRounds) {
  for (int64_t interval : {int64_t(0), int64_t(1000)}) {
    SCOPED_TRACE(interval);
    Schedule schedule(3, interval, 2, kT0);
    Sent sent;
    int rounds = 0;
    for (int64_t now = kT0; now < kT0 + 10000; now += 10) {
      rounds += schedule.take_round(now);
      Sent more = run(schedule, now);
      sent.insert(sent.end(), more.begin(), more.end());
    }
    EXPECT_EQ(rounds, 2);
    for (uint32_t sorter = 0; sorter < 3; ++sorter)
      EXPECT_EQ(of_sorter(sent, sorter).size(), 2u);
    EXPECT_EQ(schedule.next_due(), kNever);
    EXPECT_EQ(schedule.next_round(), kNever);
    // A sorter that has used up its turns stays quiet after a restart.
    schedule.pause(1);
    schedule.resume(1, kT0 + 10000);
    EXPECT_EQ(schedule.next_due(), kNever);
  }
}

TEST(Schedule, RoundsOncePerIntervalOrOncePerPass) {
  Schedule spread(3, 1000, 0, kT0);
  EXPECT_EQ(spread.next_round(), kT0);
  EXPECT_FALSE(spread.take_round(kT0 - 1));
  EXPECT_TRUE(spread.take_round(kT0));
  EXPECT_FALSE(spread.take_round(kT0 + 999));
  EXPECT_TRUE(spread.take_round(kT0 + 1000));

  Schedule flood(3, 0, 0, kT0);
  uint32_t out[kMax];
  EXPECT_TRUE(flood.take_round(kT0));
  EXPECT_FALSE(flood.take_round(kT0));
  ASSERT_EQ(flood.take_due(kT0, out, 2), 2u);
  EXPECT_FALSE(flood.take_round(kT0));
  ASSERT_EQ(flood.take_due(kT0, out, 2), 1u);
  EXPECT_TRUE(flood.take_round(kT0));
}

} // namespace
