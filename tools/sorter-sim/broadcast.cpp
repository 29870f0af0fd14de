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
  interval_ns_ = int64_t(opt_.interval_ms) * 1000000;
  nbatches_ = (fleet_.size() + kBatch - 1) / kBatch;
  round_start_ = t0;
}

int64_t Broadcaster::next_due(int64_t end_ns) const {
  if (!broadcasting_) return end_ns;
  if (blocked_until_ != 0) return std::min(end_ns, blocked_until_);
  if (mal_pos_ >= opt_.malformed.size() && pos_ < fleet_.size())
    return std::min(end_ns, due_of(pos_));
  return std::min(end_ns, round_start_);
}

void Broadcaster::writable() {
  if (!want_pollout_) return;
  want_pollout_ = false;
  blocked_until_ = 0;
}

int64_t Broadcaster::due_of(size_t idx) const {
  if (interval_ns_ == 0) return round_start_;
  return round_start_ + int64_t((uint64_t(interval_ns_) * (idx / kBatch)) / nbatches_);
}

void Broadcaster::finish_round(int64_t now) {
  ++rounds_done_;
  mal_pos_ = 0;
  pos_ = 0;
  if (opt_.count != 0 && rounds_done_ >= opt_.count) {
    broadcasting_ = false;
    return;
  }
  int64_t next = round_start_ + interval_ns_;
  // Fell more than a whole interval behind (slow receiver, suspended
  // process): start afresh instead of firing a burst of catch-up rounds.
  if (next + interval_ns_ < now) next = now;
  round_start_ = next;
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

// Sends the sorters begin..end that are not restarting; returns how many of
// the range are done with (all, unless the socket pushed back).
size_t Broadcaster::send_batch(size_t begin, size_t end, bool& pushed_back) {
  unsigned char stamp[kStampLen];
  stamper_.make(stamp);
  size_t n = 0;
  for (size_t i = begin; i < end; ++i) {
    Sorter& s = fleet_[uint32_t(i)];
    if (s.silent) continue;
    std::memcpy(s.rec + kOffStamp, stamp, kStampLen);
    iovs_[n] = iovec{s.rec, kRecordSize};
    sourced_message(msgs_[n].msg_hdr, &dest_, &iovs_[n], ctls_[n], s.ifindex, s.now.addr);
    which_[n++] = i;
  }
  if (n == 0) return end - begin;
  int r = sendmmsg(fd_, msgs_, unsigned(n), 0);
  if (r < 0 && source_gone(errno, fleet_[uint32_t(which_[0])])) return which_[0] + 1 - begin;
  if (r < 0 && !transient_send_error(errno))
    sys_error("sendmmsg (from " + ip_text(fleet_[uint32_t(which_[0])].now.addr) + ")");
  size_t sent = r < 0 ? 0 : size_t(r);
  broadcasts_ += sent;
  if (sent == n) return end - begin;
  pushed_back = true;
  return which_[sent] - begin;
}

void Broadcaster::push_back_for_a_while(int64_t now) {
  blocked_until_ = now + 1000000;
  want_pollout_ = true;
}

// One step of the round: a malformed datagram, a batch of sorters or the
// round's end.  Returns false when nothing more is due now.
bool Broadcaster::send_next(int64_t& now, int& budget) {
  if (mal_pos_ < opt_.malformed.size()) {
    if (round_start_ > now) return false;
    if (!send_malformed(opt_.malformed[mal_pos_])) {
      push_back_for_a_while(now);
      return false;
    }
    ++mal_pos_;
    --budget;
    return true;
  }
  if (pos_ < fleet_.size()) {
    if (due_of(pos_) > now) return false;
    size_t end = std::min((pos_ / kBatch + 1) * kBatch, fleet_.size());
    bool pushed_back = false;
    pos_ += send_batch(pos_, end, pushed_back);
    --budget;
    if (pushed_back) {
      push_back_for_a_while(now);
      return false;
    }
    now = mono_ns();
    return true;
  }
  finish_round(now);
  return true;
}

bool Broadcaster::send_due(int64_t now) {
  if (!broadcasting_) return false;
  if (blocked_until_ != 0) {
    if (now < blocked_until_) return false;
    blocked_until_ = 0;
    want_pollout_ = false;
  }
  // Bound the work per loop turn so received datagrams are still handled
  // promptly during a flood.
  int budget = interval_ns_ == 0 ? 4 : 64;
  while (broadcasting_ && budget > 0) {
    if (!send_next(now, budget)) return false;
  }
  return broadcasting_ && budget == 0;
}
