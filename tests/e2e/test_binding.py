"""-b on a workstation with two interfaces, by address or by the interface's
name, and the tool's socket that cannot be opened."""
import json
import signal
import time
import unittest

from lab import expected_text
from lab import netlab
from lab.netlab import (LabTestCase, WS_A, WS_A2, WS_B, PLANT_A, PLANT_B, BCAST_A, BCAST_B,
                    LIMITED_BCAST, SIM_PORT, TOOL_PORT)

netlab.require_lab()

SIM = ("--interval", 100, "--duration", 20, "--log-received")

# The side the tool binds and the other one: (ws address, plant address,
# directed broadcast, serial prefix).  The default route in ws points to the
# other side, so the routing table alone would send a broadcast the wrong way.
SIDES = {
    "A": (WS_A, PLANT_A, BCAST_A, "A"),
    "B": (WS_B, PLANT_B, BCAST_B, "B"),
}


class BindInterfaceTest(LabTestCase):
    def run_side(self, bound, other, word=None):
        """-b `word`, the bound side's address unless given (its interface's name)."""
        ws, plant_a, plant_b = self.lab.plant_a_and_b()
        plants = {"A": plant_a, "B": plant_b}
        local, plant_addr, _, _ = SIDES[bound]
        _, other_plant_addr, _, _ = SIDES[other]
        word = word or local
        ws.ip("route", "add", "default", "via", other_plant_addr)

        sniffers = {k: p.sniffer() for k, p in plants.items()}
        ws_sniffer = ws.sniffer()
        sims = {}
        for side, plant in plants.items():
            _, addr, directed, prefix = SIDES[side]
            sims[side + "-LIM"] = plant.sim("--sorter", "%s-LIM,%s" % (prefix, addr), *SIM)
            sims[side + "-DIR"] = plant.sim("--sorter", "%s-DIR,%s" % (prefix, addr), "--to", directed,
                                            "--port", 50011, "--no-firewall-port", *SIM)

        # Listening: only the bound side's sorters are heard, both broadcast kinds.
        listen_from = time.time()
        tool = ws.tool("-v", "-b", word)
        for kind in ("LIM", "DIR"):
            tool.wait_text("Serial Number '%s-%s' is broadcasting.\n" % (bound, kind))
        ws_sniffer.wait_packets(count=5, timeout=3, src=other_plant_addr, dst=LIMITED_BCAST)
        ws_sniffer.wait_packets(count=5, timeout=3, src=other_plant_addr, dst=SIDES[other][2])
        self.assertTrue(tool.running(), tool.stderr)
        tool.stop(signal.SIGINT)
        heard = [l for l in tool.stdout.splitlines() if l.startswith("Serial Number")]
        self.assertEqual(sorted(heard), ["Serial Number '%s-%s' is broadcasting." % (bound, k)
                                         for k in ("DIR", "LIM")], tool.stdout)
        self.assertIn("running on network interface %s\n" % local, tool.stdout)
        self.assertIn("    IP Address ...... %s\n" % plant_addr, tool.stdout)
        self.assertNotIn(other_plant_addr, tool.stdout)
        for s in sniffers.values():
            self.assertEqual(s.incoming(src=WS_A) + s.incoming(src=WS_B), [])

        # A sorter on the other side is never answered.
        tool = ws.tool("-b", word, "-s", "%s-LIM" % other, "-i", "10.9.0.80", "-u", "255.255.255.0")
        for expected in self.start_lines(local, "%s-LIM" % other).splitlines():
            tool.wait_line(expected)
        seen = len(ws_sniffer.incoming(src=other_plant_addr))
        ws_sniffer.wait_packets(count=seen + 6, timeout=3, src=other_plant_addr)
        self.assertTrue(tool.running(), tool.stderr)
        tool.stop(signal.SIGINT)
        self.assertNotIn("Serial Number '%s-" % other, tool.stdout)
        for s in sniffers.values():
            self.assertEqual(s.incoming(src=WS_A) + s.incoming(src=WS_B), [])

        # The bound side's sorter is answered, by the bound interface only.
        before = time.time()
        serial = "%s-LIM" % bound
        tool = ws.tool("-b", word, "-s", serial, "-i", "10.9.0.81", "-u", "255.255.255.0")
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        after = time.time()
        start = self.start_lines(local, serial)
        tail = (expected_text.changing(serial, "ip %s -> 10.9.0.81" % plant_addr)
                + self.summary(serial, ip="10.9.0.81", mask="255.255.255.0"))
        self.assertTrue(tool.stdout.startswith(start) and tool.stdout.endswith(tail), tool.stdout)
        # The bound side's other sorter may have been heard before the target
        # or between its first hearing and the second, which the reply waits
        # for; nothing else.
        target, beside = self.announcement(serial), self.announcement("%s-DIR" % bound)
        self.assertIn(tool.stdout[len(start):-len(tail)],
                      (target, beside + target, target + beside), tool.stdout)
        applied = sims[serial].wait_event("applied")[0]
        self.assertEqual((applied["from"], applied["to"], applied["port"]),
                         (local, LIMITED_BCAST, SIM_PORT))
        self.assertRecord(bytes.fromhex(applied["hex"]), serial, ip="10.9.0.81",
                          mask="255.255.255.0", sent_after=before, sent_before=after)
        time.sleep(0.2)
        here = sniffers[bound].incoming(src=local)
        self.assertEqual([(p["dst"], p["dport"]) for p in here], [(LIMITED_BCAST, SIM_PORT)])
        there = sniffers[other]
        self.assertEqual(there.incoming(src=WS_A) + there.incoming(src=WS_B), [],
                         "the reply also left by the other interface")
        for name, sim in sims.items():
            if name != serial:
                self.assertEqual(sim.events("received"), [], name)

    def test_bound_to_plant_a_side_with_default_route_to_plant_b(self):
        self.run_side("A", "B")

    def test_bound_to_plant_b_side_with_default_route_to_plant_a(self):
        self.run_side("B", "A")

    def test_bound_by_name_to_plant_b_side_with_default_route_to_plant_a(self):
        self.run_side("B", "A", word="to-plantB")


class BindByNameTest(LabTestCase):
    """-b NAME: the name as `ip link` shows it (Wine gives an adapter that name),
    its interface's first address bound; any other word refused before
    anything opens."""

    def refused_line(self, word):
        return ("fatal: -b '%s': no interface of this workstation has that name; "
                "'vormcfg -v' lists them.\n" % netlab.shown_text(word))

    def test_the_first_address_of_the_named_interface_is_bound(self):
        ws, plant = self.lab.plant_a()
        ws.add_addr("to-plantA", WS_A2 + "/24")
        plant.sim("--sorter", "SN-N,%s" % PLANT_A, *SIM)
        tool = ws.tool("-b", "to-plantA", "-s", "SN-N", "-i", "10.9.0.83", "-u", "255.255.255.0")
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        self.assertTrue(tool.stdout.startswith(self.start_lines(WS_A, "SN-N")), tool.stdout)

    def test_a_name_outside_ascii_is_matched_exactly(self):
        # Windows compares an adapter's name as UTF-16: under Wine this name
        # arrives through the UTF-16 command line.
        name = "Halle-\u00e4"
        ws, plant = self.lab.plant_a()
        ws.ip("link", "set", "to-plantA", "down")
        ws.ip("link", "set", "to-plantA", "name", name)
        ws.ip("link", "set", name, "up")
        plant.sim("--sorter", "SN-U,%s" % PLANT_A, *SIM)
        tool = ws.tool("-j", "-b", name, "-t", 1)
        self.assertEqual(tool.finish(timeout=10), 0, tool.stderr)
        started = json.loads(tool.stdout.splitlines()[0])
        # JSON keeps a text byte for byte: each UTF-8 byte a \u00XX.
        self.assertEqual((started["interface"], started["name"], started["name_hex"]),
                         (WS_A, name.encode().decode("latin-1"), name.encode().hex()))
        self.assertIn('"serial":"SN-U"', tool.stdout)
        for word in ("Halle-a", "halle-\u00e4", "Halle-\u00c4", "Halle-\u00e4 "):
            with self.subTest(word):
                tool = ws.tool("-b", word, "-t", 1)
                self.assertEqual(tool.finish(timeout=10), 2, tool.stderr)
                self.assertTrue(tool.stderr.startswith(self.refused_line(word)), tool.stderr)

    def test_a_word_that_names_no_interface_is_refused_before_anything_opens(self):
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        usage = ws.tool("-h")
        self.assertEqual(usage.finish(timeout=10), 0)
        cases = [
            ("eth7", self.refused_line("eth7")),
            ("To-PlantA", self.refused_line("To-PlantA")),
            ("to-plantA ", self.refused_line("to-plantA ")),
            ("all2", self.refused_line("all2")),
            ("plant\x1b[2J\\", self.refused_line("plant\x1b[2J\\")),
            ("10.9.0", "fatal: -b '10.9.0' is neither an address (four numbers) nor an interface "
                       "name; 'vormcfg -v' lists them.\n"),
        ]
        for word, line in cases:
            with self.subTest(word):
                tool = ws.tool("-b", word, "-s", "SN-1", "-d", "on")
                self.assertEqual(tool.finish(timeout=10), 2, tool.stderr)
                self.assertEqual((tool.stdout, tool.stderr), ("", line + usage.stderr))
        self.assertEqual(sniffer.incoming(src=WS_A), [])


class SecondaryAddressTest(LabTestCase):
    WS_A2 = "10.9.0.2"
    # Wine binds a socket to the wildcard address underneath: there the
    # kernel picks the source, the interface's first address.  Windows
    # itself sends from the bound address.
    SOURCE = WS_A if netlab.WINE else WS_A2

    def test_reply_leaves_from_the_second_address_that_b_names(self):
        # The routing table would pick the interface's first address, 10.9.0.1.
        ws, plant = self.lab.plant_a()
        ws.add_addr("to-plantA", self.WS_A2 + "/24")
        sniffer = plant.sniffer()
        sim = plant.sim("--sorter", "SN-2ND,%s" % PLANT_A, *SIM)
        before = time.time()
        tool = ws.tool("-b", self.WS_A2, "-s", "SN-2ND", "-i", "10.9.0.82", "-u", "255.255.255.0")
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        self.assertEqual(tool.stdout, self.start_lines(self.WS_A2, "SN-2ND")
                         + self.announcement("SN-2ND")
                         + expected_text.changing("SN-2ND", "ip %s -> 10.9.0.82" % PLANT_A)
                         + self.summary("SN-2ND", ip="10.9.0.82", mask="255.255.255.0"))
        applied = sim.wait_event("applied")[0]
        self.assertRecord(bytes.fromhex(applied["hex"]), "SN-2ND", ip="10.9.0.82", mask="255.255.255.0",
                          sent_after=before, sent_before=time.time())
        time.sleep(0.2)
        self.assertEqual([(p["src"], p["sport"], p["dst"], p["dport"])
                          for p in sniffer.incoming(src=WS_A) + sniffer.incoming(src=self.WS_A2)],
                         [(self.SOURCE, TOOL_PORT, LIMITED_BCAST, SIM_PORT)])
        self.assertEqual(applied["from"], self.SOURCE)


# The error numbers are the platform's own (netlab: errno, or Winsock's
# under Wine); the line after says what the number means there.
def in_use(address):
    return ("Could not bind to socket: %d\n"
            "Another program holds UDP port 50003 on %s: is another vormcfg running?\n"
            % (netlab.E_ADDRESS_IN_USE, address))


def not_here(address):
    return ("Could not bind to socket: %d\n"
            "%s is not an address of this workstation; 'vormcfg -v' lists them.\n"
            % (netlab.E_ADDRESS_NOT_AVAILABLE, address))


class BindFailureTest(LabTestCase):
    CASES = [
        # name, who holds the tool's port in ws, tool options, stderr
        ("port taken on all addresses", "0.0.0.0", [], in_use(WS_A)),
        ("port taken on all addresses, -b", "0.0.0.0", ["-b", WS_A], in_use(WS_A)),
        ("port taken on the bound address", WS_A, ["-b", WS_A], in_use(WS_A)),
        ("port taken on the bound address, -b by name", WS_A, ["-b", "to-plantA"], in_use(WS_A)),
        ("port taken on the host's address", WS_A, [], in_use(WS_A)),
        ("-b an address no interface holds", None, ["-b", "10.7.7.7"], not_here("10.7.7.7")),
        ("-b the address of the other side", None, ["-b", PLANT_A], not_here(PLANT_A)),
    ]

    def test_socket_that_cannot_be_bound_ends_with_1(self):
        for name, held, args, message in self.CASES:
            for mode in (["-s", "SN-1", "-i", "10.9.0.90", "-u", "255.255.255.0"], []):
                with self.subTest(name, mode=mode):
                    with netlab.Lab() as lab:
                        ws, plant = lab.plant_a()
                        sniffer = plant.sniffer()
                        if held:
                            lab_holder = ws.hold_port("%s:%d" % (held, TOOL_PORT))
                        sim = plant.sim("--sorter", "SN-1,%s" % PLANT_A, *SIM)
                        tool = ws.tool(*(args + mode))
                        code = tool.finish(timeout=5)
                        self.assertEqual((code, tool.stderr), (1, message), tool.stdout)
                        self.assertEqual(sniffer.incoming(src=WS_A), [])
                        self.assertEqual(sim.events("received"), [])
                        if held:
                            self.assertTrue(lab_holder.running())

    def test_a_second_vormcfg_is_told_that_another_one_may_hold_the_port(self):
        ws, _ = self.lab.plant_a()
        first = ws.tool("-b", WS_A)
        first.wait_line("vormcfg running on network interface %s" % WS_A)
        second = ws.tool("-b", WS_A, "-t", 1)
        self.assertEqual(second.finish(timeout=10), 1, second.stdout)
        self.assertEqual((second.stdout, second.stderr), ("", in_use(WS_A)))
        self.assertTrue(first.running(), first.stderr)
        first.stop(signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
