"""The golden configuration reply (testdata/reply_longest_texts.hex): its
bytes and the settings it carries, for the checks of the peers' layout
(tests/peer/test_cfgrecord.py) and of the Wireshark dissector (tests/e2e)."""
import datetime
import os

PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testdata",
                    "reply_longest_texts.hex")

SERIAL = "GOLDEN-514555555-ABCDEFGHIJ"
IP = "192.168.123.234"
MASK = "255.255.255.248"
GATEWAY = "192.168.123.233"
DHCP = True
STAMP = datetime.datetime(2031, 11, 27, 13, 45, 56, 789000, tzinfo=datetime.timezone.utc)
DAY_OF_WEEK = 4  # a Thursday; Sunday is 0


def record(path=PATH):
    """The bytes of a hex fixture: hex digits, whitespace anywhere between
    bytes, "#" to the end of a line a comment."""
    with open(path) as f:
        digits = "".join(line.split("#", 1)[0] for line in f)
    return bytes.fromhex(digits)
