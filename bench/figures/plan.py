"""6 -- plant scale: one plan run (`vormcfg -p`) commissions 1 to 256
sorters in about one restart, against README.md's "Scripting" loop, which
waits for each sorter's broadcast and restart in turn; with a fifth of the
replies lost; with `-b all` over four plant networks; its CPU time and peak
memory; and sorter-sim's own start.

The figure has a lab of its own, in the bench's namespaces: a workstation
and up to four plant networks, a /22 each, so that a fleet's 256 old and 256
new addresses fit in one:

    planws 10.20.0.1/22 (to-plan1)  <->  plan1 10.20.1.0-255 (old), 10.20.2.0-255 (new)
    planws 10.21.0.1/22 (to-plan2)  <->  plan2 10.21.1.0-63, 10.21.2.0-63   (full form only,
    planws 10.22.0.1/22 (to-plan3)  <->  plan3 10.22.1.0-63, 10.22.2.0-63    for -b all)
    planws 10.23.0.1/22 (to-plan4)  <->  plan4 10.23.1.0-63, 10.23.2.0-63

Host addresses ending in .0 and .255 are ordinary hosts inside a /22, and the
plan takes them (the plan reader refuses only the subnet's own network and
broadcast addresses).  Each run has a fresh sorter-sim: its sorters really
move to their new addresses, and it puts the old ones back when it ends."""
import ipaddress
import os
import random
import re
import shutil
import subprocess
import time

from lab import project
from lib.helpers import BenchError, Spawner, note
from lib.report import at_least, at_most, behaviour, below, exactly, row, timing
from lib.rig import PREFIX, RECEIVER_CPU
from lib.stats import median
from lab.netlab import SIM_PORT

NAME = "plan"
LABEL = "6 plan"
GOALS = {"ratio_256": timing("<= x1.25 of 1", at_most(1.25)),
         "ratio_lossy": timing("<= x2 of 1", at_most(2.0)),
         "loop_speedup": timing(">= 50x faster", at_least(50)),
         "ratio_every": timing("<= x1.10", at_most(1.10)),
         "memory_over_listening": timing("<= +256 KiB", at_most(256)),
         "sim_start_ms": timing("< 2000 ms", below(2000)),
         "sim_peak_kib": timing("< 20480 KiB", below(20480)),
         "all_verified": behaviour("every row, every run", exactly(True))}
# The full form draws this; the bench installs the package when it is missing.
PACKAGES = ("gnuplot-nox",)
PLOT = os.path.join(project.ROOT, "bench", "plan.png")

MASK = "255.255.252.0"
PREFIX_LENGTH = 22
SIZES = (1, 16, 64, 256)
FLEET = 256
ONE_SORTER_RUNS = 5
LOOP_SORTERS = 8
NETWORKS = 4
# A plant that runs before the technician arrives: the tool starts at a
# random moment of the fleet's second broadcast interval.
INTERVAL_S = 1.0
# sorter-sim's sorters: a broadcast a second, a technician who needs a second
# to reach the power switch, a restart of three.
SIM_TIMING = ["--interval", 1000, "--restart-after", 1000, "--restart-time", 3000]
SIM_DURATION_S = 150
TOOL_LIMITS = ["-t", 60, "-w", 60]
RUN_TIMEOUT_MS = 140000
LOSS_RULE = ("table inet plan_loss {\n  chain input {\n    type filter hook input priority 0;\n"
             "    udp dport %d numgen random mod 5 == 0 drop\n  }\n}\n" % SIM_PORT)
TABLE_HEADER = re.compile(r"^Plan '[^']*': (\d+) of (\d+) sorters? verified in \d+ seconds?\.$", re.M)
VERIFIED_ROW = re.compile(r"^    \S+\s+\S+\s+verified$", re.M)
LOOP_START = "while IFS=, read -r serial ip mask gateway; do"
LOOP_END = "done < sorters.csv"
SIM_READY = '{"event":"ready"'


class Network:
    """One plant network: the workstation's address, and the sorters' old and
    new addresses, each sorter its own."""

    def __init__(self, index, sorters, serial_prefix):
        self.name = "plan%d" % (index + 1)
        self.ws = "10.%d.0.1" % (20 + index)
        self.serial_prefix = serial_prefix
        self.old = addresses("10.%d.1.0" % (20 + index), sorters)
        self.new = addresses("10.%d.2.0" % (20 + index), sorters)

    def serials(self, count):
        return ["%s%04d" % (self.serial_prefix, n) for n in range(1, count + 1)]

    def sim_args(self, count):
        fleet = "%d,%s,%s-%s,%s" % (count, self.serial_prefix, self.old[0], self.old[count - 1], MASK)
        return ["--fleet", fleet] + SIM_TIMING

    def plan_rows(self, count):
        return ["%s,%s,%s,,off" % (serial, ip, MASK) for serial, ip in zip(self.serials(count), self.new)]


def addresses(first, count):
    start = ipaddress.IPv4Address(first)
    return [str(start + n) for n in range(count)]


class Hall:
    """The figure's lab: the workstation, its plant networks, a spawner in the
    workstation (the tool) and one in the first plant (sorter-sim's start)."""

    def __init__(self, rig, networks):
        self.rig = rig
        self.ws = rig.lab.netns("planws")
        self.plants = {}
        for network in networks:
            self.plants[network.name] = self.add_plant(network)
        self.spawner = Spawner(self.ws, [rig.bins["spawner"]], "plan-spawner")
        self.spawner.pin(RECEIVER_CPU)
        self.sim_spawner = Spawner(self.plants[networks[0].name], [rig.bins["spawner"]], "sim-spawner")
        self.sim_spawner.wait_for_text(SIM_READY)

    def add_plant(self, network):
        plant = self.rig.lab.netns(network.name)
        cidr = "/%d" % PREFIX_LENGTH
        self.rig.lab.link(self.ws, network.ws + cidr, plant, network.old[0] + cidr)
        dev = plant.device_to(self.ws)
        batch = "".join("address add %s%s broadcast + dev %s\n" % (a, cidr, dev) for a in network.old[1:])
        plant.ip("-batch", self.rig.lab.write_file(network.name + "-addresses", batch))
        return plant

    def sim_argv(self, args):
        return [self.rig.bins["sorter-sim"], "--port", SIM_PORT, "--no-firewall-port",
                "--duration", SIM_DURATION_S] + list(args)

    def start_sim(self, network, count):
        argv = self.sim_argv(network.sim_args(count))
        proc = self.plants[network.name].start([str(a) for a in argv], name="sorter-sim")
        proc.wait_event("ready", timeout=10)
        return proc

    @staticmethod
    def stop_sim(proc):
        # Its sorters' old addresses must be back before the next run's sim.
        proc.stop(timeout=10)
        if not proc.events("exit"):
            raise BenchError("sorter-sim did not end cleanly; stderr: %s" % proc.stderr[-2000:])

    def close(self):
        for helper in (self.spawner, self.sim_spawner):
            helper.close()


def tool_run(hall, fleets, argv):
    """Fresh sims for `fleets` ((network, count) each), a moment of their
    broadcasts, then the tool: what it took, from exec to exit."""
    sims = [hall.start_sim(network, count) for network, count in fleets]
    try:
        time.sleep(INTERVAL_S + random.uniform(0, INTERVAL_S))
        started = hall.spawner.start([str(a) for a in argv])
        ended = hall.spawner.wait(RUN_TIMEOUT_MS)
        printed = hall.spawner.output()
        sim_peak = max(peak_resident_kib(sim.pid) for sim in sims)
    finally:
        for sim in sims:
            hall.stop_sim(sim)
    # The tool's own VmHWM: wait4's ru_maxrss would be the spawner's, which
    # is larger (see spawner.cpp).
    return {"seconds": (ended["exited"] - started["spawned"]) / 1e9, "status": ended["status"],
            "cpu_ms": ended["cpu_ns"] / 1e6, "peak_kib": ended["peak_kib"], "sim_peak_kib": sim_peak,
            "printed": printed}


def peak_resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise BenchError("no VmHWM for process %d" % pid)


def tool_argv(hall, *args):
    """The tool with its address space laid out alike in every run (setarch
    -R execs it in place): where the kernel maps each library moves which
    of its pages fault-around brings in with a page fault, and so the peak
    resident memory by a few hundred KiB from run to run."""
    return [shutil.which("setarch") or "setarch", "-R", hall.rig.bins["vormcfg"]] + list(args)


def plan_run(hall, label, fleets, bind):
    rows = [line for network, count in fleets for line in network.plan_rows(count)]
    plan = hall.rig.lab.write_file("plan-%s.csv" % label, "serial,ip,mask,gateway,dhcp\n" + "\n".join(rows) + "\n")
    note("plan: %s, %d sorters" % (label, len(rows)))
    argv = tool_argv(hall, "-b", bind, "-p", plan, *TOOL_LIMITS)
    run = tool_run(hall, fleets, argv)
    run.update(label=label, rows=len(rows), verified=verified_rows(run.pop("printed")))
    return run


def verified_rows(printed):
    """How many rows the table shows verified, or None without a table."""
    header = TABLE_HEADER.search(printed)
    if header is None:
        return None
    table = printed[header.end():]
    return min(int(header.group(1)), len(VERIFIED_ROW.findall(table)))


def all_verified(run):
    return run["status"] == 0 and run["verified"] == run["rows"]


def lossy_plan_run(hall, network):
    plant = hall.plants[network.name]
    run_or_fail(plant, ["nft", "-f", hall.rig.lab.write_file("plan-loss.nft", LOSS_RULE)])
    try:
        return plan_run(hall, "256, 20 % lost", [(network, FLEET)], network.ws)
    finally:
        run_or_fail(plant, ["nft", "delete", "table", "inet", "plan_loss"])


def run_or_fail(netns, argv):
    res = netns.run(argv)
    if res.returncode != 0:
        raise BenchError("%s: %s" % (" ".join(argv), res.stderr.decode(errors="replace").strip()))


def listening_run(hall, network):
    note("plan: a listening run beside the fleet of %d" % FLEET)
    argv = tool_argv(hall, "-b", network.ws, "-t", 5)
    run = tool_run(hall, [(network, FLEET)], argv)
    del run["printed"]
    return run


def sim_starts(hall, network, count):
    """sorter-sim's exec to its ready line with the whole fleet, and its peak
    resident memory then."""
    note("plan: sorter-sim starts with %d sorters, %d times" % (FLEET, count))
    runs = []
    for _ in range(count):
        started = hall.sim_spawner.start([str(a) for a in hall.sim_argv(network.sim_args(FLEET))])
        hall.sim_spawner.stop()
        runs.append({"ms": (started["ready"] - started["spawned"]) / 1e6, "peak_kib": started["vmhwm_kib"]})
    return {"ms": median([r["ms"] for r in runs]), "peak_kib": max(r["peak_kib"] for r in runs), "runs": runs}


def readme_loop():
    """The sequential loop of README.md's "Scripting" section, as it is written there."""
    readme = os.path.join(project.ROOT, "README.md")
    with open(readme) as f:
        text = f.read()
    start = text.find(LOOP_START)
    end = text.find(LOOP_END, start)
    if start < 0 or end < 0:
        raise BenchError("README.md has no loop from %r to %r" % (LOOP_START, LOOP_END))
    return text[start:end + len(LOOP_END)]


def loop_run(hall, network):
    """The README's loop over LOOP_SORTERS sorters, its vormcfg bound to the
    plant's interface: seconds per sorter, and how many it verified."""
    lab = hall.rig.lab
    lab.write_file("sorters.csv", "".join("%s,%s,%s,\n" % (s, ip, MASK)
                                          for s, ip in zip(network.serials(LOOP_SORTERS), network.new)))
    script = ('vormcfg() { command %s -b %s "$@"; }\ncd %s || exit 1\nstart=$EPOCHREALTIME\n%s\n'
              'end=$EPOCHREALTIME\necho "loop $start $end"\n'
              % (hall.rig.bins["vormcfg"], network.ws, lab.folder, readme_loop()))
    note("plan: README.md's loop over %d sorters" % LOOP_SORTERS)
    sim = hall.start_sim(network, LOOP_SORTERS)
    try:
        # timeout ends the loop's whole process group, should a run hang.
        proc = hall.ws.start(["timeout", "600", "bash", "-c", script], name="readme-loop")
        proc.finish(timeout=620)
    finally:
        hall.stop_sim(sim)
    times = re.search(r"^loop (\S+) (\S+)$", proc.stdout, re.M)
    if times is None:
        raise BenchError("README loop ended without its times; stderr: %s" % proc.stderr[-2000:])
    seconds = float(times.group(2)) - float(times.group(1))
    with open(os.path.join(lab.folder, "configured.jsonl")) as f:
        verified = sum(1 for line in f if '"event":"verified"' in line)
    return {"seconds": seconds, "per_sorter": seconds / LOOP_SORTERS, "verified": verified,
            "sorters": LOOP_SORTERS, "stderr": proc.stderr[-2000:]}


def plan_schedule(hall, one, networks, short):
    """The figure's plan runs, in order: the one-sorter runs between the others,
    so that they see the machine as the others do."""
    sizes = [(str(n), [(one, n)], one.ws) for n in SIZES if not short or n in (1, FLEET)]
    if short:
        return [plan_run(hall, *args) for args in sizes]
    runs = []
    others = sizes[1:] + [None, ("4 networks", [(n, FLEET // NETWORKS) for n in networks], "all")]
    for other in others:
        runs.append(plan_run(hall, *sizes[0]))
        if other is None:
            runs.append(lossy_plan_run(hall, one))
        else:
            runs.append(plan_run(hall, *other))
    return runs


def measure(rig):
    one = Network(0, FLEET, PREFIX)
    # -b all's four lines: serials of 27 characters as the one network's, the
    # first holding the one network's addresses.
    networks = [] if rig.short else [Network(i, FLEET // NETWORKS, "51455555LX-PLANT-LINE%d-" % (i + 1))
                                     for i in range(NETWORKS)]
    hall = Hall(rig, [one] + networks[1:])
    try:
        result = {"sim": sim_starts(hall, one, 1 if rig.short else ONE_SORTER_RUNS)}
        result["plans"] = plan_schedule(hall, one, networks, rig.short)
        result["listening"] = listening_run(hall, one)
        if not rig.short:
            result["loop"] = loop_run(hall, one)
    finally:
        hall.close()
    summarise(result)
    if not rig.short:
        draw(result, PLOT)
    return result


def summarise(result):
    by_label = {}
    for run in result["plans"]:
        by_label.setdefault(run["label"], []).append(run)
    result["seconds"] = {label: median([r["seconds"] for r in runs]) for label, runs in by_label.items()}
    result["runs"] = {label: len(runs) for label, runs in by_label.items()}
    result["missed"] = ["%s (%s of %d verified, status %d)" % (r["label"], r["verified"], r["rows"], r["status"])
                        for r in result["plans"] if not all_verified(r)]
    full = by_label[str(FLEET)][0]
    result["plan_cpu_ms"], result["plan_peak_kib"] = full["cpu_ms"], full["peak_kib"]
    result["sim_run_peak_kib"] = full["sim_peak_kib"]


def draw(result, path):
    """Time to verify every row against the fleet size: the plan's runs, and
    the loop's seconds per sorter times the fleet."""
    plan = "\n".join("%d %.3f" % (n, result["seconds"][str(n)]) for n in SIZES)
    script = ('set terminal png size 640,400\nset output "%s"\nset logscale xy\n'
              'set xrange [0.8:320]\nset yrange [1:5000]\nset xtics (1, 16, 64, 256)\nset grid\n'
              'set xlabel "sorters"\nset ylabel "seconds to verify every sorter"\n'
              'set key top left Left reverse\n'
              '$plan << EOD\n%s\nEOD\n'
              'plot $plan with linespoints pointtype 7 title "vormcfg -p plan.csv (measured)", '
              '[1:256] %.4f * x with lines dashtype 2 title "README loop (%.2f s a sorter, measured for %d)"\n'
              % (path, plan, result["loop"]["per_sorter"], result["loop"]["per_sorter"], LOOP_SORTERS))
    res = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True)
    if res.returncode != 0:
        raise BenchError("gnuplot: %s" % res.stderr.strip())
    note("plan: plot written to %s" % path)


def rows(p, _results):
    seconds = p["seconds"]
    one = seconds["1"]
    out = [row(LABEL, "1 sorter, median of %d (s)" % p["runs"]["1"], "%.2f" % one)]
    for n in SIZES[1:]:
        if str(n) not in seconds:
            continue
        ratio = seconds[str(n)] / one
        goal = (GOALS["ratio_256"], ratio) if n == FLEET else ()
        out.append(row(LABEL, "%d sorters (s)" % n, "%.2f" % seconds[str(n)], "%.2f" % one, "x%.2f" % ratio, *goal))
    out += optional_rows(p, one)
    listening = p["listening"]
    out += [
        row(LABEL, "CPU, 256 vs listening (ms)", "%.0f" % p["plan_cpu_ms"], "%.0f" % listening["cpu_ms"],
            "%+.0f ms" % (p["plan_cpu_ms"] - listening["cpu_ms"])),
        row(LABEL, "peak resident, 256 vs listening (KiB)", "%d" % p["plan_peak_kib"], "%d" % listening["peak_kib"],
            "%+d KiB" % (p["plan_peak_kib"] - listening["peak_kib"]), GOALS["memory_over_listening"],
            p["plan_peak_kib"] - listening["peak_kib"]),
        row(LABEL, "sorter-sim, 256: exec to ready (ms)", "%.0f" % p["sim"]["ms"], "", "", GOALS["sim_start_ms"],
            p["sim"]["ms"]),
        row(LABEL, "sorter-sim, 256: peak resident at ready (KiB)", "%d" % p["sim"]["peak_kib"]),
        row(LABEL, "sorter-sim, 256: peak resident, plan run (KiB)", "%d" % p["sim_run_peak_kib"], "", "",
            GOALS["sim_peak_kib"], p["sim_run_peak_kib"]),
        row(LABEL, "plan runs: every row verified", "; ".join(p["missed"]) or "%d of %d runs" % (
            len(p["plans"]), len(p["plans"])), "", "", GOALS["all_verified"], not p["missed"]),
    ]
    return out


def optional_rows(p, one):
    """The full form's rows: loss, the README loop, four networks."""
    seconds = p["seconds"]
    out = []
    lossy = seconds.get("256, 20 % lost")
    if lossy is not None:
        out.append(row(LABEL, "256, 20 % of replies lost (s)", "%.2f" % lossy, "%.2f" % one, "x%.2f" % (lossy / one),
                       GOALS["ratio_lossy"], lossy / one))
    loop = p.get("loop")
    if loop is not None:
        extrapolated = loop["per_sorter"] * FLEET
        speedup = extrapolated / seconds[str(FLEET)]
        out += [row(LABEL, "README loop, %d of %d verified (s/sorter)" % (loop["verified"], loop["sorters"]),
                    "", "%.2f" % loop["per_sorter"]),
                row(LABEL, "256: plan vs loop x 256 (s)", "%.2f" % seconds[str(FLEET)], "%.0f" % extrapolated,
                    "%.0fx faster" % speedup, GOALS["loop_speedup"], speedup)]
    every = seconds.get("4 networks")
    if every is not None:
        ratio = every / seconds[str(FLEET)]
        out.append(row(LABEL, "-b all, 4 networks x 64 (s)", "%.2f" % every, "%.2f" % seconds[str(FLEET)],
                       "x%.2f" % ratio, GOALS["ratio_every"], ratio))
    return out
