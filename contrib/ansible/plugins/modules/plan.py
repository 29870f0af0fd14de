#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the vormcfg developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: plan
short_description: Commission a site's sorters from a plan with vormcfg
version_added: "1.0.0"
description:
  - Runs C(vormcfg -j -p) on the managed host, a workstation in the site's
    sorter networks where vormcfg is installed, and reads its JSON Lines;
    each sorter of the plan is answered as soon as it is heard and verified
    when it comes back with its new settings.
  - Idempotent. A sorter that already broadcasts its row's settings gets no
    reply, so a second run reports C(changed=false).
  - In check mode the tool previews the plan (C(-t) without C(-w)) and sends
    no configuration; a row that would be answered makes the result
    C(changed), and with C(--diff) each such row shows its settings before
    and after. The preview still sends ARP probes, asking whether each new
    static address is already held by a host; I(probe=false) leaves them out.
  - The tool runs under a small supervisor that ends it when I(timeout) runs
    out, and when the module's own process ends without warning (the task's
    C(timeout), a dropped connection, SIGKILL), so that no vormcfg is left
    holding the site's UDP port. While the tool runs, the module writes a
    blank line to its output each second; a controller that has given up on
    the task reads no more, and its SSH client, ending on that line, closes
    the connection and with it the module.
  - Runs on Linux workstations. Windows workstations are not supported yet.
options:
  rows:
    description:
      - The site's sorters and their new settings, written to a temporary
        plan file that is removed afterwards.
      - A setting a row leaves out keeps what the sorter has.
      - Exactly one of I(rows) and I(src) is given.
    type: list
    elements: dict
    suboptions:
      serial:
        description: The sorter's serial number; each row's is its own.
        type: str
        required: true
      ip:
        description: The address to give it; left out with I(dhcp=true).
        type: str
      mask:
        description: The subnet mask to give it; left out with I(dhcp=true).
        type: str
      gateway:
        description:
          - The gateway to give it; C(none) gives it no gateway.
          - Left out, the sorter keeps the gateway it has.
        type: str
      dhcp:
        description:
          - Whether the sorter takes its address by DHCP.
          - Left out, a row that gives an I(ip) or a I(mask) turns DHCP off,
            and a row that gives neither keeps the sorter's DHCP setting
            (and, when static, its address and mask).
        type: bool
      location:
        description: Where the sorter stands, shown in the tool's table.
        type: str
  src:
    description:
      - The path of a plan file (CSV) on the managed host.
      - Exactly one of I(rows) and I(src) is given.
    type: path
  interface:
    description:
      - The interface the tool binds (C(-b)), by address or name, or C(all)
        for every interface that is up.
    type: str
    default: all
  listen:
    description: Seconds to wait for the plan's sorters to be heard (C(-t)), from 1 to 86400.
    type: int
    default: 30
  wait:
    description:
      - Seconds to wait for an answered sorter to come back with its new
        settings (C(-w)), from 1 to 86400. Not used in check mode.
    type: int
    default: 300
  timeout:
    description:
      - Seconds the tool may run, from 1 to 86400; when they run out it is
        ended with SIGTERM (SIGKILL 10 seconds later if it has not ended)
        and the task fails, naming the rows not yet final.
      - Left out, I(listen) + I(wait) + 60.
    type: int
  probe:
    description:
      - Whether the tool probes with ARP that each new static address is free
        before giving it, in check mode too. C(false) passes C(-n).
    type: bool
    default: true
  binary:
    description:
      - The vormcfg program to run; found on the PATH when not a path.
      - It is checked before the run, that it exists and is executable.
    type: str
    default: vormcfg
  fail_on_not_heard:
    description:
      - Whether a sorter that was not heard within I(listen) fails the host.
        C(false) lets a site accept sorters that are switched off; every
        other row must still end well.
    type: bool
    default: true
attributes:
  check_mode:
    description: Can run in check mode and return the changes it would make.
    support: full
  diff_mode:
    description: Returns each answered row's settings before and after.
    support: full
  platform:
    description: The managed hosts it runs on.
    support: full
    platforms: posix
notes:
  - The module needs only Python 3 and Ansible's module utilities on the
    managed host, besides vormcfg.
  - The rows' own rules (addresses, masks, a gateway in the subnet) are the
    tool's; a row it refuses fails the task with a message naming that row's
    serial.
requirements:
  - vormcfg on the managed host
author:
  - The vormcfg developers (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Commission the site's sorters
  vormcfg.plant.plan:
    rows:
      - serial: "514555555"
        ip: 10.9.0.101
        mask: 255.255.255.0
        gateway: 10.9.0.1
        location: Hall 1, line 3
      - serial: "514555556"
        dhcp: true
      - serial: "514555557"
        gateway: none
    listen: 60
    wait: 300

- name: Commission from a plan file already on the workstation
  vormcfg.plant.plan:
    src: /srv/plant/plan.csv
    interface: eth1
    timeout: 900

- name: Accept sorters that are switched off
  vormcfg.plant.plan:
    rows: "{{ site_rows }}"
    fail_on_not_heard: false
  register: commissioned

- name: One line per site, for the run and for its preview
  ansible.builtin.debug:
    msg: >-
      {% if commissioned.summary.preview | default(false) %}{{ commissioned.summary.would_send }} would be sent
      {%- else %}{{ commissioned.summary.verified }} verified{% endif %}
      of {{ commissioned.summary.planned }}
'''

RETURN = r'''
changed:
  description:
    - Whether at least one reply was sent; in check mode, whether at least
      one row would be sent.
  returned: always
  type: bool
rows:
  description: For each sorter of the plan, in the plan's order, how it ended.
  returned: when the tool ran
  type: list
  elements: dict
  contains:
    serial:
      description: The sorter's serial number.
      type: str
    outcome:
      description:
        - C(verified), C(already), C(not_verified), C(not_heard), C(skipped),
          C(conflict) or C(pending); in check mode C(would_send), C(already),
          C(would_skip) or C(not_heard).
      type: str
    before:
      description:
        - The settings it broadcast before any reply (C(ip), C(mask),
          C(gateway), C(dhcp)); null when it was not heard.
      type: dict
    after:
      description:
        - The settings it broadcast after the last reply, or those it already
          had; in check mode, for C(would_send), those the reply would give.
          Null when it was not heard since.
      type: dict
    attempts:
      description: Replies sent to it.
      type: int
  sample:
    - serial: "514555555"
      outcome: verified
      before: {ip: 10.9.0.11, mask: 255.255.0.0, gateway: null, dhcp: false}
      after: {ip: 10.9.0.101, mask: 255.255.255.0, gateway: 10.9.0.1, dhcp: false}
      attempts: 1
summary:
  description: The counts of the tool's C(plan_done) event; null when it wrote none.
  returned: when the tool ran
  type: dict
  contains:
    planned:
      description: Rows in the plan.
      returned: always
      type: int
    verified:
      description: Rows verified, those that needed no reply too.
      returned: when not in check mode
      type: int
    already:
      description: Rows whose sorter already had its settings.
      returned: always
      type: int
    not_verified:
      description: Rows answered that did not come back with their settings.
      returned: when not in check mode
      type: int
    not_heard:
      description: Rows whose sorter was not heard.
      returned: always
      type: int
    skipped:
      description: Rows the tool would not answer.
      returned: when not in check mode
      type: int
    conflict:
      description: Rows whose sorter came back with an address another host holds.
      returned: when not in check mode
      type: int
    pending:
      description: Rows still under way when the run ended.
      returned: when not in check mode
      type: int
    preview:
      description: True, for a preview.
      returned: in check mode
      type: bool
    heard:
      description: Rows whose sorter was heard.
      returned: in check mode
      type: int
    would_send:
      description: Rows that would be answered.
      returned: in check mode
      type: int
    would_skip:
      description: Rows that would not be answered.
      returned: in check mode
      type: int
    seconds:
      description: How long the run took.
      returned: always
      type: int
    interrupted:
      description: True when the run was ended by a signal (the module's I(timeout) among them).
      returned: when the run was interrupted
      type: bool
  sample: {planned: 2, verified: 2, already: 1, not_verified: 0, not_heard: 0,
           skipped: 0, conflict: 0, pending: 0, seconds: 14}
rc:
  description: The tool's exit status; null when it did not run.
  returned: always
  type: int
stderr:
  description: The tool's lines for a person.
  returned: always
  type: str
events:
  description: The run's JSON Lines, each as an object, kept as its audit trail.
  returned: always
  type: list
  elements: dict
cmd:
  description: The tool's command line, as it ran or would have run.
  returned: always
  type: list
  elements: str
'''

import csv
import io
import json
import os
import re
import sys
import tempfile
import threading
import time

from ansible.module_utils.basic import AnsibleModule

# Outcomes that leave a row as planned (or, in check mode, ready to be).
GOOD_OUTCOMES = frozenset(("verified", "already", "would_send"))
# The tool's exit statuses after Ctrl+C and SIGTERM, and after SIGKILL.
INTERRUPTED = frozenset((130, 143))
KILLED = 137
PLAN_COLUMNS = ("serial", "ip", "mask", "gateway", "dhcp", "location")
# The tool's own limits for -t and -w, held to for timeout as well.
MOST_SECONDS = 86400
# Seconds between SIGTERM and SIGKILL.
GRACE = 10

# Runs the tool as its child and stays its parent: it ends the tool (SIGTERM,
# then SIGKILL after the grace) when the timeout runs out or when the module
# that started it ends, however it ends: the kernel sends the supervisor
# SIGTERM when its parent dies (PR_SET_PDEATHSIG), and the tool the same when
# the supervisor dies. Checking the parent after setting the signal closes
# the gap in which the module could die first.
SUPERVISOR = r'''
import ctypes, os, signal, subprocess, sys, time
libc = ctypes.CDLL(None, use_errno=True)
def end_with_parent():
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)
parent, timeout, grace = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
end_with_parent()
if os.getppid() != parent:
    raise SystemExit(143)
stop_at = [time.monotonic() + timeout]
def stop_now(signum, frame):
    stop_at[0] = min(stop_at[0], time.monotonic())
for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal.signal(signum, stop_now)
try:
    tool = subprocess.Popen(sys.argv[4:], preexec_fn=end_with_parent)
except OSError as error:
    sys.stderr.write("fatal: cannot run %s: %s\n" % (sys.argv[4], error.strerror))
    raise SystemExit(126)
kill_at = None
while True:
    try:
        status = tool.wait(timeout=0.2)
        break
    except subprocess.TimeoutExpired:
        now = time.monotonic()
    if kill_at is None and now >= stop_at[0]:
        tool.terminate()
        kill_at = now + grace
    elif kill_at is not None and now >= kill_at:
        tool.kill()
        kill_at = float("inf")
raise SystemExit(status if status >= 0 else 128 - status)
'''


def plan_text(rows):
    """The plan file for rows given inline: a header, then one line a row;
    a setting a row leaves out is an empty cell, which keeps what the sorter has."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(PLAN_COLUMNS)
    for row in rows:
        dhcp = row.get("dhcp")
        writer.writerow([row.get("serial") or "", row.get("ip") or "", row.get("mask") or "",
                         row.get("gateway") or "", "" if dhcp is None else ("on" if dhcp else "off"),
                         row.get("location") or ""])
    return out.getvalue()


def command(binary, plan, params, check_mode):
    """The tool's command line: check mode previews, -t without -w."""
    cmd = [binary, "-j", "-b", params["interface"], "-p", plan, "-t", str(params["listen"])]
    if not check_mode:
        cmd += ["-w", str(params["wait"])]
    if not params["probe"]:
        cmd.append("-n")
    return cmd


def supervised(cmd, timeout):
    """The tool's command line run by the supervisor, a child of this process."""
    return [sys.executable, "-c", SUPERVISOR, str(os.getpid()), str(timeout), str(GRACE)] + cmd


def timeout_of(params):
    if params["timeout"] is not None:
        return params["timeout"]
    return params["listen"] + params["wait"] + 60


def option_faults(params):
    """What is wrong with the options, before anything runs: the seconds out
    of the tool's range, and a serial on two rows."""
    faults = []
    for name in ("listen", "wait", "timeout"):
        value = params[name]
        if value is not None and not 1 <= value <= MOST_SECONDS:
            faults.append("%s must be from 1 to %d seconds, not %d" % (name, MOST_SECONDS, value))
    first_row = {}
    for number, row in enumerate(params["rows"] or [], 1):
        serial = row["serial"]
        if serial in first_row:
            faults.append("row %d: serial '%s' is also row %d's" % (number, serial, first_row[serial]))
        else:
            first_row[serial] = number
    return faults


def binary_fault(path, given):
    """Why the tool cannot be run from path (None: not found on the PATH), or None."""
    if path is None:
        return "binary '%s' is not on the PATH" % given
    if not os.path.exists(path):
        return "binary %s does not exist" % path
    if os.path.isdir(path) or not os.access(path, os.X_OK):
        return "binary %s is not executable" % path
    return None


def read_events(stdout):
    """The JSON Lines of standard output, as objects; a line that is none is kept as text."""
    events = []
    for line in stdout.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            events.append(json.loads(line))
        except ValueError:
            events.append({"event": "unreadable", "line": line})
    return events


def rows_of(events):
    return [{key: event.get(key) for key in ("serial", "outcome", "before", "after", "attempts")}
            for event in events if event.get("event") == "row"]


def summary_of(events):
    for event in events:
        if event.get("event") == "plan_done":
            return {key: value for key, value in event.items() if key != "event"}
    return None


def changed_of(rows, check_mode):
    """Changed when a reply was sent; in check mode, when one would be."""
    if check_mode:
        return any(row["outcome"] == "would_send" for row in rows)
    return any((row.get("attempts") or 0) > 0 for row in rows)


def named_rows(text, plan, serials):
    """The tool's words about the plan it was given, with each of its lines
    named as the row it holds (line 1 is the header) and that row's serial."""
    def row_named(match):
        number = int(match.group(1)) - 1
        if 1 <= number <= len(serials):
            return "row %d (serial '%s')" % (number, serials[number - 1])
        return match.group(0)
    text = text.replace("plan '%s' line" % plan, "line").replace("plan '%s'" % plan, "the rows")
    return re.sub(r"\bline (\d+)\b", row_named, text)


def reasons_of(stderr, events, plan, serials):
    """The tool's fatal lines and the messages of its failed events, each once;
    for rows given inline, in the rows' terms."""
    reasons = [line[len("fatal:"):].strip() for line in stderr.splitlines() if line.startswith("fatal:")]
    reasons += [event["message"] for event in events if event.get("event") == "failed" and event.get("message")]
    reasons = list(dict.fromkeys(reasons))
    if serials is not None:
        reasons = [named_rows(reason, plan, serials) for reason in reasons]
    return reasons


def rows_text(rows):
    return ", ".join("%s (%s)" % (row["serial"], row["outcome"]) for row in rows)


def failure_of(run, fail_on_not_heard):
    """The message of a failed run, or None when the run ended well. run:
    rc, rows, summary, reasons, timed_out (the timeout it ran past, or None),
    binary (its path) and planned (the serials given inline, or None)."""
    rc, rows, summary = run["rc"], run["rows"], run["summary"]
    because = "".join(": " + reason for reason in run["reasons"][:1]) + "".join(
        "; " + reason for reason in run["reasons"][1:])
    accepted = set(GOOD_OUTCOMES)
    if not fail_on_not_heard:
        accepted.add("not_heard")
    bad = [row for row in rows if row["outcome"] not in accepted]
    if run["timed_out"] is not None:
        if bad:
            unfinished = rows_text(bad)
        elif rows:
            unfinished = "none"
        else:
            unfinished = ", ".join(run["planned"] or []) or "not reported"
        return "vormcfg ran past the timeout of %d seconds and was ended (exit status %d); rows not yet final: %s" % (
            run["timed_out"], rc, unfinished)
    if rc in INTERRUPTED or rc == KILLED or (summary or {}).get("interrupted"):
        return "vormcfg was interrupted (exit status %d)%s" % (rc, because)
    if rc not in (0, 3):
        return "vormcfg failed (exit status %d)%s" % (rc, because)
    if summary is None or not rows:
        return ("%s wrote no %s events: it is older than this module, which needs the 'row' and 'plan_done' "
                "events of vormcfg 1.0 or later" % (run["binary"], "'plan_done'" if summary is None else "'row'"))
    if bad:
        return "rows not as planned: " + rows_text(bad)
    return None


def settings_text(settings):
    if settings is None:
        return ""
    return "ip: %s\nmask: %s\ngateway: %s\ndhcp: %s\n" % (settings.get("ip"), settings.get("mask"),
                                                          settings.get("gateway") or "none",
                                                          "on" if settings.get("dhcp") else "off")


def diff_of(rows, check_mode):
    """One before/after pair per row answered (in check mode: that would be)."""
    diffs = []
    for row in rows:
        answered = row["outcome"] == "would_send" if check_mode else (row.get("attempts") or 0) > 0
        if not answered:
            continue
        diffs.append({"before_header": row["serial"], "after_header": row["serial"],
                      "before": settings_text(row.get("before")), "after": settings_text(row.get("after"))})
    return diffs


def write_plan(module, rows):
    fd, path = tempfile.mkstemp(prefix="vormcfg-plan-", suffix=".csv", dir=module.tmpdir)
    with os.fdopen(fd, "w") as f:
        f.write(plan_text(rows))
    return path


def resolve_binary(module, given):
    if os.sep in given:
        return given
    return module.get_bin_path(given)


class Heartbeat(object):
    """A blank line on the module's output each second while the tool runs.
    A controller that has given up on the task (its timeout, a dropped
    connection) reads no more: the next line ends its SSH client, and the
    closed connection ends this process, whose supervisor then ends the
    tool. Where the line itself cannot be written, the supervisor is ended
    here. Ansible passes over blank lines before a module's result."""

    def __init__(self):
        self.stopped = threading.Event()
        self.thread = None

    def start(self, supervisor):
        self.thread = threading.Thread(target=self.beat, args=(supervisor,))
        self.thread.daemon = True
        self.thread.start()

    def beat(self, supervisor):
        while not self.stopped.wait(1.0):
            try:
                os.write(sys.stdout.fileno(), b"\n")
            except (OSError, ValueError):
                supervisor.terminate()
                return

    def stop(self):
        self.stopped.set()
        if self.thread is not None:
            self.thread.join()


def run_tool(module, params, binary, plan, cmd):
    """Runs the tool under its supervisor; the result, and None or the
    failure's message."""
    timeout = timeout_of(params)
    heartbeat = Heartbeat()
    started = time.monotonic()
    try:
        rc, stdout, stderr = module.run_command(supervised(cmd, timeout), before_communicate_callback=heartbeat.start)
    finally:
        heartbeat.stop()
    seconds = time.monotonic() - started
    events = read_events(stdout)
    rows = rows_of(events)
    summary = summary_of(events)
    result = dict(changed=changed_of(rows, module.check_mode), rows=rows, summary=summary, rc=rc,
                  stderr=stderr, events=events, cmd=cmd)
    if module._diff:
        result["diff"] = diff_of(rows, module.check_mode)
    planned = [row["serial"] for row in params["rows"]] if params["rows"] is not None else None
    run = dict(rc=rc, rows=rows, summary=summary, binary=binary, planned=planned,
               reasons=reasons_of(stderr, events, plan, planned),
               timed_out=timeout if seconds >= timeout and rc in (143, KILLED) else None)
    return result, failure_of(run, params["fail_on_not_heard"])


def main():
    row_options = dict(serial=dict(type="str", required=True), ip=dict(type="str"), mask=dict(type="str"),
                       gateway=dict(type="str"), dhcp=dict(type="bool"), location=dict(type="str"))
    module = AnsibleModule(
        argument_spec=dict(
            rows=dict(type="list", elements="dict", options=row_options),
            src=dict(type="path"),
            interface=dict(type="str", default="all"),
            listen=dict(type="int", default=30),
            wait=dict(type="int", default=300),
            timeout=dict(type="int"),
            probe=dict(type="bool", default=True),
            binary=dict(type="str", default="vormcfg"),
            fail_on_not_heard=dict(type="bool", default=True),
        ),
        mutually_exclusive=[("rows", "src")],
        required_one_of=[("rows", "src")],
        supports_check_mode=True,
    )
    params = module.params
    binary = resolve_binary(module, params["binary"])
    plan = write_plan(module, params["rows"]) if params["rows"] is not None else params["src"]
    cmd = command(binary or params["binary"], plan, params, module.check_mode)
    try:
        faults = option_faults(params)
        fault = binary_fault(binary, params["binary"])
        if fault is not None:
            faults.append(fault)
        if faults:
            module.fail_json(msg="; ".join(faults), changed=False, rc=None, stderr="", events=[], cmd=cmd)
        result, message = run_tool(module, params, binary, plan, cmd)
    finally:
        if params["rows"] is not None:
            os.unlink(plan)
    if message is not None:
        module.fail_json(msg=message, **result)
    # Ansible takes a result whose rc is not 0 as failed unless it says otherwise:
    # exit status 3 with only sorters accepted as switched off is a success.
    module.exit_json(failed=False, **result)


if __name__ == "__main__":
    main()
