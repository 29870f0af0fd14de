"""Flood soak: vormcfg waits for its target while simulated sorters flood its
port at full speed, then the target appears.

    scripts/soak [count]        (default 1000000 datagrams)

Three sorter-sim processes, each a fleet of 100 sorters (300 serials), send
rounds of valid records and of every kind of stray sorter-sim knows (short,
200 bytes, empty, 65507 bytes, no magic, magic without its NUL, unterminated
serial, random bytes) with no pause until `count` datagrams have left; beside
them a sender adds the stray datagrams the end-to-end tests send
(lab/strays.py), made from the target's own broadcast, and one datagram
of every size from 0 to 300 bytes and a spread of sizes up to 65507, each cut
from or padded after that broadcast. The tool waits all that time in targeted
mode. Then the target sorter starts.

The tool must keep running and send nothing during the flood, announce 256
different sorters once each, print the table-full note once on stderr and
nothing else there, answer the target once it appears, and keep its memory
flat (VmHWM and VmRSS from /proc/PID/status before and after the flood).

Everything runs in private network namespaces made by lab/netlab.py;
every sender is bounded in count and in time. Needs root; started as
another user it runs itself again through sudo. The binaries are $VORMCFG
and $SORTER_SIM, or those of $BUILD_DIR (sudo does not pass these on);
without any of these, scripts/build first brings build/ up to date.
Prints its figures; exits 1 when a check fails.
"""
import argparse
import dataclasses
import json
import math
import os
import re
import signal
import sys
import threading
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
from lab import cfgrecord  # noqa: E402
from lab import expected_text  # noqa: E402
from lab import netlab  # noqa: E402
from lab import project  # noqa: E402
from lab import strays  # noqa: E402

TARGET = "SOAK-TARGET"
NEW_IP = "10.9.0.95"
NEW_MASK = "255.255.255.0"
THIRD_ADDR = "10.9.0.13"   # the plant's third address: the third fleet and the stray sender
FLEET_SIZE = 100
FLEETS = (("FLA", netlab.PLANT_A, 50021), ("FLB", netlab.PLANT_A2, 50022), ("FLC", THIRD_ADDR, 50023))
STRAY_KINDS = "short,long,empty,huge,nomagic,magic-no-nul,unterminated,random"
PER_ROUND = FLEET_SIZE + len(STRAY_KINDS.split(","))
# Growth of the tool's peak memory over the whole flood that still counts as
# flat: the table of known sorters (256 records of 128 bytes) and the stdio
# buffers are touched for the first time during the flood.
FLAT_KB = 256


def binaries():
    """$VORMCFG and $SORTER_SIM as given, or those of $BUILD_DIR or build/;
    with none of the three given, build/ is brought up to date first."""
    given = any(name in os.environ for name in ("VORMCFG", "SORTER_SIM", "BUILD_DIR"))
    build = project.build_dir()
    tool = os.environ.get("VORMCFG", os.path.join(build, "vormcfg"))
    sim = os.environ.get("SORTER_SIM", os.path.join(build, "sorter-sim"))
    if not given:
        project.build()
    project.use_binaries(tool, sim)


def memory_kb(pid):
    """VmHWM and VmRSS of a process, in KiB."""
    found = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                found[key] = int(value.split()[0])
    return found["VmHWM"], found["VmRSS"]


def udp_counters(pid):
    """The UDP and IP counters of the namespace the process runs in."""
    counters = {}
    with open("/proc/%d/net/snmp" % pid) as f:
        lines = f.read().splitlines()
    for head, values in zip(lines[::2], lines[1::2]):
        proto, names = head.split(":", 1)
        numbers = values.split(":", 1)[1].split()
        for name, number in zip(names.split(), numbers):
            counters["%s.%s" % (proto, name)] = int(number)
    return counters


def socket_queue(pid, port):
    """(bytes waiting, datagrams dropped) of the UDP socket bound to `port`."""
    with open("/proc/%d/net/udp" % pid) as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16), int(fields[-1])
    return None, None


def tx_packets(netns, dev):
    stats = json.loads(netns.ip("-s", "-j", "link", "show", dev).stdout)
    return stats[0]["stats64"]["tx"]["packets"]


def strays_of_the_target():
    """Datagrams made from the target's broadcast that must not be answered."""
    good = cfgrecord.build(serial=TARGET, ip=netlab.PLANT_A, mask="255.255.255.0", msg_type=1)
    ignored = [stray.payload for stray in strays.strays_of(good) if stray.announced_as is None]
    return ignored + strays.every_size(good)


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, text):
        print("soak: %s %s" % ("ok  " if ok else "FAIL", text), flush=True)
        if not ok:
            self.failures.append(text)
        return ok


@dataclasses.dataclass
class Soak:
    """One soak: its lab, the tool it watches, and what it measured."""
    rounds: int
    flood_limit: float
    plant: object = None
    tool: object = None
    start_text: str = ""
    hwm_start: int = 0
    rss_start: int = 0
    hwm_end: int = 0
    rss_end: int = 0
    rss_peak: int = 0
    counters_before: dict = None
    delta: dict = None
    drops_before: int = 0
    drops_after: int = 0
    flood_seconds: float = float("nan")
    sent_by_sims: int = 0
    strays_sent: int = 0
    answer_seconds: float = float("nan")


# -- set-up --------------------------------------------------------------------------------

def set_up(soak, lab, checks):
    """The namespaces and the tool, waiting for its target; false when the
    pid held is not the tool's."""
    ws, soak.plant = lab.plant_a(second_sorter_address=True)
    soak.plant.add_addr("to-ws", THIRD_ADDR + "/24")
    soak.tool = ws.tool("-s", TARGET, "-i", NEW_IP, "-u", NEW_MASK)
    soak.start_text = expected_text.start_lines(netlab.WS_A, TARGET)
    soak.tool.wait_text(soak.start_text, timeout=10)
    pid = soak.tool.pid
    with open("/proc/%d/comm" % pid) as f:
        comm = f.read().strip()
    if not checks.expect(comm == "vormcfg", "the pid held is the tool's (%s)" % comm):
        return False
    soak.hwm_start, soak.rss_start = memory_kb(pid)
    soak.rss_peak = soak.rss_start
    soak.counters_before = udp_counters(pid)
    _, soak.drops_before = socket_queue(pid, netlab.TOOL_PORT)
    return True


# -- the flood -----------------------------------------------------------------------------

def start_flood(soak):
    """The three fleets and the stray sender, all sending at once; the
    simulators, and the stray sender's thread and what it reports."""
    sims = [soak.plant.sim("--fleet", "%d,%s,%s" % (FLEET_SIZE, prefix, address),
                           "--interval", 0, "--count", soak.rounds, "--malformed", STRAY_KINDS,
                           "--port", port, "--no-firewall-port",
                           "--duration", int(soak.flood_limit) + 30)
            for prefix, address, port in FLEETS]
    payloads = strays_of_the_target()
    result = {"payloads": len(payloads)}

    def send_strays():
        lines = "".join((p.hex() if p else "-") + "\n" for p in payloads)
        res = soak.plant.run([sys.executable, netlab.NSTOOLS, "send", "--bind", "%s:50013" % THIRD_ADDR,
                              "--to", "%s:%d" % (netlab.LIMITED_BCAST, netlab.TOOL_PORT), "--gap", "0"],
                             input=lines.encode(), timeout=soak.flood_limit)
        result["sent"] = res.stdout.count(b'"event": "sent"')
        result["status"] = res.returncode

    thread = threading.Thread(target=send_strays, daemon=True)
    thread.start()
    return sims, thread, result


def end_flood(soak, sims, stray_result, checks):
    """Stops the simulators and checks that every sender sent all it should."""
    for sim in sims:
        sim.stop(signal.SIGINT)
        ends = sim.events("exit")
        if checks.expect(bool(ends), "%s reported what it sent" % sim.name):
            sent = ends[-1]["broadcasts"] + ends[-1]["malformed"]
            soak.sent_by_sims += sent
            checks.expect(sent == soak.rounds * PER_ROUND,
                          "%s sent %d datagrams (%d expected)" % (sim.name, sent, soak.rounds * PER_ROUND))
    soak.strays_sent = stray_result.get("sent", 0)
    checks.expect(stray_result.get("status") == 0 and soak.strays_sent == stray_result["payloads"],
                  "the stray sender sent %r of %d" % (stray_result.get("sent"), stray_result["payloads"]))


# -- waiting for quiet ---------------------------------------------------------------------

def wait_for_quiet(soak, flood_started, checks):
    """Until the plant's side of the link has sent nothing for a second,
    sampling the tool's memory meanwhile."""
    last, quiet_since = tx_packets(soak.plant, "to-ws"), time.monotonic()
    while time.monotonic() - quiet_since < 1.0:
        if time.monotonic() - flood_started > soak.flood_limit:
            checks.expect(False, "the flood ended within %.0f s" % soak.flood_limit)
            break
        time.sleep(0.25)
        if soak.tool.running():
            soak.rss_peak = max(soak.rss_peak, memory_kb(soak.tool.pid)[1])
        now = tx_packets(soak.plant, "to-ws")
        if now != last:
            last, quiet_since = now, time.monotonic()
    soak.flood_seconds = time.monotonic() - flood_started - 1.0


def let_the_tool_read_its_queue(soak):
    deadline = time.monotonic() + 10
    while soak.tool.running() and time.monotonic() < deadline:
        queued, _ = socket_queue(soak.tool.pid, netlab.TOOL_PORT)
        if not queued:
            break
        time.sleep(0.1)


# -- the checks after the flood ------------------------------------------------------------

def check_after_flood(soak, checks):
    """The tool is running, sent nothing, printed only what it must and kept
    its memory flat; false when it is no longer running."""
    tool = soak.tool
    running = checks.expect(tool.running(), "the tool is still running after the flood (status %r)"
                            % tool.popen.poll())
    if running:
        soak.hwm_end, soak.rss_end = memory_kb(tool.pid)
        after = udp_counters(tool.pid)
        _, soak.drops_after = socket_queue(tool.pid, netlab.TOOL_PORT)
    else:
        soak.hwm_end, soak.rss_end, after = soak.hwm_start, soak.rss_start, soak.counters_before
        soak.drops_after = soak.drops_before
    soak.delta = {k: after.get(k, 0) - soak.counters_before.get(k, 0) for k in soak.counters_before}
    checks.expect(soak.delta["Udp.OutDatagrams"] == 0,
                  "the tool sent nothing during the flood (%d datagrams)" % soak.delta["Udp.OutDatagrams"])
    check_announcements(tool.stdout, soak.start_text, checks)
    checks.expect(tool.stderr == expected_text.TABLE_FULL_NOTE, "stderr is the table-full note, once: %r"
                  % tool.stderr[:300])
    checks.expect(soak.hwm_end - soak.hwm_start <= FLAT_KB and soak.rss_end - soak.rss_start <= FLAT_KB,
                  "memory flat: VmHWM %d -> %d KiB, VmRSS %d -> %d KiB (at most +%d)"
                  % (soak.hwm_start, soak.hwm_end, soak.rss_start, soak.rss_end, FLAT_KB))
    return running


def check_announcements(out, start_text, checks):
    body = out[len(start_text):] if out.startswith(start_text) else None
    checks.expect(body is not None, "stdout starts with the start lines")
    serials = expected_text.announced(body or "")
    checks.expect("".join(map(expected_text.announcement, serials)) == (body or ""),
                  "stdout holds only announcements (%d lines, %d announcements)"
                  % (len((body or "").splitlines()), len(serials)))
    checks.expect(len(serials) == 256, "256 sorters announced (%d)" % len(serials))
    fleet = set("%s%04d" % (prefix, i) for prefix, _, _ in FLEETS for i in range(1, FLEET_SIZE + 1))
    run_on = [s for s in serials if s not in fleet]
    # Every byte outside printable ASCII is escaped and a backslash
    # doubled, so two run-on serials that differ only in a byte from 0x80
    # up (the time stamp's milliseconds) still read apart.
    checks.expect(len(set(serials)) == len(serials),
                  "each announced once (%d distinct texts)" % len(set(serials)))
    checks.expect(all(re.match(r"^FL[ABC]0001Z", s) for s in run_on),
                  "every other announcement is an unterminated serial (%d of them)" % len(run_on))
    checks.expect(not re.search(r"[^\x20-\x7e\n]", out), "only printable ASCII reached stdout")


# -- the target ----------------------------------------------------------------------------

def answer_target(soak, checks):
    """The target sorter appears: the tool answers it and ends."""
    tool = soak.tool
    started = time.monotonic()
    sim = soak.plant.sim("--sorter", "%s,%s" % (TARGET, netlab.PLANT_A), "--interval", 100,
                         "--duration", 20, "--exit-after-apply", 1)
    try:
        status = tool.finish(timeout=15)
    except AssertionError as exc:
        status = "still running: %s" % str(exc)[:200]
    soak.answer_seconds = time.monotonic() - started
    checks.expect(status == 0, "the tool answered the target and ended with 0 (%r)" % status)
    summary = expected_text.summary(TARGET, ip=NEW_IP, mask=NEW_MASK)
    checks.expect(tool.stdout.endswith(summary), "stdout ends with the summary of what was sent")
    checks.expect(tool.stderr == expected_text.TABLE_FULL_NOTE, "still nothing else on stderr")
    applied = sim.wait_event("applied", timeout=5) if status == 0 else []
    checks.expect(len(applied) == 1 and applied[0].get("ip") == NEW_IP,
                  "the target applied the configuration")


# -- the figures ---------------------------------------------------------------------------

def print_figures(soak, started):
    sent_total = soak.sent_by_sims + soak.strays_sent
    delta = soak.delta
    print("soak: figures")
    print("  datagrams sent            %d (%d by 3 simulators in %d rounds of %d, %d by the stray sender)"
          % (sent_total, soak.sent_by_sims, soak.rounds, PER_ROUND, soak.strays_sent))
    print("  flood time                %.1f s (%.0f datagrams/s)"
          % (soak.flood_seconds, sent_total / soak.flood_seconds))
    print("  read by the tool          %d (Udp InDatagrams in its namespace)" % delta["Udp.InDatagrams"])
    print("  dropped at its socket     %d (socket drops), RcvbufErrors %d"
          % ((soak.drops_after or 0) - (soak.drops_before or 0), delta["Udp.RcvbufErrors"]))
    print("  lost in reassembly        %d (Ip ReasmFails: the 65507-byte datagrams arrive as 45 fragments)"
          % delta["Ip.ReasmFails"])
    print("  tool memory at start      VmHWM %d KiB, VmRSS %d KiB" % (soak.hwm_start, soak.rss_start))
    print("  tool memory after flood   VmHWM %d KiB, VmRSS %d KiB (largest VmRSS sampled %d KiB)"
          % (soak.hwm_end, soak.rss_end, soak.rss_peak))
    print("  target answered after     %.2f s" % soak.answer_seconds)
    print("  total time                %.1f s" % (time.monotonic() - started))


def main():
    parser = argparse.ArgumentParser(prog="soak", description=__doc__.split("\n\n")[0])
    parser.add_argument("count", nargs="?", type=int, default=1000000,
                        help="datagrams the simulated sorters send (default 1000000)")
    args = parser.parse_args()
    if args.count < 3 * PER_ROUND:
        parser.error("count must be at least %d" % (3 * PER_ROUND))
    project.run_as_root("soak", os.path.join(project.ROOT, "scripts", "soak"))
    binaries()
    netlab.require_lab()

    # Bounds on everything that sends or waits: generous, but finite.
    soak = Soak(rounds=math.ceil(args.count / (3 * PER_ROUND)), flood_limit=120 + args.count / 2000.0)
    checks = Checks()
    started = time.monotonic()
    with netlab.Lab() as lab:
        if not set_up(soak, lab, checks):
            return 1
        flood_started = time.monotonic()
        sims, stray_thread, stray_result = start_flood(soak)
        wait_for_quiet(soak, flood_started, checks)
        stray_thread.join(timeout=30)
        end_flood(soak, sims, stray_result, checks)
        let_the_tool_read_its_queue(soak)
        if check_after_flood(soak, checks):
            answer_target(soak, checks)

    print_figures(soak, started)
    if checks.failures:
        print("soak: FAILED: %s" % "; ".join(checks.failures))
        return 1
    print("soak: passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except project.BuildError as exc:
        sys.stderr.write("soak: %s\n" % exc)
        sys.exit(1)
