/*
 * Sets up the simulated fleet, its sockets and stop-signal handling, then runs one ppoll loop that
 * performs due restarts, sends due broadcasts, sleeps until the next broadcast or restart, and
 * serves the sockets. The loop ends on the duration, SIGINT/SIGTERM or enough applied
 * configurations; run() then restores the address ledger and emits the exit event.
 */
#include "sim.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "events.h"

namespace {

// Large enough for any UDP datagram.
constexpr size_t kRecvBuf = 65536;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Signals are only let through inside ppoll, so a stop request can never
// slip in between the flag check and going to sleep.  Returns the mask to
// wait with.
sigset_t block_stop_signals() {
  sigset_t block, waitmask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  // The old mask is saved into waitmask; taking the two stop signals out of it lets ppoll unblock
  // only those while it sleeps.
  sigprocmask(SIG_BLOCK, &block, &waitmask);
  sigdelset(&waitmask, SIGINT);
  sigdelset(&waitmask, SIGTERM);
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return waitmask;
}

}  // namespace

void Sim::build_fleet() {
  fleet_.build(opt_.sorters, ledger_.found(), opt_.msg_type);
  // The parsed options held a second copy of every serial; a 100000 fleet
  // need not.
  std::vector<SorterConfig>().swap(opt_.sorters);
}

void Sim::open_sockets() {
  fd_main_ = open_socket(opt_.port, "sorter port");
  main_port_ = bound_port(fd_main_);
  if (opt_.firewall_port) fd_fw_ = open_socket(kFirewallPort, "firewall-mode port");
}

void Sim::emit_ready() const {
  JsonLine("ready")
      .number("port", main_port_)
      .number("firewall_port", opt_.firewall_port ? kFirewallPort : 0)
      .number("sorters", fleet_.size())
      .emit();
}

void Sim::emit_exit(const char* reason) const {
  JsonLine("exit")
      .number("broadcasts", broadcaster_.broadcasts())
      .number("received", received_)
      .number("applied", applied_)
      .number("malformed", broadcaster_.malformed_sent())
      .text("reason", reason)
      .emit();
}

int64_t Sim::next_wake(int64_t now, int64_t end_ns, bool more_now) const {
  // The broadcaster still has turns due now, so ppoll only polls without sleeping.
  if (more_now) return now;
  return std::min(broadcaster_.next_due(end_ns), next_restart());
}

void Sim::serve(const pollfd* fds, nfds_t nfds) {
  if (fds[0].revents & POLLOUT) broadcaster_.writable();
  if (fds[0].revents & (POLLIN | POLLERR)) drain(fd_main_, main_port_);
  if (!done_applying() && nfds > 1 && (fds[1].revents & (POLLIN | POLLERR)))
    drain(fd_fw_, kFirewallPort);
}

// Runs until the duration is over, a signal arrives or enough
// configurations were applied; returns which.
const char* Sim::loop(const sigset_t& waitmask) {
  const int64_t t0 = mono_ns();
  const int64_t end_ns = t0 + int64_t(std::llround(opt_.duration_s * 1e9));
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_addr.s_addr = opt_.to;
  dest.sin_port = htons(opt_.to_port);
  broadcaster_.start(fd_main_, dest, t0);
  for (;;) {
    int64_t now = mono_ns();
    if (now >= end_ns) return "duration";
    run_restarts(now);
    bool more_now = broadcaster_.send_due(now);
    // The clock is read again because sending may take a while; the wait is measured from after
    // it.
    now = mono_ns();
    int64_t wait = std::max<int64_t>(0, next_wake(now, end_ns, more_now) - now);
    pollfd fds[2];
    nfds_t nfds = 0;
    // POLLOUT is asked for only when the broadcaster wants it, since a UDP socket is nearly always
    // writable and would wake ppoll at once.
    short main_events = short(POLLIN | (broadcaster_.wants_writable() ? POLLOUT : 0));
    fds[nfds++] = {fd_main_, main_events, 0};
    if (fd_fw_ >= 0) fds[nfds++] = {fd_fw_, POLLIN, 0};
    // Splits nanoseconds into a timespec, e.g. 2500000000 gives 2 s and 500000000 ns.
    timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
    int r = ppoll(fds, nfds, &ts, &waitmask);
    // EINTR is how a stop signal shows up here; g_stop is then checked next.
    if (r < 0 && errno != EINTR) sys_error("ppoll");
    if (g_stop) return "signal";
    if (r > 0) serve(fds, nfds);
    if (done_applying()) return "exit-after-apply";
  }
}

int Sim::run() {
  start_ns_ = mono_ns();
  // Must come before build_fleet, which builds from ledger_.found().
  ledger_.discover();
  build_fleet();
  rbuf_.assign(kRecvBuf, 0);
  open_sockets();
  sigset_t waitmask = block_stop_signals();
  emit_ready();
  const char* reason = loop(waitmask);
  // Runs after the loop for any reason it returned, before the exit event.
  ledger_.restore();
  emit_exit(reason);
  close(fd_main_);
  if (fd_fw_ >= 0) close(fd_fw_);
  return 0;
}
