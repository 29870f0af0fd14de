"""The bench's lab: the end-to-end tests' usual network (netlab's plant_a),
the helpers that run in it, and how the tool and sorter-sim are started there.

    workstation WS_A (10.9.0.1/24)  <->  plant PLANT_A (10.9.0.11/24)

The tool runs in the workstation; sorter-sim (from netlab's SIM_PORT) and
the probe run in the plant.
"""
import signal

from lib.helpers import BenchError, Helper, Spawner
from netlab import PLANT_A, SIM_PORT, WS_A

PROBE_PORT = 50020         # the target sorter's (the probe's) port

FLEET = 256
PREFIX = "51455555LX-PLANT-NORTH-"   # 23 shared characters, then 4 digits
TARGET = PREFIX + "9000"
SETTINGS = ["-i", "10.9.0.61", "-u", "255.255.255.0", "-d", "off"]

SENDER_CPU = "0"    # the flood, and with it the kernel's delivery work
RECEIVER_CPU = "1"  # the program under measurement


def fleet_args(rounds):
    """sorter-sim's arguments for the flood: the whole fleet, `rounds` times, no pause."""
    return ["--fleet", "%d,%s,%s" % (FLEET, PREFIX, PLANT_A), "--interval", 0, "--count", rounds]


class Rig:
    def __init__(self, bins, short, lab):
        self.bins = bins
        self.short = short
        self.ws, self.plant = lab.plant_a()
        # The veth ends: the interface the baselines bind in the workstation,
        # and the probe's in the plant.
        self.ws_dev = self.ws.device_to(self.plant)
        self.plant_dev = self.plant.device_to(self.ws)
        self.spawner = Spawner(self.ws, [bins["spawner"]], "spawner")
        self.spawner2 = Spawner(self.ws, [bins["spawner"]], "spawner2")
        self.probe = Helper(self.plant, [bins["probe"], self.plant_dev, PROBE_PORT, TARGET], "probe")
        if self.probe.read(10)[0] != "ready":
            raise BenchError("probe did not start")

    def tool_argv(self, *extra):
        return [self.bins["vormcfg"], "-s", TARGET, "-b", WS_A] + SETTINGS + list(extra)

    def start_sim(self, args, duration):
        argv = ["taskset", "-c", SENDER_CPU, self.bins["sorter-sim"], "--port", SIM_PORT,
                "--no-firewall-port", "--duration", duration] + list(args)
        proc = self.plant.start([str(a) for a in argv], name="sorter-sim")
        proc.wait_event("ready", timeout=10)
        return proc

    @staticmethod
    def stop_sim(proc):
        """Stops sorter-sim; how many broadcasts it sent, or None."""
        proc.stop(signal.SIGINT, timeout=5)
        ends = proc.events("exit")
        return ends[-1]["broadcasts"] if ends else None

    def close(self):
        for helper in (self.probe, self.spawner, self.spawner2):
            helper.close()
