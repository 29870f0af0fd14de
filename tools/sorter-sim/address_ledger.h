// The namespace's interface addresses: those found at the start, and every
// one the sorters added or removed since, so that the run can leave the
// interfaces as it found them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "sockets.h"

class AddressLedger {
 public:
  void discover();
  const std::vector<LocalAddr>& found() const { return locals_; }
  bool is_broadcast(uint32_t addr) const;

  // Puts addr/prefix on the interface.  0 when the interface holds it now,
  // whether added or already there; otherwise the errno value.
  int take(int ifindex, uint32_t addr, int prefix);
  // Says on stderr when the address cannot be removed.
  void leave(int ifindex, uint32_t addr);
  void restore();

 private:
  // An address added and later removed again, or the other way round,
  // needs no putting back.
  struct Change {
    int ifindex;
    uint32_t addr;
    int prefix;
  };
  static void note(std::vector<Change>& into, std::vector<Change>& undoes, const Change& change);
  int known_prefix(uint32_t addr, int ifindex) const;

  std::vector<LocalAddr> locals_;
  std::unordered_set<uint32_t> bcasts_;
  std::vector<Change> added_;
  std::vector<Change> removed_;
};

// The interface's name, or "#ifindex" when it has none any more.
std::string interface_name(int ifindex);
