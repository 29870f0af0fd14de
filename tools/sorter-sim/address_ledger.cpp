/*
 * Keeps a ledger of the interface addresses a run changes, so restore can undo exactly those
 * changes. discover records the addresses and broadcasts present at the start. take and leave add
 * and remove addresses through the netlink helpers, and note records each success in added_ or
 * removed_. note cancels a change when the opposite change of the same address is already
 * recorded. restore re-adds the removed addresses, deletes the added ones, and empties both lists.
 */
#include "address_ledger.h"

#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netlink.h"
#include "settings.h"
#include "util.h"

std::string interface_name(int ifindex) {
  char name[IF_NAMESIZE] = {};
  // When if_indextoname fails, for example because the interface is gone, the name falls back to
  // "#" followed by the index.
  if (!if_indextoname(unsigned(ifindex), name)) return "#" + std::to_string(ifindex);
  return name;
}

void AddressLedger::discover() { discover_interfaces(locals_, bcasts_); }

bool AddressLedger::is_broadcast(uint32_t addr) const {
  return addr == INADDR_BROADCAST || bcasts_.count(addr) != 0;
}

// The new broadcast address counts from now on: a configuration sent to the
// new subnet's broadcast reaches the firewall-mode port.
int AddressLedger::take(int ifindex, uint32_t addr, int prefix) {
  int err = add_address(ifindex, addr, prefix);
  // Only an address this call actually added is noted. With EEXIST the address was already
  // present, so restore will not remove it.
  if (err == 0) note(added_, removed_, Change{ifindex, addr, prefix});
  if (err != 0 && err != EEXIST) return err;
  uint32_t broadcast = broadcast_of(addr, prefix);
  // A broadcast of 0 means none (/31 or /32), so nothing is added to the set.
  if (broadcast != 0) bcasts_.insert(broadcast);
  return 0;
}

void AddressLedger::leave(int ifindex, uint32_t addr) {
  // The prefix is looked up before removal, so restore can put the address back with the same
  // prefix.
  int prefix = known_prefix(addr, ifindex);
  int err = promote_secondaries(ifindex);
  // remove_address runs only when promote_secondaries succeeded; otherwise the error from
  // promote_secondaries is what gets reported.
  if (err == 0) err = remove_address(ifindex, addr);
  if (err == 0) note(removed_, added_, Change{ifindex, addr, prefix});
  // EADDRNOTAVAIL, meaning the address is already absent, is not reported.
  if (err != 0 && err != EADDRNOTAVAIL)
    std::fprintf(stderr, "sorter-sim: cannot remove the old address %s from %s: %s\n",
                 ip_text(addr).c_str(), interface_name(ifindex).c_str(), std::strerror(err));
}

void AddressLedger::restore() {
  // Errors are reported and the loop goes on. Removed addresses are re-added before the added ones
  // are deleted.
  for (const Change& a : removed_) {
    int err = add_address(a.ifindex, a.addr, a.prefix);
    if (err != 0 && err != EEXIST)
      std::fprintf(stderr, "sorter-sim: cannot put back the address %s/%d on %s: %s\n",
                   ip_text(a.addr).c_str(), a.prefix, interface_name(a.ifindex).c_str(),
                   std::strerror(err));
  }
  for (const Change& a : added_) {
    int err = promote_secondaries(a.ifindex);
    if (err == 0) err = remove_address(a.ifindex, a.addr);
    if (err != 0 && err != EADDRNOTAVAIL)
      std::fprintf(stderr, "sorter-sim: cannot remove the address %s from %s: %s\n",
                   ip_text(a.addr).c_str(), interface_name(a.ifindex).c_str(), std::strerror(err));
  }
  removed_.clear();
  added_.clear();
}

void AddressLedger::note(std::vector<Change>& into, std::vector<Change>& undoes,
                         const Change& change) {
  // Matches on interface and address only, not on prefix. Taking an address and then leaving it
  // erases the added_ entry, so nothing remains to undo.
  auto it = std::find_if(undoes.begin(), undoes.end(), [&](const Change& a) {
    return a.ifindex == change.ifindex && a.addr == change.addr;
  });
  if (it != undoes.end())
    undoes.erase(it);
  else
    into.push_back(change);
}

// An address this run added has the prefix it was added with; one found at
// the start, the prefix it had then.
int AddressLedger::known_prefix(uint32_t addr, int ifindex) const {
  for (const Change& a : added_)
    if (a.ifindex == ifindex && a.addr == addr) return a.prefix;
  for (const LocalAddr& l : locals_)
    if (l.addr == addr && l.ifindex == ifindex) return l.prefix;
  // Neither added_ nor locals_ knows the address, so it is treated as a single host.
  return 32;
}
