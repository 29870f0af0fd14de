"""scripts/demo --shell: commands read from its standard input run in the
plant's workstation namespace, as the user who ran the demo through sudo or
as root, with the manual pages of the tool and the simulator at hand; once
the shell ends by itself or the demo hangs up, nothing of the lab is left:
no process of it, none started from the shell (even detached), no process in
its namespaces. The shell's folder goes too, unless the user made or changed
a file there: then it is kept, and the last line says where."""
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from lab import expected_text
from lab import netlab
from lab import netsafety

netlab.require_lab()

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib", "demo.py")
SERIALS = ["51456000%d" % n for n in range(1, 7)] + ["51457000%d" % n for n in range(1, 7)]
AWAY = "514560006"
OUTSIDE = "    (outside this interface's subnet 10.9.0.0/24: configure it to reach it)\n"
# The last line the demo prints before the shell reads its first command.
OPENING = "shell's folder are kept.\n"
ENDED = "The shell ended: the sorters are stopped and the lab is removed.\n"
# The first line of each manual page, as man writes it to a pipe.
MAN_PAGES = "man vormcfg | head -n 1\nman sorter-sim | head -n 1\n"
MAN_HEADS = [re.compile(r"^VORMCFG\(1\) .* VORMCFG\(1\)$", re.M),
             re.compile(r"^SORTER-SIM\(1\) .* SORTER-SIM\(1\)$", re.M)]
# Started from the shell and left running there, out of its job control: the
# lab must end it too.
DETACHED = "setsid sleep 300 &\n"
NAMESPACES = ("net", "mnt", "pid")
NOBODY = 65534


def stat_line(pid):
    """/proc/PID/stat's fields after the command name, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()
    except OSError:
        return None


def pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def descendants(root):
    """{pid: its start time} of every process below `root`."""
    children = {}
    for pid in pids():
        fields = stat_line(pid)
        if fields:
            children.setdefault(int(fields[1]), []).append(pid)
    found, todo = {}, list(children.get(root, []))
    while todo:
        pid = todo.pop()
        fields = stat_line(pid)
        if fields:
            found[pid] = fields[19]
            todo += children.get(pid, [])
    return found


def namespace_id(pid, kind):
    try:
        st = os.stat("/proc/%d/ns/%s" % (pid, kind))
    except OSError:
        return None
    return st.st_dev, st.st_ino


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


class Lab:
    """What a running demo's lab is, taken while its shell waits: the demo's
    processes, the namespaces they are in (other than this test's), held
    open so that no namespace made later can take their numbers, and the
    shell's folder."""

    def __init__(self, demo_pid, shell_pid):
        self.processes = descendants(demo_pid)
        self.processes[demo_pid] = stat_line(demo_pid)[19]
        own = {namespace_id(os.getpid(), kind) for kind in NAMESPACES}
        self.held = {}
        for pid in self.processes:
            for kind in NAMESPACES:
                found = namespace_id(pid, kind)
                if found and found not in own and found not in self.held:
                    fd = os.open("/proc/%d/ns/%s" % (pid, kind), os.O_RDONLY)
                    if namespace_id(pid, kind) == found:  # still that process's
                        self.held[found] = (kind, fd)
                    else:
                        os.close(fd)
        self.folder = os.readlink("/proc/%d/cwd" % shell_pid)
        # The lab's own folder holds the tool the shell finds first on its PATH.
        with open("/proc/%d/environ" % shell_pid, "rb") as f:
            env = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
        self.lab_folder = os.path.dirname(env[b"PATH"].decode().split(":")[0])

    def count(self, kind):
        return sum(1 for k, _ in self.held.values() if k == kind)

    def close(self):
        for _, fd in self.held.values():
            os.close(fd)

    def left(self):
        """Every process still in one of the lab's namespaces or still running
        since the lab ran: {pid: its command line}."""
        found = {}
        for pid in pids():
            fields = stat_line(pid)
            if fields is None or fields[0] == "Z":
                continue
            started = self.processes.get(pid) == fields[19]
            if started or any(namespace_id(pid, kind) in self.held for kind in NAMESPACES):
                found[pid] = command_line(pid)
        return found


class Demo:
    """scripts/lib/demo.py --shell, its standard streams pipes."""

    def __init__(self, env):
        self.popen = subprocess.Popen([sys.executable, DEMO, "--shell"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      env=env)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self.read, args=(stream, lines), daemon=True)
                        for stream, lines in ((self.popen.stdout, self.out),
                                              (self.popen.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def read(stream, lines):
        for line in iter(stream.readline, b""):
            lines.append(line.decode(errors="replace"))

    @property
    def stdout(self):
        return "".join(self.out)

    def wait_for_shell(self, timeout=30.0):
        """The shell's pid once it is running and the demo has said so."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.popen.poll() is None:
            shells = [pid for pid in descendants(self.popen.pid) if comm(pid) == "bash"]
            if shells and OPENING in self.out:
                return shells[0]
            time.sleep(0.05)
        raise AssertionError("no shell (status %r); stdout=%r stderr=%r"
                             % (self.popen.poll(), self.stdout, "".join(self.err)))

    def enter(self, commands, line, timeout=15.0):
        """Gives the shell `commands` and waits until it prints `line`."""
        self.popen.stdin.write(commands.encode())
        self.popen.stdin.flush()
        deadline = time.monotonic() + timeout
        while line not in self.out:
            if time.monotonic() > deadline or self.popen.poll() is not None:
                raise AssertionError("%r not printed; stdout=%r" % (line, self.stdout))
            time.sleep(0.05)

    def finish(self, timeout=30.0):
        try:
            status = self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.end()
            raise AssertionError("the demo still ran after %.0f s; stdout=%r"
                                 % (timeout, self.stdout))
        for reader in self.readers:
            reader.join(timeout=5)
        return status

    def end(self):
        """After a failed test: SIGTERM, on which the demo removes its lab, and
        SIGKILL only if it does not end."""
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()


def demo_env(user):
    """This run's environment, as a run through sudo by `user` (a uid) would
    have it, or as root's own without sudo for None."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("SUDO_")}
    if user is not None:
        env.update(SUDO_UID=str(user), SUDO_GID=str(user), SUDO_USER="nobody")
    return env


class DemoShellTest(unittest.TestCase):
    maxDiff = None

    def start(self, user=None):
        """The demo with its shell waiting for a command, and its lab as it is then."""
        demo = Demo(demo_env(user))
        self.addCleanup(demo.end)
        shell = demo.wait_for_shell()
        lab = Lab(demo.popen.pid, shell)
        self.addCleanup(lab.close)
        # The demo's own namespaces, the workstation's and both plants': each
        # taken while the shell waits, or a lab left behind would go unseen.
        self.assertEqual(lab.count("net"), 4, lab.held)
        self.assertNotIn(namespace_id(shell, "net")[1], netsafety.FORBIDDEN_NETNS)
        return demo, lab

    def assertLabGone(self, lab, folder_kept=False):
        left = lab.left()
        for pid in left:  # the demo's, this test's to end when the demo did not
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, {}, "processes of the lab left running")
        self.assertFalse(os.path.exists(lab.lab_folder), "the lab's folder left behind")
        if not folder_kept:
            self.assertFalse(os.path.exists(lab.folder), "the shell's folder left behind")

    def test_commands_on_its_input_run_in_the_plant_and_the_lab_goes_at_their_end(self):
        # Each makes a file of its own, or changes the plan it was given:
        # either is the user's work, and the folder is kept with it.
        cases = [("as root", None, "0", "echo kept >notes.txt\n", "notes.txt", "kept\n"),
                 ("through sudo", NOBODY, str(NOBODY), "echo '# mine' >>plan.csv\n", "plan.csv",
                  "# mine\n")]
        for name, user, uid, work, made, ends_with in cases:
            with self.subTest(name):
                if user is not None and netsafety.in_user_namespace():
                    self.skipTest("the harness's user namespace maps no user but root")
                demo, lab = self.start(user)
                self.addCleanup(shutil.rmtree, lab.folder, True)
                commands = "id -u\n" + DETACHED + "vormcfg -b all -v -t 3\n" + MAN_PAGES + work
                demo.popen.stdin.write(commands.encode())
                demo.popen.stdin.close()
                self.assertEqual(demo.finish(), 0, "".join(demo.err))

                shown = demo.stdout.split(OPENING, 1)[1]
                self.assertTrue(shown.startswith("\n%s\n" % uid), shown)
                self.assertEqual(sorted(expected_text.announced(shown)), SERIALS, shown)
                blocks = dict(zip(expected_text.announced(shown), shown.split("Serial Number ")[1:]))
                self.assertEqual([s for s, block in blocks.items() if OUTSIDE in block], [AWAY],
                                 shown)
                for head in MAN_HEADS:
                    self.assertRegex(shown, head)
                self.assertTrue(shown.endswith(ENDED + "The files made in the shell are kept in %s\n"
                                               % lab.folder), shown)
                self.assertLabGone(lab, folder_kept=True)
                with open(os.path.join(lab.folder, made)) as f:
                    self.assertTrue(f.read().endswith(ends_with))
                self.assertEqual(os.stat(lab.folder).st_uid, int(uid))

    def test_ctrl_c_leaves_the_shell_to_itself_and_a_hang_up_removes_the_lab(self):
        demo, lab = self.start()
        demo.enter(DETACHED + "echo waiting\n", "waiting\n")
        # As Ctrl+C would reach it before the shell takes the terminal. A demo
        # that ended on it would end the shell within the quarter second its
        # wait gives a child after Ctrl+C: the shell answers later than that.
        os.kill(demo.popen.pid, signal.SIGINT)
        demo.enter("sleep 1; echo still here\n", "still here\n")
        os.kill(demo.popen.pid, signal.SIGHUP)
        self.assertEqual(demo.finish(), 128 + signal.SIGHUP, "".join(demo.err))
        self.assertLabGone(lab)


if __name__ == "__main__":
    unittest.main()
