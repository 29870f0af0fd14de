"""The plant a listening run heard: the table it ends with (by -t, Ctrl+C or
a request to end), its JSON event, and -o, the same sorters written as a plan
file to edit, which run as it is configures nothing."""
import json
import os
import re
import signal
import time
import unittest

from lab import expected_text
from lab import netlab
from lab.netlab import LabTestCase, WS_A, PLANT_A, PLANT_A2, TOOL_PORT

netlab.require_lab()

SIM = ("--interval", 200, "--duration", 40)
AWAY = "10.7.0.5"           # on plant A's cable, outside the workstation's subnet there
LINK_LOCAL = "169.254.7.7"  # a sorter on DHCP that no server answered
LONG_ADDRESS = "10.9.0.13"
# 27 characters: cut to 24 in the table, whole in JSON and in the plan file.
LONG_SERIAL = "LONG-SERIAL-0123456789ABCDE"

# The plant, in the order the simulator first broadcasts them: SN-DUP shares
# SN-A1's address; SN-DHCP has a lease.
SORTERS = ("SN-A1,%s,255.255.255.0,10.9.0.1,off" % PLANT_A,
           "SN-DUP,%s,255.255.255.0,-,off" % PLANT_A,
           "SN-AWAY,%s,255.255.255.0,-,off" % AWAY,
           "SN-LL,%s,255.255.0.0,-,on" % LINK_LOCAL,
           "%s,%s,255.255.255.0,-,off" % (LONG_SERIAL, LONG_ADDRESS),
           "SN-DHCP,%s,255.255.255.0,10.9.0.1,on" % PLANT_A2)

# The table: by interface, then by address (as numbers), then as first heard.
TABLE_ROWS = [
    ("SN-AWAY", AWAY, "/24", "-", "Off", "to-plantA", "subnet"),
    ("SN-A1", PLANT_A, "/24", "10.9.0.1", "Off", "to-plantA", "dup"),
    ("SN-DUP", PLANT_A, "/24", "-", "Off", "to-plantA", "dup"),
    ("SN-DHCP", PLANT_A2, "/24", "10.9.0.1", "On", "to-plantA", ""),
    ("LONG-SERIAL-0123456789A~", LONG_ADDRESS, "/24", "-", "Off", "to-plantA", ""),
    ("SN-LL", LINK_LOCAL, "/16", "-", "On", "to-plantA", "link-local"),
]
TABLE = ("\n"
         "Serial                   Address     Mask Gateway  DHCP Interface Notes\n"
         "SN-AWAY                  10.7.0.5    /24  -        Off  to-plantA subnet\n"
         "SN-A1                    10.9.0.11   /24  10.9.0.1 Off  to-plantA dup\n"
         "SN-DUP                   10.9.0.11   /24  -        Off  to-plantA dup\n"
         "SN-DHCP                  10.9.0.12   /24  10.9.0.1 On   to-plantA\n"
         "LONG-SERIAL-0123456789A~ 10.9.0.13   /24  -        Off  to-plantA\n"
         "SN-LL                    169.254.7.7 /16  -        On   to-plantA link-local\n")

# The same sorters as a plan file: the second sorter on one address, and the
# one on DHCP without a lease (a plan would answer it), as comments.
HEADER = "serial,ip,mask,gateway,dhcp,location,interface_ip,interface_name"
# A sorter without a gateway has none in the file: an empty cell would keep
# whatever gateway it has by the time the file is run.
INVENTORY = [
    HEADER,
    "SN-AWAY,10.7.0.5,255.255.255.0,none,off,,10.9.0.1,to-plantA",
    "SN-A1,10.9.0.11,255.255.255.0,10.9.0.1,off,,10.9.0.1,to-plantA",
    "# ip 10.9.0.11 is also on line 3: SN-DUP,10.9.0.11,255.255.255.0,none,off,,10.9.0.1,to-plantA",
    "SN-DHCP,,,10.9.0.1,on,,10.9.0.1,to-plantA",
    "%s,10.9.0.13,255.255.255.0,none,off,,10.9.0.1,to-plantA" % LONG_SERIAL,
    "# on DHCP without a lease: SN-LL,,,none,on,,10.9.0.1,to-plantA",
]
PLANNED = ["SN-AWAY", "SN-A1", "SN-DHCP", LONG_SERIAL]


class PlantChecks(LabTestCase):
    def plant(self, lab):
        """Plant A with every sorter of SORTERS broadcasting; returns (ws, plant, sim)."""
        ws, plant = lab.plant_a(second_sorter_address=True)
        for cidr in (AWAY + "/24", LINK_LOCAL + "/16", LONG_ADDRESS + "/24"):
            plant.add_addr("to-ws", cidr)
        return ws, plant

    def start_sim(self, plant):
        args = []
        for sorter in SORTERS:
            args += ["--sorter", sorter]
        return plant.sim(*SIM, "--restart-after", 300, "--restart-time", 500, *args)

    def listen(self, ws, plant, *options):
        """The tool listening with `options` until it has heard every sorter;
        the simulator is self.sim."""
        tool = ws.tool(*options)
        tool.wait_text('"event":"started"' if "-j" in options else "Press CTRL + C to quit\n")
        self.sim = self.start_sim(plant)
        for sorter in SORTERS:
            serial = sorter.split(",")[0]
            tool.wait_text('"event":"sorter","serial":"%s"' % serial if "-j" in options
                           else "Serial Number '%s' is broadcasting.\n" % serial, timeout=10)
        return tool

    def split_end(self, out):
        """The announcements, and the end: its seconds and its table."""
        match = re.search(r"^Sorters heard: 6 in (\d+) seconds?\.\n", out, re.M)
        self.assertIsNotNone(match, out)
        return out[:match.start()], int(match.group(1)), out[match.end():]


class PlantTest(PlantChecks):
    def test_the_table_at_the_end_of_a_listening_run(self):
        # name, signal (None: -t runs out), exit status
        cases = [("-t", None, 0), ("Ctrl+C", signal.SIGINT, 130)]
        if not netlab.WINE:
            # Wine turns no SIGTERM into a console event; the Linux run has this.
            cases.append(("a request to end", signal.SIGTERM, 143))
        for name, sig, status in cases:
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = self.plant(lab)
                options = ("-t", 4) if sig is None else ()
                tool = self.listen(ws, plant, *options)
                if sig is None:
                    self.assertEqual(tool.finish(timeout=15), status, tool.stderr)
                else:
                    time.sleep(0.3)
                    self.assertTrue(tool.running(), tool.stderr)
                    self.assertEqual(tool.stop(sig, timeout=10), status, tool.stderr)
                heard, seconds, table = self.split_end(tool.stdout)
                if sig is None:
                    self.assertEqual(seconds, 4)
                self.assertEqual(table, TABLE)
                self.assertEqual(table, expected_text.plant_table(TABLE_ROWS))
                self.assertTrue(all(len(line) <= 80 for line in table.splitlines()), table)
                # Without -v the table is the only place with the addresses.
                self.assertNotIn(PLANT_A, heard)
                self.assertEqual(tool.stderr, "Warning: %s is also the address of sorter 'SN-A1'.\n"
                                 % PLANT_A)

    def test_the_plant_event_holds_every_row_in_full(self):
        ws, plant = self.plant(self.lab)
        tool = self.listen(ws, plant, "-j", "-t", 4)
        self.assertEqual(tool.finish(timeout=15), 0, tool.stderr)
        events = [json.loads(line) for line in tool.stdout.splitlines()]
        self.assertEqual([e["event"] for e in events[-2:]], ["done", "plant"])
        plant_event = events[-1]
        self.assertEqual(plant_event["sorters"], 6)
        rows = plant_event["rows"]
        self.assertEqual([r["serial"] for r in rows],
                         ["SN-AWAY", "SN-A1", "SN-DUP", "SN-DHCP", LONG_SERIAL, "SN-LL"])
        self.assertEqual(rows[1], dict(serial="SN-A1", ip=PLANT_A, mask="255.255.255.0",
                                       gateway="10.9.0.1", dhcp=False, interface=WS_A,
                                       interface_name="to-plantA", notes=["dup"], dup_of="SN-DUP"))
        self.assertEqual(rows[2]["dup_of"], "SN-A1")
        self.assertEqual((rows[0]["notes"], rows[0]["dup_of"]), (["subnet"], None))
        self.assertEqual((rows[5]["notes"], rows[5]["mask"], rows[5]["dhcp"]),
                         (["link-local"], "255.255.0.0", True))

    def test_a_written_plan_runs_as_a_plan_of_sorters_already_configured(self):
        path = os.path.join(self.lab.folder, "plant.csv")
        ws, plant = self.plant(self.lab)
        tool = self.listen(ws, plant, "-o", path)
        time.sleep(0.3)
        self.assertEqual(tool.stop(signal.SIGINT, timeout=10), 130, tool.stderr)
        _, _, end = self.split_end(tool.stdout)
        self.assertEqual(end, TABLE + expected_text.inventory_written(6, path))
        self.assertTrue(tool.stderr.endswith(expected_text.inventory_note(2)), tool.stderr)
        with open(path, "rb") as f:
            self.assertEqual(f.read().decode(), "".join(line + "\r\n" for line in INVENTORY))
        self.assertFalse(os.path.exists(path + ".partial"))

        # Run as it is, every row is already configured and nothing is sent.
        sniffer = plant.sniffer()
        run = ws.tool("-p", path, "-w", 10)
        self.assertEqual(run.finish(timeout=30), 0, run.stderr)
        for serial in PLANNED:
            self.assertRegex(run.stdout, r"(?m)^Already configured: '%s' broadcasts this configuration"
                             % re.escape(serial))
        self.assertIn("Plan '%s': 4 of 4 sorters verified" % path, run.stdout)
        self.assertNotIn("Sent", run.stdout)
        # The run asks ARP about the rows' addresses (datagrams to the discard
        # port); it sends no record.
        self.assertEqual(sniffer.packets(sport=TOOL_PORT), [], "the plan sent a record")

        # Kept, it puts the plant back as it was: a gateway given since is
        # taken away again.
        changed = ws.tool("-s", LONG_SERIAL, "-i", LONG_ADDRESS, "-u", "255.255.255.0", "-g", "10.9.0.1",
                          "-w", 10)
        self.assertEqual(changed.finish(timeout=20), 0, changed.stderr)
        rollback = ws.tool("-p", path, "-w", 10)
        self.assertEqual(rollback.finish(timeout=30), 0, rollback.stderr)
        self.assertIn("Plan '%s': 4 of 4 sorters verified" % path, rollback.stdout)
        # Each reply's copy finds its restart pending, and leaves it so.
        self.assertEqual([(e["serial"], e["gateway"]) for e in self.sim.events("applied")
                          if not e["pending_kept"]],
                         [(LONG_SERIAL, "10.9.0.1"), (LONG_SERIAL, "")])

    def test_a_name_that_is_taken_is_never_written_over(self):
        path = self.lab.write_file("taken.csv", "keep me\n")
        ws, plant = self.plant(self.lab)
        # Taken before the start: refused before anything is bound.
        tool = ws.tool("-o", path)
        self.assertEqual(tool.finish(timeout=10), 2)
        self.assertEqual((tool.stdout, tool.stderr), ("", expected_text.output_exists(path)))
        partial = self.lab.write_file("left.csv.partial", "")
        tool = ws.tool("-o", partial[:-len(".partial")])
        self.assertEqual(tool.finish(timeout=10), 2)
        self.assertEqual((tool.stdout, tool.stderr), ("", expected_text.output_exists(partial)))

        # Taken while the run listened: the rows stay in the partial file, which the run names.
        late = os.path.join(self.lab.folder, "late.csv")
        tool = self.listen(ws, plant, "-o", late)
        with open(late, "w") as f:
            f.write("keep me too\n")
        self.assertEqual(tool.stop(signal.SIGINT, timeout=10), 1, tool.stderr)
        self.assertTrue(tool.stderr.endswith(
            "fatal: '%s' appeared while the run listened; the sorters heard are in '%s.partial'.\n"
            % (late, late)), tool.stderr)
        with open(late) as f:
            self.assertEqual(f.read(), "keep me too\n")
        with open(late + ".partial", "rb") as f:
            self.assertEqual(f.read().decode(), "".join(line + "\r\n" for line in INVENTORY))
        with open(path) as f:
            self.assertEqual(f.read(), "keep me\n")


# Under Wine a SIGKILL ends the run's wrapper, not the program Wine runs: the
# Linux run has this test.
if not netlab.WINE:
    class KilledRunTest(PlantChecks):
        def test_a_killed_run_leaves_nothing_under_the_name(self):
            path = os.path.join(self.lab.folder, "killed.csv")
            ws, plant = self.plant(self.lab)
            tool = self.listen(ws, plant, "-o", path)
            tool.kill()
            self.assertEqual(tool.popen.returncode, -signal.SIGKILL)
            # Neither the name nor a partial file: nothing is written before the run ends.
            self.assertEqual([name for name in os.listdir(self.lab.folder) if name.startswith("killed.csv")],
                             [])


if __name__ == "__main__":
    unittest.main()
