"""A refused command line says what is wrong before the usage text: one
"fatal: ..." line for each fault, worded so that the technician knows what to
type instead, then the usage text, exit status 2, nothing opened or sent."""
import unittest

import netlab
from netlab import LabTestCase, WS_A, TOOL_PORT

netlab.require_lab()

USAGE_HEAD = "\nvormcfg v1.0.0.7"
LISTED_BELOW = "the options are listed below.\n"

# (what is wrong, the words typed, the lines printed before the usage text)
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
    ("-w without -s", ["-w", "30"],
     "fatal: the '-w' option needs the serial number of the sorter to verify, given with '-s'.\n"),
    # Said before the plan is read: there is no such file.
    ("-p with a sorter's serial", ["-p", "plan.csv", "-s", "SN-1", "-w", "30"],
     "fatal: the '-p' option takes no '-s': the plan gives each sorter its settings; leave '-s' out.\n"),
    ("two faults", ["-d", "maybe", "-t", "0"],
     "fatal: the '-d' argument must be 'on' or 'off', not 'maybe'.\n"
     "fatal: the '-t' argument '0' must be a whole number of seconds from 1 to 86400.\n"),
]


class RefusalTest(LabTestCase):
    def setUp(self):
        super().setUp()
        self.ws, self.plant = self.lab.plant_a()
        self.sniffer = self.plant.sniffer()
        # With the tool's port taken, a tool that opened its socket before
        # refusing its arguments would end with 1 instead of 2.
        self.holder = self.ws.hold_port("0.0.0.0:%d" % TOOL_PORT)

    def run_tool(self, args):
        argv = self.lab.host_identity("vcf-station") + netlab.tool_command(args)
        res = self.ws.run(argv, timeout=10, env={"TZ": netlab.TOOL_TZ})
        out, err = (res.stdout.decode(errors="replace"), res.stderr.decode(errors="replace"))
        if netlab.WINE:  # a Windows program's text streams end lines with CR LF
            out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
        return res.returncode, out, err

    def test_each_refusal_names_its_fault_before_the_usage_text(self):
        code, out, usage = self.run_tool(["-h"])
        self.assertEqual((code, out), (0, ""), "stderr=%r" % usage)
        self.assertTrue(usage.startswith(USAGE_HEAD), usage)
        for name, args, lines in REFUSALS:
            with self.subTest(name, args=args):
                self.assertEqual(self.run_tool(args), (2, "", lines + usage))
        self.assertEqual(self.sniffer.incoming(src=WS_A), [], "a refused command line sent a datagram")


if __name__ == "__main__":
    unittest.main()
