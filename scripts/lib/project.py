"""What the Python scripts (the demo, the soak, the bench) need of the
checkout: where it is, root rights, a build, and the test side's modules.

A script finds this module with one line, then imports the test side as if
it were installed:

    sys.path.insert(0, os.path.join(<the checkout>, "scripts", "lib"))
    import project         # puts tests/peer and tests/e2e on the path
    import netlab, cfgrecord, expected_text

Set sys.dont_write_bytecode before that import: the scripts run as root and
would otherwise leave root-owned __pycache__ folders in the source tree.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEER = os.path.join(ROOT, "tests", "peer")
E2E = os.path.join(ROOT, "tests", "e2e")
AS_ROOT = os.path.join(ROOT, "scripts", "lib", "as-root")

# The lab (tests/e2e) and the record layout and expected texts (tests/peer),
# in the order the end-to-end tests find them under ctest.
for _folder in (PEER, E2E):
    if _folder not in sys.path:
        sys.path.insert(0, _folder)


class BuildError(Exception):
    """A build step failed; what it printed is on the screen already."""


def run_as_root(name):
    """Runs the calling script again as root, through sudo where there is
    one (scripts/lib/as-root): network namespaces need root. Returns only
    when already root."""
    if os.geteuid() != 0:
        script = os.path.abspath(sys.argv[0])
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
    """The lab (tests/e2e/netlab.py) runs the programs $VORMCFG and $SORTER_SIM
    name."""
    os.environ["VORMCFG"] = os.path.abspath(tool)
    os.environ["SORTER_SIM"] = os.path.abspath(sim)


def native_tool_only():
    """Leaves out what the tests may put in front of the tool (a runner such as
    valgrind, or Wine): the demo and the bench show the native tool itself.
    Call it before importing netlab, which reads them when it loads."""
    for test_only in ("VORMCFG_WINE", "VORMCFG_RUNNER"):
        os.environ.pop(test_only, None)
