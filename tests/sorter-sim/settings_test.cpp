#include "settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "record.h"
#include "util.h"

namespace {

// Parses into network byte order. A text inet_pton rejects fails the current test but still
// returns 0.
uint32_t ip(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a.s_addr;
}

// Shows an address in dotted form, so a mismatch reads as an address and not as a raw number.
std::string text(uint32_t addr_be) { return ip_text(addr_be); }

// The sorter before the configuration: 10.9.0.11/24, gateway 10.9.0.254.
const Settings kOld{ip("10.9.0.11"), ip("255.255.255.0"), ip("10.9.0.254"), false};

// The fields as they are written into the record. An empty gateway text is written as 0.
struct Sent {
  const char* ip;
  const char* mask;
  const char* gateway;  // "" = none
  bool dhcp;
};

// The settings expected afterwards. ignored lists the names of the refused fields in the order
// take_configuration reports them: "both refused" gives ip before mask.
struct Taken {
  const char* addr;
  const char* mask;
  const char* gateway;  // "" = none
  bool dhcp;
  std::vector<std::string> ignored;
};

// takes_gateway is passed straight to take_configuration. When it is false, the old gateway stays,
// and any sent gateway other than the old one, including none, is reported as "gateway".
struct TakeCase {
  const char* name;
  Sent sent;
  bool takes_gateway;
  Taken taken;
};

// clang-format off
const TakeCase kTakeCases[] = {
    {"everything taken", {"172.16.5.9", "255.255.0.0", "172.16.0.1", false}, true,
     {"172.16.5.9", "255.255.0.0", "172.16.0.1", false, {}}},
    {"empty texts keep address and mask, no gateway is none", {"", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {}}},
    {"DHCP is taken with the rest", {"10.9.0.77", "", "", true}, true,
     {"10.9.0.77", "255.255.255.0", "", true, {}}},
    {"three numbers", {"10.9.0", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"leading zero", {"10.9.0.012", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"number above 255", {"10.9.0.256", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"trailing space", {"10.9.0.12 ", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"this network", {"0.9.0.12", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"loopback", {"127.0.0.5", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"multicast", {"224.0.0.1", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"limited broadcast", {"255.255.255.255", "", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"ip"}}},
    {"last usable host", {"223.255.255.254", "", "", false}, true,
     {"223.255.255.254", "255.255.255.0", "", false, {}}},
    // With DHCP on the address text does not matter: it is not reported.
    {"bad address under DHCP", {"10.9.0", "", "", true}, true,
     {"10.9.0.11", "255.255.255.0", "", true, {}}},
    {"mask with a hole", {"", "255.0.255.0", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"mask"}}},
    {"mask without a one bit", {"", "0.0.0.0", "", false}, true,
     {"10.9.0.11", "255.255.255.0", "", false, {"mask"}}},
    {"mask of one host", {"", "255.255.255.255", "", false}, true,
     {"10.9.0.11", "255.255.255.255", "", false, {}}},
    {"mask of one bit", {"", "128.0.0.0", "", false}, true,
     {"10.9.0.11", "128.0.0.0", "", false, {}}},
    {"both refused", {"10.0.0", "255.0.255.0", "10.9.0.1", false}, true,
     {"10.9.0.11", "255.255.255.0", "10.9.0.1", false, {"ip", "mask"}}},
    {"old firmware keeps its gateway", {"10.9.0.101", "", "10.9.0.1", false}, false,
     {"10.9.0.101", "255.255.255.0", "10.9.0.254", false, {"gateway"}}},
    {"old firmware sent its own gateway ignores nothing", {"", "", "10.9.0.254", false}, false,
     {"10.9.0.11", "255.255.255.0", "10.9.0.254", false, {}}},
    {"old firmware keeps its gateway when sent none", {"", "", "", false}, false,
     {"10.9.0.11", "255.255.255.0", "10.9.0.254", false, {"gateway"}}},
};
// clang-format on

TEST(TakeConfiguration, WhatEachRecordMakesOfTheSettings) {
  for (const TakeCase& c : kTakeCases) {
    SCOPED_TRACE(c.name);
    unsigned char rec[kRecordSize];
    // An empty gateway text becomes 0, the record's value for no gateway.
    build_record(rec, RecordFields{kConfigType, "SN-1", c.sent.ip, c.sent.mask, c.sent.dhcp,
                                   *c.sent.gateway ? ip(c.sent.gateway) : 0});
    Takeover t = take_configuration(kOld, rec, c.takes_gateway);
    EXPECT_EQ(text(t.next.addr), c.taken.addr);
    EXPECT_EQ(text(t.next.mask), c.taken.mask);
    // A gateway of 0 is compared as the empty text, because text(0) would print 0.0.0.0.
    EXPECT_EQ(t.next.gateway ? text(t.next.gateway) : "", c.taken.gateway);
    EXPECT_EQ(t.next.dhcp, c.taken.dhcp);
    EXPECT_EQ(t.ignored, c.taken.ignored);
  }
}

// A sender that fills the address field to the end without a NUL must not
// make the sorter take a longer text than the field holds.
TEST(TakeConfiguration, AnAddressRunningIntoTheMaskIsRefused) {
  // The record first gets a valid mask, so the only fault is in the address field.
  unsigned char rec[kRecordSize];
  build_record(rec, RecordFields{kConfigType, "SN-1", "", "255.255.0.0", false, 0});
  const char kFull[] = "10.9.0.1........";  // 16 bytes, the whole field, no NUL
  // Copying kIpLen bytes leaves out the array's own terminating NUL, so the field's last byte is
  // not NUL and an unbounded read would run into the mask text.
  std::copy(kFull, kFull + kIpLen, rec + kOffIp);
  Takeover t = take_configuration(kOld, rec, true);
  // The address keeps the old value, and only "ip" is refused, not the mask that follows it.
  EXPECT_EQ(text(t.next.addr), "10.9.0.11");
  EXPECT_EQ(t.ignored, std::vector<std::string>{"ip"});
}

// Round-trips every prefix from 0 to 32 through mask_of_prefix and prefix_length.
TEST(Prefix, MaskAndPrefixAgreeForEveryLength) {
  for (int prefix = 0; prefix <= 32; ++prefix) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(prefix_length(mask_of_prefix(prefix)), prefix);
  }
  // The dotted texts show that mask_of_prefix returns network byte order: 24 gives 255.255.255.0.
  EXPECT_EQ(text(mask_of_prefix(24)), "255.255.255.0");
  EXPECT_EQ(text(mask_of_prefix(1)), "128.0.0.0");
  EXPECT_EQ(text(mask_of_prefix(32)), "255.255.255.255");
  // Only the leading ones count.
  EXPECT_EQ(prefix_length(ip("255.0.255.0")), 8);
}

TEST(Prefix, BroadcastOfASubnet) {
  struct {
    const char* addr;
    int prefix;
    const char* broadcast;  // "" = none
  } const cases[] = {
      {"10.9.0.11", 24, "10.9.0.255"},
      {"172.16.5.9", 16, "172.16.255.255"},
      {"10.9.0.11", 30, "10.9.0.11"},
      {"10.9.0.12", 30, "10.9.0.15"},
      {"10.9.0.11", 31, ""},
      {"10.9.0.11", 32, ""},
      {"10.9.0.11", 0, "255.255.255.255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + "/" + std::to_string(c.prefix));
    uint32_t b = broadcast_of(ip(c.addr), c.prefix);
    // 0 stands for no broadcast.
    EXPECT_EQ(b ? text(b) : "", c.broadcast);
  }
}

// A sorter that finds every earlier candidate taken must still find the
// one free address: its tries run through the whole range, each address
// once.
TEST(LinkLocalCandidate, TriesEveryAddressOfTheRangeOnce) {
  // The third octet runs from 1 to 254 and the fourth from 0 to 255, giving 254 × 256 = 65024
  // addresses.
  constexpr uint32_t kCount = 254 * 256;
  std::set<uint32_t> seen;
  for (uint32_t attempt = 0; attempt < kCount; ++attempt) {
    // Converted to host order so the range checks compare numerically.
    uint32_t h = ntohl(link_local_candidate("SN-R", attempt));
    ASSERT_GE(h, ntohl(ip("169.254.1.0"))) << attempt;
    ASSERT_LE(h, ntohl(ip("169.254.254.255"))) << attempt;
    seen.insert(h);
  }
  // The set has one entry for each attempt, so no address repeats within a full cycle.
  EXPECT_EQ(seen.size(), kCount);
  // After a full cycle the tries wrap around, and attempt kCount gives the same address as attempt
  // 0.
  EXPECT_EQ(link_local_candidate("SN-R", kCount), link_local_candidate("SN-R", 0));
}

// Sorters of one fleet must not all start at the same address and
// collide; each one's next try is another address.
TEST(LinkLocalCandidate, StartsWhereTheSerialSays) {
  // Two serials start at different addresses, and a serial's second try differs from its first.
  EXPECT_NE(link_local_candidate("SN-R", 0), link_local_candidate("SN-B", 0));
  EXPECT_NE(link_local_candidate("SN-R", 0), link_local_candidate("SN-R", 1));
}

}  // namespace
