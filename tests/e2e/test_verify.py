"""-w: after the reply the tool keeps listening until the sorter, really restarted
by sorter-sim at its new address, broadcasts what it was sent, and answers it
again while it still broadcasts its old settings; when it does not come back
with them within the time, the tool shows what it last broadcast and ends
with 3."""
import json
import os
import re
import shlex
import time
import unittest

from lab import netlab
from lab.netlab import LabTestCase, WS_A, PLANT_A, PLANT_A2

netlab.require_lab()

TARGET = "SN-W"
NEW_IP = "10.9.0.101"
SIM = ("--interval", 100, "--duration", 30, "--restart-after", 300, "--restart-time", 400)
# The target starts at 10.9.0.11/24 with gateway 10.9.0.254.
TARGET_SORTER = "%s,%s,255.255.255.0,10.9.0.254,off" % (TARGET, PLANT_A)
CONFIGURE = ("-s", TARGET, "-d", "off", "-i", NEW_IP, "-u", "255.255.255.0", "-g", "10.9.0.1")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def waiting(seconds, serial=TARGET):
    return ("Waiting up to %d seconds for '%s' to restart with this configuration "
            "(Ctrl+C to stop)...\n" % (seconds, serial))


def verified(source, serial=TARGET):
    return "Verified: '%s' now broadcasts this configuration from %s.\n" % (serial, source)


def not_verified(seconds, serial=TARGET):
    return ("Not verified: '%s' did not come back with this configuration within %d seconds.\n"
            % (serial, seconds))


# What the tool shows of a target that never took CONFIGURE.
STILL_ITS_OLD_SETTINGS = ("What it last broadcast after the reply:\n"
                          "    IP Address ...... 10.9.0.11  (differs: sent 10.9.0.101)\n"
                          "    Subnet mask ..... 255.255.255.0\n"
                          "    Gateway ......... 10.9.0.254  (differs: sent 10.9.0.1)\n"
                          "    DHCP ............ Off\n")

# name, options of the target sorter, tool options, exit status, whether it is
# answered again until -w runs out (a sorter that never restarts) or at most
# once (a broadcast of its old settings that reaches the tool late), the
# tool's last stdout line (None: the waiting line or the last reply sent
# again), its stderr
CASES = [
    ("verified after a real restart to a new address", (), CONFIGURE + ("-w", 10), 0, False,
     verified(NEW_IP), ""),
    ("firmware 2.6 keeps its gateway", ("--firmware", "2.6"), CONFIGURE + ("-w", 3), 3, False, None,
     not_verified(3)
     + "What it last broadcast after the reply:\n"
       "    IP Address ...... 10.9.0.101\n"
       "    Subnet mask ..... 255.255.255.0\n"
       "    Gateway ......... 10.9.0.254  (differs: sent 10.9.0.1)\n"
       "    DHCP ............ Off\n"
       "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n"),
    ("nobody restarted it", ("--no-restart",), CONFIGURE + ("-w", 3), 3, True, None,
     not_verified(3) + STILL_ITS_OLD_SETTINGS),
    # Answered at the tool's own port, whose socket then hears the reply too.
    ("a sorter broadcasting from port 50003 that ignores the reply", ("--port", 50003, "--ignore"),
     ("-s", TARGET, "-d", "on", "-w", 3), 3, True, None,
     not_verified(3)
     + "What it last broadcast after the reply:\n"
       "    IP Address ...... 10.9.0.11\n"
       "    Subnet mask ..... 255.255.255.0\n"
       "    Gateway ......... 10.9.0.254\n"
       "    DHCP ............ Off  (differs: sent On)\n"),
    ("DHCP on, leased from a pool", ("--dhcp-pool", "10.9.0.50-10.9.0.59"),
     ("-s", TARGET, "-d", "on", "-w", 10), 0, False, verified("10.9.0.50"), ""),
    # Each send draws a "port unreachable", which Windows reports on the next
    # receive; that must not end the wait. The target is first heard, and
    # announced, while the tool waits for it.
    ("firewall mode at a sorter that does not listen on 50004", ("--no-firewall-port",),
     ("-f", "-r", PLANT_A) + CONFIGURE + ("-w", 3), 3, False,
     "Serial Number '%s' is broadcasting.\n" % TARGET,
     not_verified(3) + STILL_ITS_OLD_SETTINGS),
]


class VerifyTest(LabTestCase):
    def test_waits_for_the_restart_and_checks_the_configuration(self):
        for name, sim_options, tool_options, status, ignored, last_line, err in CASES:
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    plant.sim(*SIM, "--sorter", TARGET_SORTER, *sim_options)
                    sniffer = plant.sniffer()
                    tool = ws.tool(*tool_options)
                    self.assertEqual(tool.finish(timeout=30), status, tool.stderr)
                    seconds = tool_options[tool_options.index("-w") + 1]
                    summary_end = tool.stdout.index(waiting(seconds))
                    after = tool.stdout[summary_end:].splitlines(keepends=True)
                    self.assertEqual(after[0], waiting(seconds))
                    if last_line is not None:
                        self.assertEqual(after[-1], last_line)
                        after = after[:-1]
                    # Answered again without a line: -v alone says so.
                    self.assertEqual(after[1:], [], tool.stdout)
                    if ignored:
                        # Half a second apart, and at most ten times: each
                        # reply and its copy.
                        replies = len(sniffer.incoming(src=WS_A))
                        self.assertGreaterEqual(replies, 4, tool.stdout)
                        self.assertLessEqual(replies, 22, tool.stdout)
                    self.assertEqual(tool.stderr, err)

    def test_another_sorter_on_the_new_address_is_reported_once(self):
        ws, plant = self.lab.plant_a()
        # The target keeps its old settings two seconds after the reply: the
        # other sorter, switched on only then (a sorter on the new address
        # before the reply is refused), broadcasts many times meanwhile.
        plant.sim(*SIM, "--sorter", TARGET_SORTER, "--restart-after", 2000)
        tool = ws.tool(*CONFIGURE, "-w", 10)
        tool.wait_text(waiting(10), timeout=15)
        plant.add_addr("to-ws", NEW_IP + "/24")
        plant.sim(*SIM, "--port", 50012, "--no-firewall-port", "--sorter", "SN-DUP,%s" % NEW_IP)
        # Verified, yet the address is held twice.
        self.assertEqual(tool.finish(timeout=20), 3, tool.stderr)
        self.assertTrue(tool.stdout.endswith(verified(NEW_IP)), tool.stdout)
        self.assertEqual(tool.stderr, "Warning: %s is also the address of sorter 'SN-DUP'.\n" % NEW_IP)

    def test_json_reports_verified_and_not_verified(self):
        # name, options of the target sorter, the exit status as without -j, the last event
        for name, sim_options, status, last in (
                ("verified", (), 0, dict(event="verified", serial=TARGET, ip=NEW_IP)),
                ("not verified", ("--firmware", "2.6"), 3,
                 dict(event="not_verified", serial=TARGET, seconds=3, differs=["gateway"],
                      link_local=False, last=dict(serial=TARGET, ip=NEW_IP, mask="255.255.255.0",
                                gateway="10.9.0.254", dhcp=False)))):
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    plant.sim(*SIM, "--sorter", TARGET_SORTER, *sim_options)
                    tool = ws.tool("-j", *CONFIGURE, "-w", 3 if sim_options else 10)
                    self.assertEqual(tool.finish(timeout=20), status, tool.stderr)
                    events = [json.loads(line) for line in tool.stdout.splitlines()]
                    # A broadcast of its old settings that reaches the tool late
                    # may draw one reply more.
                    kinds = [e["event"] for e in events[:-1]]
                    self.assertIn(kinds, (["started", "sorter", "sent"],
                                          ["started", "sorter", "sent", "sent"]))
                    self.assertEqual(events[-1], last)
                    self.assertTrue(tool.stderr.startswith(waiting(last.get("seconds", 10))),
                                    tool.stderr)

    def test_the_readme_configuration_loop_runs_as_written(self):
        with open(README) as f:
            readme = f.read()
        loop = re.search(r"^(while IFS=, read .*?^done < sorters.csv)$", readme, re.M | re.S).group(1)
        # The README's loop, with shorter waits and the tool under test as `vormcfg`.
        loop = loop.replace("-t 60", "-t 5").replace("-w 300", "-w 3")
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        plant.sim(*SIM, "--sorter", TARGET_SORTER,
                  "--sorter", "SN-OLD,%s" % PLANT_A2, "--firmware", "2.6")
        work = self.lab._tmp
        with open(os.path.join(work, "sorters.csv"), "w") as f:
            f.write("%s,%s,255.255.255.0,10.9.0.1\nSN-OLD,10.9.0.102,255.255.255.0,10.9.0.1\n"
                    "SN-GONE,10.9.0.103,255.255.255.0,\n" % (TARGET, NEW_IP))
        tool = " ".join(shlex.quote(a) for a in netlab.tool_command([]))
        script = 'cd "$1" && vormcfg() { %s "$@"; }\n%s\n' % (tool, loop)
        res = ws.run(self.lab.host_identity("vcf-station") + ["sh", "-c", script, "loop", work],
                     timeout=60)
        self.assertEqual(res.returncode, 0, res.stderr)
        reported = [line for line in res.stderr.decode().splitlines() if line.startswith("SN-")]
        self.assertEqual(reported, ["SN-OLD: not heard, or not back with 10.9.0.102",
                                    "SN-GONE: not heard, or not back with 10.9.0.103"])
        with open(os.path.join(work, "configured.jsonl")) as f:
            events = [json.loads(line) for line in f]
        self.assertEqual([(e["event"], e.get("serial")) for e in events if e["event"] != "sorter"],
                         [("started", TARGET), ("sent", TARGET), ("verified", TARGET),
                          ("started", "SN-OLD"), ("sent", "SN-OLD"), ("not_verified", "SN-OLD"),
                          ("started", "SN-GONE"), ("timeout", "SN-GONE")])


if __name__ == "__main__":
    unittest.main()
