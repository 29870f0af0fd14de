// The one thread that runs the simulated sorters: the broadcast schedule,
// the two receive sockets, the restarts and the run-time limit, all around
// ppoll().  The fleet, the address ledger, the lease pool and the broadcast
// schedule each own their state; Sim uses them, they never call back.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "address_ledger.h"
#include "broadcast.h"
#include "fleet.h"
#include "lease_pool.h"
#include "options.h"
#include "settings.h"
#include "sockets.h"
#include "util.h"

// A configuration a sorter applied, waiting for its restart.
struct PendingRestart {
  uint32_t sorter;
  bool silent;     // false: still broadcasting its old settings
  int64_t due_ns;  // when it goes silent, or, once silent, when it is back
  Takeover takeover;
};

// A configuration record as it reached the sorters it names.
struct Delivery {
  const unsigned char* rec;
  const Arrival& arrival;
  uint16_t local_port;
  const char* match;  // "serial" or "address": how it named them
};

class Sim {
 public:
  explicit Sim(Options o)
      : opt_(std::move(o)), pool_(opt_.dhcp_first, opt_.dhcp_last), broadcaster_(opt_, fleet_) {}

  int run();

 private:
  // setting up and the loop (sim.cpp)
  void build_fleet();
  void open_sockets();
  void emit_ready() const;
  void emit_exit(const char* reason) const;
  const char* loop(const sigset_t& waitmask);
  int64_t next_wake(int64_t now, int64_t end_ns, bool more_now) const;
  void serve(const pollfd* fds, nfds_t nfds);

  // receiving (receive.cpp)
  void drain(int fd, uint16_t local_port);
  void handle(const unsigned char* buf, size_t size, const Arrival& arrival, uint16_t local_port);
  void apply_each(const std::vector<uint32_t>& sorters, const Delivery& d);
  void apply(uint32_t idx, const Delivery& d);
  void emit_applied(const Sorter& s, const Delivery& d, bool pending_kept) const;
  void emit_dropped(const Sorter& s, const Delivery& d, uint64_t drop_replies) const;
  void log_received(const unsigned char* buf, size_t size, const Arrival& arrival,
                    uint16_t local_port) const;
  bool done_applying() const {
    return opt_.exit_after_apply != 0 && applied_ >= opt_.exit_after_apply;
  }

  // restarting (restart.cpp)
  bool schedule_restart(uint32_t idx, Takeover takeover, int64_t now);
  void run_restarts(int64_t now);
  int64_t next_restart() const;
  void go_silent(PendingRestart& p, int64_t now);
  void come_back(const PendingRestart& p, int64_t now);
  Lease lease(uint32_t idx, const Settings& wanted) const;
  bool take_address(const Sorter& s, const Settings& next);
  void emit_address_failed(const Sorter& s, uint32_t addr, int prefix, int err) const;
  void emit_restarted(const Sorter& s, uint32_t old_addr, const char* lease,
                      const std::vector<std::string>& ignored) const;

  // The "t" of every event, printed as seconds.
  int64_t elapsed_ns() const { return mono_ns() - start_ns_; }

  Options opt_;
  AddressLedger ledger_;
  Fleet fleet_;
  LeasePool pool_;
  Broadcaster broadcaster_;

  int fd_main_ = -1;
  int fd_fw_ = -1;
  uint16_t main_port_ = 0;
  std::vector<unsigned char> rbuf_;
  int64_t start_ns_ = 0;

  uint64_t received_ = 0;
  uint64_t applied_ = 0;
  std::vector<PendingRestart> restarts_;
};
