"""The platform's ARP prober, run by tests/platform/arp_probe_check in the
workstation's namespace, on Linux in both of its ways:

- as root (CAP_NET_RAW), it sends ARP requests of its own on a packet socket
  and counts only a reply to one; the neighbour table is neither read nor
  written;
- with CAP_NET_RAW dropped, it reads the kernel's neighbour table before and
  after the kernel resolved the address: only a host that answered since the
  probe started (or an entry the kernel holds for reachable or permanent, and
  so does not ask for) counts, or one that sent an ICMP error back itself.
  An entry that was reachable before the probe answers with its age:
  "answered HARDWARE N s ago".

Under Wine, which has no SendARP, every probe says it cannot ask.

ARP_PROBE_CHECK names the check program (ctest sets it: under Wine the
Windows build's, beside vormcfg.exe)."""
import json
import os
import re
import time
import unittest

from lab import labwine
from lab import netlab
from lab import netsafety
from lab.netlab import BIN, HOST_A, LabTestCase, PLANT_A, PLANT_A2, WINE, WITHOUT_NET_RAW, WS_A

netlab.require_lab()

# Long enough for a host of the lab to answer, as short as the tool's own
# shortest wait (firewall mode).
WAIT_MS = 1000
UNUSED = "10.9.0.77"
GONE = "10.9.0.78"
STATIC = "10.9.0.79"
STATIC_HARDWARE = "02:00:5e:10:00:79"
# The prober's two ways, by what the check runs with: its own requests as
# root, the neighbour table without CAP_NET_RAW.
REQUESTS = "requests"
TABLE = "neighbour table"
WAYS = {REQUESTS: (), TABLE: WITHOUT_NET_RAW}


def check_program():
    path = os.environ.get("ARP_PROBE_CHECK")
    if not path or not os.path.isfile(path):
        raise SystemExit("ARP_PROBE_CHECK=%r is not the built arp_probe_check: run the e2e tests "
                         "through ctest after a build" % path)
    return os.path.abspath(path)


CHECK = check_program()


class ArpProbeTest(LabTestCase):
    def probe(self, ns, *addresses, way=REQUESTS, wait_ms=WAIT_MS):
        """{address: verdict} as the check program prints them, probed at once
        and judged `wait_ms` later in namespace `ns`, the prober's `way`."""
        wine = (labwine.wine_command(BIN["WINEPREFIX"], BIN["WINE"], CHECK) if WINE else [])
        argv = netsafety.runner_words() + list(WAYS[way]) + wine + [CHECK, str(wait_ms)] + list(addresses)
        res = ns.run(argv, timeout=30 + wait_ms / 1000)
        out, err = (res.stdout.decode().replace("\r\n", "\n"), res.stderr.decode(errors="replace"))
        self.assertEqual(res.returncode, 0, "stdout=%r stderr=%r" % (out, err))
        lines = [line.split(" ", 1) for line in out.splitlines()]
        self.assertEqual([line[0] for line in lines], list(addresses), out)
        return dict(lines)


    def assertAnsweredEarlier(self, verdict, hardware, least, most):
        """`verdict` is the table's answer of `hardware` from before the probe,
        between `least` and `most` seconds old."""
        found = re.fullmatch(r"answered %s (\d+) s ago" % re.escape(hardware), verdict)
        self.assertIsNotNone(found, verdict)
        self.assertTrue(least <= int(found.group(1)) <= most, verdict)

    def run_ok(self, ns, argv):
        res = ns.run(argv)
        self.assertEqual(res.returncode, 0, "%s: %s" % (argv, res.stderr.decode(errors="replace")))

    def hardware(self, ns, device):
        return json.loads(ns.ip("-j", "link", "show", "dev", device).stdout)[0]["address"]

    def neighbour_states(self, ns):
        """{address: [state, ...]} of every entry of the namespace's IPv4 neighbour table."""
        entries = json.loads(ns.ip("-j", "-4", "neigh", "show").stdout)
        return {entry["dst"]: entry.get("state", []) for entry in entries}

    def neighbour_state(self, ns, address):
        return self.neighbour_states(ns).get(address, [])

    def wait_for_state(self, ns, address, timeout=5.0):
        """The states of the entry for `address` once it has any."""
        deadline = time.monotonic() + timeout
        while not self.neighbour_state(ns, address) and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.neighbour_state(ns, address)

    def icmp_counter(self, ns, name):
        """The namespace's ICMP counter `name`, as /proc/net/snmp has it."""
        res = ns.run(["cat", "/proc/net/snmp"])
        names, values = [line.split()[1:] for line in res.stdout.decode().splitlines()
                         if line.startswith("Icmp:")]
        return int(values[names.index(name)])

    def make_stale(self, ws, plant, address):
        """Gives ws a stale entry for `address` with plant's real hardware
        address, as the kernel leaves one a while after it last heard of the
        host: the kernel sends to it at once and asks again only after its
        delay_first_probe_time (5 s), longer than a probe waits."""
        ws.ip("neigh", "replace", address, "lladdr", self.hardware(plant, plant.device_to(ws)),
              "dev", ws.device_to(plant), "nud", "stale")
        self.assertEqual(self.neighbour_state(ws, address), ["STALE"])

    def test_every_slot_at_once(self):
        # On Linux each request, or each empty datagram waiting in the kernel
        # until its address is resolved or given up, must fit at once. Under
        # Wine each probe has a thread of its own.
        for way in [REQUESTS] if WINE else WAYS:
            with self.subTest(way), netlab.Lab() as lab:
                ws, plant = lab.netns("ws"), lab.netns("plantC")
                lab.link(ws, "10.6.0.1/23", plant, "10.6.0.2/23")
                unused = ["10.6.%d.%d" % divmod(n, 256) for n in range(3, 3 + 255)]
                verdicts = self.probe(ws, "10.6.0.2", *unused, way=way)
                held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
                self.assertEqual(verdicts.pop("10.6.0.2"), "not_supported" if WINE else held_by)
                self.assertEqual(set(verdicts.values()), {"not_supported" if WINE else "no_answer"})

    if WINE:
        def test_under_wine_no_probe_can_ask(self):
            ws, _ = self.lab.plant_a()
            self.assertEqual(self.probe(ws, PLANT_A, UNUSED),
                             {PLANT_A: "not_supported", UNUSED: "not_supported"})
    else:
        def test_a_held_address_answers_with_its_interface_and_an_unused_one_does_not(self):
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a(second_sorter_address=True)
                    held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
                    self.assertEqual(self.probe(ws, PLANT_A, UNUSED, PLANT_A2, way=way),
                                     {PLANT_A: held_by, UNUSED: "no_answer", PLANT_A2: held_by})

        def test_requests_ask_from_the_interfaces_own_addresses_and_leave_the_table_alone(self):
            ws, plant = self.lab.plant_a()
            sniffer = plant.sniffer()
            held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
            before = self.neighbour_states(ws)
            self.assertEqual(self.probe(ws, PLANT_A, UNUSED), {PLANT_A: held_by, UNUSED: "no_answer"})
            self.assertEqual(self.neighbour_states(ws), before)
            ws_hardware = self.hardware(ws, ws.device_to(plant))
            asked = sorted((p["target_ip"], p["sender_ip"], p["sender_mac"], p["target_mac"])
                           for p in sniffer.arp(op="request"))
            self.assertEqual(asked, [(address, WS_A, ws_hardware, "00:00:00:00:00:00")
                                     for address in sorted((PLANT_A, UNUSED))])

        def test_an_entry_reachable_before_the_probe(self):
            # The kernel asks nothing for an entry it holds for reachable: the
            # confirmation the table's second probe finds is the first one's,
            # a probe's wait or more before. Requests ask again, and the host
            # answers again.
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    hardware = self.hardware(plant, plant.device_to(ws))
                    held_by = "answered %s" % hardware
                    self.assertEqual(self.probe(ws, PLANT_A, way=TABLE), {PLANT_A: held_by})
                    self.assertEqual(self.neighbour_state(ws, PLANT_A), ["REACHABLE"])
                    verdict = self.probe(ws, PLANT_A, way=way)[PLANT_A]
                    if way == TABLE:
                        self.assertAnsweredEarlier(verdict, hardware, 1, 10)
                    else:
                        self.assertEqual(verdict, held_by)

        def test_a_host_that_left_an_address_the_table_still_holds_for_reachable(self):
            # The table's entry outlives the host's address for the kernel's
            # reachable time: the table still names the host, by an answer
            # older than the probe, and says how old; a request finds nobody.
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    host = lab.plain_host(plant)
                    device = ws.device_to(plant)
                    self.run_ok(ws, ["sysctl", "-q", "-w",
                                     "net.ipv4.neigh.%s.base_reachable_time_ms=600000" % device])
                    ws.send(WS_A + ":0", HOST_A + ":9", [b""])
                    self.assertEqual(self.wait_for_state(ws, HOST_A), ["REACHABLE"])
                    host.ip("addr", "del", HOST_A + "/24", "dev", "host0")
                    time.sleep(2)
                    verdict = self.probe(ws, HOST_A, way=way)[HOST_A]
                    if way == TABLE:
                        self.assertAnsweredEarlier(verdict, netlab.HOST_A_MAC, 3, 20)
                    else:
                        self.assertEqual(verdict, "no_answer")

        def test_a_stale_entry_of_a_host_that_is_gone_is_no_answer(self):
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    ws.ip("neigh", "replace", GONE, "lladdr", "02:00:5e:10:00:78", "dev", ws.device_to(plant),
                          "nud", "stale")
                    self.assertEqual(self.neighbour_state(ws, GONE), ["STALE"])
                    self.assertEqual(self.probe(ws, GONE, way=way), {GONE: "no_answer"})

        def test_a_present_host_with_a_stale_entry_answers(self):
            # The table: the datagram goes to the stale entry's hardware
            # address without an ARP request; the host's ICMP port
            # unreachable, and only that one, comes back to the probe of its
            # own address. Requests: the host answers the request.
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
                    self.make_stale(ws, plant, PLANT_A)
                    self.assertEqual(self.probe(ws, UNUSED, PLANT_A, GONE, way=way),
                                     {UNUSED: "no_answer", PLANT_A: held_by, GONE: "no_answer"})
                    if way == TABLE:
                        self.assertNotIn("REACHABLE", self.neighbour_state(ws, PLANT_A))

        def test_a_host_that_drops_the_probe_silently(self):
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
                    self.run_ok(plant, ["nft", "add table inet probe_drop; "
                                        "add chain inet probe_drop input { type filter hook input priority 0; }; "
                                        "add rule inet probe_drop input udp dport 9 drop"])
                    self.assertEqual(self.probe(ws, PLANT_A, way=way), {PLANT_A: held_by})
                    # The table's known limit: with a stale entry the kernel asks
                    # nothing within the wait and no ICMP error comes back, so the
                    # present host looks absent. A request is answered.
                    self.make_stale(ws, plant, PLANT_A)
                    self.assertEqual(self.probe(ws, PLANT_A, way=way),
                                     {PLANT_A: "no_answer" if way == TABLE else held_by})

        def test_a_routers_host_unreachable_on_the_gone_hosts_behalf_is_no_answer(self):
            # ws's stale entry for the gone host names plantA's interface, and
            # plantA routes: it takes the table's datagram, cannot resolve the
            # address and sends ICMP host unreachable from its own address.
            # Its ICMP redirects are off: sent first, they would use up what
            # its rate limit allows ws. A request is no datagram to route.
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    device = plant.device_to(ws)
                    self.run_ok(plant, ["sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
                                        "net.ipv4.conf.all.send_redirects=0",
                                        "net.ipv4.conf.%s.send_redirects=0" % device,
                                        "net.ipv4.neigh.%s.retrans_time_ms=50" % device])
                    self.make_stale(ws, plant, GONE)
                    self.assertEqual(self.probe(ws, GONE, way=way), {GONE: "no_answer"})
                    if way == TABLE:
                        self.assertGreaterEqual(self.icmp_counter(ws, "InDestUnreachs"), 1)

        def test_a_permanent_entry_names_a_host_in_the_table_and_a_noarp_one_does_not(self):
            # Requests read no table: nobody answers for either address.
            expected = {REQUESTS: "no_answer", TABLE: "answered %s" % STATIC_HARDWARE}
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    device = ws.device_to(plant)
                    ws.ip("neigh", "replace", STATIC, "lladdr", STATIC_HARDWARE, "dev", device, "nud", "permanent")
                    ws.ip("neigh", "replace", GONE, "lladdr", "02:00:5e:10:00:78", "dev", device, "nud", "noarp")
                    self.assertEqual(self.probe(ws, STATIC, GONE, way=way),
                                     {STATIC: expected[way], GONE: "no_answer"})

        def test_an_address_off_every_network_is_not_asked_for_through_the_gateway(self):
            for way in WAYS:
                with self.subTest(way), netlab.Lab() as lab:
                    ws, office, _, _ = lab.plants_and_office()
                    sniffer = office.sniffer()
                    self.assertEqual(self.probe(ws, "10.5.0.9", way=way), {"10.5.0.9": "not_supported"})
                    self.assertEqual(sniffer.incoming(), [])
                    self.assertEqual(sniffer.arp(), [])
                    self.assertEqual(self.neighbour_state(ws, netlab.OFFICE_ROUTER), [])


if __name__ == "__main__":
    unittest.main()
