// Sends the broadcasts when the schedule (schedule.h) says they are due:
// each sorter's record from its own address, and each round the malformed
// kinds from the first sorter's.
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
#include "schedule.h"
#include "sockets.h"

// Sorters due at the same time go out together, up to this many to one
// sendmmsg(); a flood sends the fleet in groups of this size.
constexpr size_t kBatch = 64;

class Broadcaster {
 public:
  Broadcaster(const Options& opt, Fleet& fleet) : opt_(opt), fleet_(fleet) {}

  // The first sorter and the first round are due at t0.
  void start(int fd, const sockaddr_in& dest, int64_t t0);
  // Sends whatever is due.  Returns true when more is due right now (the
  // caller should poll without sleeping).
  bool send_due(int64_t now);
  // When the next datagram is due, but not after end_ns.
  int64_t next_due(int64_t end_ns) const;

  // After the socket pushed back, sending waits for it to be writable.
  bool wants_writable() const { return want_pollout_; }
  void writable();

  // A sorter restarting: silent, then back with a broadcast at once.
  void silence(uint32_t sorter) { schedule_.pause(sorter); }
  void restarted(uint32_t sorter, int64_t now) { schedule_.resume(sorter, now); }

  uint64_t broadcasts() const { return broadcasts_; }
  uint64_t malformed_sent() const { return malformed_sent_; }

 private:
  bool send_next(int64_t& now, int& budget);
  bool send_malformed_next(int64_t now, int& budget);
  bool send_pending(int64_t& now, int& budget);
  // returns false when the socket pushed back (EAGAIN/ENOBUFS)
  bool send_malformed(Malformed kind);
  size_t send_batch(const uint32_t* sorters, size_t n, bool& pushed_back);
  void push_back_for_a_while(int64_t now);
  bool source_gone(int err, const Sorter& s);

  const Options& opt_;
  Fleet& fleet_;
  int fd_ = -1;
  sockaddr_in dest_{};
  Stamper stamper_;
  std::mt19937_64 rng_{std::random_device{}()};
  std::vector<unsigned char> scratch_;
  Schedule schedule_;

  // the malformed kinds of the open round; malformed.size() when none is
  size_t mal_pos_ = 0;
  // sorters whose turn was taken, still to be sent (the socket pushed back)
  uint32_t pending_[kBatch]{};
  size_t pending_n_ = 0;
  size_t pending_pos_ = 0;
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
