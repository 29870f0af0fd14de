// The simulated sorters, found by serial (a configuration sent to it) or by
// address (one sent to where it is), and the record each one broadcasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "options.h"
#include "record.h"
#include "settings.h"
#include "sockets.h"

struct Sorter {
  std::string serial;
  Settings now;        // what it broadcasts; now.addr is its source address
  int ifindex;         // the interface that held its first address
  uint32_t behaviour;  // index into Options::behaviours
  bool silent;         // switched off for its restart
  uint64_t dropped;    // configurations lost so far, of Behaviour::drop_replies
  unsigned char rec[kRecordSize];
};

class Fleet {
 public:
  // A sorter can only send from an address of this namespace: one that no
  // interface holds is a usage error.
  void build(const std::vector<SorterConfig>& configs, const std::vector<LocalAddr>& locals,
             uint32_t msg_type);

  size_t size() const { return sorters_.size(); }
  Sorter& operator[](uint32_t idx) { return sorters_[idx]; }
  const Sorter& operator[](uint32_t idx) const { return sorters_[idx]; }

  // Empty when there is none.
  const std::vector<uint32_t>& with_serial(const std::string& serial) const;
  const std::vector<uint32_t>& at_address(uint32_t addr) const;

  bool anyone_at(uint32_t addr) const { return by_addr_.count(addr) != 0; }
  bool used_by_other(uint32_t addr, uint32_t idx) const;

  // From now on the sorter broadcasts `next`, from next.addr.
  void settle(uint32_t idx, const Settings& next);

 private:
  void rebuild_record(Sorter& s) const;
  void move_in_index(uint32_t idx, uint32_t from, uint32_t to);

  uint32_t msg_type_ = 0;
  std::vector<Sorter> sorters_;
  std::unordered_map<std::string, std::vector<uint32_t>> by_serial_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> by_addr_;
};
