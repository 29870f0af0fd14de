// The restart model: after applying a configuration a sorter keeps
// broadcasting its old settings for a while (the technician walking to the
// power switch), is silent while it restarts, then broadcasts its new
// settings from its new address, which it really adds to its interface.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "events.h"
#include "sim.h"
#include "util.h"

// A configuration that would give other settings replaces the one still
// waiting, and the technician starts walking again; one that would give the
// same settings changes nothing, the walk goes on.  Returns whether the
// waiting restart was kept.
bool Sim::schedule_restart(uint32_t idx, Takeover takeover, int64_t now) {
  auto it = std::find_if(restarts_.begin(), restarts_.end(),
                         [&](const PendingRestart& r) { return r.sorter == idx; });
  if (it != restarts_.end() && it->takeover.next == takeover.next) return true;
  const Behaviour& b = opt_.behaviours[fleet_[idx].behaviour];
  PendingRestart p{idx, false, now + int64_t(b.restart_after_ms) * 1000000, std::move(takeover)};
  if (it != restarts_.end())
    *it = std::move(p);
  else
    restarts_.push_back(std::move(p));
  return false;
}

int64_t Sim::next_restart() const {
  int64_t due = INT64_MAX;
  for (const PendingRestart& p : restarts_) due = std::min(due, p.due_ns);
  return due;
}

void Sim::run_restarts(int64_t now) {
  for (size_t i = 0; i < restarts_.size();) {
    PendingRestart& p = restarts_[i];
    if (p.due_ns > now) {
      ++i;
    } else if (!p.silent) {
      go_silent(p, now);
    } else {
      PendingRestart done = std::move(p);
      restarts_.erase(restarts_.begin() + ptrdiff_t(i));
      come_back(done, now);
    }
  }
}

void Sim::go_silent(PendingRestart& p, int64_t now) {
  Sorter& s = fleet_[p.sorter];
  s.silent = true;
  broadcaster_.silence(p.sorter);
  p.silent = true;
  p.due_ns = now + int64_t(opt_.behaviours[s.behaviour].restart_time_ms) * 1000000;
  JsonLine("restarting")
      .seconds("t", elapsed_ns())
      .text("serial", s.serial)
      .text("addr", ip_text(s.now.addr))
      .emit();
}

// Like a device that has just booted, it broadcasts at once, then once per
// interval from now on.
void Sim::come_back(const PendingRestart& p, int64_t now) {
  Sorter& s = fleet_[p.sorter];
  const Settings old = s.now;
  Lease next{p.takeover.next, ""};
  if (next.settings.dhcp) next = lease(p.sorter, next.settings);
  if (next.settings.addr != old.addr && !take_address(s, next.settings)) next = Lease{old, ""};
  fleet_.settle(p.sorter, next.settings);
  s.silent = false;
  broadcaster_.restarted(p.sorter, now);
  // Nobody left at the old address: the sorter cannot be reached there
  // either.
  if (s.now.addr != old.addr && !fleet_.anyone_at(old.addr)) ledger_.leave(s.ifindex, old.addr);
  emit_restarted(s, old.addr, next.kind, p.takeover.ignored);
}

// Whatever address the sorter holds itself is free for it to lease again.
Lease Sim::lease(uint32_t idx, const Settings& wanted) const {
  return pool_.lease(fleet_[idx].serial, wanted,
                     [&](uint32_t addr) { return fleet_.used_by_other(addr, idx); });
}

// The new address on the interface that held the old one, with the prefix
// of the new mask.  A failure is reported, never papered over.
bool Sim::take_address(const Sorter& s, const Settings& next) {
  int prefix = prefix_length(next.mask);
  int err = ledger_.take(s.ifindex, next.addr, prefix);
  if (err == 0) return true;
  emit_address_failed(s, next.addr, prefix, err);
  return false;
}

void Sim::emit_address_failed(const Sorter& s, uint32_t addr, int prefix, int err) const {
  std::string ifname = interface_name(s.ifindex);
  std::fprintf(stderr,
               "sorter-sim: sorter '%s' cannot take its new address %s/%d on %s: %s; "
               "it comes back with its old settings at %s\n",
               s.serial.c_str(), ip_text(addr).c_str(), prefix, ifname.c_str(), std::strerror(err),
               ip_text(s.now.addr).c_str());
  JsonLine("address_failed")
      .seconds("t", elapsed_ns())
      .text("serial", s.serial)
      .text("addr", ip_text(addr))
      .number("prefix", uint64_t(prefix))
      .text("interface", ifname)
      .text("old_addr", ip_text(s.now.addr))
      .text("error", std::strerror(err))
      .emit();
}

void Sim::emit_restarted(const Sorter& s, uint32_t old_addr, const char* lease,
                         const std::vector<std::string>& ignored) const {
  JsonLine("restarted")
      .seconds("t", elapsed_ns())
      .text("serial", s.serial)
      .text("old_addr", ip_text(old_addr))
      .text("addr", ip_text(s.now.addr))
      .text("ip", ip_text(s.now.addr))
      .text("mask", ip_text(s.now.mask))
      .text("gateway", s.now.gateway ? ip_text(s.now.gateway) : std::string())
      .boolean("dhcp", s.now.dhcp)
      .text("lease", lease)
      .texts("ignored", ignored)
      .emit();
}
