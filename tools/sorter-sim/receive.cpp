// What the sorters take from the network: configuration records addressed
// to them, by serial or, at the firewall-mode port, by address.
#include <algorithm>
#include <cerrno>

#include "events.h"
#include "sim.h"
#include "util.h"

// Reads at most 1024 datagrams per call and stops once done_applying() holds. EAGAIN or
// EWOULDBLOCK means the socket is empty and returns; a transient error moves on to the next read
// and still counts toward the 1024; any other error goes to sys_error.
void Sim::drain(int fd, uint16_t local_port) {
  // Bounded, so a flood aimed at us cannot starve our own schedule.
  for (int i = 0; i < 1024 && !done_applying(); ++i) {
    Arrival arrival;
    ssize_t n = receive_datagram(fd, rbuf_.data(), rbuf_.size(), arrival);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (transient_send_error(errno)) continue;
      sys_error("recvmsg (port " + std::to_string(local_port) + ")");
    }
    // Counts every datagram read, whether or not it turns out to be a configuration.
    ++received_;
    handle(rbuf_.data(), size_t(n), arrival, local_port);
  }
}

void Sim::log_received(const unsigned char* buf, size_t size, const Arrival& arrival,
                       uint16_t local_port) const {
  // The hex dump is cut at 256 bytes so a huge datagram makes a bounded line; "to" is empty when
  // the destination address is 0.
  JsonLine("received")
      .seconds("t", elapsed_ns())
      .text("from", ip_text(arrival.from.sin_addr.s_addr))
      .number("from_port", ntohs(arrival.from.sin_port))
      .text("to", arrival.to ? ip_text(arrival.to) : std::string())
      .number("port", local_port)
      .number("ifindex", uint64_t(arrival.ifindex))
      .number("size", size)
      .hex("hex", buf, std::min<size_t>(size, 256))
      .emit();
}

void Sim::handle(const unsigned char* buf, size_t size, const Arrival& arrival,
                 uint16_t local_port) {
  if (opt_.log_received) log_received(buf, size, arrival, local_port);
  // Anything that is not a 128-byte record with the magic and type 3 is dropped here, after the
  // optional log line.
  if (!is_config_record(buf, size)) return;
  std::string serial = read_text(buf, kOffSerial);
  // A non-empty serial goes to every sorter with that serial, at either port, and never falls back
  // to matching by address.
  if (!serial.empty()) {
    apply_each(fleet_.with_serial(serial), Delivery{buf, arrival, local_port, "serial"});
    return;
  }
  // An empty serial means "whoever this was addressed to", which only the
  // firewall-mode port honours.
  if (local_port != kFirewallPort || !opt_.firewall_port) return;
  const Delivery by_address{buf, arrival, local_port, "address"};
  // A broadcast destination reaches every sorter in fleet order; otherwise only the sorters at the
  // destination address.
  if (ledger_.is_broadcast(arrival.to)) {
    for (uint32_t idx = 0; idx < fleet_.size() && !done_applying(); ++idx) apply(idx, by_address);
    return;
  }
  apply_each(fleet_.at_address(arrival.to), by_address);
}

void Sim::apply_each(const std::vector<uint32_t>& sorters, const Delivery& d) {
  // Stops right after the apply that makes done_applying() true, so later sorters in the list do
  // not get the configuration.
  for (uint32_t idx : sorters) {
    apply(idx, d);
    if (done_applying()) return;
  }
}

// A sorter switched off for its restart hears nothing; one that ignores
// configurations takes none; one that loses the first few hears them only
// as "dropped".
void Sim::apply(uint32_t idx, const Delivery& d) {
  Sorter& s = fleet_[idx];
  const Behaviour& b = opt_.behaviours[s.behaviour];
  // Checked before the drop count, so a sorter that is silent or ignores configurations uses up
  // none of its drop_replies: with drop_replies 2, the first two it hears give "dropped" lines
  // with dropped 1 and 2, the third is applied.
  if (b.ignore || s.silent) return;
  if (s.dropped < b.drop_replies) {
    ++s.dropped;
    emit_dropped(s, d, b.drop_replies);
    return;
  }
  // A --no-restart sorter still counts as applied and is logged, but schedule_restart is not
  // called, so its settings stay and pending_kept is false.
  ++applied_;
  bool pending_kept = false;
  if (!b.no_restart)
    pending_kept =
        schedule_restart(idx, take_configuration(s.now, d.rec, b.takes_gateway()), mono_ns());
  emit_applied(s, d, pending_kept);
}

void Sim::emit_applied(const Sorter& s, const Delivery& d, bool pending_kept) const {
  // A gateway of 0 is printed as empty text; day_of_week is byte 3 of the stamp, which stamp_text
  // leaves out.
  uint32_t gw = read_gateway(d.rec);
  JsonLine("applied")
      .seconds("t", elapsed_ns())
      .text("serial", s.serial)
      .text("addr", ip_text(s.now.addr))
      .text("match", d.match)
      .text("ip", read_text(d.rec, kOffIp))
      .text("mask", read_text(d.rec, kOffMask))
      .text("gateway", gw ? ip_text(gw) : std::string())
      .boolean("dhcp", d.rec[kOffDhcp] != 0)
      .number("msg_type", get_le32(d.rec + kOffType))
      .text("timestamp", stamp_text(d.rec))
      .number("day_of_week", d.rec[kOffStamp + 3])
      .text("from", ip_text(d.arrival.from.sin_addr.s_addr))
      .number("from_port", ntohs(d.arrival.from.sin_port))
      .text("to", d.arrival.to ? ip_text(d.arrival.to) : std::string())
      .number("port", d.local_port)
      .hex("hex", d.rec, kRecordSize)
      .boolean("pending_kept", pending_kept)
      .emit();
}

void Sim::emit_dropped(const Sorter& s, const Delivery& d, uint64_t drop_replies) const {
  JsonLine("dropped")
      .seconds("t", elapsed_ns())
      .text("serial", s.serial)
      .text("addr", ip_text(s.now.addr))
      .text("match", d.match)
      .number("dropped", s.dropped)
      .number("drop_replies", drop_replies)
      .text("from", ip_text(d.arrival.from.sin_addr.s_addr))
      .number("from_port", ntohs(d.arrival.from.sin_port))
      .text("to", d.arrival.to ? ip_text(d.arrival.to) : std::string())
      .number("port", d.local_port)
      .hex("hex", d.rec, kRecordSize)
      .emit();
}
