"""The demo's plant and what it shows; scripts/demo builds first, then runs
this as root.

Three simulated sorters in a plant namespace and the tool in a workstation
namespace joined to it, both made by the lab (lab/netlab.py): the demo runs
in network namespaces of its own, and every program it starts is checked
into the namespace made for it. Every datagram stays inside the lab.

The tool's output reaches the terminal line by line as it comes; the demo
ends with the tool's status when a run of it fails.

With --shell it builds a larger plant instead and opens a shell in its
workstation namespace (demoshell.py); the lab goes when the shell ends, and
the last line names the shell's folder where files made there are kept.
"""
import argparse
import os
import re
import signal
import sys
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
from lab import project  # noqa: E402

project.native_tool_only()
from lab import netlab  # noqa: E402
import demoshell  # noqa: E402  (scripts/lib; it imports netlab too)
from lab.netlab import PLANT_A, PLANT_A2, WS_A  # noqa: E402

THIRD_SORTER = "10.9.0.13"
SIM = ["--interval", 500, "--duration", 60, "--restart-after", 1000, "--restart-time", 1500,
       "--sorter", "514555555,%s,255.255.255.0,10.9.0.254,off" % PLANT_A,
       "--sorter", "514555556,%s,255.255.0.0,-,on" % PLANT_A2,
       "--sorter", "514555557,%s" % THIRD_SORTER]
# The tool is bound to the plant-facing address, as a technician would do on
# a workstation with several interfaces: without -b it binds what the host's
# own name resolves to, which on most machines is an address of the host's
# real network, not of this namespace.
LISTEN = ["-v", "-t", 3, "-b", WS_A]
CONFIGURE = ["-s", "514555555", "-d", "off", "-i", "10.9.0.101", "-u", "255.255.255.0",
             "-g", WS_A, "-w", 30, "-b", WS_A]
LISTEN_AGAIN = ["-v", "-t", 2, "-b", WS_A]
# The plan takes the other two sorters to the first one's subnet and leaves
# the first as it is now: "Already configured" rather than a second restart.
PLAN = ("serial,ip,mask,gateway,dhcp\n"
        "514555555,10.9.0.101,255.255.255.0,10.9.0.1,off\n"
        "514555556,10.9.0.102,255.255.255.0,10.9.0.1,off\n"
        "514555557,10.9.0.103,255.255.255.0,10.9.0.1,off\n")
PLAN_RUN = ["-b", WS_A, "-p", "plan.csv", "-t", 10, "-w", 30]
# What the simulated sorter says of the configuration it took.
ITS_ACCOUNT = re.compile(r'"(applied|restarting|restarted)"')


class ToolFailed(Exception):
    """A run of the tool ended with a status other than 0."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


def say(text=""):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def command(args):
    return " ".join(["vormcfg"] + [str(a) for a in args])


class Relay:
    """Writes a lab process's new output lines to this process's own streams,
    in the order they came."""

    def __init__(self, proc, stdout=True):
        self.proc = proc
        self.stdout = stdout
        self.shown_out = 0
        self.shown_err = 0

    def flush(self):
        new_out = self.proc.out[self.shown_out:] if self.stdout else []
        new_err = self.proc.err[self.shown_err:]
        self.shown_out += len(new_out)
        self.shown_err += len(new_err)
        lines = [(when, sys.stdout, line) for when, line in new_out]
        lines += [(when, sys.stderr, line) for when, line in new_err]
        for _, stream, line in sorted(lines, key=lambda item: item[0]):
            stream.write(line)
            stream.flush()


def run_tool(ws, args, sim_relay, cwd=None):
    """Runs the tool in the workstation namespace, its output shown as it comes."""
    tool = ws.start([netlab.BIN["VORMCFG"]] + [str(a) for a in args], name="vormcfg", cwd=cwd)
    relay = Relay(tool)
    while tool.running():
        relay.flush()
        sim_relay.flush()
        time.sleep(0.02)
    status = tool.finish()
    relay.flush()
    sim_relay.flush()
    if status != 0:
        raise ToolFailed(status)


def show(lab):
    ws = lab.netns("ws")
    plant = lab.netns("plant")
    lab.link(ws, WS_A + "/24", plant, [address + "/24" for address in (PLANT_A, PLANT_A2, THIRD_SORTER)])
    sim = plant.sim(*SIM)
    # Only what the simulator says went wrong reaches the screen as it comes;
    # its account of the exchange is shown below.
    sim_relay = Relay(sim, stdout=False)

    say("== Listening: %s" % command(LISTEN))
    run_tool(ws, LISTEN, sim_relay)

    say()
    say("== Configuring and verifying: %s" % command(CONFIGURE))
    say("   (the simulated sorter restarts a second after it took the configuration)")
    run_tool(ws, CONFIGURE, sim_relay)

    say()
    say("== The simulated sorter's own account:")
    account = [line for _, line in list(sim.out) if ITS_ACCOUNT.search(line)]
    say("".join(account).rstrip("\n") if account else "(nothing applied)")

    say()
    say("== After its restart: %s" % command(LISTEN_AGAIN))
    run_tool(ws, LISTEN_AGAIN, sim_relay)

    say()
    say("== A plan for all three, configured and verified in one run: %s" % command(PLAN_RUN))
    lab.write_file("plan.csv", PLAN)
    say("   plan.csv:")
    say("".join("   " + row + "\n" for row in PLAN.splitlines()).rstrip("\n"))
    run_tool(ws, PLAN_RUN, sim_relay, cwd=lab.folder)


def binaries():
    """$VORMCFG and $SORTER_SIM as given (the end-to-end test gives its
    build's), or those scripts/demo built."""
    build = os.path.join(project.ROOT, "build")
    project.use_binaries(os.environ.get("VORMCFG", os.path.join(build, "vormcfg")),
                         os.environ.get("SORTER_SIM", os.path.join(build, "sorter-sim")))


def main(argv):
    parser = argparse.ArgumentParser(prog="scripts/demo")
    parser.add_argument("--shell", action="store_true",
                        help="build a plant of two networks and twelve sorters and open a "
                        "shell in its workstation namespace instead")
    shell = parser.parse_args(argv).shell
    binaries()
    # Named in the line of a run the lab cannot make (a skip, or under
    # CI=true a failure).
    os.environ["VCF_TEST_NAME"] = "scripts/demo"
    try:
        if not shell:
            with netlab.Lab() as lab:
                show(lab)
            return 0
        kept = []
        with netlab.Lab() as lab:
            status = demoshell.run(lab, kept)
        say("The shell ended: the sorters are stopped and the lab is removed.")
        if kept:
            say("The files made in the shell are kept in %s" % kept[0])
        return status
    except ToolFailed as failed:
        return failed.status
    except KeyboardInterrupt:
        return 130
    except demoshell.HungUp:
        return 128 + signal.SIGHUP  # no terminal left to say anything on


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
