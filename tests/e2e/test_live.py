"""-l: the live table, drawn on a real pseudo-terminal and read back as a
person sees it, through a terminal emulator (pyte), at 80 and at 132
columns.  A listening run's sorter that restarts shows "restarting", then
its new address in the same row; a plan's rows go from waiting to verified
beside the address and location each gives; rows keep their order in every
table drawn, no cell is cut (on 80 columns a column is left out whole, and a
line says which), a row just changed is in reverse video, and none of the
run's own lines appears above the table; the last table stays on the screen
above the lines that end the run.  Where TERM says the terminal is dumb,
the rows are written as lines, a changed one with '*' before it.

Under Wine the program's console is Wine's, which draws on the terminal
with sequences of its own and shows the tool's as text: there only the
end of the run is read.  The real Windows console (its virtual-terminal
mode, and the lines written where that cannot be switched on) is not shown
here."""
import re
import signal
import time
import unittest

from lab import cfgrecord
from lab import netlab
from lab.netlab import LabTestCase, WS_A, PLANT_A, PLANT_A2, SIM_PORT

try:
    import pyte
except ImportError:
    # Debian's python3-pyte (scripts/install-deps), for Debian's python3, which
    # CMake gives the end-to-end tests.
    netlab.netsafety.skip_run("python3-pyte is not installed: scripts/install-deps installs it")

netlab.require_lab()

LINES, COLUMNS = 24, 132
NARROW = 80
LIVE_HEADING = re.compile(r"^Serial +Address +State +Last heard ")
PLAN_HEADING = re.compile(r"^Serial +Location +Address +State +Before +After$")
LEFT_OUT = "Columns left out at this width: Interface."
# Where the tool moves the cursor back up to draw its table again.
REDRAW = re.compile(rb"\r\x1b\[\d+A")
# The lines a run writes of itself, which the table stands for while it is drawn.
RUN_LINES = (b"is broadcasting", b"Sent to", b"Sent again", b"Verified:", b"Already configured", b"Warning")


class Screen:
    """What the tool's terminal shows, as a terminal emulator draws it."""

    def __init__(self, tool, columns=COLUMNS):
        self.tool = tool
        self.columns = columns

    def emulated(self, data):
        screen = pyte.Screen(self.columns, LINES)
        pyte.ByteStream(screen).feed(data)
        return screen

    def _screen(self, data):
        return [line.rstrip() for line in self.emulated(data).display]

    def now(self):
        return self._screen(self.tool.terminal)

    def reversed_now(self, serial):
        """Whether the row of `serial` on the screen now is in reverse video."""
        screen = self.emulated(self.tool.terminal)
        at = [y for y, line in enumerate(screen.display) if line.startswith(serial + " ")]
        return bool(at) and all(screen.buffer[at[-1]][x].reverse for x in range(len(serial)))

    def frames(self):
        """The screen as it stood just before each redraw, and at the end:
        every table the tool drew, however fast they came."""
        data = self.tool.terminal
        return [self._screen(data[:match.start()]) for match in REDRAW.finditer(data)] + [self._screen(data)]

    def wait(self, what, predicate, timeout=15.0):
        deadline = time.monotonic() + timeout
        while True:
            lines = self.now()
            if predicate(lines):
                return lines
            if time.monotonic() > deadline or not self.tool.running():
                raise AssertionError("%s: not on the screen (status %r):\n%s"
                                     % (what, self.tool.popen.poll(), "\n".join(lines)))
            time.sleep(0.05)


def table(lines, heading):
    """The last table under `heading` on the screen: the line above its
    heading, the headings, and its rows' cells, each column where its
    heading stands."""
    starts = [at for at, line in enumerate(lines) if heading.match(line)]
    if not starts:
        return None, [], []
    columns = [match.start() for match in re.finditer(r"\S+(?: \S+)*", lines[starts[-1]])]
    names = [lines[starts[-1]][start:end].strip() for start, end in zip(columns, columns[1:] + [None])]
    found = []
    for line in lines[starts[-1] + 1:]:
        if not line.startswith("SN-"):
            break
        found.append([line[start:end].strip() for start, end in zip(columns, columns[1:] + [None])])
    return lines[starts[-1] - 1] if starts[-1] > 0 else "", names, found


def names_of_all(names):
    """The headings of the table `names` is of, every column shown."""
    if "Location" in names:
        return names
    return ["Serial", "Address", "State", "Last heard", "Mask", "Gateway", "DHCP", "Interface", "Notes"]


def rows(lines, heading, serial):
    """The cells of the rows of `serial` in the last table under `heading`."""
    return [cells for cells in table(lines, heading)[2] if cells[0] == serial]


class LiveTest(LabTestCase):
    def check_frames(self, screen, heading, names, above, cells_whole):
        """Every table drawn with rows: the headings of `names` but those
        the line above the table says are left out, rows in the order of the
        first table with them all, each line within the width, and every
        cell whole (`cells_whole(cells)` says so); the last table has the
        headings of `names` under the line `above`."""
        order = None
        for lines in screen.frames():
            line_above, shown_names, found = table(lines, heading)
            if not found:
                continue  # before the first sorter is heard its columns are as narrow as their headings
            where = "\n".join(lines)
            left_out = line_above.partition("Columns left out at this width: ")[2].rstrip(".").split(", ")
            self.assertEqual(shown_names, [name for name in names_of_all(names) if name not in left_out], where)
            at = lines.index(line_above) if line_above else 0
            for line in lines[at:at + 2 + len(found)]:
                self.assertLess(len(line), screen.columns, where)
            serials = [cells[0] for cells in found]
            if order is None and len(serials) == 2:
                order = serials
            if order is not None:
                self.assertEqual(serials, order, where)
            for cells in found:
                self.assertTrue(cells_whole(cells), "%r cut:\n%s" % (cells, where))
        self.assertIsNotNone(order)
        line_above, shown_names, _ = table(screen.now(), heading)
        self.assertEqual((line_above, shown_names), (above, names), "\n".join(screen.now()))
        for text in RUN_LINES:
            self.assertNotIn(text, screen.tool.terminal, "none of the run's own lines")

    def listening_run(self, columns):
        ws, plant = self.lab.plant_a()
        plant.sim("--interval", 200, "--restart-after", 0, "--restart-time", 4000, "--duration", 60,
                  "--sorter", "SN-L1,%s,255.255.255.0,-,off" % PLANT_A,
                  "--sorter", "SN-L2,%s,255.255.255.0,-,off" % PLANT_A)
        tool = ws.tool("-l", screen=(LINES, columns))
        screen = Screen(tool, columns)

        def sn_l1(lines):
            return rows(lines, LIVE_HEADING, "SN-L1")

        screen.wait("SN-L1 heard", lambda lines: len(sn_l1(lines)) == 1 and sn_l1(lines)[0][1] == PLANT_A)
        # A silence is called a restart only once the sorter's rhythm is
        # known: a few of its broadcasts first.
        time.sleep(1.0)
        # What another workstation's tool sends: SN-L1 takes a new address.
        new_address = "10.9.0.21"
        ws.send("%s:%d" % (WS_A, 50030), "%s:%d" % (PLANT_A, SIM_PORT),
                [cfgrecord.build(serial="SN-L1", ip=new_address, mask="255.255.255.0")])
        screen.wait("SN-L1 restarting", lambda lines: [cells[:3] for cells in sn_l1(lines)]
                    == [["SN-L1", PLANT_A, "restarting"]])
        self.assertTrue(screen.reversed_now("SN-L1"), "a row just changed is in reverse video")
        screen.wait("SN-L1 back", lambda lines: [cells[:3] for cells in sn_l1(lines)]
                    == [["SN-L1", new_address, "back"]])
        self.assertFalse(screen.reversed_now("SN-L2"), "a row unchanged for seconds is not")
        self.assertEqual(tool.stop(signal.SIGINT), 130, "\n".join(screen.now()))

        # Every table drawn had one row for SN-L1: on its old address until
        # it was back on its new one.
        seen = []
        for lines in screen.frames():
            found = sn_l1(lines)
            self.assertLessEqual(len(found), 1, "\n".join(lines))
            if found and (not seen or seen[-1] != found[0][1:3]):
                seen.append(found[0][1:3])
        self.assertEqual(seen[-1], [new_address, "back"], seen)
        self.assertIn([PLANT_A, "restarting"], seen)
        self.assertEqual([cells for cells in seen if cells[0] == new_address], [[new_address, "back"]],
                         "the new address came with the row's state")

        narrow = columns < COLUMNS
        names = ["Serial", "Address", "State", "Last heard", "Mask", "Gateway", "DHCP"] + \
            ([] if narrow else ["Interface"]) + ["Notes"]

        def whole(cells):
            return (cells[1] in (PLANT_A, new_address) and cells[2] in ("", "restarting", "gone", "back")
                    and re.fullmatch(r"\d+ s", cells[3]) and cells[4:7] == ["/24", "-", "Off"]
                    and cells[-1] in ("", "dup"))

        self.check_frames(screen, LIVE_HEADING, names, LEFT_OUT if narrow else "", whole)

        # The last table stays, the lines that end the run below it.
        lines = screen.now()
        heading = max(at for at, line in enumerate(lines) if LIVE_HEADING.match(line))
        self.assertEqual(sorted(line.split()[0] for line in lines[heading + 1:heading + 3]), ["SN-L1", "SN-L2"])
        self.assertRegex(lines[heading + 3], r"^Sorters heard: 2 in \d+ seconds\.$")

    def test_a_restart_in_a_listening_run_in_the_same_row_at_132_columns(self):
        self.listening_run(COLUMNS)

    def test_a_restart_in_a_listening_run_in_the_same_row_at_80_columns(self):
        self.listening_run(NARROW)

    def plan_run(self, columns):
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        plant.sim("--interval", 200, "--restart-after", 0, "--restart-time", 3000, "--duration", 60,
                  "--sorter", "SN-P1,%s,255.255.255.0,-,off" % PLANT_A,
                  "--sorter", "SN-P2,%s,255.255.255.0,-,off" % PLANT_A2)
        plan = self.lab.write_file("live.csv", "serial,ip,mask,location\n"
                                               "SN-P1,10.9.0.101,255.255.255.0,Hall 1\n"
                                               "SN-P2,10.9.0.102,255.255.255.0,\"Hall 2, line 4\"\n")
        tool = ws.tool("-l", "-p", plan, "-w", 30, screen=(LINES, columns))
        self.assertEqual(tool.finish(timeout=40), 0, "\n".join(Screen(tool, columns).now()))
        screen = Screen(tool, columns)

        places = {"SN-P1": ("Hall 1", "10.9.0.101"), "SN-P2": ("Hall 2, line 4", "10.9.0.102")}
        for serial, before, after in (("SN-P1", PLANT_A, "10.9.0.101"), ("SN-P2", PLANT_A2, "10.9.0.102")):
            with self.subTest(serial):
                states = []
                for lines in screen.frames():
                    found = rows(lines, PLAN_HEADING, serial)
                    self.assertLessEqual(len(found), 1, "\n".join(lines))
                    if found:
                        self.assertEqual(tuple(found[0][1:3]), places[serial], "\n".join(lines))
                    if found and (not states or states[-1] != found[0][3:]):
                        states.append(found[0][3:])
                # Heard while the run still listens, a row may be answered
                # before the next table: that one state may be missed.
                every = [["waiting", "-", "-"], ["waiting", before, "-"], ["answered (1)", before, "-"],
                         ["restarting", before, "-"], ["verified", before, after]]
                self.assertEqual(states, [state for state in every if state in states])
                self.assertIn([state for state in every if state not in states], ([], [every[1]]), states)

        def whole(cells):
            return tuple(cells[1:3]) == places[cells[0]] and cells[3] in (
                "waiting", "answered (1)", "restarting", "verified")

        self.check_frames(screen, PLAN_HEADING, ["Serial", "Location", "Address", "State", "Before", "After"],
                          "", whole)

        # The last table, then the plan's own end.
        lines = screen.now()
        heading = max(at for at, line in enumerate(lines) if PLAN_HEADING.match(line))
        self.assertEqual(sorted(line.split()[0] for line in lines[heading + 1:heading + 3]), ["SN-P1", "SN-P2"])
        self.assertEqual(lines[heading + 3], "")
        # On 80 columns the line, with the lab's long path, wraps.
        self.assertRegex("".join(lines[heading + 4:heading + 6]),
                         r"^Plan '%s': 2 of 2 sorters verified ?in ?\d+ ?seconds\." % re.escape(plan))

    def test_a_plan_from_waiting_to_verified_at_132_columns(self):
        self.plan_run(COLUMNS)

    def test_a_plan_from_waiting_to_verified_at_80_columns(self):
        self.plan_run(NARROW)

    def test_on_a_dumb_terminal_the_rows_as_lines_a_changed_one_marked(self):
        ws, plant = self.lab.plant_a()
        plant.sim("--sorter", "SN-D1,%s,255.255.255.0,-,off" % PLANT_A, "--interval", 200, "--duration", 30)
        tool = ws.tool("-l", "-t", 4, screen=(LINES, NARROW), term="dumb")
        self.assertEqual(tool.finish(timeout=20), 0, tool.terminal)
        self.assertNotIn(b"\x1b[", tool.terminal, "no sequence a dumb terminal would print")
        lines = Screen(tool, NARROW).now()
        headings = [at for at, line in enumerate(lines) if re.match(r"^  Serial +Address +State ", line)]
        self.assertEqual(len(headings), 2, "\n".join(lines))
        # Heard at once: a line marked as it changed; at the end, seconds
        # later, the whole table with the row unmarked.
        self.assertRegex(lines[headings[0] + 1], r"^\* SN-D1 +%s " % re.escape(PLANT_A), "\n".join(lines))
        self.assertRegex(lines[headings[1] + 1], r"^  SN-D1 +%s " % re.escape(PLANT_A), "\n".join(lines))
        self.assertEqual(lines[headings[1] + 2], "Sorters heard: 1 in 4 seconds.", "\n".join(lines))


if netlab.WINE:
    # Wine's console draws on the terminal as it likes: only the end is read.
    del LiveTest


class LiveEndTest(LabTestCase):
    # Wine 8's console takes the virtual-terminal mode but does not act on
    # the sequences: it shows them as text, so there every table stays on
    # the screen, each line after what is left of a sequence. What is read
    # is the last table, the end line under it, and the status.
    def test_a_run_ends_with_its_last_table_and_its_status(self):
        ws, plant = self.lab.plant_a()
        plant.sim("--sorter", "SN-W1,%s,255.255.255.0,-,off" % PLANT_A, "--interval", 200, "--duration", 30)
        tool = ws.tool("-l", "-t", 3, screen=(LINES, COLUMNS))
        self.assertEqual(tool.finish(timeout=20), 0, tool.terminal)
        lines = Screen(tool).now()
        heading = max((at for at, line in enumerate(lines)
                       if re.search(r"Serial +Address +State +Last heard ", line)), default=None)
        self.assertIsNotNone(heading, "\n".join(lines))
        self.assertRegex(lines[heading + 1], r"^SN-W1 +%s +0 s +/24 " % re.escape(PLANT_A), "\n".join(lines))
        self.assertEqual(lines[heading + 2], "Sorters heard: 1 in 3 seconds.", "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
