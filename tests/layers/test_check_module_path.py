"""The sys.path check against a small checkout of its own: what it flags,
what it lets be, and that lab/ and build folders are not read."""
import os
import shutil
import tempfile
import unittest

import check_module_path

# (line, whether it changes sys.path)
LINES = [
    ('sys.path.insert(0, "lib")', True),
    ("sys.path.append(HERE)", True),
    ("sys.path . extend([a, b])", True),
    ("sys.path[0] = os.getcwd()", True),
    ("sys.path = [HERE] + sys.path", True),
    ("sys.path += [HERE]", True),
    ("site.addsitedir(HERE)", True),
    ("if sys.path[0] == HERE:", False),
    ("print(sys.path)", False),
    ("folders = list(sys.path)", False),
    ("log(\"sys.path.append(x) # here\")", False),
    ("# sys.path.insert(0, HERE) was how it was done", False),
]


class CheckModulePathTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check_module_path_")
        self.addCleanup(shutil.rmtree, self.root)

    def write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def test_lines(self):
        for line, changes in LINES:
            with self.subTest(line=line):
                self.write("tests/t.py", "import sys\n" + line + "\n")
                self.assertEqual(len(check_module_path.check(self.root)), 1 if changes else 0)

    def test_scripts_without_suffix_are_read_by_their_first_line(self):
        self.write("scripts/soak", "#!/usr/bin/env python3\nsys.path.append(HERE)\n")
        self.write("scripts/demo", "#!/bin/bash\nsys.path.append(HERE)\n")
        self.assertEqual(check_module_path.check(self.root),
                         ["scripts/soak:2: changes sys.path: sys.path.append(HERE)"])

    def test_lab_and_build_folders_are_not_read(self):
        for folder in ("lab", "build", "build-windows", "bench/build", ".git"):
            self.write(folder + "/m.py", "sys.path.append(HERE)\n")
        self.write("tests/lab/m.py", "sys.path.append(HERE)\n")
        self.assertEqual(check_module_path.check(self.root),
                         ["tests/lab/m.py:1: changes sys.path: sys.path.append(HERE)"])


if __name__ == "__main__":
    unittest.main()
