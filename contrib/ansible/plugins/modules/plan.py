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
    nothing; a row that would be answered makes the result C(changed), and
    with C(--diff) each such row shows its settings before and after.
  - Runs on Linux workstations. Windows workstations are not supported yet.
options:
  rows:
    description:
      - The site's sorters and their new settings, written to a temporary
        plan file that is removed afterwards.
      - Exactly one of I(rows) and I(src) is given.
    type: list
    elements: dict
    suboptions:
      serial:
        description: The sorter's serial number.
        type: str
        required: true
      ip:
        description: The address to give it; empty with I(dhcp=true).
        type: str
      mask:
        description: The subnet mask to give it.
        type: str
      gateway:
        description: The gateway to give it; none when left out.
        type: str
      dhcp:
        description: Whether the sorter takes its address by DHCP.
        type: bool
        default: false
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
    description: Seconds to wait for the plan's sorters to be heard (C(-t)).
    type: int
    default: 30
  wait:
    description:
      - Seconds to wait for an answered sorter to come back with its new
        settings (C(-w)). Not used in check mode.
    type: int
    default: 300
  binary:
    description: The vormcfg program to run; found on the PATH when not a path.
    type: str
    default: vormcfg
  fail_on_not_heard:
    description:
      - Whether a sorter that was not heard within I(listen) fails the host.
        C(false) lets a site accept sorters that are switched off; every
        other row must still end well.
    type: bool
    default: true
notes:
  - The module needs only Python 3 and Ansible's module utilities on the
    managed host, besides vormcfg.
  - Supports check mode and diff mode.
requirements:
  - vormcfg on the managed host
author:
  - The vormcfg developers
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
    listen: 60
    wait: 300

- name: Commission from a plan file already on the workstation
  vormcfg.plant.plan:
    src: /srv/plant/plan.csv
    interface: eth1

- name: Accept sorters that are switched off
  vormcfg.plant.plan:
    rows: "{{ site_rows }}"
    fail_on_not_heard: false
  register: commissioned

- name: One line per site
  ansible.builtin.debug:
    msg: "{{ commissioned.summary.verified }} of {{ commissioned.summary.planned }} verified"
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
  returned: when the tool ran the plan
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
  description: The counts of the tool's C(plan_done) event.
  returned: when the tool ran the plan
  type: dict
  sample: {planned: 2, verified: 2, already: 1, not_verified: 0, not_heard: 0,
           skipped: 0, conflict: 0, pending: 0, seconds: 14}
rc:
  description: The tool's exit status.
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
  description: The command that ran.
  returned: always
  type: list
  elements: str
'''

import csv
import io
import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule

# Outcomes that leave a row as planned (or, in check mode, ready to be).
GOOD_OUTCOMES = frozenset(("verified", "already", "would_send"))
# The tool's exit statuses after Ctrl+C and SIGTERM.
INTERRUPTED = frozenset((130, 143))
PLAN_COLUMNS = ("serial", "ip", "mask", "gateway", "dhcp", "location")


def plan_text(rows):
    """The plan file for rows given inline: a header, then one line a row."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(PLAN_COLUMNS)
    for row in rows:
        writer.writerow([row.get("serial") or "", row.get("ip") or "", row.get("mask") or "",
                         row.get("gateway") or "", "on" if row.get("dhcp") else "off",
                         row.get("location") or ""])
    return out.getvalue()


def command(binary, plan, interface, listen, wait, check_mode):
    """The tool's command line: check mode previews, -t without -w."""
    cmd = [binary, "-j", "-b", interface, "-p", plan, "-t", str(listen)]
    if not check_mode:
        cmd += ["-w", str(wait)]
    return cmd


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


def failure_of(rc, rows, summary, fail_on_not_heard):
    """The message of a failed run, or None when the run ended well."""
    if rc in INTERRUPTED or (summary or {}).get("interrupted"):
        return "vormcfg was interrupted (exit status %d)" % rc
    if rc in (1, 2) or summary is None:
        return "vormcfg failed (exit status %d)" % rc
    accepted = set(GOOD_OUTCOMES)
    if not fail_on_not_heard:
        accepted.add("not_heard")
    bad = [row for row in rows if row["outcome"] not in accepted]
    if bad:
        return "rows not as planned: " + ", ".join("%s (%s)" % (row["serial"], row["outcome"]) for row in bad)
    if rc != 0 and rc != 3:
        return "vormcfg ended with exit status %d" % rc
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


def main():
    row_options = dict(serial=dict(type="str", required=True), ip=dict(type="str"), mask=dict(type="str"),
                    gateway=dict(type="str"), dhcp=dict(type="bool", default=False), location=dict(type="str"))
    module = AnsibleModule(
        argument_spec=dict(
            rows=dict(type="list", elements="dict", options=row_options),
            src=dict(type="path"),
            interface=dict(type="str", default="all"),
            listen=dict(type="int", default=30),
            wait=dict(type="int", default=300),
            binary=dict(type="str", default="vormcfg"),
            fail_on_not_heard=dict(type="bool", default=True),
        ),
        mutually_exclusive=[("rows", "src")],
        required_one_of=[("rows", "src")],
        supports_check_mode=True,
    )
    params = module.params
    binary = params["binary"]
    if os.sep not in binary:
        binary = module.get_bin_path(binary, required=True)

    temporary = None
    if params["rows"] is not None:
        fd, temporary = tempfile.mkstemp(prefix="vormcfg-plan-", suffix=".csv", dir=module.tmpdir)
        with os.fdopen(fd, "w") as f:
            f.write(plan_text(params["rows"]))
        plan = temporary
    else:
        plan = params["src"]

    cmd = command(binary, plan, params["interface"], params["listen"], params["wait"], module.check_mode)
    try:
        rc, stdout, stderr = module.run_command(cmd)
    finally:
        if temporary is not None:
            os.unlink(temporary)

    events = read_events(stdout)
    rows = rows_of(events)
    summary = summary_of(events)
    result = dict(changed=changed_of(rows, module.check_mode), rows=rows, summary=summary, rc=rc,
                  stderr=stderr, events=events, cmd=cmd)
    if module._diff:
        result["diff"] = diff_of(rows, module.check_mode)
    message = failure_of(rc, rows, summary, params["fail_on_not_heard"])
    if message is not None:
        module.fail_json(msg=message, **result)
    # Ansible takes a result whose rc is not 0 as failed unless it says otherwise:
    # exit status 3 with only sorters accepted as switched off is a success.
    module.exit_json(failed=False, **result)


if __name__ == "__main__":
    main()
