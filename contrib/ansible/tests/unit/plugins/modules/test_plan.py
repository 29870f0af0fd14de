# -*- coding: utf-8 -*-
# Copyright: the vormcfg developers
# MIT License (see LICENSE)
"""The module plan's own rules, without a tool to run: its command line, the
plan file it writes from inline rows, how it reads the tool's JSON Lines,
when a host is changed or failed and what a failure says; then main() whole,
with run_command replaced; then the supervisor, with a stand-in for the tool."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import io
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes
from ansible_collections.vormcfg.plant.plugins.modules import plan

PARAMS = dict(interface="all", listen=30, wait=300, timeout=None, probe=True, rows=None)


def row(serial, outcome, attempts=0):
    return dict(serial=serial, outcome=outcome, before=None, after=None, attempts=attempts)


def run(rc=0, rows=(), summary=None, reasons=(), timed_out=None, planned=None):
    return dict(rc=rc, rows=list(rows), summary=summary, reasons=list(reasons), timed_out=timed_out,
                binary="/usr/bin/vormcfg", planned=planned)


@pytest.mark.parametrize("check_mode, options, expected", [
    (True, {}, ["/usr/bin/vormcfg", "-j", "-b", "all", "-p", "p.csv", "-t", "30"]),
    (False, dict(interface="eth1", listen=60, wait=120),
     ["/usr/bin/vormcfg", "-j", "-b", "eth1", "-p", "p.csv", "-t", "60", "-w", "120"]),
    (True, dict(probe=False), ["/usr/bin/vormcfg", "-j", "-b", "all", "-p", "p.csv", "-t", "30", "-n"]),
])
def test_command_line(check_mode, options, expected):
    assert plan.command("/usr/bin/vormcfg", "p.csv", dict(PARAMS, **options), check_mode) == expected


def test_inline_rows_say_exactly_what_was_given():
    text = plan.plan_text([
        dict(serial="SN-1", ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False,
             location="Hall 1, line 3"),
        dict(serial="SN-2", ip=None, mask=None, gateway=None, dhcp=True, location=None),
        dict(serial="SN-3", ip="10.9.0.103", mask="255.255.255.0", gateway="none", dhcp=None, location=None),
        dict(serial="SN-4", ip=None, mask=None, gateway="10.9.0.1", dhcp=None, location=None)])
    assert list(csv.reader(io.StringIO(text))) == [
        ["serial", "ip", "mask", "gateway", "dhcp", "location"],
        ["SN-1", "10.9.0.101", "255.255.255.0", "10.9.0.1", "off", "Hall 1, line 3"],
        ["SN-2", "", "", "", "on", ""],
        # dhcp left out is an empty cell, none is passed on: the tool decides what each keeps.
        ["SN-3", "10.9.0.103", "255.255.255.0", "none", "", ""],
        ["SN-4", "", "", "10.9.0.1", "", ""]]
    assert '"Hall 1, line 3"' in text


def test_rows_and_summary_come_from_the_events_and_unknown_ones_are_kept():
    lines = [dict(event="started", mode="plan"),
             dict(event="sent", serial="SN-1", attempt=1, changes=[dict(setting="ip")]),
             dict(event="warning", serial="SN-1", kind="gateway_dropped", message="…"),
             dict(event="row", serial="SN-1", outcome="verified", before=dict(ip="10.9.0.11"),
                  after=dict(ip="10.9.0.101"), attempts=1, changes=[]),
             dict(event="row", serial="SN-2", outcome="not_heard", before=None, after=None, attempts=0),
             dict(event="plan_done", planned=2, verified=1, not_heard=1, seconds=4)]
    stdout = "".join(json.dumps(line) + "\n" for line in lines) + "not json\n\n"
    events = plan.read_events(stdout)
    assert events[2]["kind"] == "gateway_dropped"
    assert events[-1] == dict(event="unreadable", line="not json")
    assert plan.rows_of(events) == [
        dict(serial="SN-1", outcome="verified", before=dict(ip="10.9.0.11"), after=dict(ip="10.9.0.101"),
             attempts=1),
        row("SN-2", "not_heard")]
    assert plan.summary_of(events) == dict(planned=2, verified=1, not_heard=1, seconds=4)
    assert plan.summary_of(events[:2]) is None


@pytest.mark.parametrize("rows, check_mode, changed", [
    ([row("A", "verified", 1), row("B", "already")], False, True),
    ([row("A", "not_verified", 3)], False, True),
    ([row("A", "already"), row("B", "already")], False, False),
    ([row("A", "not_heard")], False, False),
    ([row("A", "already"), row("B", "would_send")], True, True),
    ([row("A", "already"), row("B", "would_skip")], True, False),
], ids=["sent", "sent, not back with them", "all already", "nothing heard", "preview sends",
        "preview, nothing to send"])
def test_changed_exactly_when_a_reply_was_or_would_be_sent(rows, check_mode, changed):
    assert plan.changed_of(rows, check_mode) == changed


DONE = dict(planned=2)


@pytest.mark.parametrize("given, fail_on_not_heard, message", [
    (run(0, [row("A", "verified", 1), row("B", "already")], DONE), True, None),
    (run(0, [row("A", "would_send")], DONE), True, None),
    (run(3, [row("A", "verified", 1), row("B", "not_heard")], DONE), True, "rows not as planned: B (not_heard)"),
    (run(3, [row("A", "verified", 1), row("B", "not_heard")], DONE), False, None),
    (run(3, [row("A", "not_verified", 2), row("B", "not_heard")], DONE), False,
     "rows not as planned: A (not_verified)"),
    (run(3, [row("A", "would_skip")], DONE), True, "rows not as planned: A (would_skip)"),
    (run(3, [row("A", "skipped"), row("B", "conflict", 1)], DONE), True,
     "rows not as planned: A (skipped), B (conflict)"),
    (run(2, reasons=["the '-t' argument '0' must be …", "the '-p' option needs '-w' …"]), True,
     "vormcfg failed (exit status 2): the '-t' argument '0' must be …; the '-p' option needs '-w' …"),
    (run(1, reasons=["cannot bind UDP port 50003: Address in use"]), False,
     "vormcfg failed (exit status 1): cannot bind UDP port 50003: Address in use"),
    (run(4), True, "vormcfg failed (exit status 4)"),
    (run(130, [row("A", "pending", 1)], dict(planned=1, interrupted=True)), False,
     "vormcfg was interrupted (exit status 130)"),
    (run(143), True, "vormcfg was interrupted (exit status 143)"),
    (run(143, [row("A", "verified", 1), row("B", "pending", 1), row("C", "not_heard")], dict(interrupted=True),
         timed_out=40), False,
     "vormcfg ran past the timeout of 40 seconds and was ended (exit status 143); "
     "rows not yet final: B (pending)"),
    (run(137, timed_out=40, planned=["A", "B"]), True,
     "vormcfg ran past the timeout of 40 seconds and was ended (exit status 137); rows not yet final: A, B"),
    (run(0), True, "/usr/bin/vormcfg wrote no 'plan_done' events: it is older than this module, which needs the "
     "'row' and 'plan_done' events of vormcfg 1.0 or later"),
    (run(3, summary=DONE), True, "/usr/bin/vormcfg wrote no 'row' events: it is older than this module, which "
     "needs the 'row' and 'plan_done' events of vormcfg 1.0 or later"),
], ids=["all verified", "preview, all ready", "one not heard", "not heard, accepted", "accepted not heard, not others",
        "preview, address held", "skipped and conflict", "usage error", "network failure", "unknown status",
        "Ctrl+C", "SIGTERM", "timeout", "timeout, then SIGKILL", "too old: no plan_done", "too old: no rows"])
def test_failed_by_exit_status_and_rows(given, fail_on_not_heard, message):
    assert plan.failure_of(given, fail_on_not_heard) == message


def test_the_tools_reasons_once_each_and_in_the_rows_terms():
    path = "/tmp/ansible-tmp/vormcfg-plan-x.csv"
    stderr = ("fatal: plan '%s' line 3: gateway 'x' is not an IPv4 address\n"
              "fatal: plan '%s' line 4: ip 10.9.0.5 is also on line 2\n"
              "fatal: plan '%s': 1 more bad line\n"
              "vormcfg v1.0 - network settings for sorters\n  -t secs : give up\n") % (path, path, path)
    events = [dict(event="failed", message="cannot bind: Address in use", error=98),
              dict(event="failed", message="cannot bind: Address in use", error=98)]
    assert plan.reasons_of(stderr, events, path, ["A1", "B2", "C3"]) == [
        "row 2 (serial 'B2'): gateway 'x' is not an IPv4 address",
        "row 3 (serial 'C3'): ip 10.9.0.5 is also on row 1 (serial 'A1')",
        "the rows: 1 more bad line",
        "cannot bind: Address in use"]
    # A plan file of the user's own is named as the tool names it.
    assert plan.reasons_of("fatal: plan 'p.csv' line 3: x\n", [], "p.csv", None) == ["plan 'p.csv' line 3: x"]


@pytest.mark.parametrize("options, faults", [
    ({}, []),
    (dict(listen=0, wait=86401, timeout=-5), ["listen must be from 1 to 86400 seconds, not 0",
                                              "wait must be from 1 to 86400 seconds, not 86401",
                                              "timeout must be from 1 to 86400 seconds, not -5"]),
    (dict(listen=86400, wait=1, timeout=1), []),
    (dict(rows=[dict(serial="A"), dict(serial="B"), dict(serial="A"), dict(serial="B")]),
     ["row 3: serial 'A' is also row 1's", "row 4: serial 'B' is also row 2's"]),
])
def test_options_checked_before_the_run(options, faults):
    assert plan.option_faults(dict(PARAMS, **options)) == faults


def test_binary_checked_before_the_run(tmp_path):
    tool = tmp_path / "vormcfg"
    tool.write_text("#!/bin/sh\n")
    tool.chmod(0o644)
    assert plan.binary_fault(None, "vormcfg") == "binary 'vormcfg' is not on the PATH"
    assert plan.binary_fault(str(tmp_path / "none"), "x") == "binary %s does not exist" % (tmp_path / "none")
    assert plan.binary_fault(str(tmp_path), "x") == "binary %s is not executable" % tmp_path
    assert plan.binary_fault(str(tool), "x") == "binary %s is not executable" % tool
    tool.chmod(0o755)
    assert plan.binary_fault(str(tool), "x") is None


def test_diff_shows_the_rows_answered_before_and_after():
    before = dict(ip="10.9.0.11", mask="255.255.255.0", gateway=None, dhcp=False)
    after = dict(ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False)
    rows = [dict(row("A", "would_send"), before=before, after=after), dict(row("B", "already"), before=before)]
    assert plan.diff_of(rows, check_mode=True) == [dict(
        before_header="A", after_header="A",
        before="ip: 10.9.0.11\nmask: 255.255.255.0\ngateway: none\ndhcp: off\n",
        after="ip: 10.9.0.101\nmask: 255.255.255.0\ngateway: 10.9.0.1\ndhcp: off\n")]
    sent = [dict(row("A", "verified", 1), before=before, after=after), row("B", "already")]
    assert [d["before_header"] for d in plan.diff_of(sent, check_mode=False)] == ["A"]


# -- main() whole, with run_command replaced ----------------------------------------------------

class Ended(Exception):
    """exit_json or fail_json, with the result the module gave."""

    def __init__(self, result):
        super(Ended, self).__init__(result)
        self.result = result


def events_text(*events):
    return "".join(json.dumps(event) + "\n" for event in events)


BEFORE = dict(ip="10.9.0.11", mask="255.255.255.0", gateway=None, dhcp=False)
AFTER = dict(ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False)
ROWS = [dict(serial="A1", ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1"), dict(serial="B2", dhcp=True)]
PREVIEW = events_text(dict(event="row", serial="A1", outcome="would_send", before=BEFORE, after=AFTER, attempts=0),
                      dict(event="row", serial="B2", outcome="already", before=BEFORE, after=BEFORE, attempts=0),
                      dict(event="plan_done", preview=True, planned=2, would_send=1, already=1, seconds=2))
NOT_HEARD = events_text(dict(event="row", serial="A1", outcome="verified", before=BEFORE, after=AFTER, attempts=1),
                        dict(event="row", serial="B2", outcome="not_heard", before=None, after=None, attempts=0),
                        dict(event="plan_done", planned=2, verified=1, not_heard=1, seconds=9))

# name, the module's arguments, what run_command gives (None: it must not
# be called), seconds the run takes, and what the result must hold.
MAIN_CASES = [
    ("check mode previews and shows the diff",
     dict(_ansible_check_mode=True, _ansible_diff=True), (0, PREVIEW, ""), 1,
     dict(failed=False, changed=True, rc=0, tool_args=["-t", "30"],
          diff=[dict(before_header="A1", after_header="A1", before="ip: 10.9.0.11\nmask: 255.255.255.0\n"
                     "gateway: none\ndhcp: off\n", after="ip: 10.9.0.101\nmask: 255.255.255.0\ngateway: 10.9.0.1\n"
                     "dhcp: off\n")])),
    ("exit 3 with only a sorter switched off, accepted",
     dict(fail_on_not_heard=False, probe=False), (3, NOT_HEARD, ""), 9,
     dict(failed=False, changed=True, rc=3, tool_args=["-t", "30", "-w", "300", "-n"])),
    ("exit 3 with a sorter not heard fails",
     {}, (3, NOT_HEARD, ""), 9,
     dict(failed=True, changed=True, rc=3, msg="rows not as planned: B2 (not_heard)")),
    ("a row the tool refuses is named by its serial",
     {}, (2, "", "fatal: plan '{plan}' line 3: ip and mask are not used with dhcp on\n"), 0,
     dict(failed=True, changed=False, rc=2, events=[],
          msg="vormcfg failed (exit status 2): row 2 (serial 'B2'): ip and mask are not used with dhcp on")),
    ("a run past its timeout",
     dict(timeout=5), (143, events_text(
         dict(event="row", serial="A1", outcome="pending", before=BEFORE, after=None, attempts=1),
         dict(event="row", serial="B2", outcome="already", before=BEFORE, after=BEFORE, attempts=0),
         dict(event="plan_done", planned=2, pending=1, interrupted=True, seconds=5)), ""), 5.2,
     dict(failed=True, changed=True, rc=143,
          msg="vormcfg ran past the timeout of 5 seconds and was ended (exit status 143); rows not yet final: "
              "A1 (pending)")),
    ("seconds out of range: nothing runs",
     dict(listen=0, wait=-5), None, 0,
     dict(failed=True, changed=False, rc=None, events=[],
          msg="listen must be from 1 to 86400 seconds, not 0; wait must be from 1 to 86400 seconds, not -5")),
    ("a missing binary: nothing runs",
     dict(binary="/nonexistent/vormcfg"), None, 0,
     dict(failed=True, changed=False, rc=None, events=[], cmd_0="/nonexistent/vormcfg",
          msg="binary /nonexistent/vormcfg does not exist")),
]


@pytest.fixture
def tool(tmp_path):
    path = tmp_path / "vormcfg"
    path.write_text("#!/bin/sh\nexit 0\n")
    path.chmod(0o755)
    return str(path)


@pytest.mark.parametrize("args, gives, seconds, expected", [case[1:] for case in MAIN_CASES],
                         ids=[case[0] for case in MAIN_CASES])
def test_main(mocker, tmp_path, tool, args, gives, seconds, expected):
    arguments = dict(dict(rows=ROWS, binary=tool, _ansible_tmpdir=str(tmp_path)), **args)
    mocker.patch.object(basic, "_ANSIBLE_ARGS", to_bytes(json.dumps(dict(ANSIBLE_MODULE_ARGS=arguments))))
    ran = []

    def run_command(module, args, **kwargs):
        assert gives is not None, "the tool ran"
        ran.append(args)
        plan_path = args[args.index("-p") + 1]
        with open(plan_path) as f:
            ran.append(f.read())
        rc, out, err = gives
        return rc, out, err.replace("{plan}", plan_path)

    def ended(failed):
        def end(module, **result):
            raise Ended(dict(result, failed=failed or result.get("failed", False)))
        return end

    clock = iter([100.0, 100.0 + seconds])
    mocker.patch.object(plan.time, "monotonic", lambda: next(clock))
    mocker.patch.object(basic.AnsibleModule, "run_command", run_command)
    mocker.patch.object(basic.AnsibleModule, "exit_json", ended(False))
    mocker.patch.object(basic.AnsibleModule, "fail_json", ended(True))
    with pytest.raises(Ended) as end:
        plan.main()
    result = end.value.result

    for key in ("rc", "cmd", "events", "stderr", "changed"):
        assert key in result, key
    assert isinstance(result["cmd"], list)
    tool_args = expected.pop("tool_args", None)
    cmd_0 = expected.pop("cmd_0", tool)
    assert result["cmd"][0] == cmd_0
    if tool_args is not None:
        assert result["cmd"][result["cmd"].index("-t"):] == tool_args
    for key, value in expected.items():
        assert result[key] == value, key
    assert os.listdir(str(tmp_path)) == ["vormcfg"], "the plan file was left behind"
    if ran:
        # The supervisor runs the tool's own command line, and the plan held the rows.
        assert ran[0][ran[0].index(tool):] == result["cmd"]
        assert ran[1].splitlines()[1:] == ["A1,10.9.0.101,255.255.255.0,10.9.0.1,,", "B2,,,,on,"]


# -- the supervisor, with a stand-in for the tool -----------------------------------------------

# Stands in for the tool: writes its pid, then sleeps; SIGTERM ends it with
# 143 unless it is told to hold out, when only SIGKILL ends it.
STAND_IN = r'''
import os, signal, sys, time
if sys.argv[2] == "hold":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
else:
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
with open(sys.argv[1], "w") as f:
    f.write(str(os.getpid()))
time.sleep(60)
'''


def supervisor(parent, timeout, grace, pid_file, mode):
    return [sys.executable, "-c", plan.SUPERVISOR, str(parent), str(timeout), str(grace),
            sys.executable, "-c", STAND_IN, str(pid_file), mode]


def gone(pid, within):
    """Whether pid has ended within the seconds given (a zombie has ended)."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except (IOError, OSError):
            return True
        time.sleep(0.05)
    return False


def stand_in_pid(pid_file):
    for dummy in range(100):
        if pid_file.exists() and pid_file.read_text():
            return int(pid_file.read_text())
        time.sleep(0.05)
    raise AssertionError("the stand-in did not start")


@pytest.mark.parametrize("mode, status, least, most", [
    ("term", 143, 1.0, 5.0),
    ("hold", 137, 2.0, 8.0),
])
def test_supervisor_ends_the_tool_at_its_timeout(tmp_path, mode, status, least, most):
    started = time.monotonic()
    done = subprocess.run(supervisor(os.getpid(), 1, 1, tmp_path / "pid", mode), timeout=30, check=False)
    assert done.returncode == status
    assert least <= time.monotonic() - started < most
    assert gone(int((tmp_path / "pid").read_text()), 1)


def test_supervisor_ends_the_tool_when_the_module_is_killed(tmp_path):
    # The module stands between: it starts the supervisor, then is SIGKILLed.
    module = subprocess.Popen([sys.executable, "-c", "import os, subprocess, sys; "
                               "subprocess.run(sys.argv[1:] and [a.replace('PARENT', str(os.getpid())) "
                               "for a in sys.argv[1:]])"] + supervisor("PARENT", 60, 1, tmp_path / "pid", "term"))
    pid = stand_in_pid(tmp_path / "pid")
    module.kill()
    module.wait()
    assert gone(pid, 5)


def test_supervisor_started_by_a_module_already_gone_runs_nothing(tmp_path):
    done = subprocess.run(supervisor(1, 60, 1, tmp_path / "pid", "term"), timeout=30, check=False)
    assert done.returncode == 143
    assert not (tmp_path / "pid").exists()
