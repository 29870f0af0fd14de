// sorter-sim: a stand-in for one or many networked sorters, so that vormcfg
// can be exercised end to end without hardware.  It is an independent peer
// of the tool and shares no code with it.  Output is one JSON object per
// line on stdout.
//
//   options.cpp    the command line: one table of options and their help
//   record.cpp     the 128-byte record: its layout, building and reading it
//   events.cpp     the JSON-line writer
//   malformed.cpp  the bytes of each kind of malformed datagram
//   sockets.cpp    UDP sockets, source addresses, the namespace's interfaces
//   netns_guard.cpp  the refusal to run in the machine's own namespace
//   sim.cpp        the loop, which uses the parts below; receive.cpp takes
//                  configurations, restart.cpp restarts the sorters
//   fleet.cpp      the sorters, found by serial and by address, and their records
//   broadcast.cpp  sends the broadcasts when schedule.cpp says they are due
//   schedule.cpp   when each sorter broadcasts: its own phase of the interval
//   address_ledger.cpp  the interface addresses added and removed, put back at the end
//   lease_pool.cpp the plant's DHCP server and the link-local fallback
//   settings.cpp   what a configuration makes of a sorter's settings
//   netlink.cpp    adding and removing interface addresses
#include <cstdio>

#include "netns_guard.h"
#include "options.h"
#include "sim.h"

int main(int argc, char** argv) {
  Options o = parse_args(argc, argv);
  // Before any socket: not even the interface list is read in the wrong
  // namespace.
  std::string refusal = machine_namespace_refusal();
  if (!refusal.empty()) {
    std::fprintf(stderr, "sorter-sim: %s\n", refusal.c_str());
    return 2;
  }
  Sim sim(std::move(o));
  return sim.run();
}
