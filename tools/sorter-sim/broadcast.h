// The broadcast schedule: each round sends the malformed kinds, then every
// sorter once, spread over the interval.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

#include "fleet.h"
#include "malformed.h"
#include "options.h"
#include "record.h"
#include "sockets.h"

// Sorters are sent in groups of this size with one sendmmsg(); large fleets
// spread their groups over the interval so a receiver is not hit by one
// burst of thousands of datagrams per tick.
constexpr size_t kBatch = 64;

class Broadcaster {
 public:
  Broadcaster(const Options& opt, Fleet& fleet) : opt_(opt), fleet_(fleet) {}

  // The first round is due at t0.
  void start(int fd, const sockaddr_in& dest, int64_t t0);
  // Sends whatever is due.  Returns true when more is due right now (the
  // caller should poll without sleeping).
  bool send_due(int64_t now);
  // When the next datagram is due, but not after end_ns.
  int64_t next_due(int64_t end_ns) const;

  // After the socket pushed back, sending waits for it to be writable.
  bool wants_writable() const { return want_pollout_; }
  void writable();

  uint64_t broadcasts() const { return broadcasts_; }
  uint64_t malformed_sent() const { return malformed_sent_; }

 private:
  bool send_next(int64_t& now, int& budget);
  int64_t due_of(size_t idx) const;
  void finish_round(int64_t now);
  // returns false when the socket pushed back (EAGAIN/ENOBUFS)
  bool send_malformed(Malformed kind);
  size_t send_batch(size_t begin, size_t end, bool& pushed_back);
  void push_back_for_a_while(int64_t now);
  bool source_gone(int err, const Sorter& s);

  const Options& opt_;
  Fleet& fleet_;
  int fd_ = -1;
  sockaddr_in dest_{};
  Stamper stamper_;
  std::mt19937_64 rng_{std::random_device{}()};
  std::vector<unsigned char> scratch_;
  int64_t interval_ns_ = 0;
  size_t nbatches_ = 1;

  // the current round: malformed kinds first, then sorters
  bool broadcasting_ = true;
  uint64_t rounds_done_ = 0;
  int64_t round_start_ = 0;
  size_t mal_pos_ = 0;
  size_t pos_ = 0;
  int64_t blocked_until_ = 0;
  bool want_pollout_ = false;

  uint64_t broadcasts_ = 0;
  uint64_t malformed_sent_ = 0;
  std::unordered_set<uint32_t> unsendable_;  // source addresses already reported gone

  mmsghdr msgs_[kBatch]{};
  iovec iovs_[kBatch]{};
  SourceControl ctls_[kBatch]{};
  size_t which_[kBatch]{};
};
