"""-p plan.csv: every sorter of a plan answered once the run has listened, answered
again while it still broadcasts its old settings, verified once sorter-sim
really restarted it with its row's settings; rows already configured, held by
a sorter outside the plan, never heard or not back with their settings; the
table at the end, after Ctrl+C too; a preview that sends nothing; the status
line on a terminal; the JSON events; a bad plan refused before anything is
opened."""
import json
import os
import re
import signal
import unittest
from shlex import quote

from lab import cfgrecord
from lab import expected_text
from lab import netlab
from lab.expected_text import (plan_sent, plan_skipped, plan_start_lines, plan_table,
                           row_skipped_sorter, verified, would_send)
from lab.netlab import (LabTestCase, WS_A, WS_B, PLANT_A, PLANT_A2, PLANT_B, LIMITED_BCAST,
                    SIM_PORT, TOOL_PORT)

netlab.require_lab()

MASK = "255.255.255.0"
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
# Plans as spreadsheets export them (data/README.md says how each was made).
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
# Short times keep each run a few seconds long under Wine and the sanitizers
# too: a sorter broadcasts five times a second, keeps broadcasting its old
# settings for 300 ms after taking a configuration, then is silent for 500 ms
# while it restarts.  A sorter that took its reply is thus silent before the
# tool may answer it again (500 ms after the last answer).
SIM = ("--interval", 200, "--restart-after", 300, "--restart-time", 500, "--duration", 60)
# A second sorter-sim in the same namespace broadcasts from a port of its own.
SECOND_SIM_PORT = 50012
SECOND_SIM = SIM + ("--port", SECOND_SIM_PORT, "--no-firewall-port")
# A third address on plant A.
PLANT_A3 = "10.9.0.13"
_QUOTED = re.compile(r"'([^']*)'")


def objects(text):
    """Every line of `text` as a JSON object; fails on anything else."""
    return [json.loads(line) for line in text.splitlines()]


def by_serial(lines, serial_of):
    """{serial: [line or event, ...]} in the order they came."""
    found = {}
    for item in lines:
        found.setdefault(serial_of(item), []).append(item)
    return found


def quoted_serial(line):
    """The serial a line of the tool's standard output names in quotes."""
    match = _QUOTED.search(line)
    assert match, "a line naming no sorter: %r" % line
    return match.group(1)


def records(packets):
    """The configuration records among `packets` (an ARP probe's datagram is none)."""
    return [p for p in packets if p.get("size") == cfgrecord.SIZE]


def replies(sniffer, **match):
    """The tool's replies a sniffer saw, each as (packet, record bytes)."""
    return [(p, bytes.fromhex(p["hex"])) for p in sniffer.packets(sport=TOOL_PORT, **match)]


def not_verified_blocks(text):
    """The not-verified blocks of an error stream, each from its "Not verified:"
    line up to the next."""
    return ["Not verified: " + block for block in text.split("Not verified: ")[1:]]


def not_verified(serial, seconds, last=None):
    head = ("Not verified: '%s' did not come back with this configuration within %d %s.\n"
            % (serial, seconds, expected_text.noun_for(seconds, "second", "seconds")))
    return head + (last or "It was not heard after the reply.\n")


class PlanRunChecks(LabTestCase):
    """The checks of a plan's output that several tests share."""

    def split_run(self, out, start):
        """Holds `out` to its start lines and a table at its end; returns the lines
        in between, the table and the seconds its first line gives."""
        self.assertTrue(out.startswith(start), "start lines: %r" % out)
        at = out.rfind("\nPlan '")
        self.assertNotEqual(at, -1, "no table: %r" % out)
        seconds = int(re.search(r" in (\d+) seconds?", out[at:]).group(1))
        return out[len(start):at].splitlines(keepends=True), out[at:], seconds

    def assertAnswered(self, lines, serial, changes, last=None):
        """What standard output says of one sorter: its announcement, the first
        reply and what it `changes`, then `last` (None: nothing). A reply sent
        again has no line without -v (the JSON events count them)."""
        self.assertEqual(lines, [self.announcement(serial), plan_sent(serial, changes=changes)]
                         + ([last] if last is not None else []))

    def assertEachTookOneConfiguration(self, sim):
        """No sorter of `sim` was answered once it broadcast something other than
        its old settings: a reply sent again before its restart leaves that
        restart waiting (pending_kept), one after it would restart it again."""
        taken = [e["serial"] for e in sim.events("applied") if not e["pending_kept"]]
        self.assertEqual(sorted(taken), sorted(set(taken)), "answered after its restart")

    def start_after_heard(self, tool, plant, heard, *sim_args, json_mode=False):
        """Start a sorter-sim once the tool has announced the sorter `heard`: the
        tool then hears that one first, whatever order the sorters broadcast in."""
        tool.wait_text('"event":"sorter","serial":"%s"' % heard if json_mode
                       else self.announcement(heard), timeout=10)
        return plant.sim(*sim_args)


# The plan with a row of every kind, and the plant it meets: SN-NEW loses its
# first two replies (four datagrams: each goes out twice), SN-OLD has firmware 2.6, which keeps its gateway, SN-IGN
# never takes a configuration, SN-MUTE is silent from the reply on (its
# restart takes a minute), SN-DONE already broadcasts its row's settings,
# SN-GONE is nowhere, and SN-SKIP's address is held by SN-OUT, which is not in
# the plan and is heard first.
MIXED_PLAN = ("SN-NEW,10.9.0.101,255.255.255.0\n"
              "SN-OLD,10.9.0.102,255.255.255.0,10.9.0.1\n"
              "SN-IGN,10.9.0.103,255.255.255.0\n"
              "SN-MUTE,10.9.0.104,255.255.255.0\n"
              "SN-DONE,%s,255.255.255.0\n"
              "SN-GONE,10.9.0.105,255.255.255.0\n"
              "SN-SKIP,%s,255.255.255.0\n" % (PLANT_A3, PLANT_A2))
MIXED_SORTERS = ("--sorter", "SN-NEW,%s" % PLANT_A, "--drop-replies", 4,
                 "--sorter", "SN-OLD,%s,%s,10.9.0.254,off" % (PLANT_A, MASK), "--firmware", "2.6",
                 "--sorter", "SN-IGN,%s" % PLANT_A, "--ignore",
                 "--sorter", "SN-MUTE,%s" % PLANT_A, "--restart-after", 0,
                 "--restart-time", 60000,
                 "--sorter", "SN-DONE,%s" % PLANT_A3,
                 "--sorter", "SN-OUT,%s" % PLANT_A2)
MIXED_T, MIXED_W = 3, 5
MIXED_TABLE = [("SN-NEW", "10.9.0.101", "verified"),
               ("SN-OLD", "10.9.0.102", "not verified (gateway)"),
               ("SN-IGN", "10.9.0.103", "not verified (ip)"),
               ("SN-MUTE", "10.9.0.104", "not verified (not heard after the reply)"),
               ("SN-DONE", PLANT_A3, "verified"),
               ("SN-GONE", "10.9.0.105", "not heard"),
               ("SN-SKIP", PLANT_A2, row_skipped_sorter("SN-OUT"))]
# The error stream of the mixed run: what is skipped and not heard, in the
# order they happen, then the rows not verified, in the order they were
# first answered.
MIXED_ERRORS = plan_skipped(PLANT_A2, "SN-OUT") + expected_text.not_heard("SN-GONE", MIXED_T)
MIXED_NOT_VERIFIED = [
    not_verified("SN-OLD", MIXED_W,
                 "What it last broadcast after the reply:\n"
                 "    IP Address ...... 10.9.0.102\n"
                 "    Subnet mask ..... 255.255.255.0\n"
                 "    Gateway ......... 10.9.0.254  (differs: sent 10.9.0.1)\n"
                 "    DHCP ............ Off\n"
                 "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n"),
    not_verified("SN-IGN", MIXED_W,
                 "What it last broadcast after the reply:\n"
                 "    IP Address ...... 10.9.0.11  (differs: sent 10.9.0.103)\n"
                 "    Subnet mask ..... 255.255.255.0\n"
                 "    DHCP ............ Off\n"),
    not_verified("SN-MUTE", MIXED_W),
]


class PlanTest(PlanRunChecks):
    def start_mixed(self, *tool_options):
        """The mixed plan's plant and the tool serving it; returns (tool, plan, the
        sorter-sim of the planned sorters, a sniffer on the plant)."""
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        plant.add_addr("to-ws", PLANT_A3 + "/24")
        sniffer = plant.sniffer()
        sim = plant.sim(*SIM, *MIXED_SORTERS)
        plan = self.lab.write_file("mixed.csv", MIXED_PLAN)
        tool = ws.tool("-p", plan, "-t", MIXED_T, "-w", MIXED_W, *tool_options)
        self.start_after_heard(tool, plant, "SN-OUT", *SECOND_SIM,
                               "--sorter", "SN-SKIP,%s" % PLANT_A, json_mode="-j" in tool_options)
        self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
        return tool, plan, sim, sniffer

    def assertMixedRun(self, sim, sniffer, errors):
        """What the plant saw of the mixed run, and the error stream's lines up
        to the table."""
        self.assertTrue(errors.startswith(MIXED_ERRORS), errors)
        self.assertEqual(sorted(not_verified_blocks(errors[len(MIXED_ERRORS):])),
                         sorted(MIXED_NOT_VERIFIED))
        # SN-NEW took the third reply, having lost the first two with their copies.
        self.assertEqual([e["event"] for e in sim.events()
                          if e.get("serial") == "SN-NEW" and e["event"] in ("dropped", "applied")][:5],
                         ["dropped"] * 4 + ["applied"])
        self.assertEachTookOneConfiguration(sim)
        # Sorters outside the plan, and rows skipped or already configured, get nothing.
        answered = {expected_text.serial_shown(record) for _, record in replies(sniffer)}
        self.assertEqual(answered, {"SN-NEW", "SN-OLD", "SN-IGN", "SN-MUTE"})
        self.assertEqual(sniffer.packets(sport=TOOL_PORT, dport=SECOND_SIM_PORT), [])

    def test_a_fleet_is_configured_and_then_found_configured(self):
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        sim = plant.sim(*SIM, "--fleet", "20,SN-F,%s" % PLANT_A)
        fleet = [("SN-F%04d" % n, "10.9.0.%d" % (100 + n)) for n in range(1, 21)]
        # As a spreadsheet saves it: a byte-order mark, CR LF, ';', a header that
        # finds the columns in its own order beside one the tool does not know,
        # quotes around a field that holds the separator, spaces, a comment.
        plan = self.lab.write_file("fleet.csv", "\ufeffSerial;Mask;Note;IP\r\n# Hall 2\r\n" + "".join(
            '%s ; %s ; "Line %d; infeed" ; %s\r\n' % (serial, MASK, n, ip)
            for n, (serial, ip) in enumerate(fleet, 1)))
        start = plan_start_lines(WS_A, len(fleet), plan)

        first = ws.tool("-p", plan, "-w", 20)
        self.assertEqual(first.finish(timeout=40), 0, first.stderr)
        self.assertEqual(first.stderr, "")
        body, table, seconds = self.split_run(first.stdout, start)
        said = by_serial(body, quoted_serial)
        self.assertEqual(sorted(said), [serial for serial, _ in fleet])
        for serial, ip in fleet:
            # A broadcast that reaches the tool late may draw one reply more.
            self.assertAnswered(said[serial], serial, "ip %s -> %s" % (PLANT_A, ip), verified(serial, ip))
        self.assertEqual(table, plan_table(plan, [(s, ip, "verified") for s, ip in fleet], seconds))
        sent = replies(sniffer)
        for packet, record in sent:
            serial = expected_text.serial_shown(record)
            self.assertEqual((packet["src"], packet["dst"], packet["dport"]),
                             (WS_A, LIMITED_BCAST, SIM_PORT))
            self.assertRecord(record, serial, dict(fleet)[serial], MASK)
        for applied in sim.events("applied"):
            self.assertApplied(applied, applied["serial"], dict(fleet)[applied["serial"]], MASK)
        self.assertEachTookOneConfiguration(sim)

        again = ws.tool("-p", plan, "-w", 20)
        self.assertEqual(again.finish(timeout=20), 0, again.stderr)
        self.assertEqual(again.stderr, "")
        body, table, seconds = self.split_run(again.stdout, start)
        said = by_serial(body, quoted_serial)
        self.assertEqual(said, {serial: [self.announcement(serial), verified(serial, ip, already=True)]
                                for serial, ip in fleet})
        self.assertEqual(table, plan_table(plan, [(s, ip, "verified") for s, ip in fleet], seconds))
        self.assertEqual(replies(sniffer), sent, "the second run sent replies")

    def test_the_readme_recipe_makes_a_plan_that_a_preview_finds_configured(self):
        """The README's inventory line, as written (with a shorter -t): the plan
        it writes holds each sorter's current settings, so the README's
        preview finds every row already configured and sends nothing."""
        with open(README) as f:
            readme = f.read()
        recipe = re.search(r"### Commissioning a plant\n.*?```sh\n(.*?)```", readme, re.S).group(1)
        commands = [line for line in recipe.splitlines() if line and not line.startswith("#")]
        inventory, preview = commands[0], commands[1]
        self.assertIn("-t 60", preview)
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        sniffer = plant.sniffer()
        plant.sim(*SIM, "--sorter", "SN-R1,%s,255.255.255.0,10.9.0.254,off" % PLANT_A,
                  "--sorter", "SN-R2,%s,255.255.0.0,-,on" % PLANT_A2)
        # Under Wine the lab's folder has to come back into the run's private /tmp.
        tool = " ".join(quote(a) for a in netlab.tool_command([], folders=[self.lab.folder]))
        script = 'cd "$1" && vormcfg() { %s "$@"; }\n%s\n%s\n' % (
            tool, inventory.replace("-t 10", "-t 2"), preview.replace("-t 60", "-t 2"))
        res = ws.run(self.lab.host_identity("vcf-station") + ["sh", "-c", script, "recipe", self.lab.folder],
                     timeout=60, env={"TZ": netlab.TOOL_TZ})
        out = res.stdout.decode().replace("\r\n", "\n")
        self.assertEqual(res.returncode, 0, res.stderr)
        plan = os.path.join(self.lab.folder, "plan.csv")
        # The rows stand in the order the inventory heard the sorters.
        table = out[out.index("\nPlan 'plan.csv'"):]
        head, rows = table.split("\n")[1], sorted(table.splitlines()[2:])
        # Both heard and judged: the preview ends then, within -t.
        self.assertRegex(head, r"^Plan 'plan\.csv' \(preview\): 2 of 2 sorters heard in [0-2] "
                               r"seconds?; nothing was sent\.$")
        # The file has a location column, empty for the technician to fill in.
        self.assertEqual(rows, plan_table("plan.csv", [("SN-R1", PLANT_A, "already configured"),
                                                       ("SN-R2", "DHCP", "already configured")],
                                          2, locations=["", ""]).splitlines()[2:], out)
        with open(plan, newline="") as f:
            self.assertEqual(f.read(),
                             "serial,ip,mask,gateway,dhcp,location,interface_ip,interface_name\r\n"
                             "SN-R1,%s,255.255.255.0,10.9.0.254,off,,%s,to-plantA\r\n"
                             "SN-R2,,,none,on,,%s,to-plantA\r\n" % (PLANT_A, WS_A, WS_A))
        self.assertEqual(replies(sniffer), [], "the preview sent a reply")

    def test_a_plan_of_gateways_changes_only_the_gateways(self):
        """A plan `serial,gateway`: each sorter keeps its address, mask and DHCP
        setting; an empty cell keeps its gateway, `none` gives none, and a
        gateway the sorter's subnet cannot use skips its row, in the rule's own
        words, with nothing sent to it."""
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        sim = plant.sim(*SIM, "--log-received",
                        "--sorter", "SN-G1,%s,255.255.0.0,-,off" % PLANT_A,
                        "--sorter", "SN-G2,%s,%s,10.9.0.1,off" % (PLANT_A, MASK),
                        "--sorter", "SN-G3,%s,%s,10.9.0.1,off" % (PLANT_A, MASK),
                        "--sorter", "SN-G4,%s,%s,-,off" % (PLANT_A, MASK))
        plan = self.lab.write_file("gateways.csv", "serial,gateway\nSN-G1,10.9.0.254\nSN-G2,none\n"
                                                   "SN-G3,\nSN-G4,10.8.0.1\n")
        tool = ws.tool("-p", plan, "-w", 20)
        self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
        rule = "gateway '10.8.0.1' is outside the subnet 10.9.0.0/24 of the sorter's ip"
        self.assertEqual(tool.stderr, "Skipped: 'SN-G4': %s.\n" % rule)
        body, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 4, plan))
        # Each line before a reply names the gateway alone: what is kept is not named.
        said = by_serial(body, quoted_serial)
        self.assertEqual(said["SN-G1"][1], plan_sent("SN-G1", changes="gateway none -> 10.9.0.254"))
        self.assertEqual(said["SN-G2"][1], plan_sent("SN-G2", changes="gateway 10.9.0.1 -> none"))
        self.assertEqual(table, plan_table(plan, [("SN-G1", PLANT_A, "verified"),
                                                  ("SN-G2", PLANT_A, "verified"),
                                                  ("SN-G3", PLANT_A, "verified"),
                                                  ("SN-G4", PLANT_A, "skipped (%s)" % rule)], seconds))
        applied = {e["serial"]: e for e in sim.events("applied")}
        self.assertEqual(sorted(applied), ["SN-G1", "SN-G2"])
        self.assertApplied(applied["SN-G1"], "SN-G1", ip=PLANT_A, mask="255.255.0.0", gateway="10.9.0.254")
        self.assertApplied(applied["SN-G2"], "SN-G2", ip=PLANT_A, mask=MASK)
        answered = {expected_text.serial_shown(bytes.fromhex(p["hex"]))
                    for p in records(sniffer.incoming(src=WS_A))}
        self.assertEqual(answered, {"SN-G1", "SN-G2"})

    def test_each_kind_of_row_is_reported(self):
        tool, plan, sim, sniffer = self.start_mixed()
        body, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 7, plan))
        said = by_serial(body, quoted_serial)
        self.assertEqual(sorted(said), sorted(["SN-NEW", "SN-OLD", "SN-IGN", "SN-MUTE", "SN-DONE",
                                               "SN-SKIP", "SN-OUT"]))
        self.assertAnswered(said["SN-NEW"], "SN-NEW", "ip 10.9.0.11 -> 10.9.0.101", verified("SN-NEW", "10.9.0.101"))
        self.assertAnswered(said["SN-OLD"], "SN-OLD", "ip 10.9.0.11 -> 10.9.0.102, gateway 10.9.0.254 -> 10.9.0.1")
        self.assertAnswered(said["SN-IGN"], "SN-IGN", "ip 10.9.0.11 -> 10.9.0.103")
        self.assertEqual(said["SN-MUTE"], [self.announcement("SN-MUTE"),
                                           plan_sent("SN-MUTE", changes="ip 10.9.0.11 -> 10.9.0.104")])
        self.assertEqual(said["SN-DONE"], [self.announcement("SN-DONE"),
                                           verified("SN-DONE", PLANT_A3, already=True)])
        for serial in ("SN-SKIP", "SN-OUT"):
            self.assertEqual(said[serial], [self.announcement(serial)])
        self.assertEqual(table, plan_table(plan, MIXED_TABLE, seconds))
        self.assertMixedRun(sim, sniffer, tool.stderr)

    def test_json_events(self):
        tool, plan, sim, sniffer = self.start_mixed("-j")
        events = objects(tool.stdout)
        self.assertEqual(events[:2], [
            dict(event="started", interface=WS_A, name="to-plantA", interfaces=[WS_A], port=TOOL_PORT,
                 mode="plan"),
            dict(event="plan", file=plan, sorters=7)])
        done = events[-1]
        self.assertEqual(done, dict(event="plan_done", planned=7, verified=2, already=1,
                                    not_verified=3, not_heard=1, skipped=1, conflict=0, pending=0,
                                    seconds=done["seconds"]))
        # One row event per planned sorter, in the plan's order, just before the end.
        rows = events[-1 - len(MIXED_TABLE):-1]
        said = by_serial(events[2:-1 - len(MIXED_TABLE)], lambda e: e["serial"])

        def sorter(serial, ip):
            return dict(event="sorter", serial=serial, ip=ip, mask=MASK,
                        gateway="10.9.0.254" if serial == "SN-OLD" else None, dhcp=False,
                        interface=WS_A, reachable=None)

        def changes(serial, ip):
            """What the row's reply changes: the address, and SN-OLD's gateway."""
            listed = [dict(setting="ip", before=PLANT_A, after=ip)]
            if serial == "SN-OLD":
                listed.append(dict(setting="gateway", before="10.9.0.254", after="10.9.0.1"))
            return listed

        def sent(serial, ip, attempt, gateway=None):
            return dict(event="sent", serial=serial, ip=ip, mask=MASK, gateway=gateway, dhcp=False,
                        to=LIMITED_BCAST, port=SIM_PORT, count=1, interface=WS_A,
                        changes=changes(serial, ip), attempt=attempt)

        def answered(serial, ip, last, gateway=None):
            """Its announcement, its replies numbered from 1, then `last`."""
            got = said[serial]
            attempts = len(got) - 2
            self.assertEqual(got, [sorter(serial, PLANT_A)]
                             + [sent(serial, ip, n, gateway) for n in range(1, attempts + 1)]
                             + [last])
            return attempts

        self.assertGreaterEqual(answered("SN-NEW", "10.9.0.101",
                                         dict(event="verified", serial="SN-NEW", ip="10.9.0.101",
                                              already=False)), 3)
        answered("SN-OLD", "10.9.0.102",
                 dict(event="not_verified", serial="SN-OLD", seconds=MIXED_W, differs=["gateway"],
                      link_local=False, last=dict(serial="SN-OLD", ip="10.9.0.102", mask=MASK, gateway="10.9.0.254",
                                dhcp=False)), gateway="10.9.0.1")
        self.assertGreaterEqual(answered(
            "SN-IGN", "10.9.0.103",
            dict(event="not_verified", serial="SN-IGN", seconds=MIXED_W, differs=["ip"],
                 link_local=False, last=dict(serial="SN-IGN", ip=PLANT_A, mask=MASK, gateway=None, dhcp=False))), 2)
        self.assertEqual(answered("SN-MUTE", "10.9.0.104",
                                  dict(event="not_verified", serial="SN-MUTE", seconds=MIXED_W,
                                       differs=[], link_local=False, last=None)), 1)
        self.assertEqual(said["SN-DONE"], [sorter("SN-DONE", PLANT_A3),
                                           dict(event="verified", serial="SN-DONE", ip=PLANT_A3,
                                                already=True)])
        self.assertEqual(said["SN-GONE"], [dict(event="timeout", serial="SN-GONE", seconds=MIXED_T)])
        self.assertEqual(said["SN-SKIP"], [sorter("SN-SKIP", PLANT_A),
                                           dict(event="skipped", serial="SN-SKIP", ip=PLANT_A2,
                                                held_by="SN-OUT", hardware=None, seconds_ago=None)])
        self.assertEqual(said["SN-OUT"], [sorter("SN-OUT", PLANT_A2)])

        def heard(ip, gateway=None):
            return dict(ip=ip, mask=MASK, gateway=gateway, dhcp=False)

        def row(serial, outcome, before, after, ip=None):
            """`ip`: the address its replies gave, where it was answered."""
            return dict(event="row", serial=serial, outcome=outcome, before=before, after=after,
                        attempts=sum(1 for e in said[serial] if e["event"] == "sent"),
                        changes=changes(serial, ip) if ip else None)
        self.assertEqual(rows, [
            row("SN-NEW", "verified", heard(PLANT_A), heard("10.9.0.101"), "10.9.0.101"),
            row("SN-OLD", "not_verified", heard(PLANT_A, "10.9.0.254"), heard("10.9.0.102", "10.9.0.254"),
                "10.9.0.102"),
            row("SN-IGN", "not_verified", heard(PLANT_A), heard(PLANT_A), "10.9.0.103"),
            row("SN-MUTE", "not_verified", heard(PLANT_A), None, "10.9.0.104"),
            row("SN-DONE", "already", heard(PLANT_A3), heard(PLANT_A3)),
            row("SN-GONE", "not_heard", None, None),
            row("SN-SKIP", "skipped", heard(PLANT_A), None)])
        # The person's lines, then the table, on the error stream.
        table = plan_table(plan, MIXED_TABLE, done["seconds"])
        self.assertTrue(tool.stderr.endswith(table), tool.stderr)
        self.assertMixedRun(sim, sniffer, tool.stderr[:-len(table)])

    def test_a_sorter_that_ignores_the_replies_is_answered_eleven_times_half_a_second_apart_each_twice(self):
        ws, plant = self.lab.plant_a()
        sniffer = ws.sniffer()
        # Twenty broadcasts a second: a reply sent again too soon, or too often,
        # has a broadcast to answer.
        plant.sim("--interval", 50, "--duration", 60, "--sorter", "SN-IGN,%s" % PLANT_A, "--ignore")
        plan = self.lab.write_file("ignore.csv", "SN-IGN,10.9.0.103,%s\n" % MASK)
        # Long enough for eleven replies and then a while without.
        tool = ws.tool("-p", plan, "-w", 8)
        self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
        body, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 1, plan))
        # Answered again without a line (-v alone says so): the sniffer counts.
        self.assertEqual(body, [self.announcement("SN-IGN"), plan_sent("SN-IGN", changes="ip 10.9.0.11 -> 10.9.0.103")])
        self.assertEqual(table, plan_table(plan, [("SN-IGN", "10.9.0.103", "not verified (ip)")],
                                           seconds))
        sent = sniffer.outgoing(sport=TOOL_PORT, dport=SIM_PORT)
        self.assertEqual(len(sent), 22, "replies sent: the first and at most ten more, each with its copy")
        # Kernel time stamps of the replies leaving the workstation.  The tool
        # reads a millisecond clock before it sends, so a gap may look a little
        # shorter than the one it measured; one reply per broadcast would be
        # 50 ms apart.
        answers, copies = sent[0::2], sent[1::2]
        gaps = [round(b["t"] - a["t"], 3) for a, b in zip(answers, answers[1:])]
        self.assertTrue(all(gap >= 0.475 for gap in gaps), gaps)
        # Each copy after its own answer, before the next one.
        after = [round(c["t"] - a["t"], 3) for a, c in zip(answers, copies)]
        self.assertTrue(all(0.095 <= gap < 0.475 for gap in after), after)
        self.assertEqual({bytes.fromhex(p["hex"]) for p in sent}, {bytes.fromhex(sent[0]["hex"])})

    def test_a_preview_sends_nothing(self):
        # name, sorters outside the plan, the plan's sorters (heard after those
        # outside), the rows and what the preview says of them, the exit
        # status, -t: a preview that has heard and judged every row ends then,
        # long before a -t of a minute.
        cases = [
            ("every row heard, none held", (),
             ("--sorter", "SN-P1,%s" % PLANT_A, "--sorter", "SN-P2,%s" % PLANT_A2),
             [("SN-P1", "10.9.0.101", would_send("ip 10.9.0.11 -> 10.9.0.101")),
              ("SN-P2", PLANT_A2, "already configured")], 0, 60),
            ("a row held, a row not heard", ("--sorter", "SN-OUT,%s" % PLANT_A2),
             ("--sorter", "SN-P1,%s" % PLANT_A, "--sorter", "SN-P3,%s" % PLANT_A),
             [("SN-P1", "10.9.0.101", would_send("ip 10.9.0.11 -> 10.9.0.101")),
              ("SN-P3", PLANT_A2, row_skipped_sorter("SN-OUT", preview=True)),
              ("SN-P4", "10.9.0.104", "not heard")], 3, 2),
        ]
        for name, outside, planned, rows, status, timeout in cases:
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a(second_sorter_address=True)
                sniffer = plant.sniffer()
                plan = lab.write_file("preview.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                             for serial, ip, _ in rows))
                sims = [plant.sim(*SIM, *outside)] if outside else []
                tool = ws.tool("-p", plan, "-t", timeout)
                if outside:
                    sims.append(self.start_after_heard(tool, plant, "SN-OUT", *SECOND_SIM, *planned))
                else:
                    sims.append(plant.sim(*SIM, *planned))
                self.assertEqual(tool.finish(timeout=15), status, tool.stderr)
                self.assertEqual(tool.stderr, "")
                body, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, len(rows),
                                                                                    plan, preview=True))
                heard = [word.split(",")[0] for word in outside + planned if "," in word]
                self.assertEqual(sorted(body), sorted(self.announcement(s) for s in heard))
                self.assertEqual(table, plan_table(plan, rows, seconds, preview=True))
                # A preview probes with ARP the addresses it would give, so only
                # configuration records count as sent.
                self.assertEqual(records(sniffer.incoming(src=WS_A)), [], "the preview sent records")
                self.assertEqual([e for sim in sims for e in sim.events("applied")], [])

    def test_preview_in_json(self):
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        plant.sim(*SIM, "--sorter", "SN-P1,%s" % PLANT_A, "--sorter", "SN-P2,%s" % PLANT_A2)
        plan = self.lab.write_file("preview.csv", "SN-P1,10.9.0.101,%s\nSN-P2,%s,%s\nSN-P4,,,,on\n"
                                   % (MASK, PLANT_A2, MASK))
        tool = ws.tool("-j", "-p", plan, "-t", 2)
        self.assertEqual(tool.finish(timeout=15), 3, tool.stderr)
        events = objects(tool.stdout)
        self.assertEqual(events[1], dict(event="plan", file=plan, sorters=3, preview=True))
        self.assertEqual(sorted(e["event"] for e in events[2:-4]), ["sorter", "sorter"])
        self.assertEqual([(e["event"], e["serial"], e["outcome"], e["attempts"]) for e in events[-4:-1]],
                         [("row", "SN-P1", "would_send", 0), ("row", "SN-P2", "already", 0),
                          ("row", "SN-P4", "not_heard", 0)])
        # What a reply would give: the diff a preview shows.
        self.assertEqual(events[-4]["after"], dict(ip="10.9.0.101", mask=MASK, gateway=None, dhcp=False))
        self.assertEqual(events[-4]["changes"], [dict(setting="ip", before=PLANT_A, after="10.9.0.101")])
        self.assertEqual([e["changes"] for e in events[-3:-1]], [None, None])
        done = events[-1]
        self.assertEqual(done, dict(event="plan_done", preview=True, planned=3, heard=2,
                                    would_send=1, already=1, would_skip=0, not_heard=1,
                                    seconds=done["seconds"]))
        self.assertEqual(tool.stderr, plan_table(plan, [("SN-P1", "10.9.0.101", would_send("ip 10.9.0.11 -> 10.9.0.101")),
                                                        ("SN-P2", PLANT_A2, "already configured"),
                                                        ("SN-P4", None, "not heard")],
                                                 done["seconds"], preview=True))

    def test_plans_as_libreoffice_calc_exports_them(self):
        """One sheet exported by Calc as "Text CSV" with tabs, in UTF-8 and in
        UTF-16 ("Unicode"): a location column first, then the tool's own labels;
        serials kept as text with their leading zero; empty fields between tabs.
        A preview's table shows each location beside its serial, escaped and cut
        to its column."""
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        plant.sim(*SIM, "--sorter", "0514560012345,%s" % PLANT_A, "--sorter", "0514560012346,%s" % PLANT_A)
        rows = [("0514560012345", "10.9.0.101", would_send("ip 10.9.0.11 -> 10.9.0.101, gateway none -> 10.9.0.1")),
                ("0514560012346", None, would_send("dhcp off -> on")),
                ("0514560012347", "10.9.0.103", "not heard")]
        # "Halle 2 \u2013 S\u00fcd", "Nord, Einschleusung 3" and none.
        locations = ["Halle 2 \\xE2\\x80...", "Nord, Einschleusu...", ""]
        for name in ("calc-text-csv-tab.csv", "calc-text-csv-unicode.csv"):
            with self.subTest(name):
                with open(os.path.join(DATA, name), "rb") as f:
                    plan = self.lab.write_file(name, f.read())
                tool = ws.tool("-p", plan, "-t", 2)
                self.assertEqual(tool.finish(timeout=15), 3, tool.stderr)
                self.assertEqual(tool.stderr, "")
                table = tool.stdout[tool.stdout.rfind("\nPlan '"):]
                seconds = int(re.search(r" in (\d+) seconds", table).group(1))
                self.assertEqual(table, plan_table(plan, rows, seconds, preview=True, locations=locations))
        self.assertEqual(replies(sniffer), [], "the preview sent a reply")

    def test_lost_replies_are_sent_again_until_each_sorter_took_one(self):
        ws, plant = self.lab.plant_a()
        # The plant's network loses a fifth of what reaches the sorters' port,
        # at random: forty sorters draw enough replies that some are lost.
        res = plant.run(["nft", "-f", "-"], input=(
            "table inet vcf_loss {\n"
            "  chain input {\n"
            "    type filter hook input priority 0; policy accept;\n"
            "    udp dport %d numgen random mod 100 < 20 counter drop\n"
            "  }\n"
            "}\n" % SIM_PORT).encode())
        self.assertEqual(res.returncode, 0, res.stderr.decode(errors="replace"))
        sim = plant.sim(*SIM, "--fleet", "40,SN-L,%s" % PLANT_A)
        fleet = [("SN-L%04d" % n, "10.9.0.%d" % (100 + n)) for n in range(1, 41)]
        plan = self.lab.write_file("lossy.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                        for serial, ip in fleet))
        tool = ws.tool("-p", plan, "-w", 20)
        self.assertEqual(tool.finish(timeout=40), 0, tool.stderr)
        body, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, len(fleet), plan))
        said = by_serial(body, quoted_serial)
        for serial, ip in fleet:
            self.assertAnswered(said[serial], serial, "ip %s -> %s" % (PLANT_A, ip), verified(serial, ip))
        self.assertEqual(table, plan_table(plan, [(s, ip, "verified") for s, ip in fleet], seconds))
        self.assertEachTookOneConfiguration(sim)
        ruleset = json.loads(plant.run(["nft", "-j", "list", "table", "inet", "vcf_loss"])
                             .stdout.decode())
        counters = [part["counter"]["packets"] for item in ruleset["nftables"] if "rule" in item
                    for part in item["rule"]["expr"] if "counter" in part]
        self.assertGreater(counters[0], 0, "no reply was lost: the run shows nothing")

    def test_signals_end_the_run_with_the_table_so_far(self):
        # SN-C1 is verified, SN-C2 answered but never back, SN-C3 not heard
        # (there is no -t) when the signal comes.
        rows = [("SN-C1", "10.9.0.101", "verified"), ("SN-C2", "10.9.0.102", "sent, not yet verified"),
                ("SN-C3", "10.9.0.103", "not heard")]
        # name, signal, exit status, JSON
        cases = [("Ctrl+C", signal.SIGINT, 130, False), ("Ctrl+C, JSON", signal.SIGINT, 130, True)]
        if not netlab.WINE:
            # Windows has no SIGTERM, and Wine turns none into a console event:
            # it ends the program at once (status -15).  The Linux run has this.
            cases.append(("a request to end", signal.SIGTERM, 143, False))
        for name, sig, status, json_mode in cases:
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a()
                plant.sim(*SIM, "--sorter", "SN-C1,%s" % PLANT_A,
                          "--sorter", "SN-C2,%s" % PLANT_A, "--ignore")
                plan = lab.write_file("signal.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                            for serial, ip, _ in rows))
                tool = ws.tool("-p", plan, "-w", 60, *(("-j",) if json_mode else ()))
                if json_mode:
                    tool.wait_text('"event":"verified","serial":"SN-C1"', timeout=15)
                    tool.wait_text('"event":"sent","serial":"SN-C2"', timeout=5)
                else:
                    tool.wait_text(verified("SN-C1", "10.9.0.101"), timeout=15)
                    tool.wait_text(plan_sent("SN-C2", changes="ip 10.9.0.11 -> 10.9.0.102"), timeout=5)
                self.assertEqual(tool.stop(sig, timeout=10), status, tool.stderr)
                if json_mode:
                    done = objects(tool.stdout)[-1]
                    self.assertEqual(done, dict(event="plan_done", planned=3, verified=1, already=0,
                                                not_verified=0, not_heard=1, skipped=0, conflict=0,
                                                pending=1, seconds=done["seconds"], interrupted=True))
                    self.assertEqual(tool.stderr, plan_table(plan, rows, done["seconds"]))
                else:
                    _, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 3, plan))
                    self.assertEqual(table, plan_table(plan, rows, seconds))
                    self.assertEqual(tool.stderr, "")

    def test_every_interface_answers_each_sorter_through_the_leg_that_heard_it(self):
        ws, office, plant_a, plant_b = self.lab.plants_and_office()
        sniffers = {ns.role: ns.sniffer() for ns in (ws, office)}
        plant_a.sim(*SIM, "--sorter", "SN-A,%s" % PLANT_A)
        plant_b.sim(*SIM, "--port", 50011, "--dhcp-pool", "10.8.0.50-10.8.0.59",
                    "--sorter", "SN-B,%s" % PLANT_B)
        plan = self.lab.write_file("legs.csv", "SN-A,10.9.0.101,%s\nSN-B,,,,on\n" % MASK)
        tool = ws.tool("-b", "all", "-p", plan, "-w", 20)
        self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
        body, table, seconds = self.split_run(
            tool.stdout, plan_start_lines(["192.168.77.1", WS_A, WS_B], 2, plan))
        said = by_serial(body, quoted_serial)
        self.assertAnswered(said["SN-A"], "SN-A", "ip 10.9.0.11 -> 10.9.0.101", verified("SN-A", "10.9.0.101"))
        self.assertAnswered(said["SN-B"], "SN-B", "dhcp off -> on", verified("SN-B", "10.8.0.50"))
        self.assertEqual(table, plan_table(plan, [("SN-A", "10.9.0.101", "verified"),
                                                  ("SN-B", None, "verified")], seconds))
        legs = {(p["if"], p["src"], p["dst"], p["dport"], expected_text.serial_shown(record))
                for p, record in replies(sniffers["ws"]) if p["pkttype"] == 4}
        self.assertEqual(legs, {("to-plantA", WS_A, LIMITED_BCAST, SIM_PORT, "SN-A"),
                                ("to-plantB", WS_B, LIMITED_BCAST, 50011, "SN-B")})
        self.assertEqual(sniffers["office"].incoming(), [], "datagrams reached the office network")

    def test_names_outside_ascii(self):
        """A plan file named as a person names it, opened by that name (on
        Windows by its UTF-16 name); a serial outside ASCII, which a Windows
        command line cannot pass exactly, reaches the sorter byte for byte."""
        ws, plant = self.lab.plant_a()
        serial = "Waage-\u00c4"
        raw = serial.encode("utf-8")
        shown = expected_text.shown(raw)
        sniffer = plant.sniffer()
        sim = plant.sim(*SIM, "--sorter", "%s,%s" % (serial, PLANT_A))
        plan = self.lab.write_file("Halle 2 \u2013 Plan.csv", "%s,10.9.0.101,%s\n" % (serial, MASK))
        tool = ws.tool("-p", plan, "-w", 20)
        self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
        body, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 1, plan))
        # Shown escaped in every line, as what came off the network is.
        self.assertEqual(body, [self.announcement(shown), plan_sent(shown, changes="ip 10.9.0.11 -> 10.9.0.101"),
                                verified(shown, "10.9.0.101")])
        self.assertEqual(table, plan_table(plan, [(shown, "10.9.0.101", "verified")], seconds))
        record = replies(sniffer)[0][1]
        self.assertEqual(record[cfgrecord.OFF_SERIAL:][:len(raw) + 1], raw + b"\0")
        self.assertEqual(sim.events("applied")[0]["hex"], record.hex())

    def test_bad_plans_are_refused_before_anything_is_opened(self):
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        # With the tool's port taken, a tool that opened its socket before
        # reading the plan would end with 1.
        ws.hold_port("0.0.0.0:%d" % TOOL_PORT)
        bad = ("# Hall 2\n"
               "SN-1,10.9.0.101,255.255.255.0\n"
               ",10.9.0.102,255.255.255.0\n"
               "SN-3,10.9.0.300,255.255.255.0\n"
               "SN-4,10.9.0.104,255.255.255.0,10.8.0.1\n"
               "SN-1,10.9.0.105,255.255.255.0\n"
               "SN-6,10.9.0.101,255.255.255.0\n"
               'SN-7,"10.9.0.107,255.255.255.0\n'
               "SN-8,10.9.0.108,255.255.255.0,,off,Hall 2\n"
               "SN-9,10.9.0.109\n")
        # name, file name, its bytes (None: no file), the lines after "fatal: plan '<file>'"
        cases = [
            ("bad lines", "bad.csv", bad,
             [" line 3: the serial is empty",
              " line 4: ip '10.9.0.300' has a number outside 0 to 255",
              " line 5: gateway '10.8.0.1' is outside the subnet 10.9.0.0/24 of the row's ip",
              " line 6: serial 'SN-1' is also on line 2",
              " line 7: ip 10.9.0.101 is also on line 2",
              " line 8: a quoted field runs past the end of the line",
              " line 9: has 6 fields; without a header a row holds serial,ip,mask,gateway,dhcp",
              " line 10: with DHCP off a row needs an ip and a mask"]),
            ("more than twenty bad lines", "many.csv",
             "".join("SN-%d,10.9.0.300,255.255.255.0\n" % n for n in range(1, 24)),
             [" line %d: ip '10.9.0.300' has a number outside 0 to 255" % n for n in range(1, 21)]
             + [": 3 more bad lines"]),
            ("no sorter", "empty.csv", "\ufeff# Hall 2\r\n\r\n", [": holds no sorter"]),
            # As Excel's "Unicode Text" writes it: UTF-16 with tabs; every
            # fault of a line, and a repeat of a bad line's serial.
            ("spreadsheet faults", "faults.txt", b"\xff\xfe" + (
                "Location\tSerial Number\tIP Address\tSubnet mask\r\n"
                "Halle 2\t5,1456E+08\t10.9.0.101\t255.255.255.0\r\n"
                "Halle 3\tSN-2\t10.9.0.102\t255.255.255.0\tspare\r\n"
                "Halle 4\tSN-3\t10.9.0\t\r\n"
                "Halle 5\tSN-2\t10.9.0.105\t255.255.255.0\r\n").encode("utf-16-le"),
             [" line 2: serial '5,1456E+08' looks like a number a spreadsheet reformatted:"
              " format the column as text",
              " line 3: has 5 fields; the header has 4 columns",
              " line 4: ip '10.9.0' is not four decimal numbers joined by dots",
              " line 4: with DHCP off a row needs an ip and a mask",
              " line 5: serial 'SN-2' is also on line 3"]),
        ]
        for name, file_name, data, lines in cases:
            with self.subTest(name):
                plan = self.lab.write_file(file_name, data)
                tool = ws.tool("-p", plan, "-w", 10)
                self.assertEqual(tool.finish(timeout=10), 2, tool.stderr)
                self.assertEqual((tool.stdout, tool.stderr),
                                 ("", "".join("fatal: plan '%s'%s\n" % (plan, line) for line in lines)))
        # name, the plan's path, what the tool says after "fatal: cannot read plan '<path>': "
        unreadable = [("no such file", os.path.join(self.lab.folder, "missing.csv"),
                       "No such file or directory"),
                      ("over 1 MiB", self.lab.write_file("huge.csv", "#" * (1 << 20) + "\n"),
                       "it is larger than 1 MiB")]
        for name, plan, reason in unreadable:
            with self.subTest(name):
                tool = ws.tool("-p", plan, "-t", 5)
                self.assertEqual(tool.finish(timeout=10), 2, tool.stderr)
                self.assertEqual((tool.stdout, tool.stderr),
                                 ("", "fatal: cannot read plan '%s': %s\n" % (plan, reason)))
        self.assertEqual(sniffer.incoming(src=WS_A), [], "a bad plan sent a datagram")


# What the tool writes to a terminal as its error stream: status lines, each
# drawn from the line's start, the clearing of one, and whole lines.
_TERMINAL_PIECE = re.compile(rb"(?P<clear>\r( +)\r)|\r(?P<status>(\d+) verified, (\d+) sent, "
                             rb"(\d+) not yet heard, (\d+) s)|(?P<line>[^\r\n]*\n)")


def terminal_pieces(data):
    """`data` as ("status", text, (verified, sent, not yet heard, seconds)),
    ("clear", width) and ("line", text); AssertionError at anything else."""
    pieces, at = [], 0
    while at < len(data):
        match = _TERMINAL_PIECE.match(data, at)
        if match is None:
            raise AssertionError("neither a status line, its clearing nor a line at byte %d: %r"
                                 % (at, data[at:at + 80]))
        if match.group("clear"):
            pieces.append(("clear", len(match.group(2))))
        elif match.group("status"):
            pieces.append(("status", match.group("status").decode(),
                           tuple(int(match.group(i)) for i in range(4, 8))))
        else:
            pieces.append(("line", match.group("line").decode()))
        at = match.end()
    return pieces


# The status line needs a terminal, which a Windows program does not get
# here: Wine gives a program whose stream is a Unix terminal a console of its
# own, which writes to that terminal with escape sequences of its own
# (cursor hidden and shown, the line erased), so what the tool wrote cannot
# be told from what Wine adds.  The Linux run has this test.
if not netlab.WINE:
    class TerminalTest(PlanRunChecks):
        def test_a_status_line_on_a_terminal_cleared_before_other_lines_and_at_the_end(self):
            ws, plant = self.lab.plant_a()
            # SN-T1 is verified, SN-T2 never heard, SN-T3 answered and then silent.
            plant.sim(*SIM, "--sorter", "SN-T1,%s" % PLANT_A,
                      "--sorter", "SN-T3,%s" % PLANT_A, "--restart-after", 0,
                      "--restart-time", 60000)
            rows = [("SN-T1", "10.9.0.101", "verified"), ("SN-T2", "10.9.0.102", "not heard"),
                    ("SN-T3", "10.9.0.103", "sent, not yet verified")]
            plan = self.lab.write_file("status.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                             for serial, ip, _ in rows))
            tool = ws.tool("-p", plan, "-t", 2, "-w", 60, stderr_terminal=True)
            # Once nothing more is to happen, a status line redrawn after the
            # last line: Ctrl+C then ends the run, whose end must clear it.
            tool.wait_terminal(re.compile(re.escape(expected_text.not_heard("SN-T2", 2).encode())
                                          + rb".*\r1 verified, 1 sent, 0 not yet heard, \d+ s",
                                          re.S), timeout=15)
            self.assertEqual(tool.stop(signal.SIGINT, timeout=10), 130, tool.terminal)
            _, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 3, plan))
            self.assertEqual(table, plan_table(plan, rows, seconds))

            data = tool.terminal
            self.assertNotIn(b"\x1b", data, "an escape sequence on the terminal")
            pieces = terminal_pieces(data)
            self.assertEqual(pieces[0][:2], ("status", "0 verified, 0 sent, 3 not yet heard, 0 s"))
            for at, piece in enumerate(pieces):
                if piece[0] == "status":
                    # Cleared, to its last character, before anything else is
                    # written and at the end.
                    self.assertEqual(pieces[at + 1:at + 2], [("clear", len(piece[1]))], pieces)
            self.assertEqual([piece[1] for piece in pieces if piece[0] == "line"],
                             [expected_text.not_heard("SN-T2", 2)])
            seconds = [piece[2][3] for piece in pieces if piece[0] == "status"]
            self.assertEqual(seconds, sorted(set(seconds)), "redrawn more than once a second")

        def test_no_status_line_on_a_file(self):
            ws, plant = self.lab.plant_a()
            plant.sim(*SIM, "--sorter", "SN-T1,%s" % PLANT_A)
            plan = self.lab.write_file("status.csv", "SN-T1,10.9.0.101,%s\nSN-T2,10.9.0.102,%s\n"
                                       % (MASK, MASK))
            errors = os.path.join(self.lab.folder, "errors.txt")
            res = ws.run(self.lab.host_identity("vcf-station")
                         + ["sh", "-c", 'exec "$@" 2>"$0"', errors]
                         + netlab.tool_command(["-p", plan, "-t", 3, "-w", 10]), timeout=20)
            self.assertEqual(res.returncode, 3, res.stdout)
            with open(errors, "rb") as f:
                self.assertEqual(f.read(), expected_text.not_heard("SN-T2", 3).encode())


if __name__ == "__main__":
    unittest.main()
