"""The peers' record layout (cfgrecord.py) against the golden reply
(testdata/reply_longest_texts.hex). The tool's own record is held to the
same file (tests/protocol/sndp_msg_test.cpp): the two layouts are written
apart and meet only there."""
import socket
import struct
import unittest

import cfgrecord
import golden_reply as golden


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


if __name__ == "__main__":
    unittest.main()
