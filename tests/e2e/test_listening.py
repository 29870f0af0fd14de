"""Listening mode (no -s; an empty -s is refused): every sorter heard is announced once, in the
order first heard; nothing is ever sent; output reaches a pipe line by line; Ctrl+C ends the run
with the count and the table of the sorters heard."""
import re
import signal
import time
import unittest

from lab import cfgrecord
from lab import expected_text
from lab import netlab
from lab.netlab import LabTestCase, WS_A, PLANT_A, PLANT_A2, LIMITED_BCAST, SIM_PORT, TOOL_PORT

netlab.require_lab()

SIM = ("--interval", 100, "--duration", 15, "--log-received")


def seconds_heard(out):
    """The seconds the count at the end of a listening run gives."""
    match = re.search(r"^Sorters heard: \d+ in (\d+) seconds?\.$", out, re.M)
    return int(match.group(1)) if match else 0


def ending(out, count, rows):
    """What Ctrl+C ends a listening run with: the count, then the table."""
    return expected_text.sorters_heard(count, seconds_heard(out)) + expected_text.plant_table(rows)


class ListeningTest(LabTestCase):
    def test_announces_each_sorter_once_in_order_first_heard(self):
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        sniffer = plant.sniffer()

        # The first sorter's record says 10.9.0.77 while it sends from 10.9.0.12,
        # its subnet mask text is empty (settings it stored but does not run
        # with), and its DHCP byte is 7: any byte but 0 means On.  A simulated
        # sorter always announces the address it sends from and writes 0 or 1,
        # so these broadcasts are sent as raw datagrams.
        zeta = bytearray(cfgrecord.build(serial="ZETA-2", ip="10.9.0.77", gateway="10.9.0.254",
                                         msg_type=1))
        zeta[cfgrecord.OFF_DHCP] = 7
        zeta = bytes(zeta)

        def zeta_broadcasts(count):
            plant.send("%s:%d" % (PLANT_A2, SIM_PORT), "%s:%d" % (LIMITED_BCAST, TOOL_PORT),
                       [zeta] * count, gap_ms=100)

        tool = ws.tool("-v")
        tool.wait_text("Press CTRL + C to quit\n")  # bound: the broadcasts will be heard
        zeta_broadcasts(3)
        tool.wait_line("Serial Number 'ZETA-2' is broadcasting.")
        second = plant.sim("--sorter", "ALPHA-1,%s,255.255.255.0,-,off" % PLANT_A, "--port", 50011,
                           "--no-firewall-port", *SIM)
        tool.wait_line("Serial Number 'ALPHA-1' is broadcasting.")
        zeta_broadcasts(5)  # each sorter broadcasts several more times
        self.assertTrue(tool.running(), tool.stderr)
        self.assertEqual(tool.stop(signal.SIGINT), 130, tool.stderr)

        # The table names no mask for the empty text.
        self.assertEqual(tool.stdout,
                         ws.interface_report() + self.start_lines(WS_A)
                         + self.announcement("ZETA-2", source=PLANT_A2, mask="",
                                             gateway="10.9.0.254", dhcp=True)
                         + self.announcement("ALPHA-1", source=PLANT_A, mask="255.255.255.0",
                                             dhcp=False)
                         + ending(tool.stdout, 2,
                                  [("ALPHA-1", PLANT_A, "/24", "-", "Off", "to-plantA", ""),
                                   ("ZETA-2", PLANT_A2, "?", "10.9.0.254", "On", "to-plantA", "")]))
        self.assertEqual(sniffer.incoming(src=WS_A), [], "the listening tool sent datagrams")
        self.assertEqual(second.events("received"), [])

    def test_never_sends_even_to_a_sorter_with_an_empty_serial(self):
        for name, args, verbose in (("no -s", [], False), ("-v", ["-v"], True)):
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant = lab.plant_a(second_sorter_address=True)
                    sniffer = plant.sniffer()
                    sim = plant.sim("--sorter", ",%s,255.255.255.0,10.9.0.1,on" % PLANT_A,
                                    "--sorter", "SN-L,%s,255.255.0.0,-,off" % PLANT_A2, *SIM)
                    tool = ws.tool(*args)
                    tool.wait_line("Serial Number '' is broadcasting.")
                    time.sleep(0.6)
                    self.assertTrue(tool.running(), tool.stderr)
                    self.assertEqual(tool.stop(signal.SIGINT), 130, tool.stderr)
                    unnamed = self.announcement("", **(dict(source=PLANT_A, mask="255.255.255.0",
                                                             gateway="10.9.0.1", dhcp=True)
                                                        if verbose else {}))
                    named = self.announcement("SN-L", **(dict(source=PLANT_A2, mask="255.255.0.0")
                                                         if verbose else {}))
                    start = (ws.interface_report() if verbose else "") + self.start_lines(WS_A)
                    end = ending(tool.stdout, 2,
                                 [("", PLANT_A, "/24", "10.9.0.1", "On", "to-plantA", ""),
                                  ("SN-L", PLANT_A2, "/16", "-", "Off", "to-plantA", "")])
                    self.assertIn(tool.stdout, (start + unnamed + named + end,
                                                start + named + unnamed + end))
                    if not verbose:
                        self.assertEqual(tool.stderr, "")
                    self.assertEqual(sniffer.incoming(src=WS_A), [])
                    self.assertEqual(sim.events("received"), [])

    def test_each_line_reaches_the_pipe_while_the_tool_runs(self):
        for name, args, block in (("plain", [], {}),
                                  ("-v", ["-v"], dict(source=PLANT_A, mask="255.255.255.0",
                                                      gateway="10.9.0.1", dhcp=False))):
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    tool = ws.tool(*args)
                    # Nothing else is going to be printed for now: these lines can
                    # only be read if they were flushed as they were printed.
                    start = (ws.interface_report() if block else "") + self.start_lines(WS_A)
                    self.assertTrue(self.expect_lines(tool, start),
                                    "the tool ended: %r" % tool.stderr)
                    plant.sim("--sorter", "SN-P,%s,255.255.255.0,10.9.0.1,off" % PLANT_A, *SIM)
                    announced = self.announcement("SN-P", **block)
                    self.assertTrue(self.expect_lines(tool, announced),
                                    "the tool ended: %r" % tool.stderr)
                    time.sleep(0.3)
                    self.assertEqual(tool.stop(signal.SIGINT), 130, tool.stderr)
                    end = ending(tool.stdout, 1,
                                 [("SN-P", PLANT_A, "/24", "10.9.0.1", "Off", "to-plantA", "")])
                    self.assertEqual(tool.stdout, start + announced + end,
                                     "output lost or added at SIGINT")


# Under Wine a SIGSTOP holds the run's wrapper, not the program Wine runs,
# which then misses the SIGINT that ends the run; the Windows build reads one
# datagram a call anyway. The Linux run has this test.
if not netlab.WINE:
    class BurstTest(LabTestCase):
        def test_a_burst_queued_while_it_waits_is_announced_whole_and_in_order(self):
            # More than one read of the system takes: the tool is held while the
            # burst goes out, so that all of it waits in the socket's queue.
            serials = ["BURST-%02d" % i for i in range(70)]
            burst = [cfgrecord.build(serial=s, ip=PLANT_A, mask="255.255.255.0", msg_type=1) for s in serials]
            # Without -t the receive itself waits; with it the tool waits on the
            # socket first and reads without waiting.
            for name, args in (("no -t", []), ("-t 30", ["-t", 30])):
                with self.subTest(name):
                    with netlab.Lab() as lab:
                        ws, plant = lab.plant_a()
                        tool = ws.tool(*args)
                        tool.wait_text("Press CTRL + C to quit\n")
                        tool.send_signal(signal.SIGSTOP)
                        try:
                            plant.send("%s:%d" % (PLANT_A, SIM_PORT), "%s:%d" % (LIMITED_BCAST, TOOL_PORT), burst,
                                       gap_ms=0)
                        finally:
                            tool.send_signal(signal.SIGCONT)
                        tool.wait_line("Serial Number '%s' is broadcasting." % serials[-1])
                        self.assertEqual(tool.stop(signal.SIGINT), 130, tool.stderr)
                        self.assertEqual(expected_text.announced(tool.stdout), serials)


if __name__ == "__main__":
    unittest.main()
