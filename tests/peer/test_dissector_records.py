"""The Wireshark dissector (contrib/wireshark/vormcfg.lua) against the
records of testdata/: a capture of them all, read back through tshark, shows
each field as the record's file has it, and the malformed one is flagged and
read no further. Nothing is sent: the capture is written from the files."""
import os
import shutil
import subprocess
import tempfile
import unittest

from lab import golden_records
from lab.dissector import DISSECTOR, FIELDS, udp_packet, write_capture

TOOL_PORT = 50003
SORTER_PORT = 50010
TOOL = "127.0.0.1"
SORTER = "127.0.0.2"


def expected_fields(g):
    """What the dissector shows of a golden record, field by field ("" for
    one it does not show)."""
    if g.refused:
        shown = dict.fromkeys(FIELDS, "")
        shown.update(magic="SNDP_CFX", expert='No "SNDP_CFG" magic: not a configuration record')
        return shown
    stamp = g.stamp
    milliseconds = stamp.microsecond // 1000
    return {
        "magic": "SNDP_CFG", "msg_type": str(g.msg_type), "serial": g.serial,
        "ip_address": g.ip, "subnet_mask": g.mask, "reserved_a": "00" * 10,
        "dhcp": "1" if g.dhcp else "0", "reserved_b": "00" * 20,
        "timestamp": "%s.%03d UTC" % (stamp.strftime("%Y-%m-%d %H:%M:%S"), milliseconds),
        "timestamp.year": str(stamp.year), "timestamp.month": str(stamp.month),
        "timestamp.day_of_week": str(g.day_of_week), "timestamp.day": str(stamp.day),
        "timestamp.hour": str(stamp.hour), "timestamp.minute": str(stamp.minute),
        "timestamp.second": str(stamp.second), "timestamp.milliseconds": str(milliseconds),
        "reserved_c": "00" * 3, "gateway": g.gateway or "0.0.0.0", "reserved_d": "00" * 7,
        "expert": ""}


@unittest.skipIf(shutil.which("tshark") is None, "tshark is not installed (Debian package tshark)")
class DissectorRecordsTest(unittest.TestCase):
    def test_each_record_shows_as_its_file_has_it(self):
        packets = []
        for g in golden_records.RECORDS:
            # A sorter broadcasts to the tool's port; the tool answers from it.
            if g.msg_type == golden_records.BROADCAST:
                route = (SORTER, SORTER_PORT, TOOL, TOOL_PORT)
            else:
                route = (TOOL, TOOL_PORT, SORTER, SORTER_PORT)
            packets.append(udp_packet(golden_records.record(g), *route))
        with tempfile.TemporaryDirectory(prefix="vormcfg-dissector-") as folder:
            path = os.path.join(folder, "records.pcap")
            write_capture(path, packets)
            # -n: no name look-ups, which would send datagrams from this machine.
            argv = ["tshark", "-n", "-r", path, "-X", "lua_script:%s" % os.path.abspath(DISSECTOR),
                    "-T", "fields", "-E", "separator=|"]
            for name in FIELDS:
                argv += ["-e", "sndp_cfg." + name]
            argv += ["-e", "_ws.expert.message"]
            res = subprocess.run(argv, capture_output=True, timeout=60)
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(golden_records.RECORDS), lines)
        for g, line in zip(golden_records.RECORDS, lines):
            with self.subTest(g.file):
                self.assertEqual(dict(zip(FIELDS + ("expert",), line.split("|"))), expected_fields(g))


if __name__ == "__main__":
    unittest.main()
