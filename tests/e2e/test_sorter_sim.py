"""sorter-sim seen on the wire: its restart model (after applying a
configuration a sorter keeps broadcasting its old settings, falls silent while
it restarts, then broadcasts its new settings from its new address, which it
really holds), when each sorter broadcasts, and its usage errors.  The records
are sent with nstools, so these tests do not depend on the tool's options; the
tool only listens, to show that it hears the sorter where it is."""
import ipaddress
import json
import os
import re
import time
import unittest

from lab import cfgrecord
from lab import netlab
from lab.netlab import LabTestCase, WS_A, PLANT_A, PLANT_A2, SIM_PORT, TOOL_PORT

netlab.require_lab()

TARGET, OTHER = "SN-R", "SN-B"
RESTART_AFTER, RESTART_TIME = 0.3, 0.4
SIM = ("--interval", 100, "--duration", 15, "--log-received",
       "--restart-after", int(RESTART_AFTER * 1000), "--restart-time", int(RESTART_TIME * 1000))
# The target starts at 10.9.0.11/24 with gateway 10.9.0.254; the other sorter,
# at 10.9.0.12 on the same interface, broadcasts throughout.
TARGET_SORTER = "%s,%s,255.255.255.0,10.9.0.254,off" % (TARGET, PLANT_A)
LINK_LOCAL = "link-local"
LINK_LOCAL_RANGE = (ipaddress.ip_address("169.254.1.0"), ipaddress.ip_address("169.254.254.255"))

# name, options for the target sorter, the record sent to it, and what it comes
# back with (None: it does not restart).
CASES = [
    ("static, in another subnet", (),
     dict(ip="172.16.5.9", mask="255.255.0.0", gateway="172.16.0.1"),
     dict(addr="172.16.5.9", mask="255.255.0.0", gateway="172.16.0.1", dhcp=False, lease="",
          ignored=[])),
    ("empty texts keep address and mask, gateway 0 is none", (),
     dict(ip="", mask=""),
     dict(addr=PLANT_A, mask="255.255.255.0", gateway="", dhcp=False, lease="", ignored=[])),
    ("texts no sorter can take", (),
     dict(ip="10.0.0", mask="255.0.255.0", gateway="10.9.0.1"),
     dict(addr=PLANT_A, mask="255.255.255.0", gateway="10.9.0.1", dhcp=False, lease="",
          ignored=["ip", "mask"])),
    # The pool's first address is the other sorter's: the next one is leased.
    ("DHCP with a pool", ("--dhcp-pool", "10.9.0.12-10.9.0.14"),
     dict(ip="10.9.0.77", dhcp=True),
     dict(addr="10.9.0.13", mask="255.255.255.0", gateway="", dhcp=True, lease="pool",
          ignored=[])),
    ("DHCP without a server", (),
     dict(dhcp=True, gateway="10.9.0.1"),
     dict(addr=LINK_LOCAL, mask="255.255.0.0", gateway="10.9.0.1", dhcp=True,
          lease="link-local", ignored=[])),
    ("firmware 2.6 keeps its gateway", ("--firmware", "2.6"),
     dict(ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1"),
     dict(addr="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.254", dhcp=False, lease="",
          ignored=["gateway"])),
    ("--no-restart", ("--no-restart",), dict(ip="10.9.0.101", mask="255.255.255.0"), None),
    ("--ignore", ("--ignore",), dict(ip="10.9.0.101", mask="255.255.255.0"), None),
]


def record_fields(packet):
    rec = bytes.fromhex(packet["hex"])
    gateway = rec[cfgrecord.OFF_GATEWAY:cfgrecord.OFF_GATEWAY + 4]
    return dict(serial=cfgrecord.text_at(rec, cfgrecord.OFF_SERIAL, cfgrecord.SERIAL_LEN),
                ip=cfgrecord.text_at(rec, cfgrecord.OFF_IP, cfgrecord.IP_LEN),
                mask=cfgrecord.text_at(rec, cfgrecord.OFF_MASK, cfgrecord.MASK_LEN),
                gateway="" if gateway == bytes(4) else str(ipaddress.ip_address(gateway)),
                dhcp=rec[cfgrecord.OFF_DHCP] != 0)


class RestartTest(LabTestCase):
    @staticmethod
    def start(lab, *target_options, prefix=()):
        """The two sorters, broadcasting; returns (ws, plant, sniffer, sim)."""
        ws, plant = lab.plant_a(second_sorter_address=True)
        sniffer = ws.sniffer()
        argv = list(prefix) + [netlab.BIN["SORTER_SIM"]] + [str(a) for a in (
            *SIM, "--sorter", TARGET_SORTER, *target_options,
            "--sorter", "%s,%s" % (OTHER, PLANT_A2))]
        sim = plant.start(argv, name="sorter-sim")
        sim.wait_event("ready")
        RestartTest.broadcasts(sniffer, TARGET, PLANT_A, count=2)
        return ws, plant, sniffer, sim

    @staticmethod
    def broadcasts(sniffer, serial, src, count=1, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            hits = [p for p in sniffer.incoming(src=src, dport=TOOL_PORT)
                    if record_fields(p)["serial"] == serial]
            if len(hits) >= count:
                return hits
            if time.monotonic() > deadline:
                raise AssertionError("%d of %d broadcasts of %s from %s within %.1f s"
                                     % (len(hits), count, serial, src, timeout))
            time.sleep(0.02)

    @staticmethod
    def split_at_silence(sniffer, timeout=5.0):
        """The target's broadcasts before and after its one silence (once three
        have come after it)."""
        deadline = time.monotonic() + timeout
        while True:
            every = [p for p in sniffer.incoming(dport=TOOL_PORT)
                     if record_fields(p)["serial"] == TARGET]
            silences = [i for i in range(1, len(every))
                        if every[i]["t"] - every[i - 1]["t"] >= RESTART_TIME - 0.05]
            if len(silences) == 1 and len(every) - silences[0] >= 3:
                return every[:silences[0]], every[silences[0]:]
            if len(silences) > 1 or time.monotonic() > deadline:
                raise AssertionError("not one silence of %.1f s between broadcasts: %r"
                                     % (RESTART_TIME, [(p["t"], p["src"]) for p in every]))
            time.sleep(0.02)

    @staticmethod
    def configure(ws, serial, to=PLANT_A, **record):
        ws.send("%s:%d" % (WS_A, TOOL_PORT), "%s:%d" % (to, SIM_PORT),
                [cfgrecord.build(serial=serial, **record)])

    @staticmethod
    def addresses(plant):
        links = json.loads(plant.ip("-j", "-4", "addr", "show", "dev", "to-ws").stdout)
        return {"%s/%d" % (a["local"], a["prefixlen"]) for l in links for a in l["addr_info"]}

    def test_restart_by_case(self):
        for name, options, record, back in CASES:
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant, sniffer, sim = self.start(lab, *options)
                    self.configure(ws, TARGET, **record)
                    if back is None:
                        self.check_stays(sniffer, sim, name == "--ignore")
                    else:
                        self.check_restart(ws, plant, sniffer, sim, record, back)

    def check_restart(self, ws, plant, sniffer, sim, record, back):
        restarted = sim.wait_event("restarted", timeout=3)[0]
        addr = restarted["addr"]
        if back["addr"] == LINK_LOCAL:
            self.assertTrue(LINK_LOCAL_RANGE[0] <= ipaddress.ip_address(addr) <= LINK_LOCAL_RANGE[1],
                            restarted)
            back = dict(back, addr=addr)
        self.assertEqual(restarted, dict(restarted, serial=TARGET, old_addr=PLANT_A, ip=addr, **back))
        applied, restarting = sim.events("applied"), sim.events("restarting")
        self.assertEqual([e["event"] for e in sim.events() if e["event"] in
                          ("applied", "restarting", "restarted")],
                         ["applied", "restarting", "restarted"])
        self.assertApplied(applied[0], TARGET, ip=record.get("ip", ""), mask=record.get("mask"),
                           gateway=record.get("gateway"), dhcp=record.get("dhcp", False))
        self.assertEqual(restarting[0]["addr"], PLANT_A)
        self.assertGreaterEqual(restarting[0]["t"] - applied[0]["t"], RESTART_AFTER - 0.02)
        self.assertGreaterEqual(restarted["t"] - restarting[0]["t"], RESTART_TIME - 0.02)

        # On the wire: the old source until the restart, one silence, then only the new one.
        before, after = self.split_at_silence(sniffer)
        self.assertEqual({p["src"] for p in before}, {PLANT_A})
        self.assertEqual({p["src"] for p in after}, {addr})
        expected = {k: back[k] for k in ("mask", "gateway", "dhcp")}
        self.assertEqual(record_fields(after[-1]), dict(serial=TARGET, ip=addr, **expected))
        # The other sorter, on a second address of the same interface, was not
        # taken down with the target's old address.
        so_far = len(self.broadcasts(sniffer, OTHER, PLANT_A2))
        self.broadcasts(sniffer, OTHER, PLANT_A2, count=so_far + 2)

        held = self.addresses(plant)
        self.assertIn(PLANT_A2 + "/24", held)
        if addr != PLANT_A:
            prefix = bin(int(ipaddress.ip_address(back["mask"]))).count("1")
            self.assertIn("%s/%d" % (addr, prefix), held)
            self.assertNotIn(PLANT_A + "/24", held)
        tool = ws.tool("-v")
        tool.wait_line("    IP Address ...... %s" % addr)
        tool.stop()
        self.assertEqual(sim.stderr, "")

    def check_stays(self, sniffer, sim, ignores):
        sim.wait_event("received")
        time.sleep(RESTART_AFTER + RESTART_TIME + 0.5)
        self.assertEqual(sim.events("restarting") + sim.events("restarted"), [])
        self.assertEqual(len(sim.events("applied")), 0 if ignores else 1)
        recent = [p for p in sniffer.incoming(dport=TOOL_PORT)
                  if record_fields(p)["serial"] == TARGET][-8:]
        self.assertEqual({p["src"] for p in recent}, {PLANT_A})
        gaps = [b["t"] - a["t"] for a, b in zip(recent, recent[1:])]
        self.assertLess(max(gaps), RESTART_TIME, "the sorter fell silent")
        self.assertEqual(record_fields(recent[-1]), dict(serial=TARGET, ip=PLANT_A,
                                                          mask="255.255.255.0",
                                                          gateway="10.9.0.254", dhcp=False))

    def test_sorter_options_follow_the_sorter_they_name(self):
        # --no-restart before any sorter is every sorter's default; --ignore after
        # the other sorter is that sorter's alone.
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        sim = plant.sim(*SIM, "--no-restart", "--sorter", TARGET_SORTER,
                        "--sorter", "%s,%s" % (OTHER, PLANT_A2), "--ignore")
        self.configure(ws, TARGET, ip="10.9.0.101")
        self.configure(ws, OTHER, to=PLANT_A2, ip="10.9.0.102")
        sim.wait_event("received", count=2)
        time.sleep(RESTART_AFTER + RESTART_TIME + 0.3)
        self.assertEqual([e["serial"] for e in sim.events("applied")], [TARGET])
        self.assertEqual(sim.events("restarting"), [])

    def test_an_address_it_cannot_take_is_reported(self):
        # Without CAP_NET_ADMIN the new address cannot be added: the sorter says
        # so and comes back with its old settings, not with new ones from its old
        # address.
        ws, plant, sniffer, sim = self.start(self.lab, prefix=("setpriv", "--bounding-set",
                                                               "-net_admin"))
        self.configure(ws, TARGET, ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1")
        failed = sim.wait_event("address_failed", timeout=3)[0]
        self.assertEqual({k: failed[k] for k in ("serial", "addr", "prefix", "interface",
                                                 "old_addr", "error")},
                         dict(serial=TARGET, addr="10.9.0.101", prefix=24, interface="to-ws",
                              old_addr=PLANT_A, error=os.strerror(1)))
        # Written to stderr before the event, but read by another thread.
        sim.wait_text("sorter-sim: sorter 'SN-R' cannot take its new address 10.9.0.101/24 on "
                      "to-ws: Operation not permitted; it comes back with its old settings at "
                      "10.9.0.11\n", stream="stderr")
        restarted = sim.wait_event("restarted")[0]
        self.assertEqual((restarted["addr"], restarted["gateway"]), (PLANT_A, "10.9.0.254"))
        count = len(self.broadcasts(sniffer, TARGET, PLANT_A))
        last = self.broadcasts(sniffer, TARGET, PLANT_A, count=count + 2)[-1]
        self.assertEqual(record_fields(last)["gateway"], "10.9.0.254")
        self.assertEqual(sniffer.incoming(src="10.9.0.101"), [])


    def test_another_simulator_at_the_old_address_goes_on(self):
        # Two simulators in one namespace do not know each other's sorters: when
        # one removes the address its sorter left, the other's sorter there falls
        # silent, and that simulator says so and keeps running.
        ws, plant, sniffer, sim = self.start(self.lab)
        neighbour = plant.sim("--sorter", "SN-N,%s" % PLANT_A, "--port", 50011,
                              "--no-firewall-port", *SIM)
        self.broadcasts(sniffer, "SN-N", PLANT_A)
        self.configure(ws, TARGET, ip="10.9.0.101", mask="255.255.255.0")
        sim.wait_event("restarted", timeout=3)
        self.broadcasts(sniffer, TARGET, "10.9.0.101", count=3)
        self.assertTrue(neighbour.running(), neighbour.stderr)
        silent = ("sorter-sim: sorter 'SN-N' cannot send from 10.9.0.11: Network is "
                  "unreachable; this namespace no longer has that address, so the "
                  "sorters at it stay silent while it is gone\n")
        neighbour.wait_text(silent, stream="stderr")
        self.assertEqual(neighbour.stderr, silent)


# Quick restarts for the tests of repeated configurations.
QUICK = ("--interval", 200, "--duration", 15, "--restart-after", 300, "--restart-time", 500)
QUICK_RESTART_AFTER = 0.3
NEW_SETTINGS = dict(ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1")


class RepeatedConfigurationTest(LabTestCase):
    """A tool that answers many sorters resends a configuration while a sorter
    still broadcasts its old settings: the sorter may have lost the earlier
    ones, or may be waiting for its restart already."""

    # name, the second record sent to the target, and whether the restart it
    # waits for after the first (NEW_SETTINGS) is kept
    RESENT = [
        ("the same record", NEW_SETTINGS, True),
        # The empty mask keeps the sorter's /24, the mask the first one sent.
        ("the same settings in other words", dict(NEW_SETTINGS, mask=""), True),
        ("another address", dict(NEW_SETTINGS, ip="10.9.0.102"), False),
        ("another gateway", dict(NEW_SETTINGS, gateway="10.9.0.2"), False),
    ]

    def start(self, *target_options, lab=None):
        """The target and the other sorter, with the target's own options;
        returns (ws, sim)."""
        ws, plant = (lab or self.lab).plant_a(second_sorter_address=True)
        sim = plant.sim(*QUICK, "--sorter", TARGET_SORTER, *target_options,
                        "--sorter", "%s,%s" % (OTHER, PLANT_A2))
        return ws, sim

    @staticmethod
    def send(ws, records, to=PLANT_A, gap_ms=20):
        ws.send("%s:%d" % (WS_A, TOOL_PORT), "%s:%d" % (to, SIM_PORT), records, gap_ms=gap_ms)

    @staticmethod
    def of(sim, serial, *names):
        return [e for e in sim.events() if e["event"] in names and e.get("serial") == serial]

    def test_drop_replies_loses_the_first_n_then_applies(self):
        # Given after the target's --sorter, the option is the target's alone:
        # the other sorter applies the first configuration it is sent.
        ws, sim = self.start("--drop-replies", 2)
        record = cfgrecord.build(serial=TARGET, **NEW_SETTINGS)
        self.send(ws, [record] * 3)
        self.send(ws, [cfgrecord.build(serial=OTHER, ip=PLANT_A2)], to=PLANT_A2)
        sim.wait_event("restarted", timeout=3, where=lambda e: e["serial"] == TARGET)

        events = self.of(sim, TARGET, "dropped", "applied", "restarting", "restarted")
        self.assertEqual([e["event"] for e in events],
                         ["dropped", "dropped", "applied", "restarting", "restarted"])
        for count, dropped in enumerate(events[:2], 1):
            expected = {"serial": TARGET, "addr": PLANT_A, "match": "serial", "dropped": count,
                        "drop_replies": 2, "from": WS_A, "from_port": TOOL_PORT, "to": PLANT_A,
                        "port": SIM_PORT, "hex": record.hex()}
            self.assertEqual({k: dropped.get(k) for k in expected}, expected)
        self.assertApplied(events[2], TARGET, **NEW_SETTINGS)
        self.assertEqual(events[4]["addr"], NEW_SETTINGS["ip"])
        self.assertEqual([e["event"] for e in self.of(sim, OTHER, "dropped", "applied")],
                         ["applied"])

    def test_a_configuration_sent_again_while_the_restart_waits(self):
        # Still broadcasting its old settings, the sorter is sent a second
        # record: one that gives the same settings leaves the restart on the
        # first one's schedule, another one starts the wait again.
        for name, second, kept in self.RESENT:
            with self.subTest(name), netlab.Lab() as lab:
                ws, sim = self.start(lab=lab)
                self.send(ws, [cfgrecord.build(serial=TARGET, **NEW_SETTINGS),
                               cfgrecord.build(serial=TARGET, **second)], gap_ms=150)
                restarted = sim.wait_event("restarted", timeout=3)[0]
                first, again = sim.events("applied")
                gap = again["t"] - first["t"]
                self.assertTrue(0.1 <= gap < QUICK_RESTART_AFTER, "sent %.3f s apart" % gap)
                self.assertEqual((first["pending_kept"], again["pending_kept"]), (False, kept))
                [restarting] = sim.events("restarting")
                waited = restarting["t"] - (first if kept else again)["t"]
                self.assertGreaterEqual(waited, QUICK_RESTART_AFTER - 0.02)
                self.assertLess(waited, QUICK_RESTART_AFTER + gap / 2)
                taken = NEW_SETTINGS if kept else second
                self.assertEqual((restarted["addr"], restarted["gateway"]),
                                 (taken["ip"], taken["gateway"]))


class ScheduleTest(LabTestCase):
    """Each sorter broadcasts like a device of its own: once per interval at a
    phase of its own, the fleet's phases spread over the interval; one back
    from its restart broadcasts at once, then once per interval from then."""

    FLEET_ADDRS = ["10.9.2.%d" % n for n in range(1, 5)]
    FLEET_MASK = "255.255.252.0"

    def test_a_fleet_of_a_range_sends_from_its_addresses_spread_over_the_interval(self):
        ws, plant = self.lab.netns("ws"), self.lab.netns("plantA")
        self.lab.link(ws, WS_A + "/22", plant, [a + "/22" for a in self.FLEET_ADDRS])
        sniffer = ws.sniffer()
        plant.sim("--fleet", "4,SN-S,%s-%s,%s" % (self.FLEET_ADDRS[0], self.FLEET_ADDRS[-1],
                                                  self.FLEET_MASK),
                  "--interval", 1000, "--duration", 15)
        serials = ["SN-S%04d" % n for n in range(1, 5)]
        every = {serial: RestartTest.broadcasts(sniffer, serial, addr, count=3)
                 for serial, addr in zip(serials, self.FLEET_ADDRS)}
        for serial, addr in zip(serials, self.FLEET_ADDRS):
            self.assertEqual(record_fields(every[serial][0]),
                             dict(serial=serial, ip=addr, mask=self.FLEET_MASK, gateway="",
                                  dhcp=False))
        # Evenly spread, the first turns span 750 ms; a burst would take a few.
        firsts = sorted(hits[0]["t"] for hits in every.values())
        self.assertGreaterEqual(firsts[-1] - firsts[0], 0.4, firsts)
        for serial, hits in every.items():
            gaps = [b["t"] - a["t"] for a, b in zip(hits, hits[1:3])]
            self.assertTrue(all(0.5 < gap < 1.5 for gap in gaps), (serial, gaps))

    def test_a_restarted_sorter_broadcasts_at_once_from_its_new_address(self):
        # The interval is long and the configuration is sent just after a
        # broadcast: a sorter that waited for its next turn would be heard
        # nearly two seconds after it fell silent, not one.
        interval, restart_time = 2.0, 0.4
        ws, plant = self.lab.plant_a()
        sniffer = ws.sniffer()
        sim = plant.sim("--sorter", TARGET_SORTER, "--interval", int(interval * 1000),
                        "--duration", 15, "--restart-after", 0,
                        "--restart-time", int(restart_time * 1000))
        RestartTest.broadcasts(sniffer, TARGET, PLANT_A)
        RestartTest.configure(ws, TARGET, ip="10.9.0.101", mask="255.255.255.0")
        sim.wait_event("restarted", timeout=3)
        [sent] = sniffer.outgoing(dst=PLANT_A, dport=SIM_PORT)
        first, second = RestartTest.broadcasts(sniffer, TARGET, "10.9.0.101", count=2,
                                               timeout=interval + 3)
        # With --restart-after 0 the silence starts as the configuration arrives.
        silent_for = first["t"] - sent["t"]
        self.assertTrue(restart_time - 0.05 <= silent_for < 1.0, silent_for)
        self.assertGreater(second["t"] - first["t"], interval - 0.5)
        self.assertEqual(record_fields(first)["ip"], "10.9.0.101")


class UsageErrorTest(LabTestCase):
    # name, the --fleet value, the line that says what is wrong
    FLEET_ERRORS = [
        ("a range of fewer addresses than sorters", "4,SN-U,10.9.0.11-10.9.0.13",
         'the range "10.9.0.11-10.9.0.13" must hold exactly 4 addresses, one for each sorter'),
        ("a range of more", "4,SN-U,10.9.0.11-10.9.0.15",
         'the range "10.9.0.11-10.9.0.15" must hold exactly 4 addresses, one for each sorter'),
        ("a range the wrong way round", "2,SN-U,10.9.0.12-10.9.0.11",
         'the range "10.9.0.12-10.9.0.11" must hold exactly 2 addresses, one for each sorter'),
        ("three ends", "2,SN-U,10.9.0.11-10.9.0.12-10.9.0.13",
         'ADDR is an IPv4 address or a range FIRST-LAST, got "10.9.0.11-10.9.0.12-10.9.0.13"'),
        ("an end that is no address", "2,SN-U,10.9.0.11-10.9.0",
         'ADDR is an IPv4 address or a range FIRST-LAST, got "10.9.0.11-10.9.0"'),
        ("an end with a leading zero", "2,SN-U,10.9.0.011-10.9.0.12",
         'ADDR is an IPv4 address or a range FIRST-LAST, got "10.9.0.011-10.9.0.12"'),
        ("a mask of three numbers", "2,SN-U,10.9.0.11-10.9.0.12,255.255.252",
         'mask "255.255.252" is not a dotted IPv4 mask'),
        ("an empty mask", "2,SN-U,10.9.0.11-10.9.0.12,",
         'mask "" is not a dotted IPv4 mask'),
    ]

    def test_fleet_usage_errors_end_with_2_and_say_what_is_wrong(self):
        # Inside a lab namespace like every run, though none gets to a socket.
        ws = self.lab.netns("ws")
        for name, fleet, message in self.FLEET_ERRORS:
            with self.subTest(name):
                res = ws.run([netlab.BIN["SORTER_SIM"], "--fleet", fleet, "--duration", "1"])
                self.assertEqual((res.returncode, res.stdout.decode(), res.stderr.decode()),
                                 (2, "", "sorter-sim: --fleet: %s\nTry 'sorter-sim --help'.\n"
                                  % message))


class RefusalTest(LabTestCase):
    def test_refuses_the_network_namespace_of_pid_1(self):
        # Shown without going near the machine's namespace: in a PID namespace
        # of its own, inside a lab namespace, sorter-sim is PID 1 itself.  Even
        # if the check were broken nothing could leave: the namespace has only
        # loopback, and no interface holds the sorter's address.
        if netlab.in_user_namespace():
            self.skipTest("through a user namespace every lab namespace belongs to it, "
                          "which sorter-sim takes as made after boot")
        ws = self.lab.netns("ws")
        res = ws.run(["unshare", "--pid", "--fork", "--mount-proc", netlab.BIN["SORTER_SIM"],
                      "--sorter", "SN-X,192.0.2.77", "--to", "127.0.0.1", "--duration", "1",
                      "--count", "1"])
        stderr = res.stderr.decode(errors="replace")
        self.assertEqual((res.returncode, res.stdout), (2, b""), stderr)
        self.assertRegex(stderr, r"^sorter-sim: refusing to run in the network namespace "
                         r"of PID 1, normally the machine's own: .*\n$")

if __name__ == "__main__":
    unittest.main()
