#include "schedule.h"

#include <algorithm>

namespace {

// Less urgent first, so that std::push_heap keeps the earliest turn on top;
// equal times go by index, which keeps a run repeatable.
struct Later {
  template <typename T>
  bool operator()(const T& a, const T& b) const {
    return a.due > b.due || (a.due == b.due && a.sorter > b.sorter);
  }
};

}  // namespace

int64_t next_turn(int64_t due, int64_t now, int64_t interval_ns) {
  if (interval_ns <= 0) return now;
  int64_t next = due + interval_ns;
  if (next + interval_ns < now) next += ((now - next) / interval_ns + 1) * interval_ns;
  return next;
}

Schedule::Schedule(size_t sorters, int64_t interval_ns, uint64_t count, int64_t t0)
    : interval_ns_(interval_ns), count_(count), sorters_(sorters), round_due_(t0) {
  if (interval_ns_ == 0) return;
  // Ascending times are a heap already.
  heap_.reserve(sorters);
  for (size_t i = 0; i < sorters; ++i) {
    int64_t phase = int64_t(uint64_t(interval_ns_) * i / sorters);
    sorters_[i].due = t0 + phase;
    heap_.push_back(Turn{sorters_[i].due, uint32_t(i), 0});
  }
}

int64_t Schedule::next_due() const {
  if (interval_ns_ != 0) return heap_.empty() ? kNever : heap_.front().due;
  return used_up(passes_) ? kNever : round_due_;
}

size_t Schedule::take_due(int64_t now, uint32_t* out, size_t max) {
  return interval_ns_ != 0 ? take_spread(now, out, max) : take_flood(out, max);
}

// All are taken off the heap before any goes back on, so a sorter late
// enough to be due again at once waits for the next call.
size_t Schedule::take_spread(int64_t now, uint32_t* out, size_t max) {
  size_t n = 0;
  while (n < max && !heap_.empty() && heap_.front().due <= now) {
    std::pop_heap(heap_.begin(), heap_.end(), Later());
    out[n++] = heap_.back().sorter;
    heap_.pop_back();
    drop_stale();
  }
  for (size_t i = 0; i < n; ++i) {
    SorterTurns& s = sorters_[out[i]];
    if (used_up(++s.taken)) continue;
    s.due = next_turn(s.due, now, interval_ns_);
    push(out[i]);
  }
  return n;
}

size_t Schedule::take_flood(uint32_t* out, size_t max) {
  if (used_up(passes_)) return 0;
  size_t n = 0;
  for (; cursor_ < sorters_.size() && n < max; ++cursor_)
    if (!sorters_[cursor_].paused) out[n++] = uint32_t(cursor_);
  if (cursor_ == sorters_.size()) {
    cursor_ = 0;
    ++passes_;
  }
  return n;
}

int64_t Schedule::next_round() const {
  if (used_up(rounds_)) return kNever;
  // In a flood a round opens each pass, before its first turn.
  if (interval_ns_ == 0 && (cursor_ != 0 || rounds_ > passes_)) return kNever;
  return round_due_;
}

bool Schedule::take_round(int64_t now) {
  if (next_round() > now) return false;
  ++rounds_;
  round_due_ = next_turn(round_due_, now, interval_ns_);
  return true;
}

void Schedule::pause(uint32_t sorter) {
  sorters_[sorter].paused = true;
  ++sorters_[sorter].generation;
  drop_stale();
}

void Schedule::resume(uint32_t sorter, int64_t now) {
  SorterTurns& s = sorters_[sorter];
  s.paused = false;
  if (interval_ns_ == 0) return;
  ++s.generation;
  drop_stale();
  if (used_up(s.taken)) return;
  s.due = now;
  push(sorter);
}

void Schedule::push(uint32_t sorter) {
  heap_.push_back(Turn{sorters_[sorter].due, sorter, sorters_[sorter].generation});
  std::push_heap(heap_.begin(), heap_.end(), Later());
}

// A paused or resumed sorter's old turn stays in the heap until it comes
// to the top; it is dropped there, so the top is always a live turn.
void Schedule::drop_stale() {
  while (!heap_.empty() && heap_.front().generation != sorters_[heap_.front().sorter].generation) {
    std::pop_heap(heap_.begin(), heap_.end(), Later());
    heap_.pop_back();
  }
}
