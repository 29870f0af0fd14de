"""Command-line errors end with status 2, a line that names the fault and the
usage text, before any network activity; -h and -? print the usage and end
with 0.  The usage text goes to the error stream only: stdout stays empty."""
import unittest

from lab import netlab
from lab.netlab import LabTestCase, WS_A, TOOL_PORT

netlab.require_lab()

USAGE_HEAD = "\nvormcfg v1.0.0.7"

USAGE_ERRORS = [
    ("unknown option", ["-x"]),
    ("unknown option after a valid one", ["-s", "SN-1", "-z"]),
    ("-s without its argument", ["-s"]),
    ("-i without its argument", ["-s", "SN-1", "-i"]),
    ("-u without its argument", ["-s", "SN-1", "-u"]),
    ("-g without its argument", ["-s", "SN-1", "-g"]),
    ("-d without its argument", ["-s", "SN-1", "-d"]),
    ("-b without its argument", ["-b"]),
    ("-r without its argument", ["-r"]),
    ("-b not an address", ["-b", "workstation"]),
    ("-b octet over 255", ["-b", "10.9.0.256"]),
    ("-r not an address", ["-s", "SN-1", "-d", "on", "-r", "sorter"]),
    ("-r octet over 255", ["-s", "SN-1", "-d", "on", "-r", "10.9.300.11"]),
    ("-g not an address", ["-s", "SN-1", "-i", "10.9.0.50", "-u", "255.255.255.0", "-g", "gateway"]),
    ("-g octet over 255", ["-s", "SN-1", "-i", "10.9.0.50", "-u", "255.255.255.0", "-g", "10.9.0.999"]),
    ("-g trailing letters", ["-s", "SN-1", "-i", "10.9.0.50", "-u", "255.255.255.0", "-g", "10.9.0.1x"]),
    ("-d neither on nor off", ["-s", "SN-1", "-i", "10.9.0.50", "-d", "yes"]),
    ("-d empty", ["-s", "SN-1", "-i", "10.9.0.50", "-d", ""]),
    ("serial longer than the record holds", ["-s", "S" * 64]),
    ("-i longer than the record holds", ["-s", "SN-1", "-i", "1" * 64, "-u", "255.255.255.0"]),
    ("-u longer than the record holds", ["-s", "SN-1", "-i", "10.9.0.50", "-u", "2" * 64]),
    ("-b longer than an address", ["-b", "1" * 300]),
    ("-f without -r", ["-f", "-s", "SN-1", "-i", "10.9.0.50", "-u", "255.255.255.0", "-g", "none"]),
    ("-f with no -r and DHCP on", ["-f", "-d", "on"]),
    ("-i read as another address", ["-s", "SN-1", "-i", "010.9.0.50", "-u", "255.255.255.0"]),
    ("-u not a contiguous mask", ["-s", "SN-1", "-i", "10.9.0.50", "-u", "255.0.255.0"]),
    ("gateway outside the new subnet", ["-s", "SN-1", "-i", "10.9.0.50", "-u", "255.255.255.0",
                                        "-g", "10.8.0.1"]),
    ("-t of no seconds", ["-t", "0"]),
    ("-w without -s", ["-w", "30"]),
    ("a static configuration without -u", ["-s", "SN-1", "-i", "10.9.0.50"]),
    ("a firewall run without -i and -u", ["-f", "-r", "10.9.0.11", "-s", "SN-1", "-g", "10.9.0.1"]),
    ("-i with -d on", ["-s", "SN-1", "-d", "on", "-i", "10.9.0.50"]),
    # Said before the plan is read: there is no such file.
    ("-p with a sorter's settings", ["-p", "plan.csv", "-i", "10.9.0.50", "-w", "30"]),
    ("-p without -w or -t", ["-p", "plan.csv"]),
    # The live table needs a terminal: these runs' output is a pipe.
    ("-l without a terminal", ["-l"]),
    ("-l with -v", ["-l", "-v"]),
    ("-l with -j", ["-l", "-j"]),
]

LISTED_BELOW = "the options are listed below.\n"

# Each refusal line as it is worded: (what is wrong, the words typed, the
# lines printed before the usage text).
REFUSALS = [
    ("unknown letter", ["-x"],
     "fatal: there is no option '-x'; " + LISTED_BELOW),
    ("letter in the wrong case", ["-V"],
     "fatal: there is no option '-V'; option letters are case-sensitive: did you mean '-v'?\n"),
    ("unknown letter in a group", ["-vxf"],
     "fatal: there is no option '-x' (in '-vxf'); " + LISTED_BELOW),
    ("long option", ["--verbose"],
     "fatal: '--verbose' is not an option: options are single letters after one dash, as listed below.\n"),
    # The scan ends at the letter: -f is not judged without its -r.
    ("unknown letter after -f", ["-f", "-x"],
     "fatal: there is no option '-x'; " + LISTED_BELOW),
    ("-s came last", ["-d", "on", "-s"],
     "fatal: the '-s' option needs its argument after it, as in '-s serial'.\n"),
    ("-d came last in a group", ["-s", "SN-1", "-vd"],
     "fatal: the '-d' option needs its argument after it, as in '-d on|off'.\n"),
    ("empty -s", ["-s", "", "-d", "on"],
     "fatal: the '-s' argument is empty: give the sorter's serial number, or leave out '-s' to listen.\n"),
    ("empty -b", ["-b", ""],
     "fatal: the '-b' argument is empty: give an address or interface name of this workstation, or 'all'; "
     "'vormcfg -v' lists them.\n"),
    ("-r not an address", ["-s", "SN-1", "-d", "on", "-r", "abc"],
     "fatal: the '-r' argument 'abc' is not an IPv4 address (four numbers, as in 192.168.1.101).\n"),
    # The -r line alone: -f does not call a refused -r missing as well.
    ("-f with -r of three numbers", ["-f", "-d", "on", "-r", "10.9.0"],
     "fatal: the '-r' argument '10.9.0' is not an IPv4 address (four numbers, as in 192.168.1.101).\n"),
    ("-f without -r", ["-f", "-d", "on"],
     "fatal: when using the '-f' option, you must also specify the '-r' option.\n"),
    ("-g not an address", ["-s", "SN-1", "-i", "10.9.0.50", "-u", "255.255.255.0", "-g", "gateway"],
     "fatal: the '-g' argument 'gateway' is not an IPv4 address (four numbers, as in 192.168.1.1).\n"),
    ("-i with -d on", ["-s", "SN-1", "-d", "on", "-i", "10.9.0.50"],
     "fatal: -i and -u are not used with -d on: leave them out, or give -d off.\n"),
    # Firewall mode hears no gateway to keep.
    ("a static firewall run without -g", ["-f", "-r", "10.9.0.11", "-s", "SN-1", "-i", "10.9.0.50",
                                           "-u", "255.255.255.0"],
     "fatal: firewall mode cannot hear the sorter's gateway: give -g ADDRESS or -g none.\n"),
    ("-w without -s", ["-w", "30"],
     "fatal: the '-w' option needs the serial number of the sorter to verify, given with '-s'.\n"),
    # Said before the plan is read: there is no such file.
    ("-p with a sorter's serial", ["-p", "plan.csv", "-s", "SN-1", "-w", "30"],
     "fatal: the '-p' option takes no '-s': the plan gives each sorter its settings; leave '-s' out.\n"),
    ("two faults", ["-d", "maybe", "-t", "0"],
     "fatal: the '-d' argument must be 'on' or 'off', not 'maybe'.\n"
     "fatal: the '-t' argument '0' must be a whole number of seconds from 1 to 86400.\n"),
]

HELP = [("-h", ["-h"]), ("-?", ["-?"]), ("-h after other options", ["-s", "SN-1", "-h"])]


class CommandLineTest(LabTestCase):
    def setUp(self):
        super().setUp()
        self.ws, self.plant = self.lab.plant_a()
        self.sniffer = self.plant.sniffer()
        # With the tool's port taken, a tool that opened its socket before
        # checking its arguments would end with 1 instead of 2.
        self.holder = self.ws.hold_port("0.0.0.0:%d" % TOOL_PORT)

    def run_tool(self, args):
        argv = self.lab.host_identity("vcf-station") + netlab.tool_command(args)
        res = self.ws.run(argv, timeout=10, env={"TZ": netlab.TOOL_TZ})
        out, err = (res.stdout.decode(errors="replace"), res.stderr.decode(errors="replace"))
        if netlab.WINE:  # a Windows program's text streams end lines with CR LF
            out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
        return res.returncode, out, err

    def usage(self):
        code, out, err = self.run_tool(["-h"])
        self.assertEqual((code, out), (0, ""), "stderr=%r" % err)
        self.assertTrue(err.startswith(USAGE_HEAD), err)
        return err

    def test_usage_errors_end_with_2_and_the_usage_text(self):
        usage = self.usage()
        for name, args in USAGE_ERRORS:
            with self.subTest(name, args=args):
                code, out, err = self.run_tool(args)
                self.assertEqual((code, out), (2, ""), "stderr=%r" % err)
                # One line saying what is wrong, then the usage text.
                self.assertTrue(err.endswith(usage), "usage text missing from stderr: %r" % err)
                self.assertRegex(err[:len(err) - len(usage)], r"^fatal: [^\n]*\n$")
        self.assertEqual(self.sniffer.incoming(src=WS_A), [], "a usage error sent a datagram")

    def test_each_refusal_names_its_fault_before_the_usage_text(self):
        usage = self.usage()
        for name, args, lines in REFUSALS:
            with self.subTest(name, args=args):
                self.assertEqual(self.run_tool(args), (2, "", lines + usage))
        self.assertEqual(self.sniffer.incoming(src=WS_A), [], "a refused command line sent a datagram")

    def test_serial_outside_ascii(self):
        """Windows hands a program its command line as text: a serial with a
        character outside ASCII cannot say which bytes it stands for, and a
        code page could map it to another, all-ASCII serial. Linux hands the
        bytes over as typed."""
        usage = self.usage()
        code, out, err = self.run_tool(["-s", "K\u00e4rcher-1", "-i", "10.9.0.50", "-u", "255.255.255.0"])
        if netlab.WINE:
            self.assertEqual((code, out), (2, ""), "stderr=%r" % err)
            self.assertEqual(err, "fatal: the '-s' argument holds characters outside ASCII, which this "
                                  "command line cannot pass exactly; use a plan file.\n" + usage)
        else:
            # Accepted: the port the holder keeps is what stops it.
            self.assertEqual((code, out), (1, ""), "stderr=%r" % err)
            self.assertTrue(err.startswith("Could not bind to socket: "), err)

    def test_help_ends_with_0_and_prints_the_usage(self):
        usage = self.usage()
        for name, args in HELP:
            with self.subTest(name, args=args):
                code, out, err = self.run_tool(args)
                self.assertEqual((code, out, err), (0, "", usage))
        self.assertEqual(self.sniffer.incoming(src=WS_A), [], "-h sent a datagram")


if __name__ == "__main__":
    unittest.main()
