"""-b all on a workstation with an office network and two plant networks: one
socket per interface that is up and broadcasts, every plant's sorters heard,
each target answered through the leg that heard it and never through the
office, firewall mode through the leg whose subnet holds -r; the hint after a
silent run on one interface; no interface to listen on."""
import json
import unittest

from lab import expected_text
from lab import netlab
from lab.netlab import (LabTestCase, WS_A, WS_B, WS_OFFICE, PLANT_A, PLANT_B, LIMITED_BCAST,
                    SIM_PORT, TOOL_PORT, FIREWALL_PORT)

netlab.require_lab()

# What -b all binds on plants_and_office's workstation, in its interface
# order: plant A's second address, 10.9.0.2, gets no socket of its own.
EVERY = [WS_OFFICE, WS_A, WS_B]
# The sorters' broadcasts, and a sorter that applies a configuration without
# restarting, so that every run of a test sees the plants as they were built.
SIM = ("--no-restart", "--interval", 200, "--duration", 30, "--log-received")
# A sorter on plant A's cable whose address lies outside plant A's subnet, as
# one delivered with a factory address would.
AWAY = "10.7.0.5"
# Plant B's sorters broadcast from a port of their own: a reply must go back
# to the port the broadcast came from.
PLANT_B_PORT = 50011
# Where a sorter of the same serial broadcasts from on each plant leg: an
# address of its own, as a second sorter on an address already held is
# warned of.
TWICE_A, TWICE_B = "10.9.0.12", "10.8.0.12"
MASK = "255.255.255.0"
SCANNING = "Scanning Local Network Interfaces . . .\n\n"


def heard_summary(count, seconds):
    return ("Sorters heard: %d in %d %s.\n"
            % (count, seconds, expected_text.noun_for(seconds, "second", "seconds")))


def hint(address, seconds):
    """The hint after a silent run on one interface; on Windows a firewall
    that drops what arrives is as likely a cause as the wrong interface."""
    text = ("Hint: nothing was heard on %s; 'vormcfg -b all -v -t %d' listens on every "
            "interface.\n" % (address, seconds))
    if netlab.WINE:
        text += ("Hint: Windows Defender Firewall may be dropping UDP port 50003; see the "
                 "README's Windows section.\n")
    return text


def objects(text):
    """Every line of `text` as a JSON object; fails on anything else."""
    return [json.loads(line) for line in text.splitlines()]


def sent_by_tool(sniffer):
    """What the tool sent, as the workstation's sniffer saw it leave: (interface,
    source, destination, destination port, serial) per datagram, in order."""
    return [(p["if"], p["src"], p["dst"], p["dport"],
             expected_text.serial_shown(bytes.fromhex(p["hex"])))
            for p in sniffer.outgoing(sport=TOOL_PORT)]


class EveryInterfaceTest(LabTestCase):
    def setUp(self):
        super().setUp()
        self.ws, self.office, self.plant_a, self.plant_b = self.lab.plants_and_office()

    def start_plants(self):
        """Sorters SN-A and SN-AWAY (outside its subnet) on plant A, SN-B on plant B,
        and a sniffer in every namespace; returns the sims {"A": ..., "B": ...}."""
        self.plant_a.add_addr("to-ws", AWAY + "/24")
        self.sniffers = {ns.role: ns.sniffer()
                         for ns in (self.ws, self.office, self.plant_a, self.plant_b)}
        return {"A": self.plant_a.sim("--sorter", "SN-A,%s" % PLANT_A,
                                      "--sorter", "SN-AWAY,%s" % AWAY, *SIM),
                "B": self.plant_b.sim("--sorter", "SN-B,%s" % PLANT_B, "--port", PLANT_B_PORT, *SIM)}

    def assertOfficeUntouched(self):
        self.assertEqual(self.sniffers["office"].incoming(), [],
                         "datagrams reached the office network")

    def test_listening_hears_both_plants_one_socket_per_interface(self):
        self.start_plants()
        # The same serial on both plant legs is one sorter to the tool.
        self.plant_a.add_addr("to-ws", TWICE_A + "/24")
        self.plant_b.add_addr("to-ws", TWICE_B + "/24")
        self.plant_a.sim("--sorter", "SN-TWICE,%s" % TWICE_A, "--port", 50012,
                         "--no-firewall-port", *SIM)
        self.plant_b.sim("--sorter", "SN-TWICE,%s" % TWICE_B, "--port", 50012,
                         "--no-firewall-port", *SIM)
        tool = self.ws.tool("-b", "All", "-v", "-t", 2)
        self.assertEqual(tool.finish(timeout=15), 0, tool.stderr)

        head = self.ws.interface_report() + self.start_lines(EVERY)
        # The table, by interface (10.8.0.1's first) and address; SN-TWICE in
        # the row of wherever it was heard last.
        def row(serial, address, interface, notes=""):
            return (serial, address, "/24", "-", "Off", interface, notes)
        tails = [heard_summary(4, 2) + expected_text.plant_table(
                     [row("SN-B", PLANT_B, "to-plantB")] + twice_b
                     + [row("SN-AWAY", AWAY, "to-plantA", "subnet"), row("SN-A", PLANT_A, "to-plantA")]
                     + twice_a)
                 for twice_b, twice_a in (([row("SN-TWICE", TWICE_B, "to-plantB")], []),
                                          ([], [row("SN-TWICE", TWICE_A, "to-plantA")]))]
        out = tool.stdout
        tail = next((t for t in tails if out.endswith(t)), "")
        self.assertTrue(out.startswith(head) and tail, out)
        blocks = {
            "SN-A": [self.announcement("SN-A", source=PLANT_A, mask=MASK, interface=WS_A,
                                       interface_name="to-plantA")],
            "SN-AWAY": [self.announcement("SN-AWAY", source=AWAY, mask=MASK, interface=WS_A,
                                          interface_name="to-plantA", outside="10.9.0.0/24")],
            "SN-B": [self.announcement("SN-B", source=PLANT_B, mask=MASK, interface=WS_B,
                                       interface_name="to-plantB")],
            "SN-TWICE": [self.announcement("SN-TWICE", source=TWICE_A, mask=MASK, interface=WS_A,
                                           interface_name="to-plantA"),
                         self.announcement("SN-TWICE", source=TWICE_B, mask=MASK, interface=WS_B,
                                           interface_name="to-plantB")],
        }
        announced = out[len(head):-len(tail)]
        serials = expected_text.announced(announced)
        self.assertEqual(sorted(serials), sorted(blocks), announced)
        for chunk in announced.split("Serial Number ")[1:]:
            serial = expected_text.announced("Serial Number " + chunk)[0]
            self.assertIn("Serial Number " + chunk, blocks[serial])
        self.assertEqual(tool.stderr, SCANNING, "no hint after a run on every interface")
        self.assertEqual(sent_by_tool(self.sniffers["ws"]), [], "listening sent datagrams")

    def test_each_target_is_answered_through_the_leg_that_heard_it(self):
        sims = self.start_plants()
        # serial, its plant, the sorter's port, the leg that hears it, new address
        targets = [("SN-AWAY", "A", SIM_PORT, "to-plantA", WS_A, "10.9.0.50"),
                   ("SN-B", "B", PLANT_B_PORT, "to-plantB", WS_B, "10.8.0.50")]
        was = {"SN-AWAY": AWAY, "SN-B": PLANT_B}
        for serial, plant, port, _, _, new_ip in targets:
            with self.subTest(serial):
                tool = self.ws.tool("-b", "all", "-s", serial, "-i", new_ip, "-u", MASK)
                self.assertEqual(tool.finish(timeout=10), 0, tool.stderr)
                head = self.start_lines(EVERY, serial)
                tail = (expected_text.changing(serial, "ip %s -> %s" % (was[serial], new_ip))
                        + self.summary(serial, ip=new_ip, mask=MASK))
                out = tool.stdout
                self.assertTrue(out.startswith(head) and out.endswith(tail), out)
                # The target and the sorters heard before its second broadcast,
                # which the reply waits for, are announced once each.
                heard = expected_text.announced(out[len(head):-len(tail)])
                self.assertEqual(out[len(head):-len(tail)],
                                 "".join(self.announcement(s) for s in heard))
                self.assertEqual(len(set(heard)), len(heard), out)
                self.assertIn(serial, heard, out)
                self.assertLessEqual(set(heard), {"SN-A", "SN-AWAY", "SN-B"}, out)
                applied = sims[plant].wait_event("applied")[-1]
                self.assertApplied(applied, serial, ip=new_ip, mask=MASK)
                self.assertEqual((applied["from"], applied["to"], applied["port"]),
                                 (dict(A=WS_A, B=WS_B)[plant], LIMITED_BCAST, port))

        # The office, the default route and the first interface, saw nothing.
        self.assertEqual(sent_by_tool(self.sniffers["ws"]),
                         [(leg, local, LIMITED_BCAST, port, serial)
                          for serial, _, port, leg, local, _ in targets])
        self.assertOfficeUntouched()
        for plant, local in (("A", WS_A), ("B", WS_B)):
            self.assertEqual({r["from"] for r in sims[plant].events("received")}, {local})
            self.assertEqual(len(sims[plant].events("applied")), 1)

    def test_json_names_every_interface_and_the_one_that_heard_and_answered(self):
        self.start_plants()
        tool = self.ws.tool("-j", "-b", "all", "-s", "SN-B", "-i", "10.8.0.51", "-u", MASK)
        self.assertEqual(tool.finish(timeout=10), 0, tool.stderr)
        self.assertEqual(tool.stderr, "")
        events = objects(tool.stdout)
        self.assertEqual(events[0], dict(event="started", interface=WS_OFFICE, name="to-office",
                                         interfaces=EVERY, port=TOOL_PORT, mode="targeted",
                                         serial="SN-B"))
        self.assertEqual(events[-1], dict(event="sent", serial="SN-B", ip="10.8.0.51", mask=MASK,
                                          gateway=None, dhcp=False, to=LIMITED_BCAST,
                                          port=PLANT_B_PORT, count=1, interface=WS_B,
                                          changes=[dict(setting="ip", before=PLANT_B, after="10.8.0.51")]))
        # Whatever was heard before the target, each on the leg it is on, and
        # reachable there unless its address lies outside that leg's subnet.
        sorters = {e["serial"]: (e["ip"], e["interface"], e["reachable"]) for e in events[1:-1]}
        self.assertEqual(len(sorters), len(events) - 2, events)
        self.assertEqual(sorters["SN-B"], (PLANT_B, WS_B, True))
        heard_on = {"SN-A": (PLANT_A, WS_A, True), "SN-AWAY": (AWAY, WS_A, False),
                    "SN-B": (PLANT_B, WS_B, True)}
        self.assertEqual(sorters, {s: heard_on[s] for s in sorters})

    def test_firewall_mode_sends_through_the_leg_whose_subnet_holds_r(self):
        sniffer = self.ws.sniffer()
        office = self.office.sniffer()
        tool = self.ws.tool("-j", "-b", "all", "-f", "-r", PLANT_B, "-s", "SN-F",
                            "-i", "10.8.0.61", "-u", MASK, "-g", "none")
        self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
        self.assertEqual(objects(tool.stdout), [
            dict(event="started", interface=WS_OFFICE, name="to-office", interfaces=EVERY,
                 port=TOOL_PORT, mode="firewall", serial="SN-F"),
            dict(event="sent", serial="SN-F", ip="10.8.0.61", mask=MASK, gateway=None,
                 dhcp=False, to=PLANT_B, port=FIREWALL_PORT, count=40, interface=WS_B, changes=None)])
        sent = sniffer.outgoing(sport=TOOL_PORT)
        self.assertEqual([(p["if"], p["src"], p["dst"], p["dport"]) for p in sent],
                         [("to-plantB", WS_B, PLANT_B, FIREWALL_PORT)] * 40)
        records = {p["hex"] for p in sent}
        self.assertEqual(len(records), 1, "the 40 records are not all the same")
        self.assertRecord(bytes.fromhex(records.pop()), "SN-F", ip="10.8.0.61", mask=MASK)
        self.assertEqual(office.incoming(), [])

    def test_firewall_mode_refuses_an_r_address_no_leg_holds(self):
        # The office's default route would reach 172.16.5.5: the tool does not
        # guess that the sorter is there.
        sniffer = self.ws.sniffer()
        tool = self.ws.tool("-b", "all", "-f", "-r", "172.16.5.5", "-s", "SN-F", "-i", "10.8.0.61",
                            "-u", MASK, "-g", "none")
        self.assertEqual(tool.finish(timeout=10), 2, tool.stderr)
        self.assertEqual(tool.stdout, "")
        self.assertEqual(tool.stderr, "fatal: no interface's subnet holds the '-r' address "
                                      "172.16.5.5; bind the interface that reaches it with -b.\n")
        self.assertEqual(sniffer.outgoing(), [])

    def test_a_silent_run_on_one_interface_hints_at_b_all(self):
        # Nothing broadcasts anywhere.  A run on one interface that hears
        # nothing may be on the wrong one, and says what to try; a run on every
        # interface has nothing to suggest.
        cases = [
            # options, stdout (text, or the JSON objects), stderr
            (["-b", WS_A, "-t", 1], self.start_lines(WS_A) + heard_summary(0, 1), hint(WS_A, 1)),
            (["-j", "-b", WS_B, "-t", 2],
             [dict(event="started", interface=WS_B, name="to-plantB", interfaces=[WS_B],
                   port=TOOL_PORT, mode="listening"), dict(event="done", sorters=0, seconds=2),
              dict(event="plant", sorters=0, rows=[])],
             hint(WS_B, 2)),
            (["-b", "all", "-t", 1], self.start_lines(EVERY) + heard_summary(0, 1), ""),
            (["-j", "-b", "ALL", "-t", 1],
             [dict(event="started", interface=WS_OFFICE, name="to-office", interfaces=EVERY,
                   port=TOOL_PORT, mode="listening"), dict(event="done", sorters=0, seconds=1),
              dict(event="plant", sorters=0, rows=[])],
             ""),
        ]
        for args, stdout, stderr in cases:
            with self.subTest(" ".join(map(str, args))):
                tool = self.ws.tool(*args)
                self.assertEqual(tool.finish(timeout=15), 0, tool.stderr)
                self.assertEqual(objects(tool.stdout) if isinstance(stdout, list) else tool.stdout,
                                 stdout)
                self.assertEqual(tool.stderr, stderr)


class NoInterfaceTest(LabTestCase):
    def test_no_interface_that_is_up_and_broadcasts_is_fatal(self):
        """A workstation with loopback, a leg that is down, one that is up but holds
        no IPv4 address and a point-to-point tunnel."""
        ws, plant = self.lab.plant_a()
        ws.ip("link", "set", "to-plantA", "down")
        ws.ip("link", "add", "bare0", "type", "veth", "peer", "name", "bare1")
        for dev in ("bare0", "bare1"):
            ws.ip("link", "set", dev, "up")
        if ws.ip("tuntap", "add", "mode", "tun", "name", "tun0", check=False).returncode != 0:
            self.skipTest("this kernel has no tun devices for a point-to-point interface")
        ws.ip("addr", "add", "10.7.0.1", "peer", "10.7.0.2", "dev", "tun0")
        ws.ip("link", "set", "tun0", "up")
        for args in (["-b", "all"], ["-b", "all", "-s", "SN-1", "-i", "10.9.0.90", "-u", "255.255.255.0"]):
            with self.subTest(" ".join(args)):
                tool = ws.tool(*args)
                self.assertEqual(tool.finish(timeout=10), 1, tool.stderr)
                self.assertEqual(tool.stdout, "")
                self.assertEqual(tool.stderr,
                                 "fatal: no interface is up, broadcasts and holds an IPv4 address.\n")


if __name__ == "__main__":
    unittest.main()
