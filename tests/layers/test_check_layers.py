"""The layer check against small trees of its own: that it finds what it is
there to find, so that its passing on src/ means something."""
import io
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

import check_layers

ORDER = ("protocol:\nmodel: protocol\ncli: protocol model\nengine: protocol model\nplatform: protocol\n"
         "exchange: protocol model cli engine platform\nmain: protocol model cli exchange\n")
HEADERS = ("protocol: cstdint\nmodel: cstdint\ncli: cstdint cstdio\nengine: cstdint cstring\nplatform: *\n"
           "exchange: cstdio\nmain: cstdio\n")

ENGINE_ONLY = "engine may include only the system headers cstdint cstring"

# (file, its lines, what the check must say of them: a fault's text, or
# None where the lines must pass)
LINES = [
    # The order, whichever way the header is named.
    ("protocol/record.cpp", ['#include "cli/parse.h"'],
     'src/protocol/record.cpp:1: protocol includes "cli/parse.h": protocol may include only protocol'),
    ("engine/rules.cpp", ["#include <platform/clock.h>"],
     "src/engine/rules.cpp:1: engine includes <platform/clock.h>: engine may include only engine model protocol"),
    ("engine/rules.cpp", ['#include "../platform/clock.h"'], 'engine includes "../platform/clock.h": engine may'),
    ("engine/rules.cpp", ['#include "rules.h"', "#include <model/mode.h>", '#include "../protocol/record.h"'], None),
    # What opens, reads a clock or prints stays out of the engine and the model.
    ("engine/rules.cpp", ["#include <cstdio>"], "src/engine/rules.cpp:1: engine includes <cstdio>: " + ENGINE_ONLY),
    ("engine/rules.cpp", ["#include <ctime>"], "engine includes <ctime>"),
    ("engine/rules.cpp", ["#include <chrono>"], "engine includes <chrono>"),
    ("model/mode.h", ["#include <cstdio>"], "src/model/mode.h:1: model includes <cstdio>"),
    ("model/mode.h", ["#include <ctime>"], "model includes <ctime>"),
    ("model/mode.h", ["#include <chrono>"], "model includes <chrono>"),
    ("engine/rules.cpp", ["#include <iostream>"], "engine includes <iostream>"),
    ("engine/rules.cpp", ["#include <fstream>"], "engine includes <fstream>"),
    ("engine/rules.cpp", ["#include <thread>"], "engine includes <thread>"),
    ("engine/rules.cpp", ["#include <sys/socket.h>"], "engine includes <sys/socket.h>"),
    ("engine/rules.cpp", ["#include <windows.h>"], "engine includes <windows.h>"),
    ("engine/rules.cpp", ['#include "cstdio"'], 'engine includes "cstdio"'),
    ("protocol/record.h", ["#include <cstddef>"], "protocol may include only the system headers cstdint"),
    # A layer's own list passes, and the platform's takes any.
    ("engine/rules.cpp", ["#include <cstring>", "#include <cstdint>"], None),
    ("exchange/run.cpp", ["#include <cstdio>"], None),
    ("platform/clock.cpp", ["#include <ctime>", "#include <windows.h>", "#include <sys/socket.h>"], None),
    # However the directive is spelled.
    ("engine/rules.cpp", ["#  include <cstdio>"], "rules.cpp:1: engine includes <cstdio>"),
    ("engine/rules.cpp", ["  #\tinclude<ctime>"], "rules.cpp:1: engine includes <ctime>"),
    ("engine/rules.cpp", ["%:include <cstdio>"], "rules.cpp:1: engine includes <cstdio>"),
    ("engine/rules.cpp", ["#include_next <cstdio>"], "rules.cpp:1: engine includes <cstdio>"),
    ("engine/rules.cpp", ["#include /* why */ <cstdio>"], "rules.cpp:1: engine includes <cstdio>"),
    ("engine/rules.cpp", ["#include \\", "  <cstdio>"], "rules.cpp:1: engine includes <cstdio>"),
    ("engine/rules.cpp", ["/* a note", "*/ #include <cstdio>"], "rules.cpp:1: engine includes <cstdio>"),
    ("engine/rules.cpp", ["#define CLOCK <ctime>", "#include CLOCK"],
     "rules.cpp:2: engine includes by a macro, which this check cannot read"),
    # What a comment or a string holds is no include.
    ("engine/rules.cpp", ["// #include <cstdio>"], None),
    ("engine/rules.cpp", ["/*", "#include <cstdio>", "*/"], None),
    ("engine/rules.cpp", ["int x; /* a note", "*/ #include <cstdio>"], None),
    ("engine/rules.cpp", ["int n = 1'000; /* a note", "#include <cstdio>", "*/"], None),
    ("engine/rules.cpp", ["char q = '\"'; /* a note", "#include <cstdio>", "*/"], None),
    ("engine/rules.cpp", ['const char* t = "#include <cstdio>";'], None),
    ("engine/rules.cpp", ['const char* t = "a\\', '#include <cstdio>";'], None),
    ("engine/rules.cpp", ['const char* t = R"(', "#include <cstdio>", ')";'], None),
    ("engine/rules.cpp", ['const char* t = R"x(a)"', "#include <cstdio>", ')x";'], None),
    ("engine/rules.cpp", ["#define NOTE \\", "#include <cstdio>"], None),
]


class Tree:
    """A src/ folder and its layers.txt and layer_headers.txt in a temporary
    folder of this test's own."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="check_layers_")
        test.addCleanup(shutil.rmtree, self.root)
        self.src = os.path.join(self.root, "src")
        self.layers = os.path.join(self.root, "layers.txt")
        self.headers = os.path.join(self.root, "layer_headers.txt")
        for path, text in ((self.layers, ORDER), (self.headers, HEADERS)):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def write(self, relative, *lines):
        path = os.path.join(self.src, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def write_headers(self, text):
        with open(self.headers, "w", encoding="utf-8") as f:
            f.write(text)

    def run(self):
        out = io.StringIO()
        with redirect_stdout(out):
            status = check_layers.main(["check_layers.py", self.layers, self.headers, self.src])
        return status, out.getvalue()


def tree_in_order(test):
    tree = Tree(test)
    tree.write("protocol/record.h", "#pragma once", "#include <cstdint>")
    tree.write("model/mode.h", "#pragma once", '#include "protocol/record.h"')
    tree.write("cli/parse.cpp", '#include "cli/parse.h"', '#include "model/mode.h"', '#include "protocol/record.h"')
    tree.write("engine/rules.h", "#pragma once", "#include <cstdint>", '#include "model/mode.h"')
    tree.write("platform/clock.h", "#pragma once", "#include <ctime>")
    tree.write("exchange/run.cpp", '#include "cli/parse.h"', '#include "exchange/run.h"', "#include <platform/clock.h>")
    tree.write("main.cpp", '#include "exchange/run.h"', '#include "cli/parse.h"', "#include <cstdio>")
    return tree


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tree = tree_in_order(self)

    def test_a_tree_in_order_passes(self):
        status, out = self.tree.run()
        self.assertEqual(status, 0, out)
        self.assertIn("0 faults", out)

    def test_lines(self):
        for relative, lines, fault in LINES:
            with self.subTest(file=relative, lines=lines):
                tree = tree_in_order(self)
                tree.write(relative, *lines)
                status, out = tree.run()
                if fault is None:
                    self.assertEqual(status, 0, out)
                else:
                    self.assertEqual(status, 1, out)
                    self.assertIn(fault, out)
                    self.assertIn(" 1 faults", out)

    def test_an_include_against_the_order_is_named_by_file_and_line(self):
        self.tree.write("protocol/record.cpp", '#include "protocol/record.h"', "", '#include "cli/parse.h"')
        status, out = self.tree.run()
        self.assertEqual(status, 1, out)
        self.assertIn('src/protocol/record.cpp:3: protocol includes "cli/parse.h"', out)

    def test_a_layer_may_not_include_one_listed_after_it(self):
        self.tree.write("cli/parse.h", "#pragma once", '  #  include "exchange/run.h"')
        status, out = self.tree.run()
        self.assertEqual(status, 1, out)
        self.assertIn("src/cli/parse.h:2:", out)

    def test_a_folder_outside_the_order_fails(self):
        self.tree.write("stray/thing.cpp", '#include "protocol/record.h"')
        status, out = self.tree.run()
        self.assertEqual(status, 1, out)
        self.assertIn("src/stray/thing.cpp:1: folder 'stray' is no layer", out)

    def test_an_include_of_a_folder_outside_the_order_fails(self):
        self.tree.write("cli/parse.h", '#include "stray/thing.h"')
        status, out = self.tree.run()
        self.assertEqual(status, 1, out)

    def test_a_layer_without_a_list_of_system_headers_fails(self):
        self.tree.write_headers(HEADERS.replace("engine: cstdint cstring\n", ""))
        status, out = self.tree.run()
        self.assertEqual(status, 1, out)
        self.assertIn("src/engine/rules.h:1: layer 'engine' has no list of the system headers", out)

    def test_a_list_of_system_headers_for_no_layer_fails(self):
        self.tree.write_headers(HEADERS + "stray: cstdio\n")
        status, out = self.tree.run()
        self.assertEqual(status, 1, out)
        self.assertIn("'stray' lists system headers but is no layer of the order", out)


if __name__ == "__main__":
    unittest.main()
