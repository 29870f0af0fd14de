"""The peers' record layout (lab/cfgrecord.py) against the golden reply
(testdata/reply_longest_texts.hex) and every other golden record of
testdata/. The tool's own record is held to the same files
(tests/protocol/sndp_msg_test.cpp): the two layouts are written apart and
meet only there."""
import socket
import struct
import unittest

from lab import cfgrecord
from lab import golden_records
from lab import golden_reply as golden


class GoldenReplyTest(unittest.TestCase):
    def setUp(self):
        self.golden = golden.record()
        self.assertEqual(len(self.golden), cfgrecord.SIZE, golden.PATH)

    def test_build_makes_the_golden_reply_byte_for_byte(self):
        built = cfgrecord.build(serial=golden.SERIAL, ip=golden.IP, mask=golden.MASK,
                                dhcp=golden.DHCP, gateway=golden.GATEWAY, stamp=golden.STAMP)
        self.assertEqual(built, self.golden, cfgrecord.field_diff(self.golden, built))

    def test_each_field_reads_back_at_its_offset(self):
        g = self.golden
        # field, as read through cfgrecord's offsets, what the golden reply holds
        cases = [
            ("magic", g[:len(cfgrecord.MAGIC)], cfgrecord.MAGIC),
            ("message type", struct.unpack_from("<I", g, cfgrecord.OFF_TYPE)[0], cfgrecord.MSG_CONFIG),
            ("serial", cfgrecord.text_at(g, cfgrecord.OFF_SERIAL, cfgrecord.SERIAL_LEN), golden.SERIAL),
            ("IP address", cfgrecord.text_at(g, cfgrecord.OFF_IP, cfgrecord.IP_LEN), golden.IP),
            ("subnet mask", cfgrecord.text_at(g, cfgrecord.OFF_MASK, cfgrecord.MASK_LEN), golden.MASK),
            ("DHCP", g[cfgrecord.OFF_DHCP], 1),
            ("gateway", socket.inet_ntoa(g[cfgrecord.OFF_GATEWAY:cfgrecord.OFF_GATEWAY + 4]),
             golden.GATEWAY),
            ("time stamp", cfgrecord.decode_stamp(g), (golden.STAMP, golden.DAY_OF_WEEK)),
        ]
        for name, read, held in cases:
            with self.subTest(name):
                self.assertEqual(read, held)

    def test_without_stamp_clears_the_stamp_and_nothing_else(self):
        unstamped = cfgrecord.build(serial=golden.SERIAL, ip=golden.IP, mask=golden.MASK,
                                    dhcp=golden.DHCP, gateway=golden.GATEWAY)
        cleared = cfgrecord.without_stamp(self.golden)
        self.assertEqual(cleared, unstamped, cfgrecord.field_diff(unstamped, cleared))


class GoldenRecordsTest(unittest.TestCase):
    """Every record of testdata/ through the peers' layout."""

    def test_each_record_is_built_and_read_as_its_file_has_it(self):
        for g in golden_records.RECORDS:
            with self.subTest(g.file):
                data = golden_records.record(g)
                self.assertEqual(len(data), cfgrecord.SIZE)
                built = cfgrecord.build(serial=g.serial, ip=g.ip, mask=g.mask, dhcp=g.dhcp,
                                        gateway=g.gateway, msg_type=g.msg_type, stamp=g.stamp)
                self.assertEqual(data.startswith(cfgrecord.MAGIC), not g.refused)
                if g.refused:
                    # Only the magic is wrong: a peer that refuses it refuses it for that.
                    but_its_magic = data[:len(cfgrecord.MAGIC)] + built[len(cfgrecord.MAGIC):]
                    self.assertEqual(data, but_its_magic, cfgrecord.field_diff(but_its_magic, data))
                    continue
                self.assertEqual(built, data, cfgrecord.field_diff(data, built))
                gateway = data[cfgrecord.OFF_GATEWAY:cfgrecord.OFF_GATEWAY + 4]
                read = (struct.unpack_from("<I", data, cfgrecord.OFF_TYPE)[0],
                        cfgrecord.text_at(data, cfgrecord.OFF_SERIAL, cfgrecord.SERIAL_LEN),
                        cfgrecord.text_at(data, cfgrecord.OFF_IP, cfgrecord.IP_LEN),
                        cfgrecord.text_at(data, cfgrecord.OFF_MASK, cfgrecord.MASK_LEN),
                        data[cfgrecord.OFF_DHCP] != 0,
                        socket.inet_ntoa(gateway) if any(gateway) else None,
                        cfgrecord.decode_stamp(data))
                self.assertEqual(read, (g.msg_type, g.serial, g.ip, g.mask, g.dhcp, g.gateway,
                                        (g.stamp, g.day_of_week)))


if __name__ == "__main__":
    unittest.main()
