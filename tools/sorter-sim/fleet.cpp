/*
 * Holds one Sorter per configured sorter, with indexes from serial and from current address to
 * sorter positions. build sets each sorter's settings, interface and record. It stops with a usage
 * error on an address that is not on a local interface, because a sorter sends from its own
 * address. settle replaces a sorter's settings, moving it in the address index when the address
 * changes. Each change rebuilds the record with the message type given to build.
 */
#include "fleet.h"

#include <algorithm>

#include "util.h"

namespace {

// The empty result for a lookup that finds nothing. Being static, the reference returned stays
// valid.
const std::vector<uint32_t> kNobody;

const LocalAddr* local_address(const std::vector<LocalAddr>& locals, uint32_t addr) {
  auto it = std::find_if(locals.begin(), locals.end(),
                         [&](const LocalAddr& l) { return l.addr == addr; });
  return it == locals.end() ? nullptr : &*it;
}

}  // namespace

void Fleet::build(const std::vector<SorterConfig>& configs, const std::vector<LocalAddr>& locals,
                  uint32_t msg_type) {
  msg_type_ = msg_type;
  sorters_.resize(configs.size());
  for (size_t i = 0; i < configs.size(); ++i) {
    const SorterConfig& cfg = configs[i];
    const LocalAddr* local = local_address(locals, cfg.addr);
    if (!local)
      usage_error("address " + ip_text(cfg.addr) +
                  " is not on any local interface; a sorter can only send from its own address");
    Sorter& s = sorters_[i];
    s.serial = cfg.serial;
    s.now = Settings{cfg.addr, 0, cfg.gateway, cfg.dhcp};
    // The mask starts at 0 in the Settings above and is filled in from the configured text.
    parse_ip(cfg.mask, s.now.mask);
    s.ifindex = local->ifindex;
    s.behaviour = cfg.behaviour;
    s.silent = false;
    s.dropped = 0;
    rebuild_record(s);
    // A sorter with an empty serial is left out of the serial index. Both indexes hold lists, so
    // several sorters can share a serial or an address.
    if (!s.serial.empty()) by_serial_[s.serial].push_back(uint32_t(i));
    by_addr_[s.now.addr].push_back(uint32_t(i));
  }
}

const std::vector<uint32_t>& Fleet::with_serial(const std::string& serial) const {
  auto it = by_serial_.find(serial);
  return it == by_serial_.end() ? kNobody : it->second;
}

const std::vector<uint32_t>& Fleet::at_address(uint32_t addr) const {
  auto it = by_addr_.find(addr);
  return it == by_addr_.end() ? kNobody : it->second;
}

bool Fleet::used_by_other(uint32_t addr, uint32_t idx) const {
  const std::vector<uint32_t>& there = at_address(addr);
  // For example, {idx} alone gives false, while {idx, other} or {other} gives true.
  return there.size() > 1 || (there.size() == 1 && there[0] != idx);
}

void Fleet::settle(uint32_t idx, const Settings& next) {
  Sorter& s = sorters_[idx];
  // The index is moved while s.now still holds the old address that it needs.
  if (next.addr != s.now.addr) move_in_index(idx, s.now.addr, next.addr);
  s.now = next;
  rebuild_record(s);
}

void Fleet::rebuild_record(Sorter& s) const {
  build_record(s.rec, RecordFields{msg_type_, s.serial, ip_text(s.now.addr), ip_text(s.now.mask),
                                   s.now.dhcp, s.now.gateway});
}

void Fleet::move_in_index(uint32_t idx, uint32_t from, uint32_t to) {
  auto it = by_addr_.find(from);
  if (it != by_addr_.end()) {
    std::vector<uint32_t>& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), idx), v.end());
    // Erasing the emptied entry keeps at_address returning kNobody for an address that no sorter
    // uses any more.
    if (v.empty()) by_addr_.erase(it);
  }
  by_addr_[to].push_back(idx);
}
