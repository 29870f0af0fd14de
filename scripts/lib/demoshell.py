"""scripts/demo --shell: a larger plant than the demo's, and a shell in its
workstation namespace to try the tool in, until the shell ends.

Two plant networks, six simulated sorters on each: on plant A one that holds
an address of another subnet on the plant's cable, and a host that is no
sorter; on plant B one with firmware older than 2.7. The shell starts as every lab process does, checked
into its namespace by the lab (lab/netsafety.py), and in a PID
namespace of its own: whatever is started from it, in the background or
detached, ends with it. Run through sudo, the shell is the invoking user's.

The shell works in a folder of its own beside the lab, not in it: what the
user makes there outlives the lab, and the demo says where it is. A folder
that holds nothing but the plan, as it was given, goes with the lab.
"""
import collections
import os
import pwd
import shutil
import signal
import sys
import tempfile

from lab import netlab
from lab import project
from lab.netlab import HOST_A, WS_A, WS_B

MASK = "255.255.255.0"
# Slow enough broadcasts to read, and restarts short enough to wait for; the
# sims end by themselves after an hour, the longest they run.
RESTART_AFTER_MS, RESTART_TIME_MS = 2000, 3000
SIM_TIMES = ["--interval", 1000, "--restart-after", RESTART_AFTER_MS,
             "--restart-time", RESTART_TIME_MS, "--duration", 3600]

Sorter = collections.namedtuple("Sorter", "serial address note options")
Plant = collections.namedtuple("Plant", "role name workstation network sorters hosts")


def sorter(serial, address, note="", options=()):
    return Sorter(serial, address, note, list(options))


PLANTS = (
    Plant("plantA", "plant A", WS_A, "10.9.0.0/24",
          [sorter("51456000%d" % n, "10.9.0.1%d" % n) for n in range(1, 6)]
          # As one delivered with a factory address would be.
          + [sorter("514560006", "10.7.0.5",
                    "outside 10.9.0.0/24: on this cable, but not reachable at its address")],
          # A printer, say: it answers ARP for its address, and the tool
          # gives that address to no sorter.
          [(HOST_A, "a host, not a sorter: its address is never given to one")]),
    Plant("plantB", "plant B", WS_B, "10.8.0.0/24",
          [sorter("51457000%d" % n, "10.8.0.1%d" % n) for n in range(1, 6)]
          + [sorter("514570006", "10.8.0.16",
                    "firmware 2.6: takes a configuration but keeps its gateway",
                    ["--firmware", "2.6"])],
          []),
)
# A plan to try: the sorter outside its subnet brought into it, one of plant
# B readdressed, and the old firmware's row not verified (its gateway).
PLAN = ("serial,ip,mask,gateway,dhcp\n"
        "514560006,10.9.0.16,255.255.255.0,10.9.0.1,off\n"
        "514570001,10.8.0.101,255.255.255.0,10.8.0.1,off\n"
        "514570006,10.8.0.106,255.255.255.0,10.8.0.1,off\n")
TRY = (("vormcfg -b 10.9.0.1 -t 3", "plant A's sorters"),
       ("vormcfg -b all -v -t 3", "every network, and the workstation's interfaces"),
       ("vormcfg -b all -s 514560001 -d off -i 10.9.0.101 -u 255.255.255.0 -g 10.9.0.1 -w 30",
        "configure one and wait for it to come back"),
       ("vormcfg -b all -s 514560002 -d off -i %s -u 255.255.255.0" % HOST_A,
        "refused: a host on plant A answers for that address"),
       ("vormcfg -b all -p plan.csv -t 5", "preview the plan in this folder: sends nothing"),
       ("vormcfg -b all -p plan.csv -t 10 -w 20",
        "run it: the old firmware's row ends not verified, for its gateway"))
PROMPT = r"[vormcfg lab: workstation] \w\$ "
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What the shell keeps of the demo's environment: the terminal and the language.
KEPT = ("TERM", "COLORTERM", "LANG", "LANGUAGE")
COMPLETION = os.path.join(project.ROOT, "contrib", "bash-completion", "vormcfg")
MAN_PAGES = [os.path.join(project.ROOT, "man", name) for name in ("vormcfg.1", "sorter-sim.1")]


class HungUp(Exception):
    """The demo's terminal went away (SIGHUP)."""


def say(text=""):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def build_plant(lab):
    """The workstation, joined to each plant by a veth pair, and a sorter-sim
    in each plant; returns the workstation and its interface to each plant."""
    ws = lab.netns("ws")
    interfaces = []
    for plant in PLANTS:
        ns = lab.netns(plant.role)
        interfaces.append(lab.link(ws, plant.workstation + "/24", ns,
                                   ["%s/24" % s.address for s in plant.sorters])[0])
        args = list(SIM_TIMES)
        for s in plant.sorters:
            args += ["--sorter", "%s,%s,%s" % (s.serial, s.address, MASK)] + s.options
        ns.sim(*args)
        for address, _ in plant.hosts:
            lab.plain_host(ns, address)
    return ws, interfaces


def show_plant(interfaces):
    say("== A plant to try vormcfg in: two networks, %d simulated sorters"
        % sum(len(p.sorters) for p in PLANTS))
    say()
    say("The workstation (the shell below):")
    for plant, interface in zip(PLANTS, interfaces):
        say("  %s/24 on %-9s -> %s, %s" % (plant.workstation, interface, plant.name,
                                           plant.network))
    for plant in PLANTS:
        say()
        say("%s%s:" % (plant.name[0].upper(), plant.name[1:]))
        for s in plant.sorters:
            say(("  %s  %-10s %s" % (s.serial, s.address, s.note)).rstrip())
        for address, note in plant.hosts:
            say("  %-9s  %-10s %s" % ("", address, note))
    say()
    say("They restart %d s after taking a configuration and are back %d s later."
        % (RESTART_AFTER_MS // 1000, RESTART_TIME_MS // 1000))
    say()
    say("Try:")
    for command, what in TRY:
        say("  %s" % command)
        say("      %s" % what)
    say()
    say("Their manual pages: man vormcfg, man sorter-sim.")
    say()
    say("Every datagram stays in the demo's private network namespaces: none reaches")
    say("the machine's network. Leaving the shell (exit, Ctrl+D), or closing the")
    say("terminal, ends the sorters and removes the lab; the files you make in the")
    say("shell's folder are kept.")
    say()


def shell_user():
    """The passwd entry the shell runs as: the user who ran the demo through
    sudo, or root."""
    uid = os.environ.get("SUDO_UID")
    return pwd.getpwuid(int(uid) if uid else os.getuid())


def shell_gid(user):
    return int(os.environ.get("SUDO_GID", user.pw_gid))


def prepare_lab_folder(lab, user):
    """What the shell needs from the lab's own folder: the tool on the PATH,
    the manual pages on the MANPATH and the shell's start-up file, all the
    user's to read. Returns (the folder with the tool, the start-up file)."""
    bin_folder = os.path.join(lab.folder, "bin")
    os.mkdir(bin_folder)
    os.symlink(netlab.BIN["VORMCFG"], os.path.join(bin_folder, "vormcfg"))
    # man looks for section 1 in man1/ under each folder of the MANPATH.
    man_folder = os.path.join(lab.folder, "man")
    section = os.path.join(man_folder, "man1")
    os.makedirs(section)
    paths = [lab.folder, bin_folder, man_folder, section]
    for page in MAN_PAGES:
        paths.append(shutil.copy(page, section))
    rcfile = lab.write_file("shellrc", startup_file(bin_folder, man_folder))
    paths.append(rcfile)
    for path in paths:
        os.chown(path, user.pw_uid, shell_gid(user), follow_symlinks=False)
    return bin_folder, rcfile


def make_shell_folder(user):
    """The shell's folder, beside the lab's: the plan to try, the user's."""
    folder = tempfile.mkdtemp(prefix="vormcfg-lab-")
    plan = os.path.join(folder, "plan.csv")
    with open(plan, "w") as f:
        f.write(PLAN)
    for path in (folder, plan):
        os.chown(path, user.pw_uid, shell_gid(user))
    return folder


def keep_or_remove(folder):
    """Once the shell has ended: the folder is removed when it holds only the
    plan as it was given, and kept otherwise. Returns whether it is kept."""
    try:
        names = os.listdir(folder)
        if names == ["plan.csv"]:
            with open(os.path.join(folder, "plan.csv")) as f:
                untouched = f.read() == PLAN
        else:
            untouched = names == []
    except (OSError, UnicodeDecodeError):
        untouched = False
    if untouched:
        shutil.rmtree(folder, ignore_errors=True)
    return not untouched


def startup_file(bin_folder, man_folder):
    """The shell's own settings after the user's: the built tool first on the
    PATH, its manual pages before the system's (the trailing colon keeps
    those), its completion, and a prompt that says where the shell is."""
    lines = ["[ -r /etc/bash.bashrc ] && . /etc/bash.bashrc",
             "[ -r ~/.bashrc ] && . ~/.bashrc",
             "[ -r '%s' ] && . '%s'" % (COMPLETION, COMPLETION),
             "PATH='%s':$PATH" % bin_folder,
             "export MANPATH='%s':" % man_folder,
             "PS1='%s'" % PROMPT]
    return "".join(line + "\n" for line in lines)


def shell_command(user, bin_folder, rcfile):
    """bash in a PID namespace of its own, as `user`. unshare's --kill-child
    ends the shell when the demo ends it, and the kernel ends everything in
    the PID namespace when the shell, its first process, ends. setpriv keeps
    that death signal across the change of user, which would clear it."""
    pid_namespace = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--"]
    as_user = ["setpriv", "--pdeathsig", "keep"]
    if "SUDO_UID" in os.environ:
        as_user += ["--reuid", str(user.pw_uid),
                    "--regid", os.environ.get("SUDO_GID", str(user.pw_gid)), "--init-groups"]
    env = {"HOME": user.pw_dir, "USER": user.pw_name, "LOGNAME": user.pw_name,
           "SHELL": "/bin/bash", "PATH": bin_folder + ":" + SYSTEM_PATH}
    env.update((name, os.environ[name]) for name in KEPT if name in os.environ)
    env.update((name, value) for name, value in os.environ.items() if name.startswith("LC_"))
    return (pid_namespace + as_user + ["--", "env", "-i"]
            + ["%s=%s" % item for item in sorted(env.items())]
            + ["bash", "--rcfile", rcfile])


def hung_up(_signum, _frame):
    raise HungUp()


def take_back_terminal():
    """After the shell, the terminal's foreground is the demo's again: the
    shell gave it to its own process group and, from its PID namespace, cannot
    see the demo's to give it back."""
    if not os.isatty(sys.stdin.fileno()):
        return
    stopped_by = signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    try:
        os.tcsetpgrp(sys.stdin.fileno(), os.getpgrp())
    except OSError:
        pass
    finally:
        signal.signal(signal.SIGTTOU, stopped_by)


def wait_for(shell):
    """The shell's status once it ends. Ctrl+C is the shell's own; a hang-up
    raises HungUp."""
    # A handler rather than SIG_IGN: an ignored SIGINT would be inherited by
    # the shell and every program started from it.
    before = {signal.SIGINT: signal.signal(signal.SIGINT, lambda *_: None),
              signal.SIGHUP: signal.signal(signal.SIGHUP, hung_up)}
    try:
        return shell.popen.wait()
    finally:
        for signum, handler in before.items():
            signal.signal(signum, handler)
        take_back_terminal()


def run(lab, kept):
    """Builds the plant, shows it and runs the shell; returns its status.
    The shell's folder, when it is kept, is appended to `kept`, whichever
    way the run ends."""
    # Before the plant: a hang-up while it is built removes it too.
    signal.signal(signal.SIGHUP, hung_up)
    ws, interfaces = build_plant(lab)
    user = shell_user()
    bin_folder, rcfile = prepare_lab_folder(lab, user)
    folder = make_shell_folder(user)
    try:
        show_plant(interfaces)
        shell = ws.attach(shell_command(user, bin_folder, rcfile), name="shell", cwd=folder)
        return wait_for(shell)
    finally:
        if keep_or_remove(folder):
            kept.append(folder)
