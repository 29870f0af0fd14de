// When each sorter broadcasts, apart from the sockets that send it.
//
// With an interval every sorter is a device of its own: one turn per
// interval at a phase of its own, the fleet's phases spread evenly over the
// interval, so a receiver sees a steady stream rather than bursts.  A
// sorter back from its restart has booted: its first turn is at once, the
// next ones every interval from then.  Without an interval (a flood) the
// fleet goes round in index order as fast as it can be sent.
//
// Besides the sorters' turns there are rounds, for the malformed datagrams:
// one per interval from the start, or one per pass over the fleet in a
// flood.  --count bounds both: turns per sorter, and rounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int64_t kNever = INT64_MAX;

// The turn after one due at `due` and taken at `now`.  A turn taken less
// than an interval late is followed by the next one on its phase, however
// soon; one taken later than that drops the turns it missed instead of
// sending them in a burst, and the sorter keeps its phase.
int64_t next_turn(int64_t due, int64_t now, int64_t interval_ns);

class Schedule {
 public:
  Schedule() = default;
  // count 0: no limit.
  Schedule(size_t sorters, int64_t interval_ns, uint64_t count, int64_t t0);

  // When the next turn is due (at or before now: due already); kNever when
  // no sorter will have one.
  int64_t next_due() const;
  // Takes up to `max` turns due at `now` into `out` (sorter indexes, each at
  // most once); each sorter's next turn is set by then.  In a flood a call
  // never takes turns of two passes over the fleet.
  size_t take_due(int64_t now, uint32_t* out, size_t max);

  // A round is due at next_round(); take_round() starts it when it is.
  int64_t next_round() const;
  bool take_round(int64_t now);

  // Silent while it restarts: no turns until it is back.
  void pause(uint32_t sorter);
  // Back from its restart: a turn at once, then one every interval.
  void resume(uint32_t sorter, int64_t now);

 private:
  struct Turn {
    int64_t due;
    uint32_t sorter;
    uint32_t generation;  // stale when the sorter's has moved on
  };
  struct SorterTurns {
    int64_t due = 0;
    uint64_t taken = 0;
    uint32_t generation = 0;
    bool paused = false;
  };

  bool used_up(uint64_t taken) const { return count_ != 0 && taken >= count_; }
  void push(uint32_t sorter);
  void drop_stale();
  size_t take_spread(int64_t now, uint32_t* out, size_t max);
  size_t take_flood(uint32_t* out, size_t max);

  int64_t interval_ns_ = 0;
  uint64_t count_ = 0;
  std::vector<SorterTurns> sorters_;
  // interval > 0: a min-heap of the sorters' next turns
  std::vector<Turn> heap_;
  // interval 0: where the pass over the fleet is, and passes done
  size_t cursor_ = 0;
  uint64_t passes_ = 0;
  // the malformed datagrams' rounds
  int64_t round_due_ = 0;
  uint64_t rounds_ = 0;
};
