"""Network lab for the vormcfg end-to-end tests: the names the test modules use.

Every test builds its own small network out of network namespaces joined by
veth pairs, and runs vormcfg, sorter-sim and the helpers of nstools.py inside
them.  The parts, each its own module:

    netsafety.py  the namespaces, the harness's own re-execution in private
                  ones, the forbidden set, Netns and Lab: what keeps every
                  datagram inside the lab (read it alone to audit that)
    nsguard.py    the last check inside a namespace before a program runs
    labwine.py    the tool under Wine, with a wineserver of each run's own
    procs.py      Proc and Sniffer: running processes and their output
    expected.py   the checks of what the tool prints and sends (its texts
                  are expected_text.py's)

This module adds what the tests run in a namespace (the tool, sorter-sim,
the sniffer, raw sends) and the usual networks.

Address plan (private test addresses, used only inside the lab):

    ws  10.9.0.1/24  <-> plantA 10.9.0.11/24 (and 10.9.0.12 where asked)
    ws  10.8.0.1/24  <-> plantB 10.8.0.11/24 (where a second interface is needed)
    ws  192.168.77.1/24 <-> office 192.168.77.254/24 (the default route, where
        the workstation also has an office network: plants_and_office)
    hostA 10.9.0.50/24, hardware address 02:00:0a:09:00:32: a plain host on
        plant A's cable, not a sorter (where asked: plant_a(plain_host=True))

Environment: VORMCFG and SORTER_SIM name the binaries under test;
PYTHONPATH holds the checkout, so that `lab` imports (ctest sets both);
VORMCFG_RUNNER puts a program in front of the tool (netsafety.runner_words);
VORMCFG_WINE=1 and WINEPREFIX run the Windows build under Wine (labwine).
"""
import ipaddress
import json
import os
import secrets
import sys
import unittest

from . import labwine, netsafety
from .expected import ExpectedOutput
from .labwine import E_ADDRESS_IN_USE, E_ADDRESS_NOT_AVAILABLE, E_INTERFACE_LIST_FULL, WINE
from .labwine import wineservers
from .netsafety import FORBIDDEN_NETNS, GUARD, HERE, NETNS_DIR, PREFIX, SKIP_CODE
from .netsafety import in_user_namespace, skip_run
from .netsafety import netns_inode as _netns_inode
from .procs import Proc, Sniffer

NSTOOLS = os.path.join(HERE, "nstools.py")

WS_A, PLANT_A, PLANT_A2, BCAST_A = "10.9.0.1", "10.9.0.11", "10.9.0.12", "10.9.0.255"
WS_B, PLANT_B, BCAST_B = "10.8.0.1", "10.8.0.11", "10.8.0.255"
WS_A2 = "10.9.0.2"
# A host that is not a sorter, on plant A's cable: it answers ARP for its
# address with a hardware address of its own, fixed so that the texts that
# name it can be written out.
HOST_A, HOST_A_MAC = "10.9.0.50", "02:00:0a:09:00:32"
WS_OFFICE, OFFICE_ROUTER = "192.168.77.1", "192.168.77.254"
LIMITED_BCAST = "255.255.255.255"
# The tool runs in a time zone far from UTC, so a record stamped with local
# time instead of UTC shows.
TOOL_TZ = "VCF-05:30"
TOOL_PORT = 50003
SIM_PORT = 50010
FIREWALL_PORT = 50004

# setpriv's words that run a program without CAP_NET_RAW, as it runs for a
# user without privilege: the capability leaves the bounding and inheritable
# sets, so that root's exec does not give it back.
WITHOUT_NET_RAW = ("setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw")

# The binaries under test, from the environment: {"VORMCFG": path, "SORTER_SIM": path},
# and under Wine also "WINE" and "WINEPREFIX".
BIN = {}


def tool_command(args, folders=(), runner=()):
    """The command that runs vormcfg with `args`: VORMCFG_RUNNER, when set,
    goes in front (for example a memory checker), then `runner` (a program
    that execs the tool in place, WITHOUT_NET_RAW); under Wine, Wine with a
    wineserver of the run's own, which sees the files of `folders` too."""
    if runner and os.path.basename(runner[0]) not in netsafety.RUNNERS_IN_PLACE:
        raise ValueError("runner %r does not exec the tool in place" % (runner,))
    wine = (labwine.wine_command(BIN["WINEPREFIX"], BIN["WINE"], BIN["VORMCFG"], folders)
            if WINE else [])
    return (netsafety.runner_words() + list(runner) + wine + [BIN["VORMCFG"]]
            + [str(a) for a in args])


def _binaries():
    found = {}
    for var in ("VORMCFG", "SORTER_SIM"):
        path = os.environ.get(var)
        if not path:
            raise SystemExit("%s is not set: run the e2e tests through ctest, or set "
                             "VORMCFG and SORTER_SIM to the built binaries" % var)
        if not os.access(path, os.X_OK):
            raise SystemExit("%s=%s is not an executable file" % (var, path))
        found[var] = os.path.abspath(path)
    return found


def require_lab():
    """Called by every test module before its tests: the binaries, the harness
    in namespaces of its own, and under Wine a machine fit for wine runs."""
    if BIN:
        return
    binaries = _binaries()
    netsafety.require_namespaces()
    if WINE:
        binaries["WINE"] = labwine.check_wine(binaries["VORMCFG"], FORBIDDEN_NETNS)
        binaries["WINEPREFIX"] = os.path.abspath(os.environ["WINEPREFIX"])
    BIN.update(binaries)


# iproute2's flag names and the report's texts, in the report's order.
_REPORT_FLAGS = (("UP", "Interface up"), ("BROADCAST", ", broadcasts are supported"),
                 ("MULTICAST", ", multicasts are supported"), ("LOOPBACK", " (loopback)"),
                 ("POINTOPOINT", " (point-to-point)"))


def shown_text(text):
    """`text` as the tool shows text it did not write: its UTF-8 bytes, printable
    ASCII as it is but a backslash doubled, every other byte as \\xNN."""
    return "".join("\\\\" if b == 0x5C else chr(b) if 0x20 <= b <= 0x7E else "\\x%02X" % b
                   for b in text.encode())


def _address_name(link, addr):
    """The name the tool gives an address: its link's.  Wine lists an address
    added with a label of its own (eth0:1) under no adapter, so none there."""
    if WINE and addr.get("label", link["ifname"]) != link["ifname"]:
        return ""
    return shown_text(link["ifname"])


class Netns(netsafety.Netns):
    """A lab namespace and the programs the tests run in it."""

    def sim(self, *args, ready_timeout=5.0):
        """Start sorter-sim and wait for its ready line."""
        proc = self.start([BIN["SORTER_SIM"]] + [str(a) for a in args], name="sorter-sim")
        proc.wait_event("ready", timeout=ready_timeout)
        return proc

    def tool(self, *args, hostname="vcf-station", hosts=None, stderr_terminal=False, screen=None,
             runner=(), term="xterm"):
        """Start vormcfg with a host name and hosts file of the test's own, so that
        what it binds without -b does not depend on the machine it runs on.
        hostname=None runs it with the machine's name and files.  It may read
        the files of the lab's folder (Lab.write_file).  stderr_terminal gives it
        a pseudo-terminal as its error stream (Proc.terminal); screen=(lines,
        columns) puts both its output streams on one of that size, whose TERM
        is `term`.  `runner` goes in front of the tool (tool_command)."""
        argv = tool_command(args, folders=[self.lab.folder], runner=runner)
        if hostname is not None:
            argv = self.lab.host_identity(hostname, hosts) + argv
        env = {"TZ": TOOL_TZ}
        if screen is not None:
            env["TERM"] = term
        return self.start(argv, name="vormcfg", env=env, crlf=WINE,
                          stderr_terminal=stderr_terminal, screen=screen)

    def sniffer(self):
        proc = self.start([sys.executable, NSTOOLS, "sniff"], name="sniffer")
        proc.wait_event("ready")
        return Sniffer(proc)

    def send(self, bind, to, payloads, gap_ms=20):
        """Send raw datagrams (bytes each) from bind ("addr:port") to to ("addr:port")."""
        lines = "".join((p.hex() if p else "-") + "\n" for p in payloads)
        res = self.run([sys.executable, NSTOOLS, "send", "--bind", bind, "--to", to,
                        "--gap", str(gap_ms)], input=lines.encode())
        if res.returncode != 0:
            raise RuntimeError("send failed: %s" % res.stderr.decode(errors="replace"))

    def interface_report(self):
        """What `vormcfg -v` must list for this namespace, worked out from
        iproute2's view of it: every IPv4 address in the kernel's order.  The
        broadcast slot of an interface that broadcasts (neither loopback nor
        point-to-point) holds its broadcast address or, for an address added
        without one, the address with all host bits set; any other interface
        shows 255.255.255.255.  Each address is named by its link's name (Wine
        gives an adapter the name Linux gives the interface)."""
        report = ""
        for link in json.loads(self.ip("-j", "-4", "addr", "show").stdout):
            flags = link.get("flags", [])
            broadcasts = "BROADCAST" in flags and not {"LOOPBACK", "POINTOPOINT"} & set(flags)
            for addr in link.get("addr_info", []):
                network = ipaddress.IPv4Network("%s/%d" % (addr["local"], addr["prefixlen"]),
                                                strict=False)
                bcast = LIMITED_BCAST
                if broadcasts:
                    bcast = addr.get("broadcast", addr["local"])
                    if bcast == addr["local"]:
                        bcast = str(network.broadcast_address)
                report += "  IP: %16s SubnetMask: %s  Bcast Addr: %s\n  " % (
                    addr["local"], network.netmask, bcast)
                report += "".join(text for flag, text in _REPORT_FLAGS if flag in flags) + "\n"
                report += "  Name: %s\n\n" % _address_name(link, addr)
        return report

    def hold_port(self, bind):
        proc = self.start([sys.executable, NSTOOLS, "hold", "--bind", bind], name="holder",
                          stdin=True)
        proc.wait_event("ready")
        return proc


class Lab(netsafety.Lab):
    """A lab whose namespaces run the tool and sorter-sim; it also makes the
    usual networks."""

    netns_class = Netns

    def __init__(self):
        require_lab()
        super().__init__()

    @property
    def folder(self):
        """The lab's own folder, removed with the lab."""
        return self._tmp

    def write_file(self, name, data):
        """A file in the lab's folder for the tool to read (a plan): `data`, bytes
        or text written as UTF-8 as it is, without changing its line ends.
        Returns its absolute path."""
        path = os.path.join(self._tmp, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def host_identity(self, hostname, hosts=None):
        """Command prefix giving a process its own host name, a hosts file of the
        test's own and a name service that reads only files."""
        if hosts is None:
            hosts = "127.0.0.1 localhost\n127.0.1.1 %s\n" % hostname
        hosts_file = os.path.join(self._tmp, "hosts-%s" % secrets.token_hex(3))
        nss_file = os.path.join(self._tmp, "nsswitch.conf")
        with open(hosts_file, "w") as f:
            f.write(hosts)
        with open(nss_file, "w") as f:
            f.write("hosts: files\n")
        for path in (hosts_file, nss_file):
            os.chmod(path, 0o644)
        script = ('hostname "$1" && mount --bind "$2" /etc/hosts && '
                  'mount --bind "$3" /etc/nsswitch.conf && shift 3 && exec "$@"')
        return ["unshare", "--uts", "--mount", "--propagation", "private", "--",
                "sh", "-c", script, "host-identity", hostname, hosts_file, nss_file]

    def close(self):
        was_open = not self.closed
        super().close()
        if WINE and was_open:
            stray = labwine.wineservers_in(FORBIDDEN_NETNS)
            if stray:
                raise RuntimeError("wineserver running outside the lab namespaces (pid %s)"
                                   % ", ".join(map(str, stray)))

    # -- the usual networks ----------------------------------------------------------
    def plant_a(self, second_sorter_address=False, plain_host=False):
        """ws 10.9.0.1/24 <-> plantA 10.9.0.11/24 (+ 10.9.0.12); with
        plain_host, also the host HOST_A on plant A's cable (plain_host());
        returns (ws, plantA)."""
        ws = self.netns("ws")
        pa = self.netns("plantA")
        right = [PLANT_A + "/24"] + ([PLANT_A2 + "/24"] if second_sorter_address else [])
        self.link(ws, WS_A + "/24", pa, right)
        if plain_host:
            self.plain_host(pa)
        return ws, pa

    def plant_a_and_b(self, plain_host=False):
        """plant_a() plus ws 10.8.0.1/24 <-> plantB 10.8.0.11/24; returns (ws, A, B)."""
        ws, pa = self.plant_a(plain_host=plain_host)
        pb = self.netns("plantB")
        self.link(ws, WS_B + "/24", pb, PLANT_B + "/24")
        return ws, pa, pb

    def plain_host(self, plant, address=HOST_A, mac=HOST_A_MAC, prefix=24):
        """A host on `plant`'s cable that is not a sorter: a namespace of its
        own (role "host-<plant's role>") whose one interface, a macvlan on
        plant's end of its link to the workstation ("to-ws"), holds
        `address`/`prefix` under the hardware address `mac`.  Nothing runs in
        it: it only answers what the kernel answers (ARP for its address, and
        ICMP), from a hardware address that is neither the workstation's nor
        the plant's.  Returns its namespace."""
        host = self.netns("host-" + plant.role)
        dev = "host0"
        # A hardware address of its own on the cable, beside the plant's: what
        # comes in for it from the workstation reaches it, and its answers go
        # out by the plant's end.
        plant.ip("link", "add", "link", "to-ws", "name", dev, "address", mac,
                 "type", "macvlan", "mode", "bridge")
        plant.ip("link", "set", dev, "netns", host.name)
        host.add_addr(dev, "%s/%d" % (address, prefix))
        host.ip("link", "set", dev, "up")
        return host

    def plants_and_office(self):
        """A workstation on three networks, in this order in its interface list:
        the office, ws 192.168.77.1/24 <-> office 192.168.77.254/24, which is
        also ws's default route; plant A, ws 10.9.0.1/24 and 10.9.0.2/24 <->
        plantA 10.9.0.11/24; plant B, ws 10.8.0.1/24 <-> plantB 10.8.0.11/24.
        A datagram that goes the routing table's way to 255.255.255.255 or to
        an address of no plant, or through the first interface, leaves by the
        office.  Returns (ws, office, plantA, plantB)."""
        ws = self.netns("ws")
        office = self.netns("office")
        self.link(ws, WS_OFFICE + "/24", office, OFFICE_ROUTER + "/24")
        ws.ip("route", "add", "default", "via", OFFICE_ROUTER)
        pa = self.netns("plantA")
        self.link(ws, [WS_A + "/24", WS_A2 + "/24"], pa, PLANT_A + "/24")
        pb = self.netns("plantB")
        self.link(ws, WS_B + "/24", pb, PLANT_B + "/24")
        return ws, office, pa, pb


class LabTestCase(ExpectedOutput, unittest.TestCase):
    """A test case with a fresh lab per test, removed whatever the outcome."""

    maxDiff = None

    def setUp(self):
        self.lab = Lab()
        self.addCleanup(self.lab.close)
