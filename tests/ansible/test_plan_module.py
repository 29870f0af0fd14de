"""The module plan's own rules, without a tool to run: its command line, the
plan file it writes from inline rows, how it reads the tool's JSON Lines, and
when a host is changed or failed."""
import csv
import io
import json
import os
import types
import unittest

MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "contrib", "ansible",
                      "plugins", "modules", "plan.py")


def load():
    module = types.ModuleType("vormcfg_plan_module")
    module.__file__ = MODULE
    with open(MODULE) as f:
        exec(compile(f.read(), MODULE, "exec"), module.__dict__)
    return module


try:
    plan = load()
except ImportError:  # Ansible's module utilities are missing
    plan = None


def row(serial, outcome, attempts=0):
    return dict(serial=serial, outcome=outcome, before=None, after=None, attempts=attempts)


@unittest.skipIf(plan is None, "ansible-core is not installed (scripts/install-deps installs it)")
class PlanModuleTest(unittest.TestCase):
    def test_check_mode_previews_without_wait(self):
        self.assertEqual(plan.command("/usr/bin/vormcfg", "p.csv", "all", 30, 300, check_mode=True),
                         ["/usr/bin/vormcfg", "-j", "-b", "all", "-p", "p.csv", "-t", "30"])
        self.assertEqual(plan.command("vormcfg", "p.csv", "eth1", 60, 120, check_mode=False)[-4:],
                         ["-t", "60", "-w", "120"])

    def test_inline_rows_make_a_plan_the_tool_reads_by_its_header(self):
        text = plan.plan_text([
            dict(serial="SN-1", ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False,
                 location="Hall 1, line 3"),
            dict(serial="SN-2", ip=None, mask=None, gateway=None, dhcp=True, location=None)])
        self.assertEqual(list(csv.reader(io.StringIO(text))), [
            ["serial", "ip", "mask", "gateway", "dhcp", "location"],
            ["SN-1", "10.9.0.101", "255.255.255.0", "10.9.0.1", "off", "Hall 1, line 3"],
            ["SN-2", "", "", "", "on", ""]])
        self.assertIn('"Hall 1, line 3"', text)

    def test_rows_and_summary_come_from_the_events(self):
        lines = [dict(event="started", mode="plan"),
                 dict(event="sent", serial="SN-1", attempt=1),
                 dict(event="row", serial="SN-1", outcome="verified", before=dict(ip="10.9.0.11"),
                      after=dict(ip="10.9.0.101"), attempts=1),
                 dict(event="row", serial="SN-2", outcome="not_heard", before=None, after=None, attempts=0),
                 dict(event="plan_done", planned=2, verified=1, not_heard=1, seconds=4)]
        stdout = "".join(json.dumps(line) + "\n" for line in lines) + "not json\n\n"
        events = plan.read_events(stdout)
        self.assertEqual(events[-1], dict(event="unreadable", line="not json"))
        self.assertEqual(plan.rows_of(events), [
            dict(serial="SN-1", outcome="verified", before=dict(ip="10.9.0.11"), after=dict(ip="10.9.0.101"),
                 attempts=1),
            row("SN-2", "not_heard")])
        self.assertEqual(plan.summary_of(events), dict(planned=2, verified=1, not_heard=1, seconds=4))
        self.assertIsNone(plan.summary_of(events[:2]))

    def test_changed_exactly_when_a_reply_was_or_would_be_sent(self):
        cases = [
            ("a reply sent", [row("A", "verified", 1), row("B", "already")], False, True),
            ("sent, not back with them", [row("A", "not_verified", 3)], False, True),
            ("every sorter already configured", [row("A", "already"), row("B", "already")], False, False),
            ("nothing heard", [row("A", "not_heard")], False, False),
            ("preview: one would be sent", [row("A", "already"), row("B", "would_send")], True, True),
            ("preview: nothing to send", [row("A", "already"), row("B", "would_skip")], True, False),
        ]
        for name, rows, check_mode, changed in cases:
            with self.subTest(name):
                self.assertEqual(plan.changed_of(rows, check_mode), changed)

    def test_failed_by_exit_status_and_rows(self):
        done = dict(planned=2)
        cases = [
            ("all verified", 0, [row("A", "verified", 1), row("B", "already")], done, True, None),
            ("preview, all ready", 0, [row("A", "would_send")], done, True, None),
            ("one not heard", 3, [row("A", "verified", 1), row("B", "not_heard")], done, True,
             "rows not as planned: B (not_heard)"),
            ("not heard, accepted", 3, [row("A", "verified", 1), row("B", "not_heard")], done, False, None),
            ("accepted not heard, not others", 3, [row("A", "not_verified", 2), row("B", "not_heard")], done, False,
             "rows not as planned: A (not_verified)"),
            ("preview, address held", 3, [row("A", "would_skip")], done, True, "rows not as planned: A (would_skip)"),
            ("skipped and conflict", 3, [row("A", "skipped"), row("B", "conflict", 1)], done, True,
             "rows not as planned: A (skipped), B (conflict)"),
            ("usage error", 2, [], None, True, "vormcfg failed (exit status 2)"),
            ("network failure", 1, [], None, False, "vormcfg failed (exit status 1)"),
            ("Ctrl+C", 130, [row("A", "pending", 1)], dict(planned=1, interrupted=True), False,
             "vormcfg was interrupted (exit status 130)"),
            ("SIGTERM", 143, [], None, True, "vormcfg was interrupted (exit status 143)"),
            ("no end event", 0, [], None, True, "vormcfg failed (exit status 0)"),
        ]
        for name, rc, rows, summary, fail_on_not_heard, message in cases:
            with self.subTest(name):
                self.assertEqual(plan.failure_of(rc, rows, summary, fail_on_not_heard), message)

    def test_diff_shows_the_rows_answered_before_and_after(self):
        before = dict(ip="10.9.0.11", mask="255.255.255.0", gateway=None, dhcp=False)
        after = dict(ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False)
        rows = [dict(row("A", "would_send"), before=before, after=after), dict(row("B", "already"), before=before)]
        self.assertEqual(plan.diff_of(rows, check_mode=True), [dict(
            before_header="A", after_header="A",
            before="ip: 10.9.0.11\nmask: 255.255.255.0\ngateway: none\ndhcp: off\n",
            after="ip: 10.9.0.101\nmask: 255.255.255.0\ngateway: 10.9.0.1\ndhcp: off\n")])
        sent = [dict(row("A", "verified", 1), before=before, after=after), row("B", "already")]
        self.assertEqual([d["before_header"] for d in plan.diff_of(sent, check_mode=False)], ["A"])


if __name__ == "__main__":
    unittest.main()
