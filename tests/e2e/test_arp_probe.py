"""The platform's ARP prober, run by tests/platform/arp_probe_check in the
workstation's namespace: on Linux a probe reads the kernel's neighbour table
before and after the kernel resolved the address, and only a host that
answered since the probe started (or an entry the kernel holds for
reachable or permanent, and so does not ask for) counts, or one that sent an
ICMP error back itself.  Under Wine, which has no SendARP, every probe says
it cannot ask.

ARP_PROBE_CHECK names the check program (ctest sets it: under Wine the
Windows build's, beside vormcfg.exe)."""
import json
import os
import unittest

from lab import labwine
from lab import netlab
from lab import netsafety
from lab.netlab import BIN, LabTestCase, PLANT_A, PLANT_A2, WINE

netlab.require_lab()

# Long enough for a host of the lab to answer, as short as the tool's own
# shortest wait (firewall mode).
WAIT_MS = 1000
UNUSED = "10.9.0.77"
GONE = "10.9.0.78"
STATIC = "10.9.0.79"
STATIC_HARDWARE = "02:00:5e:10:00:79"


def check_program():
    path = os.environ.get("ARP_PROBE_CHECK")
    if not path or not os.path.isfile(path):
        raise SystemExit("ARP_PROBE_CHECK=%r is not the built arp_probe_check: run the e2e tests "
                         "through ctest after a build" % path)
    return os.path.abspath(path)


CHECK = check_program()


class ArpProbeTest(LabTestCase):
    def probe(self, ns, *addresses, wait_ms=WAIT_MS):
        """{address: verdict} as the check program prints them, probed at once
        and judged `wait_ms` later in namespace `ns`."""
        wine = (labwine.wine_command(BIN["WINEPREFIX"], BIN["WINE"], CHECK) if WINE else [])
        argv = netsafety.runner_words() + wine + [CHECK, str(wait_ms)] + list(addresses)
        res = ns.run(argv, timeout=30 + wait_ms / 1000)
        out, err = (res.stdout.decode().replace("\r\n", "\n"), res.stderr.decode(errors="replace"))
        self.assertEqual(res.returncode, 0, "stdout=%r stderr=%r" % (out, err))
        lines = [line.split(" ", 1) for line in out.splitlines()]
        self.assertEqual([line[0] for line in lines], list(addresses), out)
        return dict(lines)

    def run_ok(self, ns, argv):
        res = ns.run(argv)
        self.assertEqual(res.returncode, 0, "%s: %s" % (argv, res.stderr.decode(errors="replace")))

    def hardware(self, ns, device):
        return json.loads(ns.ip("-j", "link", "show", "dev", device).stdout)[0]["address"]

    def neighbour_state(self, ns, address):
        entries = json.loads(ns.ip("-j", "-4", "neigh", "show", address).stdout)
        return [state for entry in entries for state in entry.get("state", [])]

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
        # On Linux an empty datagram to each address waits in the kernel until
        # the address is resolved or given up: all of them at once must fit.
        # Under Wine each probe has a thread of its own.
        ws, plant = self.lab.netns("ws"), self.lab.netns("plantC")
        self.lab.link(ws, "10.6.0.1/23", plant, "10.6.0.2/23")
        unused = ["10.6.%d.%d" % divmod(n, 256) for n in range(3, 3 + 255)]
        verdicts = self.probe(ws, "10.6.0.2", *unused)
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
            ws, plant = self.lab.plant_a(second_sorter_address=True)
            held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
            self.assertEqual(self.probe(ws, PLANT_A, UNUSED, PLANT_A2),
                             {PLANT_A: held_by, UNUSED: "no_answer", PLANT_A2: held_by})

        def test_an_entry_reachable_before_the_probe_counts_as_an_answer(self):
            # The kernel asks nothing for an entry it holds for reachable: the
            # confirmation the second probe finds is the first one's.
            ws, plant = self.lab.plant_a()
            held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
            self.assertEqual(self.probe(ws, PLANT_A), {PLANT_A: held_by})
            self.assertEqual(self.neighbour_state(ws, PLANT_A), ["REACHABLE"])
            self.assertEqual(self.probe(ws, PLANT_A), {PLANT_A: held_by})

        def test_a_stale_entry_of_a_host_that_is_gone_is_no_answer(self):
            ws, plant = self.lab.plant_a()
            ws.ip("neigh", "replace", GONE, "lladdr", "02:00:5e:10:00:78", "dev", ws.device_to(plant),
                  "nud", "stale")
            self.assertEqual(self.neighbour_state(ws, GONE), ["STALE"])
            self.assertEqual(self.probe(ws, GONE), {GONE: "no_answer"})

        def test_a_present_host_with_a_stale_entry_answers_by_its_port_unreachable(self):
            # The datagram goes to the stale entry's hardware address without
            # an ARP request; the host's ICMP port unreachable, and only that
            # one, comes back to the probe of its own address.
            ws, plant = self.lab.plant_a()
            held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
            self.make_stale(ws, plant, PLANT_A)
            self.assertEqual(self.probe(ws, UNUSED, PLANT_A, GONE),
                             {UNUSED: "no_answer", PLANT_A: held_by, GONE: "no_answer"})
            self.assertNotIn("REACHABLE", self.neighbour_state(ws, PLANT_A))

        def test_a_host_that_drops_the_probe_silently_answers_only_through_arp(self):
            ws, plant = self.lab.plant_a()
            held_by = "answered %s" % self.hardware(plant, plant.device_to(ws))
            self.run_ok(plant, ["nft", "add table inet probe_drop; "
                                "add chain inet probe_drop input { type filter hook input priority 0; }; "
                                "add rule inet probe_drop input udp dport 9 drop"])
            self.assertEqual(self.probe(ws, PLANT_A), {PLANT_A: held_by})
            # The known limit: with a stale entry the kernel asks nothing
            # within the wait and no ICMP error comes back, so the present
            # host looks absent.
            self.make_stale(ws, plant, PLANT_A)
            self.assertEqual(self.probe(ws, PLANT_A), {PLANT_A: "no_answer"})

        def test_a_routers_host_unreachable_on_the_gone_hosts_behalf_is_no_answer(self):
            # ws's stale entry for the gone host names plantA's interface, and
            # plantA routes: it takes the datagram, cannot resolve the address
            # and sends ICMP host unreachable from its own address. Its ICMP
            # redirects are off: sent first, they would use up what its rate
            # limit allows ws.
            ws, plant = self.lab.plant_a()
            device = plant.device_to(ws)
            self.run_ok(plant, ["sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
                                "net.ipv4.conf.all.send_redirects=0",
                                "net.ipv4.conf.%s.send_redirects=0" % device,
                                "net.ipv4.neigh.%s.retrans_time_ms=50" % device])
            self.make_stale(ws, plant, GONE)
            self.assertEqual(self.probe(ws, GONE), {GONE: "no_answer"})
            self.assertGreaterEqual(self.icmp_counter(ws, "InDestUnreachs"), 1)

        def test_a_permanent_entry_names_a_host_and_a_noarp_one_does_not(self):
            ws, plant = self.lab.plant_a()
            device = ws.device_to(plant)
            ws.ip("neigh", "replace", STATIC, "lladdr", STATIC_HARDWARE, "dev", device, "nud", "permanent")
            ws.ip("neigh", "replace", GONE, "lladdr", "02:00:5e:10:00:78", "dev", device, "nud", "noarp")
            self.assertEqual(self.probe(ws, STATIC, GONE),
                             {STATIC: "answered %s" % STATIC_HARDWARE, GONE: "no_answer"})

        def test_an_address_off_every_network_is_not_asked_for_through_the_gateway(self):
            ws, office, _, _ = self.lab.plants_and_office()
            sniffer = office.sniffer()
            self.assertEqual(self.probe(ws, "10.5.0.9"), {"10.5.0.9": "not_supported"})
            self.assertEqual(sniffer.incoming(), [])
            self.assertEqual(self.neighbour_state(ws, netlab.OFFICE_ROUTER), [])


if __name__ == "__main__":
    unittest.main()
