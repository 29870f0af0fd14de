"""Targeted mode (-s): the tool waits for the named sorter, answers it once with
the configuration record, prints what it sent and ends with 0."""
import json
import re
import signal
import time
import unittest

from lab import cfgrecord
from lab import expected_text
from lab import netlab
from lab.netlab import (LabTestCase, WS_A, PLANT_A, PLANT_A2, BCAST_A, LIMITED_BCAST, SIM_PORT,
                    TOOL_PORT, WS_B, PLANT_B)

netlab.require_lab()

SIM = ("--interval", 100, "--duration", 15, "--log-received")


# name, sim options, tool options, settings (for record and summary), where the
# reply goes, what the line before the reply names as changed (the sim's
# sorter broadcasts from 10.9.0.11/24 with no gateway, unless sorter_gateway)
CASES = [
    ("every setting, sorter sends to 255.255.255.255",
     (), ["-i", "10.9.0.50", "-u", "255.255.0.0", "-g", "10.9.0.254", "-d", "off"],
     dict(ip="10.9.0.50", mask="255.255.0.0", gateway="10.9.0.254", dhcp=False), LIMITED_BCAST,
     "ip 10.9.0.11 -> 10.9.0.50, mask 255.255.255.0 -> 255.255.0.0, gateway none -> 10.9.0.254"),
    ("sorter sends the directed broadcast, no mask, no gateway",
     ("--to", BCAST_A), ["-d", "on"],
     dict(ip="", dhcp=True), LIMITED_BCAST, "dhcp off -> on"),
    ("sorter broadcasting from another port",
     ("--port", 50123, "--no-firewall-port"),
     ["-i", "10.9.0.52", "-u", "255.255.255.128", "-g", "10.9.0.1"],
     dict(ip="10.9.0.52", mask="255.255.255.128", gateway="10.9.0.1", dhcp=False), LIMITED_BCAST,
     "ip 10.9.0.11 -> 10.9.0.52, mask 255.255.255.0 -> 255.255.255.128, gateway none -> 10.9.0.1"),
    ("gateway 0.0.0.0 and empty mask are left out",
     (), ["-u", "", "-g", "0.0.0.0", "-d", "on"],
     dict(ip="", gateway="0.0.0.0", dhcp=True), LIMITED_BCAST, "dhcp off -> on"),
    ("-r sends to the sorter's address",
     (), ["-i", "10.9.0.54", "-u", "255.255.255.0", "-r", PLANT_A],
     dict(ip="10.9.0.54", mask="255.255.255.0", dhcp=False), PLANT_A, "ip 10.9.0.11 -> 10.9.0.54"),
    ("-r 0.0.0.0 means 255.255.255.255",
     ("--to", BCAST_A), ["-i", "10.9.0.55", "-u", "255.255.255.0", "-r", "0.0.0.0"],
     dict(ip="10.9.0.55", mask="255.255.255.0", dhcp=False), LIMITED_BCAST, "ip 10.9.0.11 -> 10.9.0.55"),
    ("-r with first number 0 means 255.255.255.255",
     (), ["-i", "10.9.0.56", "-u", "255.255.255.0", "-r", "0.9.0.11"],
     dict(ip="10.9.0.56", mask="255.255.255.0", dhcp=False), LIMITED_BCAST, "ip 10.9.0.11 -> 10.9.0.56"),
    ("longest serial the record holds", (), ["-i", "10.9.0.57", "-u", "255.255.255.0"],
     dict(ip="10.9.0.57", mask="255.255.255.0", dhcp=False, serial="S" * 27), LIMITED_BCAST,
     "ip 10.9.0.11 -> 10.9.0.57"),
    ("-v shows the sorter's current configuration first",
     ("--to", BCAST_A), ["-v", "-g", "10.9.0.1", "-d", "on"],
     dict(ip="", gateway="10.9.0.1", dhcp=True), LIMITED_BCAST, "gateway none -> 10.9.0.1, dhcp off -> on"),
    # A gateway left out is the one the sorter broadcasts; -g none gives none.
    ("-g left out keeps the sorter's gateway",
     (), ["-i", "10.9.0.58", "-u", "255.255.255.0"],
     dict(ip="10.9.0.58", mask="255.255.255.0", gateway="10.9.0.254", dhcp=False,
          sorter_gateway="10.9.0.254"), LIMITED_BCAST, "ip 10.9.0.11 -> 10.9.0.58"),
    ("-g none gives none",
     (), ["-i", "10.9.0.59", "-u", "255.255.255.0", "-g", "none"],
     dict(ip="10.9.0.59", mask="255.255.255.0", dhcp=False, sorter_gateway="10.9.0.254"), LIMITED_BCAST,
     "ip 10.9.0.11 -> 10.9.0.59, gateway 10.9.0.254 -> none"),
    ("DHCP on keeps the sorter's gateway",
     (), ["-d", "on"],
     dict(ip="", gateway="10.9.0.254", dhcp=True, sorter_gateway="10.9.0.254"), LIMITED_BCAST,
     "dhcp off -> on"),
]

# What -v shows of a sorter-sim sorter started as "--sorter SERIAL,10.9.0.11".
SIM_SORTER_BLOCK = dict(source=PLANT_A, mask="255.255.255.0", gateway=None, dhcp=False)


class TargetedTest(LabTestCase):
    def check_answer(self, sim, tool, sniffer, serial, settings, to, port,
                     before, after, start_local=WS_A, heard_before=(), block=None, report="",
                     changes=""):
        """The tool's whole stdout (`changes`, the line before the reply), the one
        datagram the plant saw, and the record the sim applied."""
        self.assertEqual(tool.stdout,
                         report + self.start_lines(start_local, serial)
                         + "".join(self.announcement(s) for s in heard_before)
                         + self.announcement(serial, **(block or {}))
                         + changes + self.summary(serial, **settings))
        applied = sim.wait_event("applied", timeout=3)
        time.sleep(0.2)  # let the sniffer print anything that followed
        sent = sniffer.incoming(src=start_local)
        self.assertEqual(len(sent), 1, "the tool sent %d datagrams: %r" % (len(sent), sent))
        self.assertEqual((sent[0]["sport"], sent[0]["dst"], sent[0]["dport"]),
                         (TOOL_PORT, to, port), "the reply's source port, destination and port")
        record = bytes.fromhex(sent[0]["hex"])
        self.assertRecord(record, serial, sent_after=before, sent_before=after, **settings)
        self.assertEqual(len(applied), 1, applied)
        self.assertEqual(bytes.fromhex(applied[0]["hex"]), record)
        self.assertEqual((applied[0]["from"], applied[0]["to"], applied[0]["port"]),
                         (start_local, to, port))
        self.assertApplied(applied[0], serial, **settings)

    def test_answers_the_target_once_with_the_command_line_settings(self):
        for name, sim_args, tool_args, settings, to, changes in CASES:
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    sniffer = plant.sniffer()
                    settings = dict(settings)
                    serial = settings.pop("serial", "SN-T")
                    gateway = settings.pop("sorter_gateway", "-")
                    sim = plant.sim("--sorter", "%s,%s,255.255.255.0,%s" % (serial, PLANT_A, gateway),
                                    *SIM, *sim_args)
                    port = sim_args[1] if sim_args[:1] == ("--port",) else SIM_PORT
                    before = time.time()
                    tool = ws.tool("-s", serial, *tool_args)
                    code = tool.finish(timeout=5)
                    after = time.time()
                    self.assertEqual(code, 0, "stdout=%r stderr=%r" % (tool.stdout, tool.stderr))
                    verbose = "-v" in tool_args
                    if not verbose:
                        self.assertEqual(tool.stderr, "")
                    self.check_answer(sim, tool, sniffer, serial, settings, to, port,
                                      before, after,
                                      block=SIM_SORTER_BLOCK if verbose else None,
                                      report=ws.interface_report() if verbose else "",
                                      changes=expected_text.changing(serial, changes))

    def test_a_second_identical_run_sends_nothing(self):
        """A sorter that already broadcasts what it would be sent gets nothing,
        and is not restarted: the run says so and ends with 0, -w or not."""
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        sim = plant.sim("--sorter", "SN-T,%s,255.255.255.0,10.9.0.1" % PLANT_A, "--interval", 100,
                        "--duration", 40, "--restart-after", 300, "--restart-time", 500, "--log-received")
        command = ["-s", "SN-T", "-i", "10.9.0.62", "-u", "255.255.255.0", "-w", 10]
        first = ws.tool(*command)
        self.assertEqual(first.finish(timeout=15), 0, first.stderr)
        self.assertTrue(first.stdout.endswith(expected_text.verified("SN-T", "10.9.0.62")), first.stdout)
        time.sleep(0.3)
        received = len(sim.events("received"))
        sent = len([p for p in sniffer.incoming(src=WS_A) if p.get("size") == cfgrecord.SIZE])
        for name, options in (("text", command), ("without -w", command[:-2]), ("JSON", ["-j"] + command)):
            with self.subTest(name):
                again = ws.tool(*options)
                self.assertEqual(again.finish(timeout=15), 0, again.stderr)
                self.assertEqual(again.stderr, "")
                if name == "JSON":
                    self.assertEqual(json.loads(again.stdout.splitlines()[-1]),
                                     dict(event="verified", serial="SN-T", ip="10.9.0.62", already=True))
                else:
                    self.assertEqual(again.stdout, self.start_lines(WS_A, "SN-T") + self.announcement("SN-T")
                                     + expected_text.verified("SN-T", "10.9.0.62", already=True))
        time.sleep(0.3)
        self.assertEqual(len(sim.events("received")), received, "a second run reached the sorter")
        self.assertEqual(len([p for p in sniffer.incoming(src=WS_A) if p.get("size") == cfgrecord.SIZE]), sent)

    def test_a_sorter_on_dhcp_without_a_lease_is_answered_again(self):
        ws, plant = self.lab.plant_a()
        plant.add_addr("to-ws", "169.254.7.7/16")
        sniffer = plant.sniffer()
        sim = plant.sim("--sorter", "SN-L,169.254.7.7,255.255.0.0,-,on", *SIM)
        before = time.time()
        tool = ws.tool("-s", "SN-L", "-d", "on")
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        self.check_answer(sim, tool, sniffer, "SN-L", dict(ip="", dhcp=True), LIMITED_BCAST, SIM_PORT,
                          before, time.time(), changes=expected_text.answering_again("SN-L"))

    def test_a_gateway_left_out_outside_the_new_subnet_is_not_kept(self):
        """The sorter's gateway is useless outside its new subnet: the run says
        why before it sends, and the record gives none."""
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        sim = plant.sim("--sorter", "SN-T,%s,255.255.255.0,10.9.0.1" % PLANT_A, *SIM)
        before = time.time()
        tool = ws.tool("-s", "SN-T", "-i", "10.9.0.130", "-u", "255.255.255.128")
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        self.assertEqual(tool.stderr, "Warning: 'SN-T' has gateway 10.9.0.1, outside 10.9.0.128/25: it will "
                                      "have none; give -g to set one.\n")
        self.check_answer(sim, tool, sniffer, "SN-T", dict(ip="10.9.0.130", mask="255.255.255.128"),
                          LIMITED_BCAST, SIM_PORT, before, time.time(),
                          changes=expected_text.changing("SN-T", "ip 10.9.0.11 -> 10.9.0.130, mask 255.255.255.0 "
                                                         "-> 255.255.255.128, gateway 10.9.0.1 -> none"))

    def test_an_address_out_of_reach_is_said_before_it_is_sent(self):
        """Readdressing a sorter for another network is real work: it is sent,
        after a warning, and a preview's row says it too."""
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        sim = plant.sim("--sorter", "SN-T,%s" % PLANT_A, *SIM)
        warning = expected_text.out_of_reach("10.8.0.55", "10.9.0.0/24", "to-plantA", "SN-T")
        before = time.time()
        tool = ws.tool("-s", "SN-T", "-d", "off", "-i", "10.8.0.55", "-u", "255.255.255.0", "-g", "none")
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        self.assertEqual(tool.stderr, warning)
        self.check_answer(sim, tool, sniffer, "SN-T", dict(ip="10.8.0.55", mask="255.255.255.0"),
                          LIMITED_BCAST, SIM_PORT, before, time.time(),
                          changes=expected_text.changing("SN-T", "ip 10.9.0.11 -> 10.8.0.55"))
        plan = self.lab.write_file("away.csv", "SN-T2,10.8.0.56,255.255.255.0\n")
        plant.sim("--sorter", "SN-T2,%s" % PLANT_A, *SIM,
                  "--port", 50011, "--no-firewall-port")
        preview = ws.tool("-p", plan, "-t", 3)
        self.assertEqual(preview.finish(timeout=10), 0, preview.stderr)
        self.assertEqual(preview.stderr, expected_text.out_of_reach("10.8.0.56", "10.9.0.0/24", "to-plantA", "SN-T2"))
        self.assertTrue(preview.stdout.endswith(
            "    %-27s %-15s %s\n" % ("SN-T2", "10.8.0.56", expected_text.would_send(
                "ip 10.9.0.11 -> 10.8.0.56 (outside 10.9.0.0/24 of to-plantA)"))), preview.stdout)

    def test_other_sorters_are_announced_not_answered(self):
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        sniffer = plant.sniffer()
        # One decoy's serial starts with the target's, the target's starts with the other's.
        decoys = plant.sim("--sorter", "SN-T-2,%s" % PLANT_A2, "--sorter", "SN-,%s" % PLANT_A2,
                           *SIM)
        before = time.time()
        tool = ws.tool("-s", "SN-T", "-i", "10.9.0.60", "-u", "255.255.255.0")
        # The decoys broadcast at phases of their own: either may come first.
        announced = re.compile(r"^Serial Number '(SN-T-2|SN-)' is broadcasting\.$")
        heard = [announced.match(tool.wait_line(announced).rstrip("\n")).group(1) for _ in range(2)]
        self.assertEqual(sorted(heard), ["SN-", "SN-T-2"])
        time.sleep(0.5)  # several more rounds from the decoys
        self.assertTrue(tool.running(), "the tool ended before its target appeared: %r"
                        % tool.stderr)
        self.assertEqual(sniffer.incoming(src=WS_A), [], "a decoy was answered")
        target = plant.sim("--sorter", "SN-T,%s" % PLANT_A, "--port", 50011,
                           "--no-firewall-port", *SIM)
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        after = time.time()
        self.check_answer(target, tool, sniffer, "SN-T", dict(ip="10.9.0.60", mask="255.255.255.0"),
                          LIMITED_BCAST, 50011, before, after, heard_before=heard,
                          changes=expected_text.changing("SN-T", "ip 10.9.0.11 -> 10.9.0.60"))
        self.assertEqual(decoys.events("received"), [])

    def test_a_serial_running_on_past_the_target_is_another_sorter(self):
        # The decoy's serial field holds the target's 27 characters and one
        # more, with no NUL: its serial reads on into the address field.  A
        # tool that compared only as much as the target's serial would answer it.
        target = "SN-0123456789-ABCDEFGHIJKLM"
        self.assertEqual(len(target), cfgrecord.SERIAL_LEN - 1)
        decoy = bytearray(cfgrecord.build(ip=PLANT_A2, mask="255.255.255.0", msg_type=1))
        decoy[cfgrecord.OFF_SERIAL:cfgrecord.OFF_IP] = (target + "X").encode()
        run_on = target + "X" + PLANT_A2
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        sniffer = plant.sniffer()
        before = time.time()
        tool = ws.tool("-s", target, "-i", "10.9.0.61", "-u", "255.255.255.0")
        self.assertTrue(self.expect_lines(tool, self.start_lines(WS_A, target)), tool.stderr)
        plant.send("%s:%d" % (PLANT_A2, SIM_PORT), "%s:%d" % (LIMITED_BCAST, TOOL_PORT),
                   [bytes(decoy)] * 3)
        self.assertTrue(self.expect_lines(tool, self.announcement(run_on)), tool.stderr)
        time.sleep(0.3)
        self.assertEqual(sniffer.incoming(src=WS_A), [], "the decoy was answered")
        sim = plant.sim("--sorter", "%s,%s" % (target, PLANT_A), *SIM)
        self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
        self.check_answer(sim, tool, sniffer, target, dict(ip="10.9.0.61", mask="255.255.255.0"),
                          LIMITED_BCAST, SIM_PORT, before, time.time(), heard_before=(run_on,),
                          changes=expected_text.changing(target, "ip 10.9.0.11 -> 10.9.0.61"))

    def test_stop_and_continue_while_waiting_does_not_end_the_run(self):
        # (case, sorter starts while the tool is stopped)
        for name, sorter_while_stopped in (("stopped and continued before the sorter appears", False),
                                           ("sorter's broadcasts queue up while stopped", True)):
            with self.subTest(name):
                with netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    sniffer = plant.sniffer()
                    before = time.time()
                    tool = ws.tool("-s", "SN-Z", "-d", "on")
                    for expected in self.start_lines(WS_A, "SN-Z").splitlines():
                        tool.wait_line(expected)
                    sim = None
                    for _ in range(3):
                        tool.send_signal(signal.SIGSTOP)
                        time.sleep(0.2)
                        if sorter_while_stopped and sim is None:
                            sim = plant.sim("--sorter", "SN-Z,%s" % PLANT_A, *SIM)
                            time.sleep(0.4)
                            self.assertEqual(sniffer.incoming(src=WS_A), [])
                        tool.send_signal(signal.SIGCONT)
                        if sim is not None:
                            break
                        time.sleep(0.2)
                        self.assertTrue(tool.running(), "SIGSTOP/SIGCONT ended the tool: "
                                        "status %r, stderr %r" % (tool.popen.poll(), tool.stderr))
                    if sim is None:
                        sim = plant.sim("--sorter", "SN-Z,%s" % PLANT_A, *SIM)
                    self.assertEqual(tool.finish(timeout=5), 0, tool.stderr)
                    self.check_answer(sim, tool, sniffer, "SN-Z",
                                      dict(ip="", dhcp=True), LIMITED_BCAST, SIM_PORT,
                                      before, time.time(),
                                      changes=expected_text.changing("SN-Z", "dhcp off -> on"))



class WhereItStoodTest(LabTestCase):
    """A targeted run says where it stood when stopped, hints at -b all when
    its sorter is not heard, binds NAME@PEER as NAME, and is quiet about
    its resends without -v."""

    def test_a_stop_says_whether_the_sorter_was_sent_anything(self):
        # (case, signal, sorter-sim options or None for no sorter, json)
        cases = [("Ctrl+C before the sorter is heard", signal.SIGINT, None, False),
                 ("Ctrl+C while it waits for the restart", signal.SIGINT, ("--no-restart",), True)]
        # Windows has no SIGTERM, and Wine turns none into a console event:
        # the Linux build alone ends on one.
        if not netlab.WINE:
            cases += [("SIGTERM before the sorter is heard", signal.SIGTERM, None, True),
                      ("SIGTERM while it waits for the restart", signal.SIGTERM, ("--no-restart",), False)]
        for name, sig, sim_options, as_json in cases:
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a()
                words = ["-s", "SN-Q", "-d", "on", "-w", "30"] + (["-j"] if as_json else [])
                if sim_options is not None:
                    plant.sim("--sorter", "SN-Q,%s" % PLANT_A, *(SIM + sim_options))
                tool = ws.tool(*words)
                if sim_options is None:
                    time.sleep(1.0)
                else:
                    tool.wait_line(re.compile('"event": ?"sent"' if as_json else "^Waiting up to 30 seconds"))
                    time.sleep(1.5)  # its old settings once more: answered again
                status = tool.stop(sig)
                self.assertEqual(status, 130 if sig == signal.SIGINT else 143, tool.stderr)
                last = tool.stderr.splitlines()[-1]
                if sim_options is None:
                    self.assertEqual(last, "Interrupted: nothing was sent to 'SN-Q'.")
                else:
                    self.assertRegex(last, r"^Interrupted: the configuration was sent to 'SN-Q' "
                                           r"\((once|[2-9] times|1[01] times)\); it is not verified\.$")
                if as_json:
                    event = json.loads(tool.stdout.splitlines()[-1])
                    self.assertEqual(list(event), ["event", "serial", "attempts", "verified", "signal"])
                    self.assertEqual((event["event"], event["serial"], event["verified"], event["signal"]),
                                     ("interrupted", "SN-Q", False, sig.name))
                    self.assertEqual(event["attempts"] == 0, sim_options is None)

    def test_a_target_not_heard_on_one_of_two_plant_networks_hints_at_b_all(self):
        with netlab.Lab() as lab:
            ws, _, plant_b = lab.plant_a_and_b()
            plant_b.sim("--sorter", "SN-B,%s" % PLANT_B, *SIM)
            tool = ws.tool("-s", "SN-B", "-d", "off", "-i", "10.8.0.113", "-u", "255.255.255.0",
                           "-t", "2", "-b", WS_A)
            self.assertEqual(tool.finish(timeout=10), 3, tool.stderr)
            self.assertEqual(tool.stderr,
                             "Serial # SN-B was not heard within 2 seconds.\n"
                             "Hint: 'SN-B' may be on another interface; 'vormcfg -b all' listens on all 2.\n")

    def test_b_name_at_peer_binds_the_name(self):
        with netlab.Lab() as lab:
            ws, _, plant_b = lab.plant_a_and_b()
            shown = ws.ip("-br", "link", "show", "to-plantB").stdout.split()[0]
            self.assertRegex(shown, r"^to-plantB@if\d+$")
            sim = plant_b.sim("--sorter", "SN-B,%s" % PLANT_B, *SIM)
            tool = ws.tool("-s", "SN-B", "-d", "on", "-b", shown)
            self.assertEqual(tool.finish(timeout=10), 0, tool.stderr)
            self.assertEqual(tool.stderr, "Note: no interface is named '%s'; bound 'to-plantB'.\n" % shown)
            self.assertEqual(tool.stdout.splitlines()[0], self.start_lines(WS_B, "SN-B").splitlines()[0])
            sim.wait_event("applied", timeout=5)

    def test_resends_are_said_only_with_v(self):
        for verbose in (False, True):
            with self.subTest(verbose=verbose), netlab.Lab() as lab:
                ws, plant = lab.plant_a()
                plant.sim("--sorter", "SN-R,%s" % PLANT_A, "--restart-after", 2000, *SIM)
                tool = ws.tool("-s", "SN-R", "-d", "off", "-i", "10.9.0.62", "-u", "255.255.255.0",
                               "-w", "30", *(["-v"] if verbose else []))
                self.assertEqual(tool.finish(timeout=15), 0, tool.stderr)
                again = tool.stdout.count("Sent again to 'SN-R': it still broadcasts its old settings.\n")
                if verbose:
                    self.assertGreater(again, 0, tool.stdout)
                else:
                    self.assertEqual(again, 0, tool.stdout)

    def test_old_firmware_back_without_its_gateway_restarted_after_so_many_seconds(self):
        with netlab.Lab() as lab:
            ws, plant = lab.plant_a()
            plant.sim("--sorter", "SN-O,%s,255.255.255.0,10.9.0.254" % PLANT_A, "--firmware", "2.6", *SIM)
            started = time.monotonic()
            tool = ws.tool("-s", "SN-O", "-d", "off", "-i", "10.9.0.61", "-u", "255.255.255.0",
                           "-g", "10.9.0.1", "-w", "30")
            self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
            took = time.monotonic() - started
            first = tool.stderr.splitlines()[0]
            seconds = int(re.match(r"^Not verified: 'SN-O' restarted after (\d+) seconds? without this "
                                   r"configuration\.$", first).group(1))
            self.assertLessEqual(seconds, took + 1, tool.stderr)
            self.assertIn("It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n",
                          tool.stderr)

if __name__ == "__main__":
    unittest.main()
