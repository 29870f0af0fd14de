"""Safe by default, against simulated sorters: the tool listens before it
answers (a target heard twice, a plan's first sorter heard again); it never
gives an address a sorter broadcasts from or a host answers ARP for (-n
turns the asking off); firewall mode names its sorter before it broadcasts
anything, and sends nothing where nothing answers ARP at -r; a -r that is a
subnet's network address is refused; a DHCP sorter back at a link-local
address is not verified; a lost answer is sent again and a sorter that
restarted is never answered again; a -r the target does not broadcast from
is warned of; two sorters on one address are warned of while listening. The
ARP probe runs as root (its own requests) and with CAP_NET_RAW dropped (the
neighbour table, whose answers from before the probe say how old they are).

Under Wine the refusals of another sorter's address, of firewall mode's
broadcasts and of a network address run, and a system that cannot probe
with ARP says so and sends where it cannot ask: the rest needs the Linux
build."""
import json
import re
import time
import unittest

from lab import cfgrecord
from lab import expected_text
from lab import netlab
from lab.expected_text import (REFUSED_DHCP_BROADCAST, ROW_NO_LEASE, conflict, link_local,
                           not_probed, plan_sent, plan_skipped, plan_skipped_host,
                           plan_start_lines, plan_table, refused_broadcast, refused_host_address,
                           refused_network_address, refused_nothing_answers,
                           refused_routed_broadcast,
                           refused_sorter_address, row_conflict, row_skipped_host,
                           row_skipped_sorter, verified, would_send, wrong_reply_address)
from lab.netlab import (WS_A, PLANT_A, PLANT_A2, BCAST_A, HOST_A, HOST_A_MAC,
                    LIMITED_BCAST, SIM_PORT, TOOL_PORT, FIREWALL_PORT, WITHOUT_NET_RAW)
from test_plan import PlanRunChecks, objects

netlab.require_lab()

MASK = "255.255.255.0"
NEW_IP = "10.9.0.101"
# A sorter keeps broadcasting its old settings for 300 ms after it took a
# configuration, then is silent for 500 ms while it restarts; each run gives
# its sorters an interval of its own.
SIM_TIMES = ("--restart-after", 300, "--restart-time", 500, "--duration", 60, "--log-received")
QUICK = ("--interval", 200) + SIM_TIMES
# A second sorter-sim in the same namespace broadcasts from a port of its own.
SECOND_SIM = ("--port", 50012, "--no-firewall-port")
# A holder's serial outside ASCII: the lines show it escaped.
HOLDER = "Halle-\u00c4"
HOLDER_SHOWN = expected_text.shown(HOLDER.encode("utf-8"))


def static(ip):
    """The options of a static configuration: -i ip and the lab's mask."""
    return ["-d", "off", "-i", ip, "-u", MASK]


def records(packets):
    """The configuration records among `packets` (a probe's datagram is none)."""
    return [p for p in packets if p.get("size") == cfgrecord.SIZE]


def waiting(seconds, serial):
    return ("Waiting up to %d seconds for '%s' to restart with this configuration "
            "(Ctrl+C to stop)...\n" % (seconds, serial))


def wait_until(what, timeout, describe):
    """what() once it is true; AssertionError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        found = what()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("not within %.1f s: %s" % (timeout, describe))
        time.sleep(0.02)


def read_at(proc, text):
    """When the harness read the first line of proc's stdout holding `text`."""
    return next(t for t, line in list(proc.out) if text in line)


class SafetyChecks(PlanRunChecks):
    def assertNothingSent(self, sniffer, *sims):
        """No configuration record reached the plant, and no simulator (each
        with --log-received) received anything."""
        time.sleep(0.3)  # anything sent at the end has arrived
        sent = records(sniffer.incoming(src=WS_A))
        self.assertEqual(sent, [], "%d records were sent, the first to %s:%d"
                         % (len(sent), sent[0]["dst"], sent[0]["dport"]) if sent else "")
        for sim in sims:
            self.assertEqual(sim.events("received"), [])

    def assertRefusedBeforeTheSeries(self, tool, json_mode):
        """The refused run ended well within the ten seconds a firewall
        series of 40 sends takes, counted from its start lines."""
        marker = '"event":"started"' if json_mode else "Press CTRL + C to quit\n"
        started_at = next(t for t, line in tool.out if marker in line)
        self.assertLess(tool.ended - started_at, 5)

    def assertRefused(self, tool, line, json_mode):
        """The run ended with 2 on the refusal `line`, as a failed event too
        with -j, and said nothing of a configuration sent."""
        self.assertEqual(tool.finish(timeout=20), 2, tool.stderr)
        self.assertEqual(tool.stderr, line)
        if json_mode:
            self.assertEqual(objects(tool.stdout)[-1],
                             dict(event="failed", message=line.rstrip("\n"), error=None))
        else:
            self.assertNotIn("This is the configuration", tool.stdout)


# -- rule: never a sorter's address ------------------------------------------------------
class SorterAddressTest(SafetyChecks):
    def test_a_targeted_run_never_gives_the_address_another_sorter_broadcasts_from(self):
        line = refused_sorter_address(PLANT_A2, HOLDER_SHOWN)
        for name, json_mode in (("text", False), ("JSON", True)):
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a(second_sorter_address=True)
                sniffer = plant.sniffer()
                # The holder broadcasts between two broadcasts of the target.
                sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A,
                                "--sorter", "%s,%s" % (HOLDER, PLANT_A2))
                tool = ws.tool(*(["-j"] if json_mode else []), "-s", "SN-T", *static(PLANT_A2))
                self.assertRefused(tool, line, json_mode)
                self.assertNothingSent(sniffer, sim)

    def test_a_plan_skips_a_row_whose_address_a_sorter_outside_it_holds(self):
        rows = [("SN-P1", PLANT_A2, row_skipped_sorter("SN-OUT")),
                ("SN-P2", "10.9.0.102", "verified")]
        holder = ("--sorter", "SN-OUT,%s" % PLANT_A2)
        # The planned sorters broadcast every two seconds: a holder started once
        # the first of them is heard is heard before that one is heard again,
        # while the run still listens.
        planned = ("--interval", 2000) + SIM_TIMES + ("--sorter", "SN-P1,%s" % PLANT_A,
                                                      "--sorter", "SN-P2,%s" % PLANT_A)
        for name, holder_first in (("the holder heard first", True),
                                   ("the row's sorter heard first", False)):
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a(second_sorter_address=True)
                sniffer = plant.sniffer()
                plan = lab.write_file("held.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                          for serial, ip, _ in rows))
                tool = ws.tool("-p", plan, "-w", 20)
                tool.wait_text("Press CTRL + C to quit\n", timeout=10)
                if holder_first:
                    sims = [plant.sim(*QUICK, *holder)]
                    sims.append(self.start_after_heard(tool, plant, "SN-OUT", *planned, *SECOND_SIM))
                else:
                    sims = [plant.sim(*planned)]
                    sims.append(self.start_after_heard(tool, plant, "SN-P1", *QUICK, *SECOND_SIM,
                                                       *holder))
                self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
                self.assertEqual(tool.stderr, plan_skipped(PLANT_A2, "SN-OUT"))
                _, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 2, plan))
                self.assertEqual(table, plan_table(plan, rows, seconds))
                answered = {expected_text.serial_shown(bytes.fromhex(p["hex"]))
                            for p in records(sniffer.incoming(src=WS_A))}
                self.assertEqual(answered, {"SN-P2"})
                self.assertEqual([e["serial"] for sim in sims for e in sim.events("applied")
                                  if e["serial"] != "SN-P2"], [])

    def test_two_sorters_of_a_plan_may_swap_addresses(self):
        ws, plant = self.lab.plant_a(second_sorter_address=True)
        plant.sim(*QUICK, "--sorter", "SN-S1,%s" % PLANT_A, "--sorter", "SN-S2,%s" % PLANT_A2)
        rows = [("SN-S1", PLANT_A2, "verified"), ("SN-S2", PLANT_A, "verified")]
        plan = self.lab.write_file("swap.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                       for serial, ip, _ in rows))
        tool = ws.tool("-p", plan, "-w", 20)
        self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
        self.assertEqual(tool.stderr, "")
        _, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 2, plan))
        self.assertEqual(table, plan_table(plan, rows, seconds))

    def test_a_sorter_first_heard_on_the_address_after_the_reply(self):
        # The target goes silent two seconds after it took its reply: the
        # late sorter, switched on at the reply, is heard meanwhile.
        target = ("--interval", 200, "--restart-after", 2000, "--restart-time", 500,
                  "--duration", 60, "--sorter", "SN-T,%s" % PLANT_A)
        for name, mode in (("targeted", "targeted"), ("plan", "plan"), ("plan, JSON", "json")):
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a()
                plant.sim(*target)
                plan = lab.write_file("late.csv", "SN-T,%s,%s\n" % (NEW_IP, MASK))
                if mode == "targeted":
                    tool = ws.tool("-s", "SN-T", *static(NEW_IP), "-w", 20)
                    tool.wait_text(waiting(20, "SN-T"), timeout=15)
                elif mode == "plan":
                    tool = ws.tool("-p", plan, "-w", 20)
                    tool.wait_text(plan_sent("SN-T", changes="ip %s -> %s" % (PLANT_A, NEW_IP)), timeout=15)
                else:
                    tool = ws.tool("-j", "-p", plan, "-w", 20)
                    tool.wait_text('"event":"sent","serial":"SN-T"', timeout=15)
                # Switched on only now: until the reply nothing held the address.
                plant.add_addr("to-ws", NEW_IP + "/24")
                plant.sim("--interval", 200, "--duration", 60, *SECOND_SIM,
                          "--sorter", "SN-LATE,%s" % NEW_IP)
                self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
                warning = conflict(NEW_IP, "SN-LATE")
                if mode == "targeted":
                    self.assertEqual(tool.stderr, warning)
                    self.assertTrue(tool.stdout.endswith(verified("SN-T", NEW_IP)), tool.stdout)
                elif mode == "plan":
                    self.assertEqual(tool.stderr, warning)
                    _, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 1, plan))
                    self.assertEqual(table, plan_table(plan, [("SN-T", NEW_IP, row_conflict("SN-LATE"))],
                                                       seconds))
                else:
                    events = objects(tool.stdout)
                    self.assertEqual([e for e in events if e["event"] == "conflict"],
                                     [dict(event="conflict", ip=NEW_IP, serial="SN-LATE", other="SN-T")])
                    done = events[-1]
                    self.assertEqual((done["event"], done["conflict"], done["verified"]),
                                     ("plan_done", 1, 0), done)
                    self.assertTrue(tool.stderr.startswith(warning), tool.stderr)


# -- rule: one static address, one sorter --------------------------------------------------
# -- rule: one serial, one sorter ---------------------------------------------------------
class OneSerialOneSorterTest(SafetyChecks):
    """Two sorters broadcasting one serial: a reply by broadcast would
    reconfigure both, so neither is answered unless -r names one."""

    def two_sorters(self, lab, tool):
        """SN-T from PLANT_A, heard first, then from PLANT_A2 too; returns both sims."""
        ws, plant = lab.ws, lab.plant
        tool.wait_text("Press CTRL + C to quit\n", timeout=10)
        first = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
        tool.wait_text(self.announcement("SN-T"), timeout=10)
        second = plant.sim(*QUICK, *SECOND_SIM, "--sorter", "SN-T,%s" % PLANT_A2)
        return first, second

    def test_a_targeted_run_is_refused_unless_r_names_one(self):
        line = ("fatal: serial 'SN-T' is broadcast from %s and from %s: nothing was sent "
                "(name one with -r).\n" % (PLANT_A, PLANT_A2))
        for name, options in (("no -r", []), ("-r names neither", ["-r", "10.9.0.77"]),
                              ("-r names one", ["-r", PLANT_A2])):
            with self.subTest(name), netlab.Lab() as lab:
                lab.ws, lab.plant = lab.plant_a(second_sorter_address=True)
                sniffer = lab.plant.sniffer()
                tool = lab.ws.tool("-s", "SN-T", *static(NEW_IP), "-g", "none", *options)
                first, second = self.two_sorters(lab, tool)
                if name != "-r names one":
                    self.assertRefused(tool, line, False)
                    self.assertNothingSent(sniffer, first, second)
                    continue
                self.assertEqual(tool.finish(timeout=20), 0, tool.stderr)
                self.assertApplied(second.wait_event("applied")[0], "SN-T", ip=NEW_IP, mask=MASK)
                time.sleep(0.3)
                self.assertEqual(first.events("received"), [], "the other sorter was reached")

    def test_a_plan_skips_the_row_and_answers_the_others(self):
        with netlab.Lab() as lab:
            lab.ws, lab.plant = lab.plant_a(second_sorter_address=True)
            sniffer = lab.plant.sniffer()
            plan = lab.write_file("twice.csv", "SN-T,%s,%s,none\nSN-P,10.9.0.102,%s,none\n" % (NEW_IP, MASK, MASK))
            tool = lab.ws.tool("-p", plan, "-w", 20)
            first, second = self.two_sorters(lab, tool)
            other = lab.plant.sim(*QUICK, "--port", 50013, "--no-firewall-port", "--sorter", "SN-P,%s" % PLANT_A)
            self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
            self.assertEqual(tool.stderr, "Skipped: serial 'SN-T' is broadcast from %s and from %s.\n"
                             % (PLANT_A, PLANT_A2))
            _, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 2, plan))
            self.assertEqual(table, plan_table(plan, [("SN-T", NEW_IP, "skipped (serial also at %s)" % PLANT_A2),
                                                      ("SN-P", "10.9.0.102", "verified")], seconds))
            self.assertEqual([e["serial"] for e in other.events("applied")][:1], ["SN-P"])
            self.assertEqual(first.events("received") + second.events("received"), [])


class FirewallBroadcastTest(SafetyChecks):
    def test_firewall_mode_without_s_broadcasts_nothing(self):
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        sim = plant.sim("--interval", 200, "--duration", 60, "--log-received", "--no-restart",
                        "--sorter", "SN-F,%s" % PLANT_A)
        a_static = refused_broadcast("10.9.0.200")
        # name, -r, what it sets, the line, JSON
        cases = [("-r 0.0.0.0", "0.0.0.0", static("10.9.0.200"), a_static, False),
                 ("-r 255.255.255.255", LIMITED_BCAST, static("10.9.0.200"), a_static, False),
                 ("-r the broadcast address of the bound interface's subnet", BCAST_A,
                  static("10.9.0.200"), a_static, False),
                 ("-r with first number 0", "0.9.0.11", static("10.9.0.200"), a_static, False),
                 ("-r 0.0.0.0, JSON", "0.0.0.0", static("10.9.0.200"), a_static, True),
                 ("DHCP on, -r 0.0.0.0", "0.0.0.0", ["-d", "on"], REFUSED_DHCP_BROADCAST, False),
                 ("DHCP on, -r the subnet's broadcast address", BCAST_A, ["-d", "on"],
                  REFUSED_DHCP_BROADCAST, False),
                 ("DHCP on, -r 255.255.255.255, JSON", LIMITED_BCAST, ["-d", "on"],
                  REFUSED_DHCP_BROADCAST, True),
                 ("-r beyond the workstation's subnets ending in 255", "10.5.0.255",
                  static("10.9.0.200"), refused_routed_broadcast("10.5.0.255"), False),
                 ("the same with DHCP on", "10.5.0.255", ["-d", "on"],
                  refused_routed_broadcast("10.5.0.255"), False)]
        for name, reply_to, settings, line, json_mode in cases:
            with self.subTest(name):
                tool = ws.tool(*(["-j"] if json_mode else []), "-f", "-r", reply_to, *settings, "-g", "none")
                self.assertRefused(tool, line, json_mode)
                self.assertRefusedBeforeTheSeries(tool, json_mode)
        self.assertNothingSent(sniffer, sim)

    def test_firewall_mode_without_s_still_sends_by_unicast(self):
        # name, options after -f, what the sorter takes
        cases = [("a static address", ["-r", PLANT_A, "-g", "none"] + static("10.9.0.200"),
                  dict(ip="10.9.0.200", mask=MASK)),
                 ("DHCP on", ["-r", PLANT_A, "-d", "on"], dict(ip="", dhcp=True))]
        for name, options, settings in cases:
            with self.subTest(name), netlab.Lab() as lab:
                ws, plant = lab.plant_a()
                sim = plant.sim("--interval", 200, "--duration", 60, "--no-restart",
                                "--sorter", "SN-F,%s" % PLANT_A)
                tool = ws.tool("-f", *options)
                applied = sim.wait_event("applied", timeout=10)[0]
                tool.stop()
                self.assertEqual((applied["from"], applied["port"], applied["to"]),
                                 (WS_A, FIREWALL_PORT, PLANT_A))
                self.assertApplied(applied, "SN-F", **settings)


# -- rule: -r names a sorter ------------------------------------------------------------------
class NetworkAddressTest(SafetyChecks):
    def test_the_network_address_of_a_subnet_is_no_sorters(self):
        ws, plant = self.lab.plant_a()
        sniffer = plant.sniffer()
        sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
        line = refused_network_address("10.9.0.0", "10.9.0.0/24")
        # name, options, JSON
        cases = [("targeted: before it listens", ["-s", "SN-T", "-r", "10.9.0.0"], False),
                 ("targeted, JSON", ["-j", "-s", "SN-T", "-r", "10.9.0.0"], True),
                 ("firewall mode", ["-f", "-r", "10.9.0.0", "-s", "SN-T", "-g", "none"], False),
                 ("firewall mode without -s", ["-f", "-r", "10.9.0.0", "-g", "none"], False)]
        for name, options, json_mode in cases:
            with self.subTest(name):
                tool = ws.tool(*options, *static(NEW_IP))
                self.assertRefused(tool, line, json_mode)
                self.assertRefusedBeforeTheSeries(tool, json_mode)
                # Nothing heard is announced: the run ended before it listened.
                serial = "SN-T" if "-s" in options else None
                if json_mode:
                    self.assertEqual([e["event"] for e in objects(tool.stdout)], ["started", "failed"])
                else:
                    self.assertEqual(tool.stdout, self.start_lines(WS_A, serial))
        self.assertNothingSent(sniffer, sim)


# -- rule: firewall mode sends where something answers at -r ----------------------------
NOBODY = "10.9.0.77"  # on plant A's subnet, where nothing answers ARP


class RemoteProbeTest(SafetyChecks):
    if not netlab.WINE:
        def test_firewall_mode_sends_nothing_where_nothing_answers_at_r(self):
            ws, plant = self.lab.plant_a()
            sniffer = plant.sniffer()
            sim = plant.sim(*QUICK, "--sorter", "SN-F,%s" % PLANT_A)
            line = refused_nothing_answers(NOBODY, "to-plantA")
            # name, what it sets, JSON
            cases = [("a static address", static("10.9.0.103"), False),
                     ("a static address, JSON", static("10.9.0.103"), True),
                     ("DHCP on", ["-d", "on"], False),
                     ("the address -r names, as a sorter keeping its own", static(NOBODY), False)]
            for name, settings, json_mode in cases:
                with self.subTest(name):
                    tool = ws.tool(*(["-j"] if json_mode else []), "-f", "-r", NOBODY, "-s", "SN-F",
                                   *settings, "-g", "none")
                    self.assertRefused(tool, line, json_mode)
                    self.assertRefusedBeforeTheSeries(tool, json_mode)
            self.assertNothingSent(sniffer, sim)

    def test_without_asking_the_series_goes_to_r(self):
        # -n asks nothing; under Wine the system cannot ask, and the run sends
        # as where nothing may ask. The kernel then asks for -r to send the
        # series, and the run goes on.
        cases = [("-n", ["-n"])] + ([("a system that cannot probe", [])] if netlab.WINE else [])
        for name, options in cases:
            with self.subTest(name), netlab.Lab() as lab:
                ws, _ = lab.plant_a()
                sniffer = ws.sniffer()
                tool = ws.tool(*options, "-f", "-r", NOBODY, "-s", "SN-F", "-d", "on")
                wait_until(lambda: sniffer.arp(op="request", target_ip=NOBODY), 10,
                           "an ARP request for %s" % NOBODY)
                self.assertTrue(tool.running(), tool.stderr)
                tool.stop()


# -- rule: never a host's address (ARP) ---------------------------------------------------
if netlab.WINE:
    class CannotProbeTest(SafetyChecks):
        def test_a_system_that_cannot_probe_says_so_and_gives_the_address(self):
            ws, plant = self.lab.plant_a(plain_host=True)
            sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
            tool = ws.tool("-v", "-s", "SN-T", *static(HOST_A))
            self.assertEqual(tool.finish(timeout=20), 0, tool.stderr)
            self.assertEqual(tool.stderr.splitlines(keepends=True).count(expected_text.NO_ARP_PROBING),
                             1, tool.stderr)
            self.assertTrue(tool.stdout.endswith(self.summary("SN-T", ip=HOST_A, mask=MASK)),
                            tool.stdout)
            self.assertApplied(sim.wait_event("applied")[0], "SN-T", ip=HOST_A, mask=MASK)
else:
    class HostAddressTest(SafetyChecks):
        def test_an_address_a_host_answers_for_is_never_given(self):
            # As root the run asks with requests of its own; without
            # CAP_NET_RAW the table's answer is fresh, confirmed since the
            # probe started: today's words either way.
            line = refused_host_address(HOST_A, HOST_A_MAC)
            firewall = ["-f", "-r", PLANT_A, "-s", "SN-T", "-g", "none"]
            # name, options, JSON, runner
            cases = [("targeted", ["-s", "SN-T"], False, ()),
                     ("targeted, JSON", ["-j", "-s", "SN-T"], True, ()),
                     ("firewall mode: probed before the first send", firewall, False, ()),
                     ("targeted, without CAP_NET_RAW", ["-s", "SN-T"], False, WITHOUT_NET_RAW),
                     ("firewall mode, without CAP_NET_RAW", firewall, False, WITHOUT_NET_RAW)]
            for name, options, json_mode, runner in cases:
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant = lab.plant_a(plain_host=True)
                    sniffer = plant.sniffer()
                    sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
                    tool = ws.tool(*options, *static(HOST_A), runner=runner)
                    self.assertRefused(tool, line, json_mode)
                    self.assertNothingSent(sniffer, sim)

        def neighbours(self, ns):
            """{address: (hardware address, states)} of ns's IPv4 neighbour table."""
            entries = json.loads(ns.ip("-j", "-4", "neigh", "show").stdout)
            return {e["dst"]: (e.get("lladdr"), tuple(e.get("state", []))) for e in entries}

        def left_seconds_ago(self, lab, leaver):
            """Plant A and an address its holder gave up two seconds before,
            which the workstation's kernel still holds for reachable: HOST_A
            of a host (leaver "host"), or PLANT_A2 of the plant, whose sorter
            SN-T broadcasts from PLANT_A now (leaver "sorter"). The kernel's
            reachable time is ten minutes here, so that the entry outlasts
            the test. Returns (ws, plantA, the address, the hardware address
            its holder had)."""
            ws, plant = lab.plant_a(second_sorter_address=leaver == "sorter")
            if leaver == "sorter":
                holder, address, device = plant, PLANT_A2, plant.device_to(ws)
                hardware = json.loads(plant.ip("-j", "link", "show", "dev", device).stdout)[0]["address"]
            else:
                holder, address, device, hardware = lab.plain_host(plant), HOST_A, "host0", HOST_A_MAC
            run = ws.run(["sysctl", "-q", "-w",
                          "net.ipv4.neigh.%s.base_reachable_time_ms=600000" % ws.device_to(plant)])
            self.assertEqual(run.returncode, 0, run.stderr)
            ws.send(WS_A + ":0", address + ":9", [b""])
            wait_until(lambda: self.neighbours(ws).get(address, (None, ()))[1] == ("REACHABLE",), 5,
                       "the workstation's entry for %s" % address)
            holder.ip("addr", "del", address + "/24", "dev", device)
            time.sleep(2)
            return ws, plant, address, hardware

        def test_an_address_its_holder_left_seconds_ago(self):
            # As root the run asks the network: nobody answers, and the
            # address is given, the table left as it was. Without CAP_NET_RAW
            # the table's entry, reachable since before the probe, refuses
            # the address and says how old it is. A sorter put back on the
            # address it left is refused by its own hardware address.
            firewall = ["-f", "-r", PLANT_A, "-s", "SN-T", "-g", "none"]
            # name, who left, runner, options (PLAN: a plan of SN-T's row), JSON
            cases = [("as root: given", "host", (), ["-s", "SN-T"], False),
                     ("without CAP_NET_RAW", "host", WITHOUT_NET_RAW, ["-s", "SN-T"], False),
                     ("without CAP_NET_RAW, JSON", "host", WITHOUT_NET_RAW, ["-j", "-s", "SN-T"], True),
                     ("firewall mode without CAP_NET_RAW", "host", WITHOUT_NET_RAW, firewall, False),
                     ("a plan without CAP_NET_RAW", "host", WITHOUT_NET_RAW, ["PLAN", "-w", 20], False),
                     ("a sorter put back, as root: given", "sorter", (), ["-s", "SN-T"], False),
                     ("a sorter put back, without CAP_NET_RAW", "sorter", WITHOUT_NET_RAW, ["-s", "SN-T"],
                      False)]
            for name, leaver, runner, options, json_mode in cases:
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant, address, hardware = self.left_seconds_ago(lab, leaver)
                    sniffer = plant.sniffer()
                    sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
                    table = self.neighbours(ws)
                    plan = "PLAN" in options
                    if plan:
                        options = ["-p", lab.write_file("left.csv", "SN-T,%s,%s\n" % (address, MASK))] + options[1:]
                    tool = ws.tool(*options, *([] if plan else static(address)), runner=runner)
                    if not runner:
                        self.assertEqual(tool.finish(timeout=20), 0, tool.stderr)
                        self.assertApplied(sim.wait_event("applied")[0], "SN-T", ip=address, mask=MASK)
                        self.assertEqual(self.neighbours(ws), table)
                        continue
                    self.assertEqual(tool.finish(timeout=30), 3 if plan else 2, tool.stderr)
                    seconds = int(re.search(r" (\d+) seconds? ago", tool.stderr).group(1))
                    self.assertTrue(2 <= seconds <= 30, tool.stderr)
                    if plan:
                        self.assertEqual(tool.stderr, plan_skipped_host(address, hardware, seconds))
                        self.assertIn(row_skipped_host(hardware, seconds_ago=seconds), tool.stdout)
                    else:
                        self.assertRefused(tool, refused_host_address(address, hardware, seconds), json_mode)
                    self.assertNothingSent(sniffer, sim)

        def test_a_plan_skips_a_row_whose_address_a_host_answers_for(self):
            skipped = plan_skipped_host(HOST_A, HOST_A_MAC)
            # name, options, exit status, the rows' words, the error stream
            # before the table (the JSON form writes the table there too),
            # what runs the tool
            cases = [("a run", ["-w", 20], 3, [row_skipped_host(HOST_A_MAC), "verified"], skipped, ()),
                     ("JSON", ["-j", "-w", 20], 3, [row_skipped_host(HOST_A_MAC), "verified"],
                      skipped, ()),
                     ("a preview", ["-t", 3], 3,
                      [row_skipped_host(HOST_A_MAC, preview=True), would_send("ip 10.9.0.11 -> 10.9.0.102")],
                      "", ()),
                     ("a run without CAP_NET_RAW", ["-w", 20], 3,
                      [row_skipped_host(HOST_A_MAC), "verified"], skipped, WITHOUT_NET_RAW)]
            for name, options, status, words, errors, runner in cases:
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant = lab.plant_a(plain_host=True)
                    sniffer = plant.sniffer()
                    plant.sim(*QUICK, "--sorter", "SN-P1,%s" % PLANT_A, "--sorter", "SN-P2,%s" % PLANT_A)
                    rows = [(serial, ip, word) for (serial, ip), word in
                            zip((("SN-P1", HOST_A), ("SN-P2", "10.9.0.102")), words)]
                    plan = lab.write_file("host.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                              for serial, ip, _ in rows))
                    tool = ws.tool("-p", plan, *options, runner=runner)
                    self.assertEqual(tool.finish(timeout=30), status, tool.stderr)
                    preview = "-w" not in options
                    if "-j" in options:
                        events = objects(tool.stdout)
                        self.assertEqual([e for e in events if e["event"] == "skipped"],
                                         [dict(event="skipped", serial="SN-P1", ip=HOST_A,
                                               held_by=None, hardware=HOST_A_MAC, seconds_ago=None)])
                        table = plan_table(plan, rows, events[-1]["seconds"])
                        self.assertEqual(tool.stderr, errors + table)
                    else:
                        self.assertEqual(tool.stderr, errors)
                        _, table, seconds = self.split_run(tool.stdout,
                                                           plan_start_lines(WS_A, 2, plan, preview))
                        self.assertEqual(table, plan_table(plan, rows, seconds, preview=preview))
                    answered = {expected_text.serial_shown(bytes.fromhex(p["hex"]))
                                for p in records(sniffer.incoming(src=WS_A))}
                    self.assertEqual(answered, set() if preview else {"SN-P2"})

        def test_the_targets_own_address_and_n_are_given(self):
            # name, options, the settings sent and what they change, the
            # address whose probe the workstation's ARP shows (None: no
            # request may leave)
            cases = [("the target keeps its own address: the answer is its own",
                      ["-s", "SN-T"] + static(PLANT_A) + ["-g", "10.9.0.1"],
                      dict(ip=PLANT_A, mask=MASK, gateway="10.9.0.1"), "gateway none -> 10.9.0.1", PLANT_A),
                     ("-n: a host's address, not probed", ["-n", "-s", "SN-T"] + static(HOST_A),
                      dict(ip=HOST_A, mask=MASK), "ip %s -> %s" % (PLANT_A, HOST_A), None)]
            for name, options, settings, changes, probed in cases:
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant = lab.plant_a(plain_host=True)
                    sniffer = ws.sniffer()
                    sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
                    tool = ws.tool(*options)
                    self.assertEqual(tool.finish(timeout=20), 0, tool.stderr)
                    self.assertEqual(tool.stderr, "")
                    self.assertEqual(tool.stdout, self.start_lines(WS_A, "SN-T") + self.announcement("SN-T")
                                     + expected_text.changing("SN-T", changes)
                                     + self.summary("SN-T", **settings))
                    self.assertApplied(sim.wait_event("applied")[0], "SN-T", **settings)
                    asked = {p["target_ip"] for p in sniffer.arp(op="request", sender_ip=WS_A)}
                    self.assertEqual(asked, {probed} if probed else set())

        def test_an_address_off_the_workstations_networks_is_not_probed(self):
            ws, plant = self.lab.plant_a()
            sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
            tool = ws.tool("-v", "-s", "SN-T", *static("10.7.0.50"))
            self.assertEqual(tool.finish(timeout=20), 0, tool.stderr)
            self.assertEqual(tool.stderr.splitlines(keepends=True).count(not_probed("10.7.0.50")), 1,
                             tool.stderr)
            self.assertTrue(tool.stdout.endswith(self.summary("SN-T", ip="10.7.0.50", mask=MASK)),
                            tool.stdout)
            self.assertApplied(sim.wait_event("applied")[0], "SN-T", ip="10.7.0.50", mask=MASK)


# -- the rules whose cases need the Linux build -------------------------------------------
if not netlab.WINE:
    class ListenFirstTest(SafetyChecks):
        def heard_and_answered(self, sniffer):
            """The broadcasts the workstation heard from plant A, each as
            (time, serial), and the records it sent."""
            heard = [(p["t"], expected_text.serial_shown(bytes.fromhex(p["hex"])))
                     for p in sniffer.incoming(src=PLANT_A, dport=TOOL_PORT)]
            return heard, records(sniffer.outgoing(sport=TOOL_PORT))

        def test_a_targeted_reply_waits_for_the_targets_second_broadcast(self):
            ws, plant = self.lab.plant_a()
            sniffer = ws.sniffer()
            tool = ws.tool("-s", "SN-L", *static(NEW_IP))
            start = self.start_lines(WS_A, "SN-L")
            self.assertTrue(self.expect_lines(tool, start), tool.stderr)
            # A broadcast a second, as a sorter in a plant.
            plant.sim("--interval", 1000, "--duration", 30, "--sorter", "SN-L,%s" % PLANT_A)
            self.assertEqual(tool.finish(timeout=10), 0, tool.stderr)
            self.assertEqual(tool.stdout, start + self.announcement("SN-L")
                             + expected_text.changing("SN-L", "ip %s -> %s" % (PLANT_A, NEW_IP))
                             + self.summary("SN-L", ip=NEW_IP, mask=MASK))
            sniffer.wait_packets(count=3, timeout=5, src=PLANT_A, dport=TOOL_PORT)
            heard, [reply] = self.heard_and_answered(sniffer)
            self.assertLess(heard[1][0], reply["t"], "answered before the second broadcast")
            self.assertLess(reply["t"], heard[2][0], "not answered at the second broadcast")

        def test_a_target_heard_once_is_answered_five_seconds_later_though_t_ran_out(self):
            ws, plant = self.lab.plant_a()
            sniffer = ws.sniffer()
            tool = ws.tool("-s", "SN-L", "-t", 2, *static(NEW_IP))
            self.assertTrue(self.expect_lines(tool, self.start_lines(WS_A, "SN-L")), tool.stderr)
            plant.sim("--interval", 1000, "--count", 1, "--duration", 30,
                      "--sorter", "SN-L,%s" % PLANT_A)
            self.assertEqual(tool.finish(timeout=15), 0, tool.stderr)
            self.assertTrue(tool.stdout.endswith(self.summary("SN-L", ip=NEW_IP, mask=MASK)),
                            tool.stdout)
            heard, [reply] = self.heard_and_answered(sniffer)
            [(once, _)] = [h for h in heard if h[0] < reply["t"]]
            self.assertGreaterEqual(reply["t"] - once, 4.9)

        def test_a_plan_answers_nobody_before_the_first_sorter_heard_is_heard_again(self):
            ws, plant = self.lab.plant_a()
            sniffer = ws.sniffer()
            rows = [("SN-A", "10.9.0.101", "verified"), ("SN-B", "10.9.0.102", "verified")]
            plan = self.lab.write_file("listen.csv", "".join("%s,%s,%s\n" % (serial, ip, MASK)
                                                             for serial, ip, _ in rows))
            tool = ws.tool("-p", plan, "-w", 20)
            start = plan_start_lines(WS_A, 2, plan)
            self.assertTrue(self.expect_lines(tool, start), tool.stderr)
            # A second apart, half a second after each other: the second is
            # heard once before the first is heard again.
            plant.sim("--interval", 1000, *SIM_TIMES, "--sorter", "SN-A,%s" % PLANT_A,
                      "--sorter", "SN-B,%s" % PLANT_A)
            self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
            _, table, seconds = self.split_run(tool.stdout, start)
            self.assertEqual(table, plan_table(plan, rows, seconds))
            heard, replies = self.heard_and_answered(sniffer)
            first = heard[0][1]
            again = [t for t, serial in heard[1:] if serial == first]
            self.assertTrue(again, "'%s' was answered before it was heard again" % first)
            self.assertTrue([serial for t, serial in heard if t < again[0] and serial != first],
                            "the other sorter was not heard before the first was heard again")
            self.assertGreater(min(p["t"] for p in replies), again[0])

        def test_firewall_mode_does_not_listen_first(self):
            ws, plant = self.lab.plant_a()
            sniffer = ws.sniffer()
            plant.sim("--interval", 3000, "--duration", 30, "--no-restart",
                      "--sorter", "SN-F,%s" % PLANT_A)
            sniffer.wait_packets(src=PLANT_A, dport=TOOL_PORT)
            tool = ws.tool("-f", "-r", PLANT_A, "-s", "SN-F", *static(NEW_IP), "-g", "none")
            [first] = wait_until(lambda: records(sniffer.outgoing(dport=FIREWALL_PORT))[:1], 10,
                                 "a firewall record")
            tool.stop()
            heard = sniffer.incoming(src=PLANT_A, dport=TOOL_PORT)
            self.assertTrue(len(heard) == 1 or first["t"] < heard[1]["t"],
                            "the first record waited for the sorter's next broadcast")

    class DhcpLeaseTest(SafetyChecks):
        def test_a_dhcp_sorter_back_at_a_link_local_address_is_not_verified(self):
            w = 4
            # name, a plan's row (None: a targeted run), sorter-sim's options, exit status
            cases = [("targeted, no DHCP server", None, (), 3),
                     ("targeted, a DHCP server", None, ("--dhcp-pool", "10.9.0.60-10.9.0.69"), 0),
                     ("plan, no DHCP server", "SN-D,,,,on\n", (), 3)]
            for name, row, pool, status in cases:
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    sim = plant.sim(*QUICK, *pool, "--sorter", "SN-D,%s" % PLANT_A)
                    if row is None:
                        tool = ws.tool("-s", "SN-D", "-d", "on", "-w", w)
                    else:
                        plan = lab.write_file("dhcp.csv", row)
                        tool = ws.tool("-p", plan, "-w", w)
                    self.assertEqual(tool.finish(timeout=20), status, tool.stderr)
                    back = sim.events("restarted")[0]["addr"]
                    if status == 0:
                        self.assertEqual(back, "10.9.0.60")
                        self.assertTrue(tool.stdout.endswith(verified("SN-D", back)), tool.stdout)
                        self.assertEqual(tool.stderr, "")
                        continue
                    self.assertTrue(back.startswith("169.254."), back)
                    self.assertEqual(tool.stderr, link_local("SN-D", back))
                    # Still waited for after it came back: it might yet get a lease.
                    self.assertGreater(tool.ended - read_at(sim, '"restarted"'), 1.0)
                    if row is not None:
                        _, table, seconds = self.split_run(tool.stdout, plan_start_lines(WS_A, 1, plan))
                        self.assertEqual(table, plan_table(plan, [("SN-D", None, ROW_NO_LEASE)],
                                                           seconds))

    class RestartTest(SafetyChecks):
        def test_old_firmware_is_answered_once_and_the_run_ends_at_its_return(self):
            ws, plant = self.lab.plant_a()
            sniffer = ws.sniffer()
            # Silent three seconds while it restarts: more than the two seconds
            # (and three broadcast intervals) that make a silence a restart.
            sim = plant.sim("--interval", 200, "--restart-after", 300, "--restart-time", 3000,
                            "--duration", 60,
                            "--sorter", "SN-W,%s,%s,10.9.0.254,off" % (PLANT_A, MASK),
                            "--firmware", "2.6")
            # -w far longer than the run may take: it ends at the sorter's
            # return, and says how long after the reply that was.
            tool = ws.tool("-s", "SN-W", *static(NEW_IP), "-g", "10.9.0.1", "-w", 60)
            self.assertEqual(tool.finish(timeout=30), 3, tool.stderr)
            first, rest = tool.stderr.split("\n", 1)
            self.assertRegex(first, r"^Not verified: 'SN-W' restarted after [34] seconds without this "
                                    r"configuration\.$")
            self.assertEqual(rest,
                             "What it last broadcast after the reply:\n"
                             "    IP Address ...... 10.9.0.101\n"
                             "    Subnet mask ..... 255.255.255.0\n"
                             "    Gateway ......... 10.9.0.254  (differs: sent 10.9.0.1)\n"
                             "    DHCP ............ Off\n"
                             "It kept its gateway: assigning a gateway needs scanner firmware "
                             "v2.7 or above.\n")
            # The answer and its copy, nothing after the restart.
            sent = records(sniffer.outgoing(sport=TOOL_PORT))
            self.assertEqual(len(sent), 2, sent)
            self.assertEqual(sent[0]["hex"], sent[1]["hex"])
            self.assertEqual(len(sim.events("restarting")), 1)

        def test_a_lost_answer_is_sent_again_until_taken(self):
            for name, json_mode in (("text", False), ("JSON", True)):
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    # The answer and its copy are lost: the sorter goes on
                    # broadcasting its old settings.
                    sim = plant.sim(*QUICK, "--sorter", "SN-W,%s" % PLANT_A, "--drop-replies", 2)
                    tool = ws.tool(*(["-j"] if json_mode else []), "-s", "SN-W", *static(NEW_IP),
                                   "-w", 20)
                    self.assertEqual(tool.finish(timeout=30), 0, tool.stderr)
                    self.assertEqual([e["event"] for e in sim.events()
                                      if e["event"] in ("dropped", "applied")][:3],
                                     ["dropped", "dropped", "applied"])
                    if json_mode:
                        events = objects(tool.stdout)
                        attempts = [e.get("attempt", 1) for e in events if e["event"] == "sent"]
                        self.assertEqual(attempts[:2], [1, 2], events)
                        self.assertEqual(events[-1], dict(event="verified", serial="SN-W", ip=NEW_IP))
                        # The person's line goes to the error stream.
                        self.assertEqual(tool.stderr, waiting(20, "SN-W"))
                    else:
                        # Answered again without a line: -v alone says so.
                        self.assertNotIn("Sent again", tool.stdout)
                        self.assertTrue(tool.stdout.endswith(verified("SN-W", NEW_IP)), tool.stdout)
                        self.assertEqual(tool.stderr, "")

    class WrongRemoteTest(SafetyChecks):
        def test_a_reply_address_the_target_does_not_broadcast_from_is_warned_of_and_used(self):
            # name, -r, the error stream
            cases = [("-r another address", PLANT_A2, wrong_reply_address("SN-T", PLANT_A, PLANT_A2)),
                     ("-r the target's own address", PLANT_A, "")]
            for name, reply_to, errors in cases:
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant = lab.plant_a(second_sorter_address=True)
                    sniffer = plant.sniffer()
                    sim = plant.sim(*QUICK, "--sorter", "SN-T,%s" % PLANT_A)
                    tool = ws.tool("-s", "SN-T", *static(NEW_IP), "-r", reply_to)
                    self.assertEqual(tool.finish(timeout=20), 0, tool.stderr)
                    self.assertEqual(tool.stderr, errors)
                    self.assertTrue(tool.stdout.endswith(self.summary("SN-T", ip=NEW_IP, mask=MASK)),
                                    tool.stdout)
                    applied = sim.wait_event("applied")[0]
                    self.assertEqual((applied["to"], applied["port"]), (reply_to, SIM_PORT))
                    time.sleep(0.2)
                    self.assertEqual([p["dst"] for p in records(sniffer.incoming(src=WS_A))],
                                     [reply_to])

    class DuplicateTest(SafetyChecks):
        def test_two_sorters_broadcasting_from_one_address_are_warned_of_while_listening(self):
            for name, options in (("plain", []), ("-v", ["-v"]), ("JSON", ["-j"])):
                with self.subTest(name), netlab.Lab() as lab:
                    ws, plant = lab.plant_a()
                    plant.sim("--interval", 200, "--duration", 30,
                              "--sorter", "SN-A,%s" % PLANT_A, "--sorter", "SN-B,%s" % PLANT_A)
                    tool = ws.tool(*options, "-t", 2)
                    self.assertEqual(tool.finish(timeout=15), 0, tool.stderr)
                    if "-j" in options:
                        events = objects(tool.stdout)
                        first, second = [e["serial"] for e in events if e["event"] == "sorter"]
                        self.assertEqual([e for e in events if e["event"] == "conflict"],
                                         [dict(event="conflict", ip=PLANT_A, serial=first, other=second)])
                    else:
                        first, second = expected_text.announced(tool.stdout)
                    warning = conflict(PLANT_A, first)
                    if options:
                        self.assertEqual(tool.stderr.splitlines(keepends=True).count(warning), 1,
                                         tool.stderr)
                    else:
                        self.assertEqual(tool.stderr, warning)


if __name__ == "__main__":
    unittest.main()
