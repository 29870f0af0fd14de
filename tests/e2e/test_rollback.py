"""-o in a targeted run and a plan's: the settings each sorter broadcast before
the run's first reply, as a plan that puts them back; on the disk as FILE.partial
before each reply leaves, named when the run ends, however it ends; pending rows
for sorters answered but not yet back; nothing written where nothing was sent;
the refusals before anything binds."""
import os
import re
import signal

from lab import netlab
from lab.expected_text import plan_sent, verified
from lab.netlab import LabTestCase, PLANT_A, PLANT_A2, WS_A

netlab.require_lab()

MASK = "255.255.255.0"
# As the plan module's: a sorter restarts within a second of its reply.
SIM = ("--interval", 200, "--restart-after", 300, "--restart-time", 500, "--duration", 60)
HEADER = "serial,ip,mask,gateway,dhcp,location,interface_ip,interface_name,note"
WRITTEN = r"written \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def rows_of(text):
    """The rows of a rollback file after its heading and header, each as its
    fields but the interface's name, which the lab's namespaces choose."""
    lines = text.split("\r\n")
    assert lines[-1] == "", "the file ends with a line end: %r" % text
    assert lines[1] == HEADER, text
    rows = []
    for line in lines[2:-1]:
        fields = re.findall(r'("(?:[^"]|"")*"|[^,]*)(?:,|$)', line)[:9]
        rows.append(tuple(f for i, f in enumerate(fields) if i != 7))
    return sorted(rows)


class RollbackTest(LabTestCase):

    def out(self, name="back.csv"):
        return os.path.join(self.lab.folder, name)

    def test_a_plan_interrupted_writes_the_verified_sorters_and_the_file_puts_them_back(self):
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        sim = plant.sim(*SIM, "--sorter", "SN-R1,%s,%s,10.9.0.254" % (PLANT_A, MASK),
                        "--sorter", "SN-R2,%s,255.255.0.0" % PLANT_A2)
        # SN-R3 is never heard: nothing is sent to it, so it is not in the file.
        plan = self.lab.write_file("change.csv", "serial,ip,mask,location\n"
                                   "SN-R1,10.9.0.101,255.255.255.0,Hall 2\n"
                                   "SN-R2,10.9.0.102,255.255.255.0,\"Line 4, infeed\"\n"
                                   "SN-R3,10.9.0.103,255.255.255.0,Hall 9\n")
        out = self.out()
        tool = ws.tool("-p", plan, "-w", 60, "-o", out)
        tool.wait_text(verified("SN-R1", "10.9.0.101"), timeout=15)
        tool.wait_text(verified("SN-R2", "10.9.0.102"), timeout=15)
        self.assertEqual(tool.stop(signal.SIGINT, timeout=10), 130, tool.stderr)
        self.assertIn("Wrote 2 sorters to '%s'.\n" % out, tool.stdout)
        self.assertFalse(os.path.exists(out + ".partial"))
        text = read_text(out)
        self.assertRegex(text.split("\r\n")[0], r"^# rollback of plan '%s', %s$" % (re.escape(plan), WRITTEN))
        self.assertEqual(rows_of(text), [
            ("SN-R1", PLANT_A, MASK, "10.9.0.254", "off", "Hall 2", WS_A, ""),
            ("SN-R2", PLANT_A2, "255.255.0.0", "none", "off", '"Line 4, infeed"', WS_A, ""),
        ])

        # Back: the lab's plant keeps answering ARP for the old addresses, as a
        # plant would not once its sorters moved; -n leaves that out.
        back = ws.tool("-p", out, "-w", 30, "-n")
        self.assertEqual(back.finish(timeout=30), 0, back.stdout + back.stderr)
        self.assertIn(verified("SN-R1", PLANT_A), back.stdout)
        self.assertIn(verified("SN-R2", PLANT_A2), back.stdout)
        applied = {e["serial"]: (e["ip"], e["mask"], e["gateway"], e["dhcp"]) for e in sim.events("applied")}
        self.assertEqual(applied, {"SN-R1": (PLANT_A, MASK, "10.9.0.254", False),
                                   "SN-R2": (PLANT_A2, "255.255.0.0", "", False)})

    def test_a_run_killed_after_its_first_reply_leaves_a_partial_plan_with_the_row_pending(self):
        ws, plant = self.lab.plant_a()
        # The sorter takes no reply: it goes on broadcasting the settings the
        # file would put back, which only `pending` answers.
        plant.sim(*SIM, "--sorter", "SN-K1,%s" % PLANT_A, "--ignore")
        plan = self.lab.write_file("kill.csv", "SN-K1,10.9.0.101,255.255.255.0\n")
        out = self.out()
        tool = ws.tool("-p", plan, "-w", 60, "-o", out)
        tool.wait_text(plan_sent("SN-K1", changes="ip %s -> 10.9.0.101" % PLANT_A), timeout=15)
        tool.kill()
        self.assertFalse(os.path.exists(out))
        text = read_text(out + ".partial")
        self.assertRegex(text.split("\r\n")[0], r"^# rollback of plan '%s', %s$" % (re.escape(plan), WRITTEN))
        self.assertEqual(rows_of(text), [("SN-K1", PLANT_A, MASK, "none", "off", "", WS_A, "pending")])
        preview = ws.tool("-p", out + ".partial", "-t", 3)
        self.assertEqual(preview.finish(timeout=15), 0, preview.stderr)
        self.assertIn("would be sent", preview.stderr + preview.stdout)
        self.assertNotIn("Already configured", preview.stdout)

    def test_a_targeted_run_writes_its_sorter(self):
        ws, plant = self.lab.plant_a()
        plant.sim(*SIM, "--sorter", "SN-T1,%s,%s,10.9.0.254" % (PLANT_A, MASK))
        out = self.out()
        tool = ws.tool("-s", "SN-T1", "-d", "off", "-i", "10.9.0.101", "-u", MASK, "-w", 30, "-o", out)
        self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
        self.assertTrue(tool.stdout.endswith("Wrote 1 sorter to '%s'.\n" % out), tool.stdout)
        text = read_text(out)
        self.assertRegex(text.split("\r\n")[0], r"^# rollback of -s SN-T1, %s$" % WRITTEN)
        self.assertEqual(rows_of(text), [("SN-T1", PLANT_A, MASK, "10.9.0.254", "off", "", WS_A, "")])

    # A Windows path holds no line feed: the Linux build alone has this.
    if not netlab.WINE:
        def test_the_heading_is_one_line_whatever_the_plan_path_holds(self):
            ws, plant = self.lab.plant_a()
            plant.sim(*SIM, "--sorter", "SN-L1,%s,%s" % (PLANT_A, MASK))
            plan = self.lab.write_file("line\nfeed.csv", "SN-L1,10.9.0.101,255.255.255.0\n")
            out = self.out()
            tool = ws.tool("-p", plan, "-w", 30, "-o", out)
            self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
            text = read_text(out)
            shown = plan.replace("\n", "?")
            self.assertRegex(text.split("\r\n")[0], r"^# rollback of plan '%s', %s$" % (re.escape(shown), WRITTEN))
            self.assertEqual(rows_of(text), [("SN-L1", PLANT_A, MASK, "none", "off", "", WS_A, "")])

    def test_a_run_that_sent_nothing_writes_no_file(self):
        ws, plant = self.lab.plant_a()
        plant.sim(*SIM, "--sorter", "SN-T1,%s,%s" % (PLANT_A, MASK))
        out = self.out()
        plan = self.lab.write_file("same.csv", "SN-T1,%s,%s,none\n" % (PLANT_A, MASK))
        runs = [("targeted, already configured", ("-s", "SN-T1", "-d", "off", "-i", PLANT_A, "-u", MASK, "-g", "none")),
                ("a plan, already configured", ("-p", plan, "-w", 10)),
                ("targeted, not heard", ("-s", "SN-GONE", "-d", "on", "-t", 2))]
        for name, words in runs:
            with self.subTest(name):
                tool = ws.tool(*words, "-o", out)
                tool.finish(timeout=20)
                self.assertIn("No configuration was sent: '%s' was not written.\n" % out, tool.stdout)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(out + ".partial"))

    def test_refused_before_anything_binds(self):
        ws, _ = self.lab.plant_a()
        plan = self.lab.write_file("plan.csv", "SN-T1,10.9.0.101,255.255.255.0\n")
        out = self.out()
        cases = [
            ("a preview", ("-p", plan, "-t", 2),
             "fatal: a preview sends nothing, so there is nothing to undo: leave out -o.\n"),
            ("firewall mode", ("-f", "-r", PLANT_A, "-s", "SN-T1", "-d", "on"),
             "fatal: the '-o' option takes no '-f': firewall mode hears nothing before it sends, so there is "
             "nothing to undo.\n"),
        ]
        for name, words, line in cases:
            with self.subTest(name):
                tool = ws.tool(*words, "-o", out)
                self.assertEqual(tool.finish(timeout=10), 2)
                self.assertTrue(tool.stderr.startswith(line), tool.stderr)
                self.assertEqual(tool.stdout, "")
        self.lab.write_file("back.csv.partial", "")
        tool = ws.tool("-s", "SN-T1", "-d", "on", "-o", out)
        self.assertEqual(tool.finish(timeout=10), 2)
        self.assertEqual(tool.stderr, "fatal: '%s.partial' already exists; remove it or name another file.\n" % out)
        self.assertEqual(tool.stdout, "")
