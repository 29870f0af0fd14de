#include "lease_pool.h"

#include <arpa/inet.h>

Lease LeasePool::lease(const std::string& serial, Settings wanted,
                       const std::function<bool(uint32_t)>& taken) const {
  if (from_range(wanted, taken)) return Lease{wanted, "pool"};
  // Should every candidate be taken, the sorter still comes back, at the
  // last one it tried.
  constexpr uint32_t kTries = 254 * 256;
  for (uint32_t attempt = 0; attempt < kTries; ++attempt) {
    wanted.addr = link_local_candidate(serial, attempt);
    if (!taken(wanted.addr)) break;
  }
  wanted.mask = kLinkLocalMask;
  return Lease{wanted, "link-local"};
}

// first_ == 0 (no server) ends the loop before it starts.
bool LeasePool::from_range(Settings& wanted, const std::function<bool(uint32_t)>& taken) const {
  for (uint32_t h = first_; h != 0; ++h) {
    if (!taken(htonl(h))) {
      wanted.addr = htonl(h);
      return true;
    }
    if (h == last_) break;
  }
  return false;
}
