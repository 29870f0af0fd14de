"""The bench's lab: the end-to-end tests' usual network (netlab's plant_a),
the helpers that run in it, and how the tool and sorter-sim are started there.

    workstation WS_A (10.9.0.1/24)  <->  plant PLANT_A (10.9.0.11/24)

The tool runs in the workstation; sorter-sim (from netlab's SIM_PORT) and
the probe run in the plant.  While figure 1 runs, the workstation has three
more interfaces that are up and broadcast (spare_interfaces), for `-b all`:

    workstation 10.7.1.1/24 (to-spare1)  <->  spare1 10.7.1.2/24
    workstation 10.7.2.1/24 (to-spare2)  <->  spare2 10.7.2.2/24
    workstation 10.7.3.1/24 (to-spare3)  <->  spare3 10.7.3.2/24

Nothing runs in the spare namespaces and nothing is sent to them.
"""
import contextlib
import signal

from lib.helpers import BenchError, Helper, Spawner
from lab.netlab import PLANT_A, SIM_PORT, WS_A

PROBE_PORT = 50020         # the target sorter's (the probe's) port

FLEET = 256
PREFIX = "51455555LX-PLANT-NORTH-"   # 23 shared characters, then 4 digits
TARGET = PREFIX + "9000"
SETTINGS = ["-i", "10.9.0.61", "-u", "255.255.255.0", "-d", "off"]

# The spare interfaces: (namespace role, workstation end, far end).
SPARES = (("spare1", "10.7.1.1/24", "10.7.1.2/24"),
          ("spare2", "10.7.2.1/24", "10.7.2.2/24"),
          ("spare3", "10.7.3.1/24", "10.7.3.2/24"))

SENDER_CPU = "0"    # the flood, and with it the kernel's delivery work
RECEIVER_CPU = "1"  # the program under measurement


def fleet_args(rounds, interval_ms=0):
    """sorter-sim's arguments for the flood: the whole fleet, `rounds` times,
    a round every `interval_ms` (0: no pause)."""
    return ["--fleet", "%d,%s,%s" % (FLEET, PREFIX, PLANT_A), "--interval", interval_ms, "--count", rounds]


class Rig:
    def __init__(self, bins, short, lab, flood_interval_ms=0):
        self.bins = bins
        self.short = short
        self.flood_interval_ms = flood_interval_ms  # figure 1's pace (--flood-interval)
        self.lab = lab
        self.spare_netns = {}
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

    def tool_argv(self, *extra, bind=WS_A):
        return [self.bins["vormcfg"], "-s", TARGET, "-b", bind] + SETTINGS + list(extra)

    @contextlib.contextmanager
    def spare_interfaces(self):
        """Three more veth pairs from the workstation, each to a namespace of
        its own where nothing runs, for as long as the `with` lasts; gives the
        workstation's addresses on them.  With to-plantA the workstation then
        has four interfaces that are up, broadcast and hold an IPv4 address
        with a broadcast address: what `-b all` listens on."""
        made = []
        try:
            for role, ws_cidr, far_cidr in SPARES:
                if role not in self.spare_netns:
                    self.spare_netns[role] = self.lab.netns(role)
                far = self.spare_netns[role]
                self.lab.link(self.ws, ws_cidr, far, far_cidr)
                made.append(self.ws.device_to(far))
            yield [ws_cidr.split("/")[0] for _, ws_cidr, _ in SPARES]
        finally:
            for dev in made:
                self.ws.ip("link", "del", dev, check=False)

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
