"""The Wireshark dissector names every field of a captured exchange: a capture
taken in the lab during a targeted exchange decodes to the command line that
was sent, the golden reply (testdata/) decodes field by field, and
malformed datagrams are flagged."""
import os
import shutil
import signal
import time
import unittest

from lab import golden_reply as golden
from lab.dissector import DISSECTOR, FIELDS, udp_packet, write_capture
from lab import netlab
from lab.netlab import LabTestCase, WS_A, PLANT_A, SIM_PORT, TOOL_PORT

netlab.require_lab()


@unittest.skipIf(shutil.which("tshark") is None, "tshark is not installed (Debian package tshark)")
class DissectorTest(LabTestCase):
    def capture(self, ns, exchange, holds, count=1):
        """Capture UDP on ns's veth while exchange() runs, and on until the
        file holds count packets that match the display filter holds;
        returns the file. Stopping the capture at once could lose what the
        capturing process had not read yet, as it does on a busy machine."""
        path = os.path.join(self.lab._tmp, "exchange.pcapng")
        tshark = ns.start(["tshark", "-q", "-i", "to-plantA", "-f", "udp", "-w", path],
                          name="tshark")
        deadline = time.monotonic() + 10
        while "Capturing on" not in tshark.stderr:
            self.assertLess(time.monotonic(), deadline, "tshark did not start: %r" % tshark.stderr)
            time.sleep(0.05)
        exchange()
        deadline = time.monotonic() + 10
        while self.captured(ns, path, holds) < count and time.monotonic() < deadline:
            time.sleep(0.2)
        tshark.stop(signal.SIGINT)
        return path

    def captured(self, ns, path, display_filter):
        """How many packets of the capture in progress match the filter (the
        file may end inside a packet while it is written)."""
        res = ns.run(["tshark", "-r", path, "-X", "lua_script:%s" % os.path.abspath(DISSECTOR),
                      "-Y", display_filter], timeout=30)
        return len(res.stdout.splitlines())

    def decode(self, ns, path, display_filter):
        argv = ["tshark", "-r", path, "-X", "lua_script:%s" % os.path.abspath(DISSECTOR),
                "-Y", display_filter, "-T", "fields", "-E", "separator=|"]
        for name in FIELDS:
            argv += ["-e", "sndp_cfg." + name]
        argv += ["-e", "_ws.expert.message"]
        res = ns.run(argv, timeout=30)
        self.assertEqual(res.returncode, 0, res.stderr)
        return [dict(zip(FIELDS + ("expert",), line.split("|")))
                for line in res.stdout.decode().splitlines()]

    def test_reply_decodes_to_the_command_line(self):
        ws, plant = self.lab.plant_a()
        plant.sim("--sorter", "514555555,%s,255.255.0.0,10.9.0.254,on" % PLANT_A,
                  "--interval", 100, "--duration", 10)

        def exchange():
            tool = ws.tool("-s", "514555555", "-i", "10.9.0.101", "-u", "255.255.255.0",
                           "-g", "10.9.0.1", "-d", "off")
            self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)

        path = self.capture(ws, exchange, "ip.src==%s && udp.srcport==%d" % (WS_A, TOOL_PORT))
        replies = self.decode(ws, path, "ip.src==%s && udp.srcport==%d" % (WS_A, TOOL_PORT))
        self.assertEqual(len(replies), 1, replies)
        reply = replies[0]
        self.assertEqual(
            {k: reply[k] for k in ("magic", "msg_type", "serial", "ip_address", "subnet_mask",
                                   "dhcp", "gateway", "reserved_a", "reserved_d", "expert")},
            {"magic": "SNDP_CFG", "msg_type": "3", "serial": "514555555",
             "ip_address": "10.9.0.101", "subnet_mask": "255.255.255.0", "dhcp": "0",
             "gateway": "10.9.0.1", "reserved_a": "00" * 10, "reserved_d": "00" * 7,
             "expert": ""})
        self.assertRegex(reply["timestamp"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC$")
        self.assertEqual(reply["timestamp"][:10], time.strftime("%Y-%m-%d", time.gmtime()))

        broadcasts = self.decode(ws, path, "ip.src==%s && udp.dstport==%d" % (PLANT_A, TOOL_PORT))
        self.assertGreaterEqual(len(broadcasts), 1)
        self.assertEqual((broadcasts[0]["serial"], broadcasts[0]["subnet_mask"],
                          broadcasts[0]["gateway"], broadcasts[0]["dhcp"]),
                         ("514555555", "255.255.0.0", "10.9.0.254", "1"))

    def test_golden_reply_decodes_field_by_field(self):
        ws = self.lab.netns("ws")
        path = os.path.join(self.lab._tmp, "golden.pcap")
        write_capture(path, [udp_packet(golden.record(), WS_A, TOOL_PORT, PLANT_A, SIM_PORT)])
        decoded = self.decode(ws, path, "sndp_cfg")
        self.assertEqual(len(decoded), 1, decoded)
        stamp = golden.STAMP
        self.assertEqual(decoded[0], {
            "magic": "SNDP_CFG", "msg_type": "3", "serial": golden.SERIAL,
            "ip_address": golden.IP, "subnet_mask": golden.MASK, "reserved_a": "00" * 10,
            "dhcp": "1", "reserved_b": "00" * 20,
            "timestamp": "%s.%03d UTC" % (stamp.strftime("%Y-%m-%d %H:%M:%S"),
                                          stamp.microsecond // 1000),
            "timestamp.year": str(stamp.year), "timestamp.month": str(stamp.month),
            "timestamp.day_of_week": str(golden.DAY_OF_WEEK), "timestamp.day": str(stamp.day),
            "timestamp.hour": str(stamp.hour), "timestamp.minute": str(stamp.minute),
            "timestamp.second": str(stamp.second),
            "timestamp.milliseconds": str(stamp.microsecond // 1000),
            "reserved_c": "00" * 3, "gateway": golden.GATEWAY, "reserved_d": "00" * 7,
            "expert": ""})

    def test_malformed_datagrams_are_flagged(self):
        ws, plant = self.lab.plant_a()
        kinds = "short,nomagic,magic-no-nul,unterminated"
        path = self.capture(ws, lambda: plant.sim(
            "--sorter", "SN-M,%s" % PLANT_A, "--malformed", kinds, "--count", 1,
            "--interval", 100, "--duration", 1).finish(timeout=5),
            "udp.srcport==%d && _ws.expert" % SIM_PORT, count=4)
        flagged = [r["expert"] for r in self.decode(ws, path, "udp.srcport==%d" % SIM_PORT)]
        for message in ("Not 128 bytes", 'No "SNDP_CFG" magic', "Text without its NUL"):
            self.assertTrue(any(message in text for text in flagged), (message, flagged))


if __name__ == "__main__":
    unittest.main()
