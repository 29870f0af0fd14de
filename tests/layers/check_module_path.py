#!/usr/bin/env python3
"""Holds the Python of the checkout to one way of finding the lab: as the
package lab/, from a PYTHONPATH its launcher or ctest sets. Only lab/ may
change sys.path; a script anywhere else that does hides where its modules
come from.

    check_module_path.py CHECKOUT

Every line that changes sys.path outside lab/ is named as file:line; the
exit status is 1 when there is one. Build folders and hidden folders are
not read."""
import os
import re
import sys

CHANGES_PATH = re.compile(
    r"\bsys\.path\s*(\.\s*(insert|append|extend)\s*\(|(\[[^\]]*\])?\s*\+?=(?!=))|\bsite\.addsitedir\s*\(")
PYTHON_SHEBANG = re.compile(r"^#!.*\bpython")
STRING = re.compile(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'')


def is_python(path):
    if path.endswith(".py"):
        return True
    try:
        with open(path, "rb") as f:
            return PYTHON_SHEBANG.match(f.readline().decode("utf-8", "replace")) is not None
    except OSError:
        return False


def python_files(checkout):
    for root, dirs, files in os.walk(checkout):
        if root == checkout:
            dirs[:] = [d for d in dirs if d != "lab"]
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build", "__pycache__")))
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.isfile(path) and is_python(path):
                yield os.path.relpath(path, checkout).replace(os.sep, "/"), path


def changes_of(path):
    """(line number, line) of each line that changes sys.path; what a string
    or a comment says does not count."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            code = STRING.sub('""', line).split("#", 1)[0]
            if CHANGES_PATH.search(code):
                yield number, line.strip()


def check(checkout):
    return ["%s:%d: changes sys.path: %s" % (relative, number, line)
            for relative, path in python_files(checkout)
            for number, line in changes_of(path)]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_module_path.py CHECKOUT\n")
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    print("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
