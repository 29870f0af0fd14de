"""What the hand-run scripts (the demo, the soak, the bench) need of the
checkout: where it is, root rights, a build, and the binaries the lab runs.

The scripts run with the checkout on PYTHONPATH (their launchers set it, again
after sudo, which drops it), so they import the lab as a package:

    from lab import netlab, project

They also set PYTHONDONTWRITEBYTECODE=1: they run as root and would otherwise
leave root-owned __pycache__ folders in the source tree.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AS_ROOT = os.path.join(ROOT, "scripts", "lib", "as-root")


class BuildError(Exception):
    """A build step failed; what it printed is on the screen already."""


def run_as_root(name, launcher):
    """Runs the calling script again as root through its launcher (the file
    a person starts, which sets the module path), through sudo where there
    is one (scripts/lib/as-root): network namespaces need root. Returns only
    when already root."""
    if os.geteuid() != 0:
        script = os.path.abspath(launcher)
        sys.stdout.flush()
        sys.stderr.flush()
        os.execv(AS_ROOT, [AS_ROOT, name, script] + sys.argv[1:])


def build_dir():
    """The build the scripts use: $BUILD_DIR, or build/ of this checkout."""
    return os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))


def build(quiet=False):
    """scripts/build: the Debian packages the build needs, then build/ brought
    up to date. quiet keeps its progress lines (stdout) off the screen."""
    res = subprocess.run([os.path.join(ROOT, "scripts", "build")],
                         stdout=subprocess.DEVNULL if quiet else None)
    if res.returncode != 0:
        raise BuildError("scripts/build failed (%d)" % res.returncode)


def cmake_build(source, binary_dir, build_type):
    """Configures and builds the CMake project `source` into `binary_dir`,
    quietly unless a step fails."""
    steps = [["cmake", "-S", source, "-B", binary_dir, "-DCMAKE_BUILD_TYPE=%s" % build_type],
             ["cmake", "--build", binary_dir, "-j", str(os.cpu_count() or 2)]]
    for step in steps:
        res = subprocess.run(step, capture_output=True, text=True)
        if res.returncode != 0:
            sys.stderr.write(res.stdout[-4000:] + res.stderr[-4000:])
            raise BuildError("%s failed (%d)" % (" ".join(step), res.returncode))


def use_binaries(tool, sim):
    """The lab (lab/netlab.py) runs the programs $VORMCFG and $SORTER_SIM
    name."""
    os.environ["VORMCFG"] = os.path.abspath(tool)
    os.environ["SORTER_SIM"] = os.path.abspath(sim)


def native_tool_only():
    """Leaves out what the tests may put in front of the tool (a runner such as
    valgrind, or Wine): the demo and the bench show the native tool itself.
    Call it before importing netlab, which reads them when it loads."""
    for test_only in ("VORMCFG_WINE", "VORMCFG_RUNNER"):
        os.environ.pop(test_only, None)
