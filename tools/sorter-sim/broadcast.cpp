#include "broadcast.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util.h"

void Broadcaster::start(int fd, const sockaddr_in& dest, int64_t t0) {
  fd_ = fd;
  dest_ = dest;
  scratch_.assign(kMaxUdpPayload, 0);
  schedule_ = Schedule(fleet_.size(), int64_t(opt_.interval_ms) * 1000000, opt_.count, t0);
  mal_pos_ = opt_.malformed.size();
}

int64_t Broadcaster::next_due(int64_t end_ns) const {
  if (blocked_until_ != 0) return std::min(end_ns, blocked_until_);
  int64_t due = schedule_.next_due();
  if (!opt_.malformed.empty()) due = std::min(due, schedule_.next_round());
  return std::min(end_ns, due);
}

void Broadcaster::writable() {
  if (!want_pollout_) return;
  want_pollout_ = false;
  blocked_until_ = 0;
}

bool Broadcaster::send_malformed(Malformed kind) {
  const Sorter& first = fleet_[0];
  unsigned char valid[kRecordSize];
  std::memcpy(valid, first.rec, kRecordSize);
  stamper_.make(valid + kOffStamp);
  unsigned char noise[kRecordSize] = {};
  for (size_t i = 0; kind == Malformed::Random && i < kRecordSize; i += 8) {
    uint64_t r = rng_();
    std::memcpy(noise + i, &r, 8);
  }
  size_t len = malformed_datagram(kind, valid, noise, scratch_.data());
  iovec iov{scratch_.data(), len};
  msghdr mh;
  SourceControl ctl;
  sourced_message(mh, &dest_, &iov, ctl, first.ifindex, first.now.addr);
  if (sendmsg(fd_, &mh, 0) < 0) {
    if (transient_send_error(errno)) return false;
    if (source_gone(errno, first)) return true;
    sys_error("sendmsg (malformed datagram from " + ip_text(first.now.addr) + ")");
  }
  ++malformed_sent_;
  return true;
}

// Another sorter-sim in this namespace may have removed an address that
// sorters of this one send from (its own sorter moved away): those sorters
// are off the network until the address is back, but the others go on.
bool Broadcaster::source_gone(int err, const Sorter& s) {
  if (err != ENETUNREACH && err != EADDRNOTAVAIL) return false;
  if (unsendable_.insert(s.now.addr).second)
    std::fprintf(stderr,
                 "sorter-sim: sorter '%s' cannot send from %s: %s; this namespace no longer "
                 "has that address, so the sorters at it stay silent while it is gone\n",
                 s.serial.c_str(), ip_text(s.now.addr).c_str(), std::strerror(err));
  return true;
}

// Sends those of the sorters that are not restarting; returns how many of
// them are done with (all, unless the socket pushed back).
size_t Broadcaster::send_batch(const uint32_t* sorters, size_t count, bool& pushed_back) {
  unsigned char stamp[kStampLen];
  stamper_.make(stamp);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    Sorter& s = fleet_[sorters[i]];
    if (s.silent) continue;
    std::memcpy(s.rec + kOffStamp, stamp, kStampLen);
    iovs_[n] = iovec{s.rec, kRecordSize};
    sourced_message(msgs_[n].msg_hdr, &dest_, &iovs_[n], ctls_[n], s.ifindex, s.now.addr);
    which_[n++] = i;
  }
  if (n == 0) return count;
  const Sorter& first = fleet_[sorters[which_[0]]];
  int r = sendmmsg(fd_, msgs_, unsigned(n), 0);
  if (r < 0 && source_gone(errno, first)) return which_[0] + 1;
  if (r < 0 && !transient_send_error(errno))
    sys_error("sendmmsg (from " + ip_text(first.now.addr) + ")");
  size_t sent = r < 0 ? 0 : size_t(r);
  broadcasts_ += sent;
  if (sent == n) return count;
  pushed_back = true;
  return which_[sent];
}

void Broadcaster::push_back_for_a_while(int64_t now) {
  blocked_until_ = now + 1000000;
  want_pollout_ = true;
}

bool Broadcaster::send_malformed_next(int64_t now, int& budget) {
  if (!send_malformed(opt_.malformed[mal_pos_])) {
    push_back_for_a_while(now);
    return false;
  }
  ++mal_pos_;
  --budget;
  return true;
}

bool Broadcaster::send_pending(int64_t& now, int& budget) {
  bool pushed_back = false;
  pending_pos_ += send_batch(pending_ + pending_pos_, pending_n_ - pending_pos_, pushed_back);
  --budget;
  if (pushed_back) {
    push_back_for_a_while(now);
    return false;
  }
  now = mono_ns();
  return true;
}

// One step: a malformed datagram of the open round, or the sorters whose
// turn it is.  Returns false when nothing more is due now.
bool Broadcaster::send_next(int64_t& now, int& budget) {
  bool round_open = mal_pos_ < opt_.malformed.size();
  if (!round_open && !opt_.malformed.empty() && schedule_.take_round(now)) {
    mal_pos_ = 0;
    round_open = true;
  }
  if (round_open) return send_malformed_next(now, budget);
  if (pending_pos_ == pending_n_) {
    pending_n_ = schedule_.take_due(now, pending_, kBatch);
    pending_pos_ = 0;
    if (pending_n_ == 0) return false;
  }
  return send_pending(now, budget);
}

bool Broadcaster::send_due(int64_t now) {
  if (blocked_until_ != 0) {
    if (now < blocked_until_) return false;
    blocked_until_ = 0;
    want_pollout_ = false;
  }
  // Bound the work per loop turn so received datagrams are still handled
  // promptly during a flood.
  int budget = opt_.interval_ms == 0 ? 4 : 64;
  while (budget > 0) {
    if (!send_next(now, budget)) return false;
  }
  return true;
}
