"""The platform's ARP prober, run by tests/platform/arp_probe_check in the
workstation's namespace: on Linux a probe reads the kernel's neighbour table
before and after the kernel resolved the address, and only a host that
answered since the probe started (or an entry the kernel holds for
reachable, and so does not ask for) counts.  Under Wine, which has no
SendARP, every probe says it cannot ask.

ARP_PROBE_CHECK names the check program (ctest sets it: under Wine the
Windows build's, beside vormcfg.exe)."""
import json
import os
import unittest

import labwine
import netlab
import netsafety
from netlab import BIN, LabTestCase, PLANT_A, PLANT_A2, WINE

netlab.require_lab()

# Long enough for a host of the lab to answer, as short as the tool's own
# shortest wait (firewall mode).
WAIT_MS = 1000
UNUSED = "10.9.0.77"
GONE = "10.9.0.78"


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

    def hardware(self, ns, device):
        return json.loads(ns.ip("-j", "link", "show", "dev", device).stdout)[0]["address"]

    def neighbour_state(self, ns, address):
        entries = json.loads(ns.ip("-j", "-4", "neigh", "show", address).stdout)
        return [state for entry in entries for state in entry.get("state", [])]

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

        def test_an_address_off_every_network_is_not_asked_for_through_the_gateway(self):
            ws, office, _, _ = self.lab.plants_and_office()
            sniffer = office.sniffer()
            self.assertEqual(self.probe(ws, "10.5.0.9"), {"10.5.0.9": "not_supported"})
            self.assertEqual(sniffer.incoming(), [])
            self.assertEqual(self.neighbour_state(ws, netlab.OFFICE_ROUTER), [])


if __name__ == "__main__":
    unittest.main()
