// The plant's DHCP server, and the link-local address a sorter picks for
// itself when there is none or it has no address left.  Pure: whether an
// address is taken is the caller's to say.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "settings.h"

struct Lease {
  Settings settings;
  const char* kind;  // "pool" or "link-local"
};

class LeasePool {
 public:
  // The range in host byte order; first == 0: the plant has no DHCP server.
  LeasePool(uint32_t first, uint32_t last) : first_(first), last_(last) {}

  // `wanted` with the address leased to the sorter `serial`: the lowest
  // free one of the range, or else a link-local one (mask 255.255.0.0).
  Lease lease(const std::string& serial, Settings wanted,
              const std::function<bool(uint32_t addr_be)>& taken) const;

 private:
  bool from_range(Settings& wanted, const std::function<bool(uint32_t)>& taken) const;

  uint32_t first_;
  uint32_t last_;
};
