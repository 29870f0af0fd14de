"""The Wireshark dissector as the tests read it through tshark: where it is,
the fields it names, and captures written from bytes, for records that need
no network to be shown to it."""
import os
import socket
import struct

DISSECTOR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "contrib", "wireshark",
                         "vormcfg.lua")

STAMP_FIELDS = tuple("timestamp." + name for name in ("year", "month", "day_of_week", "day", "hour",
                                                      "minute", "second", "milliseconds"))
# Every field of the record, in its order, by the dissector's names (each
# under "sndp_cfg.").
FIELDS = ("magic", "msg_type", "serial", "ip_address", "subnet_mask", "reserved_a", "dhcp",
          "reserved_b", "timestamp") + STAMP_FIELDS + ("reserved_c", "gateway", "reserved_d")


def udp_packet(payload, src, sport, dst, dport):
    """An IPv4 datagram carrying payload, with its header checksum."""
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    total = sum(struct.unpack("!10H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return header[:10] + struct.pack("!H", ~total & 0xFFFF) + header[12:] + udp


def write_capture(path, packets):
    """A pcap file of these IPv4 packets (link type raw IP), one second apart."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        for second, packet in enumerate(packets):
            f.write(struct.pack("<IIII", second, 0, len(packet), len(packet)) + packet)
