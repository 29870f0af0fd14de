"""1 -- receive cost: CPU time per record the tool receives while 256
simulated sorters flood it, against bare_receive (the same socket, only
counting); and the same with `-b all` on a workstation with four interfaces,
the flood arriving on one of them."""
import os
import re
import time

from lab import expected_text
from lib.helpers import BenchError, note
from lib.report import at_most, behaviour, exactly, row, timing
from lib.rig import FLEET, PREFIX, RECEIVER_CPU, SETTINGS, TARGET, fleet_args
from lib.stats import interleaved, median
from lab.netlab import PLANT_A, WS_A

NAME = "receive"
LABEL = "1 receive"
# What every `-b all` run must print: a running line for each of the four
# interfaces, each of the fleet's serials announced once, the target's summary.
EVERY_SHOWN = "4 / %d / yes" % FLEET
GOALS = {"ratio": timing("<= x1.05", at_most(1.05)),
         "ratio_every": timing("<= x1.10", at_most(1.10)),
         "every_output": behaviour(EVERY_SHOWN, exactly(True))}
RUNNING_LINE = re.compile(r"^vormcfg running on network interface (\S+)$", re.M)
SUMMARY = expected_text.summary(TARGET, SETTINGS[SETTINGS.index("-i") + 1], SETTINGS[SETTINGS.index("-u") + 1])
FLEET_SERIALS = sorted("%s%04d" % (PREFIX, n) for n in range(1, FLEET + 1))
# A run that drops more of the flood than this gets a note under the table.
DROPS_NOTED = 0.01
# Between the target's two broadcasts after the flood.
TARGET_GAP_S = 1.0


def what_it_printed(text):
    """The addresses of its running lines, the serials it announced (sorted),
    and whether it printed the target's summary."""
    return {"running": RUNNING_LINE.findall(text), "announced": sorted(expected_text.announced(text)),
            "answered": SUMMARY in text}


def printed_as_expected(printed, addresses):
    return (sorted(printed["running"]) == sorted(addresses) and printed["announced"] == FLEET_SERIALS
            and printed["answered"])


def printed_shown(printed):
    return "%d / %d / %s" % (len(printed["running"]), len(printed["announced"]),
                             "yes" if printed["answered"] else "no")


def one_run(rig, argv, sim_args, expected):
    rig.spawner.pin(RECEIVER_CPU)
    started = rig.spawner.start(argv)
    before = rig.spawner.udp()
    sim = rig.start_sim(sim_args, duration=120)
    # The flood is over when every datagram sent has been either queued to
    # the receiver or dropped, or when the counters stand still.
    deadline = time.monotonic() + 120
    last, still_since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = rig.spawner.udp()
        seen = (now["in"] - before["in"]) + (now["errors"] - before["errors"])
        if seen >= expected:
            break
        if seen != last:
            last, still_since = seen, time.monotonic()
        elif seen > 0 and time.monotonic() - still_since > 1.0:
            break
        time.sleep(0.05)
    sent = rig.stop_sim(sim)
    # The target, twice a second apart as a sorter broadcasts: the tool
    # answers once it has heard it again, bare_receive ends at the first.
    rig.probe.expect("send", "sent")
    time.sleep(TARGET_GAP_S)
    rig.probe.expect("send", "sent")
    ended = rig.spawner.wait(10000)
    after = rig.spawner.udp()
    rig.spawner.pin("all")
    if ended["status"] != 0 or ended["timed_out"]:
        raise BenchError("%s ended with status %d%s" % (os.path.basename(argv[0]), ended["status"],
                                                        " (timed out)" if ended["timed_out"] else ""))
    records = after["in"] - before["in"]
    cpu = ended["cpu_ns"] - started["cpu_ns"]
    return {"sent": sent, "records": records, "dropped": after["errors"] - before["errors"],
            "cpu_ns": cpu, "ns_per_record": cpu / max(1, records),
            "user_ns_per_record": ended["user_ns"] / max(1, records),
            "printed": what_it_printed(rig.spawner.output())}


def measure(rig):
    rounds = 200 if rig.short else 800            # 51,200 or 204,800 records
    reps = 1 if rig.short else 7
    fleet = fleet_args(rounds, rig.flood_interval_ms)
    # The same stream from sorters that all carry one serial: the tool's
    # table then answers at its first entry.
    one = []
    for _ in range(FLEET):
        one += ["--sorter", "%s0001,%s" % (PREFIX, PLANT_A)]
    one += ["--interval", rig.flood_interval_ms, "--count", rounds]
    programs = [
        ("tool", rig.tool_argv(), fleet),
        ("bare", [rig.bins["bare_receive"], rig.ws_dev, TARGET], fleet),
        ("tool_one_serial", rig.tool_argv(), one),
        # One socket on each of the workstation's four interfaces; the flood
        # still arrives on to-plantA only.
        ("tool_every", rig.tool_argv(bind="all"), fleet),
    ]
    runs = {name: [] for name, _, _ in programs}
    # Every program of the figure runs with the spare interfaces there, so
    # that the rows differ only in the program.
    with rig.spare_interfaces() as spares:
        for rep, order in interleaved(programs, reps):
            for name, argv, sim_args in order:
                note("receive cost: %s, run %d of %d (%d records)" % (name, rep + 1, reps, FLEET * rounds))
                runs[name].append(one_run(rig, argv, sim_args, FLEET * rounds))
    summary = {"every_addresses": [WS_A] + spares, "flood_interval_ms": rig.flood_interval_ms}
    for name, got in runs.items():
        summary[name] = {
            "ns_per_record": median([r["ns_per_record"] for r in got]),
            "user_ns_per_record": median([r["user_ns_per_record"] for r in got]),
            "min": min(r["ns_per_record"] for r in got),
            "max": max(r["ns_per_record"] for r in got),
            "sent": median([r["sent"] or 0 for r in got]),
            "records": median([r["records"] for r in got]),
            "dropped": median([r["dropped"] for r in got]),
            "runs": got,
        }
    # Each repetition runs the four back to back, so a ratio within one
    # repetition compares runs that saw the same load on the machine.
    summary["ratio"] = median([t["ns_per_record"] / b["ns_per_record"]
                               for t, b in zip(runs["tool"], runs["bare"])])
    summary["ratio_one_serial"] = median([t["ns_per_record"] / b["ns_per_record"]
                                          for t, b in zip(runs["tool_one_serial"], runs["bare"])])
    summary["table_share_ns"] = median([t["ns_per_record"] - o["ns_per_record"]
                                        for t, o in zip(runs["tool"], runs["tool_one_serial"])])
    summary["ratio_every"] = median([e["ns_per_record"] / b["ns_per_record"]
                                     for e, b in zip(runs["tool_every"], runs["bare"])])
    summary["every_vs_one_socket"] = median([e["ns_per_record"] / t["ns_per_record"]
                                             for e, t in zip(runs["tool_every"], runs["tool"])])
    # What the tool printed: with -b all, in every run, as with one socket
    # but a running line for each interface. A run that missed shows itself.
    for name, addresses in (("tool", [WS_A]), ("tool_every", summary["every_addresses"])):
        printed = [r["printed"] for r in runs[name]]
        missed = [p for p in printed if not printed_as_expected(p, addresses)]
        summary[name]["printed_as_expected"] = not missed
        summary[name]["printed_shown"] = printed_shown((missed or printed)[0])
    for got in runs.values():  # --json keeps the counts, not every serial
        for run in got:
            run["printed"] = printed_shown(run["printed"])
    return summary


def rows(r, _results):
    t, b, e = r["tool"], r["bare"], r["tool_every"]
    return [
        row(LABEL, "CPU per record (ns)", "%.0f" % t["ns_per_record"], "%.0f" % b["ns_per_record"],
            "x%.2f" % r["ratio"], GOALS["ratio"], r["ratio"]),
        row(LABEL, "sent / received / dropped", "%d / %d / %d" % (t["sent"], t["records"], t["dropped"]),
            "%d / %d / %d" % (b["sent"], b["records"], b["dropped"])),
        row(LABEL, "of it user time (ns)", "%.0f" % t["user_ns_per_record"], "%.0f" % b["user_ns_per_record"],
            "%+.0f ns" % (t["user_ns_per_record"] - b["user_ns_per_record"])),
        row(LABEL, "runs min..max (ns)", "%.0f..%.0f" % (t["min"], t["max"]), "%.0f..%.0f" % (b["min"], b["max"])),
        row(LABEL, "tool, 1 serial (ns)", "%.0f" % r["tool_one_serial"]["ns_per_record"],
            "%.0f" % b["ns_per_record"], "x%.2f" % r["ratio_one_serial"]),
        row(LABEL, "-b all, 4 sockets (ns)", "%.0f" % e["ns_per_record"], "%.0f" % b["ns_per_record"],
            "x%.2f" % r["ratio_every"], GOALS["ratio_every"], r["ratio_every"]),
        row(LABEL, "-b all, of it user (ns)", "%.0f" % e["user_ns_per_record"], "%.0f" % b["user_ns_per_record"],
            "%+.0f ns" % (e["user_ns_per_record"] - b["user_ns_per_record"])),
        row(LABEL, "-b all vs 1 socket (ns)", "%.0f" % e["ns_per_record"], "%.0f" % t["ns_per_record"],
            "x%.2f" % r["every_vs_one_socket"]),
        row(LABEL, "-b all vs 1: sent/rcvd/drop", "%d / %d / %d" % (e["sent"], e["records"], e["dropped"]),
            "%d / %d / %d" % (t["sent"], t["records"], t["dropped"])),
        row(LABEL, "-b all vs 1: bound/announced/sent", e["printed_shown"], t["printed_shown"], "",
            GOALS["every_output"], e["printed_as_expected"] and t["printed_as_expected"]),
    ]


def notes(r):
    worst = max(run["dropped"] / float(max(1, run["sent"] or 1))
                for name in ("tool", "bare", "tool_one_serial", "tool_every") for run in r[name]["runs"])
    paced = []
    if r.get("flood_interval_ms"):
        paced = ["note: figure 1's flood sent a round of the fleet every %d ms (--flood-interval), "
                 "not without pause." % r["flood_interval_ms"]]
    if worst <= DROPS_NOTED:
        return paced
    return paced + [
        "note: figure 1 dropped up to %.0f%% of the flood in a run: the receiver fell behind "
        "(a busy machine, or a flood faster than any receiver here: the baseline's drops show which). "
        "A receiver that falls behind takes more records per wake-up, so CPU per record then hides "
        "part of the tool's extra work (the user-time row shows it better); take figure 1 on a quiet "
        "machine, or pace the flood with --flood-interval." % (100 * worst)]
