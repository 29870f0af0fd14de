"""The Ansible collection against the real tool: a controller that reaches two
site workstations over SSH and no sorter, each workstation with a plant of
its own, and the example playbook run from the controller.

    ctl 192.168.60.1/24 <-> north 192.168.60.10/24, north 10.9.0.1/24 <-> plant-north
    ctl 192.168.61.1/24 <-> south 192.168.61.10/24, south 10.9.0.1/24 <-> plant-south

Each workstation runs sshd, in its namespace only, with a host key and a
client key made for the test; the controller's ssh keeps its connections
under the lab's own control path, and none outlives its run. Linux only: the module runs on Linux
workstations.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from lab import netlab
from lab.netlab import LabTestCase, PLANT_A, PLANT_A2, WS_A

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.normpath(os.path.join(HERE, "..", "..", "contrib", "ansible"))
EXAMPLES = os.path.join(COLLECTION, "examples")
# As Debian installs them: their own Python is the system's, whatever runs this test.
ANSIBLE = {name: "/usr/bin/" + name for name in ("ansible-playbook", "ansible-galaxy", "ansible-lint",
                                                 "ansible-doc")}
SSHD = "/usr/sbin/sshd"
SITES = {"north": "192.168.60", "south": "192.168.61"}
# The sorters of the example's group_vars: (serial, address, and the
# settings each row gives).
PLANTS = {
    "north": [("NORTH-001", PLANT_A, dict(ip="10.9.0.101", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False)),
              ("NORTH-002", PLANT_A2, dict(ip="10.9.0.102", mask="255.255.255.0", gateway="10.9.0.1", dhcp=False))],
    "south": [("SOUTH-001", PLANT_A, dict(ip="10.9.0.101", mask="255.255.255.0", gateway=None, dhcp=False)),
              ("SOUTH-002", PLANT_A2, dict(mask=None, gateway=None, dhcp=True))],
}
SIM = ("--interval", 200, "--restart-after", 300, "--restart-time", 500, "--duration", 600)
DHCP_POOL = ("10.9.0.150", "10.9.0.159")

# A callback of the test's own: every task's result, a JSON line each.
RECORD_CALLBACK = '''
import json
import os
from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "record"
    CALLBACK_NEEDS_ENABLED = True

    def _record(self, result, status):
        with open(os.environ["RECORD_FILE"], "a") as f:
            f.write(json.dumps(dict(host=result._host.get_name(), task=result._task.get_name(),
                                    status=status, result=result._result), default=str) + "\\n")

    def v2_runner_on_ok(self, result):
        self._record(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, "failed")
'''


def ansible_env(folder, collections=None):
    """Ansible's settings for a run from the lab: its files in the lab's folder."""
    env = {"HOME": folder, "ANSIBLE_HOME": os.path.join(folder, "ansible-home"),
           "ANSIBLE_LOCAL_TEMP": os.path.join(folder, "ansible-local"), "LC_ALL": "C.UTF-8",
           "ANSIBLE_NOCOLOR": "1", "NO_COLOR": "1", "ANSIBLE_RETRY_FILES_ENABLED": "0", "PYTHONPATH": ""}
    if collections is not None:
        env["ANSIBLE_COLLECTIONS_PATH"] = collections
    return env


def missing_programs():
    return [path for path in list(ANSIBLE.values()) + [SSHD, "/usr/bin/ssh", "/usr/bin/ssh-keygen"]
            if not os.path.exists(path)]


class AnsibleSitesTest(LabTestCase):
    def setUp(self):
        missing = missing_programs()
        if missing:
            self.skipTest("missing %s (scripts/install-deps installs them)" % ", ".join(missing))
        super().setUp()
        self.folder = self.lab.folder
        self.ctl = self.lab.netns("ctl")
        self.keys()
        self.sites = {}
        for site, net in SITES.items():
            ws = self.lab.netns("ws-" + site)
            plant = self.lab.netns("plant-" + site)
            self.lab.link(self.ctl, net + ".1/24", ws, net + ".10/24")
            self.lab.link(ws, WS_A + "/24", plant, [PLANT_A + "/24", PLANT_A2 + "/24"])
            self.sites[site] = dict(ws=ws, plant=plant, sshd=self.sshd(ws, site, net + ".10"),
                                    sims={serial: self.sim(plant, n, serial, address)
                                          for n, (serial, address, _) in enumerate(PLANTS[site])})
        # The controller reaches the workstations, and no plant.
        route = self.ctl.ip("route", "get", PLANT_A, check=False)
        self.assertNotEqual(route.returncode, 0, route.stdout)
        self.collections = self.install_collection()
        self.inventory = self.write_inventory()
        self.addCleanup(self.close_connections)

    # -- the lab's parts ------------------------------------------------------------------
    def keys(self):
        os.makedirs(os.path.join(self.folder, "cp"))
        for name in ("host_key", "client_key"):
            self.checked(self.ctl, ["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "vormcfg-lab",
                                    "-f", os.path.join(self.folder, name)])
        shutil.copy(os.path.join(self.folder, "client_key.pub"), os.path.join(self.folder, "authorized_keys"))
        with open(os.path.join(self.folder, "host_key.pub")) as f:
            host_key = f.read().split()[:2]
        with open(os.path.join(self.folder, "known_hosts"), "w") as f:
            for net in SITES.values():
                f.write("%s.10 %s\n" % (net, " ".join(host_key)))

    def sshd(self, ws, site, address):
        """sshd on the workstation's address to the controller, in a mount
        namespace of its own whose /run holds its privilege separation folder."""
        config = os.path.join(self.folder, "sshd-%s.conf" % site)
        with open(config, "w") as f:
            f.write("ListenAddress %s\nHostKey %s\nAuthorizedKeysFile %s\nPermitRootLogin prohibit-password\n"
                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                    "PidFile none\nSubsystem sftp internal-sftp\nLogLevel ERROR\n"
                    % (address, os.path.join(self.folder, "host_key"), os.path.join(self.folder, "authorized_keys")))
        script = 'mount -t tmpfs -o mode=0755 vcf-sshd /run && mkdir -m 0755 /run/sshd && exec "$@"'
        proc = ws.start(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sshd",
                         SSHD, "-D", "-e", "-f", config], name="sshd")
        # Ready once the controller's ssh gets in.
        for _ in range(50):
            probe = self.ctl.run(self.ssh_command(address) + ["true"], timeout=10)
            if probe.returncode == 0:
                return proc
            if not proc.running():
                break
            time.sleep(0.1)
        self.fail("sshd on %s did not let the controller in: %s %s" % (address, probe.stderr, proc.stderr))

    def checked(self, ns, argv, env=None, timeout=60):
        res = ns.run(argv, timeout=timeout, env=env)
        self.assertEqual(res.returncode, 0, "%s: %s%s" % (" ".join(argv), res.stdout.decode(errors="replace"),
                                                          res.stderr.decode(errors="replace")))
        return res

    def ssh_command(self, address):
        return ["/usr/bin/ssh", "-i", os.path.join(self.folder, "client_key"), "-o", "BatchMode=yes",
                "-o", "UserKnownHostsFile=" + os.path.join(self.folder, "known_hosts"),
                "-o", "StrictHostKeyChecking=yes", "-o", "ControlPath=" + self.control_path(),
                "root@" + address]

    def control_path(self):
        return os.path.join(self.folder, "cp", "%h-%p-%r")

    def close_connections(self):
        """Any connection an ssh master still holds, ended by that master."""
        for net in SITES.values():
            self.ctl.run(self.ssh_command(net + ".10")[:-1] + ["-O", "exit", "root@%s.10" % net], timeout=10)

    def sim(self, plant, n, serial, address, *extra):
        """One sorter a process, so that one can be switched off; each on a port of its own."""
        return plant.sim(*SIM, "--port", 50010 + 2 * n, "--no-firewall-port", "--log-received",
                         "--dhcp-pool", "%s-%s" % DHCP_POOL, "--sorter", "%s,%s" % (serial, address), *extra)

    def install_collection(self):
        """The tarball as the release ships it, installed where only this lab's
        controller looks."""
        built = os.path.join(self.folder, "built")
        self.checked(self.ctl, [ANSIBLE["ansible-galaxy"], "collection", "build", COLLECTION,
                                "--output-path", built], env=ansible_env(self.folder))
        tarball = os.path.join(built, "vormcfg-plant-1.0.0.tar.gz")
        collections = os.path.join(self.folder, "collections")
        self.checked(self.ctl, [ANSIBLE["ansible-galaxy"], "collection", "install", "--offline", tarball,
                                "-p", collections], env=ansible_env(self.folder))
        return collections

    def write_inventory(self):
        lines = []
        for site, net in SITES.items():
            lines += ["[hall_%s]" % site,
                      "ws-%s ansible_host=%s.10 ansible_remote_tmp=%s" % (site, net,
                                                                          os.path.join(self.folder, "tmp-" + site))]
        lines += ["[all:vars]", "ansible_user=root", "ansible_python_interpreter=/usr/bin/python3",
                  "ansible_ssh_private_key_file=" + os.path.join(self.folder, "client_key"),
                  "ansible_ssh_common_args='-o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes'"
                  % os.path.join(self.folder, "known_hosts"),
                  "vormcfg_binary=" + netlab.BIN["VORMCFG"], "vormcfg_listen=10", "vormcfg_wait=20"]
        return self.lab.write_file("inventory.ini", "\n".join(lines) + "\n")

    def ansible_env(self, record=None):
        env = ansible_env(self.folder, self.collections)
        env["ANSIBLE_SSH_CONTROL_PATH"] = self.control_path().replace("%", "%%")
        # No master left in the background after the run: each ssh ends with ansible-playbook.
        env["ANSIBLE_SSH_ARGS"] = "-o ControlMaster=auto -o ControlPersist=no"
        if record is not None:
            plugins = os.path.join(self.folder, "callbacks")
            os.makedirs(plugins, exist_ok=True)
            with open(os.path.join(plugins, "record.py"), "w") as f:
                f.write(RECORD_CALLBACK)
            env.update(ANSIBLE_CALLBACK_PLUGINS=plugins, ANSIBLE_CALLBACKS_ENABLED="record", RECORD_FILE=record)
        return env

    # -- a run of the example playbook ----------------------------------------------------
    def playbook(self, *options, extra=(), book=os.path.join(EXAMPLES, "commission.yml")):
        """ansible-playbook on the controller, to its end: see playbook_outcome."""
        run = self.start_playbook(*options, extra=extra, book=book)
        return self.playbook_outcome(run, timeout=120)

    def start_playbook(self, *options, extra=(), book=os.path.join(EXAMPLES, "commission.yml")):
        record = os.path.join(self.folder, "record-%d.jsonl" % len(os.listdir(self.folder)))
        args = [ANSIBLE["ansible-playbook"], "-i", self.inventory, book]
        for name, value in extra:
            args += ["-e", "%s=%s" % (name, value)]
        return self.ctl.start(args + list(options), name="ansible-playbook", env=self.ansible_env(record)), record

    def playbook_outcome(self, run, timeout):
        """(exit status, its output, the plan task's result by host, the
        summary line by host, the recap by host)."""
        proc, record = run
        status = proc.finish(timeout=timeout)
        out = proc.stdout
        results, lines = {}, {}
        if os.path.exists(record):
            with open(record) as f:
                for entry in map(json.loads, f):
                    if entry["task"] == "Run the site's plan":
                        results[entry["host"]] = entry["result"]
                    elif entry["task"] == "Summarise the site":
                        lines[entry["host"]] = entry["result"]["msg"]
        recap = {m.group(1): dict((k, int(v)) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2)))
                 for m in re.finditer(r"^(ws-\w+)\s+:\s+(.*)$", out, re.M)}
        return status, out + proc.stderr, results, lines, recap

    def received(self):
        return {serial: [e for e in sim.events() if e["event"] in ("received", "applied")]
                for site in self.sites.values() for serial, sim in site["sims"].items()}

    def state(self):
        """Each sorter's settings as the simulator last restarted it, or None."""
        state = {}
        for site in self.sites.values():
            for serial, sim in site["sims"].items():
                restarts = sim.events("restarted")
                last = restarts[-1] if restarts else None
                state[serial] = (dict(ip=last["ip"], mask=last["mask"], gateway=last["gateway"] or None,
                                      dhcp=last["dhcp"]) if last else None)
        return state

    def tools_left(self, site):
        """The vormcfg processes in the site workstation's namespace, by the
        namespace's own list of processes."""
        tool = os.path.realpath(netlab.BIN["VORMCFG"])
        listed = subprocess.run(["ip", "netns", "pids", self.sites[site]["ws"].name], capture_output=True,
                                text=True, check=False).stdout.split()
        left = []
        for pid in listed:
            try:
                if os.path.realpath("/proc/%s/exe" % pid) == tool:
                    left.append(int(pid))
            except OSError:
                pass
        return left

    def processes(self, site):
        """Each process in the site workstation's namespace: pid, parent, command line."""
        lines = []
        for pid in subprocess.run(["ip", "netns", "pids", self.sites[site]["ws"].name], capture_output=True,
                                  text=True, check=False).stdout.split():
            try:
                parent = parent_of(int(pid))
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read().replace(b"\0", b" ").decode(errors="replace")[:200]
            except OSError:
                continue
            lines.append("%s %s %s" % (pid, parent, words))
        return "\nprocesses in the namespace:\n" + "\n".join(lines)

    def no_tool_left_within(self, site, seconds):
        deadline = time.monotonic() + seconds
        while self.tools_left(site) and time.monotonic() < deadline:
            time.sleep(0.2)
        return self.tools_left(site)

    # -- the test -------------------------------------------------------------------------
    def test_check_then_commission_then_idempotent_then_a_sorter_switched_off(self):
        status, out, results, lines, recap = self.playbook("--check", "--diff")
        self.assertEqual(status, 0, out)
        for site, rows in PLANTS.items():
            host = "ws-" + site
            self.assertEqual(recap[host]["changed"], 1, out)
            self.assertEqual([(r["serial"], r["outcome"], r["attempts"]) for r in results[host]["rows"]],
                             [(serial, "would_send", 0) for serial, _, _ in rows])
            self.assertIn("2 would be sent", lines[host])
        # Each row's diff: its settings as heard, then as the reply would give them.
        self.assertIn("--- before: NORTH-001", out)
        self.assertIn("+ip: 10.9.0.101", out)
        self.assertEqual({serial: got for serial, got in self.received().items() if got}, {},
                         "check mode sent something")

        status, out, results, lines, recap = self.playbook()
        self.assertEqual(status, 0, out)
        state = self.state()
        for site, rows in PLANTS.items():
            host = "ws-" + site
            self.assertEqual((recap[host]["changed"], recap[host]["failed"]), (1, 0), out)
            got = results[host]["rows"]
            self.assertEqual([(r["serial"], r["outcome"]) for r in got],
                             [(serial, "verified") for serial, _, _ in rows])
            for row, (serial, address, planned) in zip(got, rows):
                self.assertGreaterEqual(row["attempts"], 1, row)
                self.assertEqual(row["before"], dict(ip=address, mask="255.255.255.0", gateway=None, dhcp=False))
                # What the module says each sorter holds is what it holds.
                self.assertEqual(row["after"], state[serial], serial)
                for key, value in planned.items():
                    if value is not None or key != "mask":
                        self.assertEqual(state[serial][key], value, serial)
            self.assertEqual(results[host]["summary"]["verified"], 2)
            # The audit trail: the run's JSON lines, to the end.
            self.assertEqual(results[host]["events"][-1]["event"], "plan_done")
            self.assertIn("2 verified (0 already)", lines[host])
        self.assertTrue(DHCP_POOL[0] <= state["SOUTH-002"]["ip"] <= DHCP_POOL[1], state)

        applied = sum(1 for got in self.received().values() for e in got if e["event"] == "applied")
        status, out, results, lines, recap = self.playbook()
        self.assertEqual(status, 0, out)
        for site, rows in PLANTS.items():
            host = "ws-" + site
            self.assertEqual((recap[host]["changed"], recap[host]["failed"]), (0, 0), out)
            self.assertEqual([(r["outcome"], r["attempts"]) for r in results[host]["rows"]],
                             [("already", 0)] * len(rows))
        self.assertEqual(sum(1 for got in self.received().values() for e in got if e["event"] == "applied"),
                         applied, "the second run configured a sorter again")

        self.sites["north"]["sims"]["NORTH-002"].stop()
        status, out, results, lines, recap = self.playbook(extra=[("vormcfg_listen", 3)])
        self.assertNotEqual(status, 0, out)
        self.assertEqual((recap["ws-north"]["failed"], recap["ws-south"]["failed"]), (1, 0), out)
        self.assertIn("NORTH-002 (not_heard)", results["ws-north"]["msg"])
        self.assertNotIn("NORTH-001", results["ws-north"]["msg"])
        self.assertEqual(results["ws-north"]["rc"], 3)

        # The same, for a site that accepts sorters switched off.
        status, out, results, lines, recap = self.playbook(extra=[("vormcfg_listen", 3),
                                                                  ("vormcfg_fail_on_not_heard", "false")])
        self.assertEqual(status, 0, out)
        self.assertEqual(recap["ws-north"]["failed"], 0, out)

    def test_nothing_outlives_the_task(self):
        """Ended by the module's own timeout, against a sorter that takes its
        reply and never comes back; then by Ansible's task timeout, and by
        SIGKILL to the module's process: none leaves a vormcfg."""
        site = self.sites["north"]
        serial, address, planned = PLANTS["north"][0]
        site["sims"][serial].stop()
        site["sims"][serial] = self.sim(site["plant"], 0, serial, address, "--exit-after-apply", "1")
        book = self.lab.write_file("timeout.yml", TIMEOUT_PLAYBOOK)
        row = json.dumps([dict(planned, serial=serial)])
        cases = [
            ("the module's timeout", [("module_timeout", 6), ("task_timeout", 0), ("listen", 10)], None,
             "vormcfg ran past the timeout of 6 seconds and was ended (exit status 143); "
             "rows not yet final: %s (pending)" % serial),
            ("Ansible's task timeout", [("module_timeout", 600), ("task_timeout", 5), ("listen", 120)], None,
             "failed to execute in the expected time frame (5)"),
            ("the module's process killed", [("module_timeout", 600), ("task_timeout", 0), ("listen", 120)],
             self.kill_the_module, "MODULE FAILURE"),
        ]
        for name, extra, meanwhile, message in cases:
            with self.subTest(name):
                run = self.start_playbook("-l", "ws-north", book=book, extra=extra + [("rows", "'%s'" % row)])
                if meanwhile is not None:
                    meanwhile("north")
                status, out, results, _, recap = self.playbook_outcome(run, timeout=120)
                self.assertNotEqual(status, 0, out)
                self.assertEqual(recap["ws-north"]["failed"], 1, out)
                self.assertIn(message, results["ws-north"]["msg"], out)
                self.assertEqual(self.no_tool_left_within("north", 10), [], out + self.processes("north"))
        # The reply went out, and the sorter took it.
        self.assertTrue(site["sims"][serial].events("applied"), out)

    def kill_the_module(self, site):
        """SIGKILL, once the tool runs, to the module's process: the parent of
        the tool's supervisor."""
        deadline = time.monotonic() + 60
        while not self.tools_left(site):
            self.assertLess(time.monotonic(), deadline, "no vormcfg started" + self.processes(site))
            time.sleep(0.2)
        module = parent_of(parent_of(self.tools_left(site)[0]))
        with open("/proc/%d/cmdline" % module, "rb") as f:
            self.assertIn(b"AnsiballZ_plan.py", f.read(), self.processes(site))
        os.kill(module, signal.SIGKILL)


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


# A plan task bounded by the module's timeout and by Ansible's.
TIMEOUT_PLAYBOOK = """---
- name: A plan that cannot end in time
  hosts: all
  gather_facts: false
  tasks:
    - name: Run the site's plan
      vormcfg.plant.plan:
        rows: "{{ rows | from_json }}"
        listen: "{{ listen }}"
        wait: 300
        timeout: "{{ module_timeout }}"
        binary: "{{ vormcfg_binary }}"
      timeout: "{{ task_timeout }}"
"""


class AnsibleChecksTest(LabTestCase):
    """The whole collection passes ansible-lint, which checks the example's
    options against the module's own, and ansible-doc renders the module."""

    def setUp(self):
        missing = missing_programs()
        if missing:
            self.skipTest("missing %s (scripts/install-deps installs them)" % ", ".join(missing))
        super().setUp()
        self.ctl = self.lab.netns("ctl")

    def collections(self, name, collection):
        """A folder ansible_collections of the lab's that holds collection as vormcfg/plant."""
        collections = os.path.join(self.lab.folder, name, "ansible_collections")
        os.makedirs(os.path.join(collections, "vormcfg"))
        os.symlink(collection, os.path.join(collections, "vormcfg", "plant"))
        return collections

    def lint(self, folder, collections, *args):
        res = self.ctl.run(["sh", "-c", 'cd "$1" && shift && exec "$@"', "lint", folder, ANSIBLE["ansible-lint"],
                            "--offline", "--nocolor"] + list(args), timeout=120,
                           env=ansible_env(self.lab.folder, collections))
        return res.returncode, (res.stdout + res.stderr).decode(errors="replace")

    def test_lint_and_doc(self):
        # ansible-lint finds collections in the folder above the one the path
        # names: the path names ansible_collections itself, which Ansible takes too.
        collections = self.collections("source", COLLECTION)
        # The collection's own configuration: every rule, those that check
        # options among them; then the production profile as it is named,
        # which unloads those.
        for args in ((), ("--profile", "production")):
            with self.subTest(args=args):
                status, out = self.lint(COLLECTION, collections, *args)
                self.assertEqual(status, 0, out)
                self.assertIn("Passed with production profile", out)
                self.assertNotIn("Unable to load module", out)
                self.assertNotIn("Unable to resolve FQCN", out)

        doc = self.ctl.run([ANSIBLE["ansible-doc"], "vormcfg.plant.plan"], timeout=60,
                           env=ansible_env(self.lab.folder, collections))
        self.assertEqual(doc.returncode, 0, doc.stderr)
        for text in ("fail_on_not_heard", "timeout", "EXAMPLES", "RETURN VALUES", "would_send", "!UNKNOWN"):
            self.assertIn(text, doc.stdout.decode())

    def test_lint_checks_the_examples_options(self):
        """A copy of the collection whose example gives the plan task an
        option the module does not have fails, and so does one whose module
        ansible-lint cannot load, rather than leaving the options unchecked."""
        copy = os.path.join(self.lab.folder, "copy")
        shutil.copytree(COLLECTION, copy, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        book = os.path.join(copy, "examples", "commission.yml")
        with open(book) as f:
            text = f.read()
        task = "      vormcfg.plant.plan:\n"
        self.assertIn(task, text)
        with open(book, "w") as f:
            f.write(text.replace(task, task + "        no_such_option: 1\n"))
        collections = self.collections("copy-collections", copy)
        cases = [
            ("an option the module does not have", collections,
             "vormcfg.plant.plan: unsupported parameters: no_such_option."),
            ("the collections path naming the folder above ansible_collections", os.path.dirname(collections),
             "cannot load vormcfg.plant.plan, so its options go unchecked"),
        ]
        for name, path, message in cases:
            with self.subTest(name):
                status, out = self.lint(copy, path)
                self.assertNotEqual(status, 0, out)
                self.assertIn("collection-args: " + message, out)
                self.assertIn("examples/commission.yml:", out)


if __name__ == "__main__":
    unittest.main()
