#include "lease_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util.h"

namespace {

uint32_t ip(const std::string& text) {
  uint32_t a = 0;
  EXPECT_TRUE(parse_ip(text, a)) << text;
  return a;
}

uint32_t host(const std::string& text) { return ntohl(ip(text)); }

struct PoolCase {
  const char* name;
  const char* first;  // "" = no DHCP server
  const char* last;
  std::set<std::string> taken;
  const char* addr;  // "link-local <n>": the n-th link-local candidate
  const char* kind;
};

// clang-format off
const PoolCase kCases[] = {
    {"the lowest of the range", "10.9.0.12", "10.9.0.14", {}, "10.9.0.12", "pool"},
    {"the lowest free one", "10.9.0.12", "10.9.0.14", {"10.9.0.12"}, "10.9.0.13", "pool"},
    {"the last one", "10.9.0.12", "10.9.0.14", {"10.9.0.12", "10.9.0.13"}, "10.9.0.14", "pool"},
    {"a range of one", "10.9.0.12", "10.9.0.12", {}, "10.9.0.12", "pool"},
    {"the range used up", "10.9.0.12", "10.9.0.13", {"10.9.0.12", "10.9.0.13"}, "link-local 0",
     "link-local"},
    // Taken at the top of the address space: the search must end, not wrap
    // round to 0.0.0.0.
    {"used up at the very top", "255.255.255.255", "255.255.255.255", {"255.255.255.255"},
     "link-local 0", "link-local"},
    {"no server", "", "", {}, "link-local 0", "link-local"},
    {"no server, first candidate taken", "", "", {"link-local 0"}, "link-local 1", "link-local"},
};
// clang-format on

std::string resolve(const std::string& name, const std::string& serial) {
  const std::string kPrefix = "link-local ";
  if (name.rfind(kPrefix, 0) != 0) return name;
  return ip_text(link_local_candidate(serial, uint32_t(std::stoul(name.substr(kPrefix.size())))));
}

TEST(LeasePool, WhichAddressASorterGets) {
  const std::string serial = "SN-R";
  // What the sorter asked for: DHCP on, its old /24 and gateway.
  const Settings wanted{ip("10.9.0.11"), ip("255.255.255.0"), ip("10.9.0.254"), true};
  for (const PoolCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::set<uint32_t> taken;
    for (const std::string& t : c.taken) taken.insert(ip(resolve(t, serial)));
    LeasePool pool(*c.first ? host(c.first) : 0, *c.last ? host(c.last) : 0);
    Lease lease = pool.lease(serial, wanted, [&](uint32_t a) { return taken.count(a) != 0; });
    EXPECT_EQ(ip_text(lease.settings.addr), resolve(c.addr, serial));
    EXPECT_STREQ(lease.kind, c.kind);
    // A lease from the pool keeps the mask asked for; a link-local address
    // comes with its own.
    bool pool_lease = std::string(c.kind) == "pool";
    EXPECT_EQ(ip_text(lease.settings.mask), pool_lease ? "255.255.255.0" : "255.255.0.0");
    EXPECT_EQ(ip_text(lease.settings.gateway), "10.9.0.254");
    EXPECT_TRUE(lease.settings.dhcp);
  }
}

}  // namespace
