#!/usr/bin/python3
"""Runs Debian's ansible-test on the collection's source, offline:

    ansible_test_offline.py COLLECTION sanity|units [ANSIBLE-TEST ARGUMENTS...]

ansible-test wants the collection at a path ending in
ansible_collections/<namespace>/<name>: the source is copied into such a
tree in a temporary folder, which is also the run's home, so that nothing
lands in the user's. Its sanity tests each run in a virtual environment of
their own that it fills from PyPI, which CI cannot reach; it reuses any
environment already in its cache, so each one that would need PyPI is made
first, seeing Debian's packages (scripts/install-deps installs them) in
place of the pinned versions. Those that need nothing from PyPI (the import
test's environment for modules among them) ansible-test makes itself, as
bare as it means them to be. ansible-test itself runs in a network
namespace of its own, which has no network: a test that would still reach
for PyPI fails here, as it would in CI, rather than sending anything.

Must run under Debian's python3, the one ansible-core is installed for."""
import glob
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import yaml

SKIP_CODE = 77
# What each command needs from Debian, by the module it imports and the
# package that holds it (scripts/install-deps installs them).
NEEDS = {
    "sanity": [("voluptuous", "python3-voluptuous"), ("pycodestyle", "pycodestyle"), ("pylint", "pylint"),
               ("yamllint", "yamllint")],
    "units": [("pytest", "python3-pytest"), ("xdist", "python3-pytest-xdist"),
              ("pytest_mock", "python3-pytest-mock"), ("pytest_forked", "python3-pytest-forked")],
}


def missing_packages(command):
    missing = [] if os.path.exists("/usr/bin/ansible-test") else ["ansible-core"]
    for module, package in NEEDS[command]:
        try:
            __import__(module)
        except ImportError:
            missing.append(package)
    return missing


def no_network_command():
    """unshare's command line for a network namespace without a network: as
    root a plain one, otherwise in a user namespace too."""
    if os.geteuid() == 0:
        return ["unshare", "--net", "--"]
    return ["unshare", "--map-root-user", "--net", "--"]


def skip(reason):
    sys.stderr.write("SKIP: %s\n" % reason)
    # Under CI everything is installed: a skip there is a failure.
    return 1 if os.environ.get("CI") == "true" else SKIP_CODE


def python_version():
    return "%d.%d" % sys.version_info[:2]


def sanity_environments(home, python):
    """(In the collection's folder, which ansible-test reads.) Each sanity environment ansible-test would fill from PyPI, at the path
    in its cache where it looks for it. ansible-test has no public interface
    for these paths: its own functions name them, so that a change in a later
    ansible-core fails here, loudly, rather than sending the run to PyPI."""
    from ansible_test._internal.commands.sanity import hash_pip_commands
    from ansible_test._internal.util import ANSIBLE_TEST_DATA_ROOT
    from ansible_test._internal.host_configs import NativePythonConfig
    from ansible_test._internal.python_requirements import collect_requirements

    config = NativePythonConfig(version=python_version(), path=python)
    for requirements in sorted(glob.glob(os.path.join(ANSIBLE_TEST_DATA_ROOT, "requirements", "sanity.*.txt"))):
        name = os.path.basename(requirements)[len("sanity."):-len(".txt")]
        # The import test's own environments (import.module, import.plugin)
        # are made minimal, and hashed so.
        commands = collect_requirements(python=config, controller=True, virtualenv=False, command=None,
                                        ansible=False, cryptography=False, coverage=False,
                                        minimize=name.startswith("import."), sanity=name)
        if commands:
            yield os.path.join(home, ".ansible", "test", "venv", "sanity." + name, python_version(),
                               hash_pip_commands(commands))


def make_environment(path, python):
    subprocess.run([python, "-m", "venv", "--system-site-packages", "--without-pip", path], check=True)
    with open(os.path.join(path, "meta.yaml.json"), "w") as f:
        # Whether PyYAML has libyaml, as ansible-test records it.
        json.dump(bool(getattr(yaml, "__with_libyaml__", False)), f)
    pathlib.Path(path, "marker.txt").touch()


def collection_copy(source, root):
    with open(os.path.join(source, "galaxy.yml")) as f:
        galaxy = yaml.safe_load(f)
    target = os.path.join(root, "ansible_collections", galaxy["namespace"], galaxy["name"])
    shutil.copytree(source, target, ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "*.tar.gz"))
    return target


def main(argv):
    if len(argv) < 3 or argv[2] not in ("sanity", "units"):
        sys.stderr.write("usage: ansible_test_offline.py COLLECTION sanity|units [ARGUMENTS...]\n")
        return 2
    source, command, arguments = os.path.abspath(argv[1]), argv[2], argv[3:]
    missing = missing_packages(command)
    if missing:
        return skip("missing Debian packages %s (scripts/install-deps installs them)" % ", ".join(missing))
    offline = no_network_command()
    probe = subprocess.run(offline + ["true"], capture_output=True, text=True, check=False)
    if probe.returncode != 0:
        return skip("cannot make a network namespace (%s: %s); run as root"
                    % (" ".join(offline), probe.stderr.strip() or "exit %d" % probe.returncode))
    python = sys.executable
    root = tempfile.mkdtemp(prefix="vormcfg-ansible-test-")
    try:
        home = os.path.join(root, "home")
        os.mkdir(home)
        collection = collection_copy(source, root)
        if command == "sanity":
            os.chdir(collection)
            for path in sanity_environments(home, python):
                make_environment(path, python)
        env = dict(os.environ, HOME=home, ANSIBLE_HOME=os.path.join(home, ".ansible"), TMPDIR=root,
                   PYTHONDONTWRITEBYTECODE="1", LC_ALL="C.UTF-8", PYTHONPATH="")
        # Debian's python3 first on the PATH: ansible-test runs pytest and
        # its tools from there.
        env["PATH"] = os.pathsep.join([os.path.dirname(python), env.get("PATH", "")])
        return subprocess.run(offline + ["/usr/bin/ansible-test", command, "--local", "--python-interpreter",
                                         python, "--python", python_version(), "--color", "no"] + arguments,
                              cwd=collection, env=env).returncode
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
