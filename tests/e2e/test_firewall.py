"""Firewall mode (-f -r ADDR): without waiting for any broadcast, the record goes
40 times to ADDR:50004 with a 250 ms pause after each, then the summary; to an
ADDR beyond the workstation's subnets as well, which it cannot ask ARP about.
With -w, a target heard from elsewhere than ADDR is named once."""
import time
import unittest

from lab import cfgrecord
from lab import netlab
from lab.expected_text import not_probed, wrong_reply_address
from lab.netlab import (LabTestCase, WS_A, WS_OFFICE, PLANT_A, HOST_A, LIMITED_BCAST,
                        FIREWALL_PORT)
from test_plan import objects

netlab.require_lab()

SENDS = 40
SETTINGS = dict(ip="10.9.0.61", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False)
MASK = "255.255.255.0"
# What the run says of a sorter that never took SETTINGS, broadcasting from
# PLANT_A without a gateway, when -w 3 runs out.
NOT_BACK_IN_3 = ("Not verified: 'SN-F' did not come back with this configuration within 3 seconds.\n"
                 "What it last broadcast after the reply:\n"
                 "    IP Address ...... 10.9.0.11  (differs: sent 10.9.0.61)\n"
                 "    Subnet mask ..... 255.255.255.0\n"
                 "    Gateway ......... none  (differs: sent 10.9.0.1)\n"
                 "    DHCP ............ Off\n")
# Beyond every subnet of the workstation: reached by its default route.
ROUTED = "10.5.0.7"
ARGS = ["-s", "SN-F", "-i", "10.9.0.61", "-u", "255.255.255.0", "-g", "10.9.0.1", "-d", "off"]


class FirewallTest(LabTestCase):
    def test_forty_records_to_the_firewall_port(self):
        for name, reply, to in (("-r the sorter's address", PLANT_A, PLANT_A),
                                ("-r 0.0.0.0 means 255.255.255.255", "0.0.0.0", LIMITED_BCAST)):
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    sniffer = plant.sniffer()
                    # The sorter's broadcasts never reach the tool's port: firewall
                    # mode must not depend on hearing it.  Nobody restarts the
                    # sorter: the 40 sends, each the same configuration, take 10 s,
                    # and a sorter restarted on the first one's schedule would move
                    # away from the address they go to.
                    sim = plant.sim("--sorter", "SN-F,%s" % PLANT_A, "--interval", 200,
                                    "--to-port", 50099, "--duration", 30, "--log-received",
                                    "--no-restart")
                    before = time.time()
                    tool = ws.tool("-f", "-r", reply, *ARGS)
                    self.assertTrue(self.expect_lines(tool, self.start_lines(WS_A, "SN-F")),
                                    tool.stderr)
                    code = tool.finish(timeout=20)
                    after = time.time()
                    self.assertEqual(code, 0, "stdout=%r stderr=%r" % (tool.stdout, tool.stderr))
                    self.assertEqual(tool.stdout, self.start_lines(WS_A, "SN-F")
                                     + self.summary("SN-F", **SETTINGS))
                    self.assertEqual(tool.stderr, "")
                    # 40 sends, each followed by 250 ms, from the start lines on
                    # (a program under Wine takes a while to get there).
                    bound_at = next(t for t, line in tool.out if line == "Press CTRL + C to quit\n")
                    self.assertGreaterEqual(tool.ended - bound_at, 9.5)
                    self.assertLessEqual(tool.ended - bound_at, 11.5)

                    time.sleep(0.3)
                    # The records; a probe of -r before them is no record.
                    sent = [p for p in sniffer.incoming(src=WS_A) if p.get("size") == cfgrecord.SIZE]
                    self.assertEqual(len(sent), SENDS, [(p["dst"], p["dport"]) for p in sent])
                    self.assertEqual({(p["dst"], p["dport"]) for p in sent}, {(to, FIREWALL_PORT)})
                    records = {p["hex"] for p in sent}
                    self.assertEqual(len(records), 1, "the 40 records are not all the same")
                    self.assertRecord(bytes.fromhex(records.pop()), "SN-F", sent_after=before,
                                      sent_before=after, **SETTINGS)
                    # The sends keep to a grid of 250 ms: a send that left late
                    # (a busy machine) is followed by one on time, so only how
                    # far each strays from the grid tells a pause missing or too
                    # long.
                    strays = [p["t"] - sent[0]["t"] - i * 0.25 for i, p in enumerate(sent)]
                    self.assertLessEqual(max(strays) - min(strays), 0.2, strays)
                    # The summary comes after the last pause.
                    summary_at = next(t for t, line in tool.out if "This is the configuration" in line)
                    self.assertGreaterEqual(summary_at - bound_at, 9.5)

                    received = sim.events("received")
                    self.assertEqual(len(received), SENDS)
                    self.assertEqual({(r["from"], r["port"], r["to"]) for r in received},
                                     {(WS_A, FIREWALL_PORT, to)})
                    applied = sim.wait_event("applied")
                    self.assertApplied(applied[0], "SN-F", **SETTINGS)

    def test_an_r_beyond_the_workstations_subnets_is_sent_to_unasked(self):
        # The sorter sits behind the office router, which holds its address:
        # the workstation cannot ask ARP there, and sends as it is told.
        ws, office, _, _ = self.lab.plants_and_office()
        office.add_addr("to-ws", ROUTED + "/32")
        sim = office.sim("--interval", 200, "--duration", 30, "--no-restart",
                         "--sorter", "SN-R,%s" % ROUTED)
        tool = ws.tool("-v", "-f", "-r", ROUTED, "-s", "SN-R", "-d", "on")
        applied = sim.wait_event("applied", timeout=15)[0]
        self.assertEqual((applied["from"], applied["port"], applied["to"]),
                         (WS_OFFICE, FIREWALL_PORT, ROUTED))
        self.assertEqual(tool.finish(timeout=20), 0, tool.stderr)
        self.assertEqual(tool.stderr.splitlines(keepends=True).count(not_probed(ROUTED)), 1,
                         tool.stderr)

    def test_with_w_a_target_heard_elsewhere_than_r_is_named_once(self):
        # -r is a host that is no sorter: it answers ARP, so the series goes
        # out, and reaches no sorter. The sorter is heard all the while from
        # its own address.
        warning = wrong_reply_address("SN-F", PLANT_A, HOST_A)
        for name, json_mode in (("text", False), ("JSON", True)):
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a(plain_host=True)
                sim = plant.sim("--interval", 200, "--duration", 60, "--log-received",
                                "--sorter", "SN-F,%s" % PLANT_A)
                tool = ws.tool(*(["-j"] if json_mode else []), "-f", "-r", HOST_A, *ARGS, "-w", 3)
                self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
                self.assertEqual(sim.events("received"), [])
                if not json_mode:
                    self.assertEqual(tool.stderr, warning + NOT_BACK_IN_3)
                    continue
                self.assertEqual(tool.stderr.splitlines(keepends=True).count(warning), 1, tool.stderr)
                self.assertEqual(objects(tool.stdout)[-1],
                                 dict(event="not_verified", serial="SN-F", seconds=3,
                                      differs=["ip", "gateway"], link_local=False,
                                      last=dict(serial="SN-F", ip=PLANT_A, mask=MASK, gateway=None,
                                                dhcp=False)))


if __name__ == "__main__":
    unittest.main()
