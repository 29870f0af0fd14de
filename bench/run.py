"""Benchmarks of vormcfg, each figure with its baseline measured in the same run.

    bench/run [--short] [--check] [--json FILE] [--only FIGURES] [--build-dir DIR]

Builds the tool, sorter-sim and the bench helpers (bench/CMakeLists.txt, into
bench/build by default), makes a workstation and a plant network namespace
joined by a veth pair (lab/netlab.py), and prints one table:

  1. receive cost: CPU time per record the tool receives while 256 simulated
     sorters flood it, against bare_receive (the same socket, only counting);
     and with -b all on four interfaces (three spare veth pairs for the
     figure), the flood on one of them;
  2. reply latency: the target's second broadcast (a second after its
     first) out of the plant to the answer back in, quiet and under the
     flood, against bare_echo;
  3. start-up: exec to the ready line, and peak resident memory, against
     bare_bind;
  4. firewall mode: the 40 records' intervals and the run time, against
     bare_firewall (the same 40 sends on absolute deadlines);
  5. the known-sorter table: one lookup among 256 serials with a long shared
     prefix, against a hashed table of the same records; and its share of 1.

Every datagram is sent inside the lab's namespaces; the bench runs itself
again in namespaces of its own (netlab) once the build is done, so only the
build runs in the machine's own namespace. Every sender is bounded in count and time. --short runs a
small form of every figure; its figures are rough. --check fails the run
when the tool misbehaved (a firewall record missing, an exchange
unanswered or answered before the target's second broadcast, -b all
printing other than one socket does, a plan's row not verified), never
because of a time: CI runs `--short --check`.

Each figure is a module of bench/figures/ with its goals beside it; what
they share is in bench/lib/. See bench/README.md.
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree

HERE = os.path.dirname(os.path.abspath(__file__))
from lab import project  # noqa: E402

# The bench measures the native tool itself, with nothing in front of it:
# before the lab (netlab, through the figures) loads.
project.native_tool_only()

import figures  # noqa: E402
from lib.helpers import BenchError, note  # noqa: E402
from lib.report import load_average, machine, missed_behaviour, report  # noqa: E402
from lib.rig import Rig  # noqa: E402
from lab import netlab  # noqa: E402

PROGRAMS = ["vormcfg", "sorter-sim", "spawner", "probe", "bare_bind", "bare_receive", "bare_echo",
            "bare_firewall", "known_sorters_bench"]


def build(build_dir, build_type):
    try:
        project.cmake_build(HERE, build_dir, build_type)
    except project.BuildError as exc:
        raise BenchError(str(exc))
    return {name: os.path.join(build_dir, name) for name in PROGRAMS}


def install_packages(chosen, short):
    """The Debian packages the chosen figures need in their full form (the
    plan figure's plot), installed before the bench leaves the machine's
    network for namespaces of its own."""
    wanted = sorted({package for figure in chosen for package in getattr(figure, "PACKAGES", ())})
    if short or not wanted:
        return
    res = subprocess.run([os.path.join(project.ROOT, "scripts", "install-deps")] + wanted)
    if res.returncode != 0:
        raise BenchError("scripts/install-deps %s failed (%d)" % (" ".join(wanted), res.returncode))


def parse_arguments():
    names = [figure.NAME for figure in figures.ALL]
    parser = argparse.ArgumentParser(prog="run", description="vormcfg benchmarks (see bench/README.md)")
    parser.add_argument("--short", action="store_true", help="a small form of every figure (about two minutes)")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when a behaviour row misses its goal (never for a time)")
    parser.add_argument("--build-dir", default=os.path.join(HERE, "build"))
    parser.add_argument("--build-type", default="Release")
    parser.add_argument("--json", help="also write every figure, each run included, to this file")
    parser.add_argument("--only", help="comma list of figures to run: " + ",".join(names))
    parser.add_argument("--flood-interval", type=int, default=0, metavar="MS",
                        help="figure 1's flood sends a round of the fleet every MS ms instead of without "
                        "pause (0), for a machine where the flood outruns every receiver")
    parser.add_argument("--vormcfg", help="measure this vormcfg binary instead of the one built from the "
                        "work tree (for example a candidate change built elsewhere)")
    args = parser.parse_args()
    args.figures = [figure for figure in figures.ALL
                    if args.only is None or figure.NAME in args.only.split(",")]
    unknown = set((args.only or "").split(",")) - set(names) - {""}
    if unknown:
        parser.error("no figure %s (figures: %s)" % (", ".join(sorted(unknown)), ",".join(names)))
    return args


def measure(chosen, bins, short, flood_interval_ms):
    """Every chosen figure's result, by name."""
    results = {}
    with netlab.Lab() as lab:
        note("namespaces %s-ws and %s-plantA" % (lab.tag, lab.tag))
        rig = Rig(bins, short, lab, flood_interval_ms)
        try:
            for figure in chosen:
                results[figure.NAME] = figure.measure(rig)
        finally:
            rig.close()
    return results


def check(rows):
    """Exit status of --check: 1 when a behaviour row missed its goal."""
    behaviour = [r for r in rows if r.goal is not None and r.goal.behaviour]
    missed = missed_behaviour(rows)
    for r in missed:
        sys.stdout.write("check: FAILED: %s, %s: %s (goal %s)\n" % (r.figure, r.measure, r.tool, r.goal.shown))
    if not behaviour:
        sys.stdout.write("check: no behaviour row among the figures run\n")
    elif not missed:
        sys.stdout.write("check: behaviour rows met: %d of %d\n" % (len(behaviour), len(behaviour)))
    return 1 if missed else 0


def main():
    args = parse_arguments()
    project.run_as_root("bench/run", os.path.join(HERE, "run"))

    note("building into %s" % args.build_dir)
    bins = build(os.path.abspath(args.build_dir), args.build_type)
    if args.vormcfg:
        bins["vormcfg"] = os.path.abspath(args.vormcfg)
    project.use_binaries(bins["vormcfg"], bins["sorter-sim"])
    install_packages(args.figures, args.short)
    netlab.require_lab()

    host = machine()
    began = time.monotonic()
    results = measure(args.figures, bins, args.short, args.flood_interval)
    host["vormcfg"] = bins["vormcfg"]
    rows, notes = [], []
    for figure in args.figures:
        rows += figure.rows(results[figure.NAME], results)
        notes += getattr(figure, "notes", lambda _result: [])(results[figure.NAME])
    sys.stdout.write(report(rows, notes, host, args.short, load_average()))
    sys.stdout.write("(%.0f s)\n" % (time.monotonic() - began))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": host, "short": args.short, "results": results}, f, indent=1)
    return check(rows) if args.check else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as exc:
        sys.stderr.write("bench: %s\n" % exc)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.stderr.write("bench: interrupted; the namespaces are removed\n")
        sys.exit(130)
