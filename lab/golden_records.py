"""The golden records of testdata/ and the settings each carries, for the
Python checks that hold a copy of the record's layout to them: the peers'
(tests/peer/test_cfgrecord.py) and the Wireshark dissector's
(tests/peer/test_dissector_records.py). Nothing here knows where a field lies: the
bytes come from the files. tests/peer/golden_records.h is the same table
for the C++ side."""
import collections
import datetime
import os

from . import golden_reply

FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testdata")

BROADCAST = 1
REPLY = 3

# refused: malformed, every reader must refuse the whole record; the other
# fields are then what it would carry, were it well formed. gateway None:
# none, the four bytes zero. day_of_week: Sunday is 0.
Golden = collections.namedtuple(
    "Golden", "file refused msg_type serial ip mask dhcp gateway stamp day_of_week")


def _utc(*fields):
    year, month, day, hour, minute, second, ms = fields
    return datetime.datetime(year, month, day, hour, minute, second, ms * 1000,
                             tzinfo=datetime.timezone.utc)


RECORDS = [
    Golden("broadcast.hex", False, BROADCAST, "514555571", "10.9.0.77", "255.255.252.0", False,
           "10.9.3.254", _utc(2026, 3, 14, 9, 26, 53, 589), 6),
    Golden("reply_gateway.hex", False, REPLY, "514555555", "10.9.0.101", "255.255.255.0", False,
           "10.9.0.1", _utc(2027, 8, 19, 17, 42, 31, 706), 4),
    Golden("reply_no_gateway.hex", False, REPLY, "514555556", "10.9.0.102", "255.255.255.0", False,
           None, _utc(2028, 5, 22, 6, 38, 47, 913), 1),
    Golden("reply_dhcp.hex", False, REPLY, "514555557", "", "", True,
           None, _utc(2029, 10, 25, 21, 15, 9, 444), 4),
    Golden("reply_longest_texts.hex", False, REPLY, golden_reply.SERIAL, golden_reply.IP,
           golden_reply.MASK, golden_reply.DHCP, golden_reply.GATEWAY, golden_reply.STAMP,
           golden_reply.DAY_OF_WEEK),
    Golden("malformed_magic.hex", True, REPLY, "514555555", "10.9.0.101", "255.255.255.0", False,
           "10.9.0.1", _utc(2027, 8, 19, 17, 42, 31, 706), 4),
]


def record(golden):
    """The bytes of a golden record's file."""
    return golden_reply.record(os.path.join(FOLDER, golden.file))
