"""The layer check against small trees of its own: that it finds what it is
there to find, so that its passing on src/ means something."""
import io
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

import check_layers

ORDER = "protocol:\nmodel: protocol\ncli: protocol model\nexchange: protocol model cli\nmain: protocol model cli exchange\n"


class Tree:
    """A src/ folder and its layers.txt in a temporary folder of this test's own."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="check_layers_")
        test.addCleanup(shutil.rmtree, self.root)
        self.src = os.path.join(self.root, "src")
        self.layers = os.path.join(self.root, "layers.txt")
        with open(self.layers, "w", encoding="utf-8") as f:
            f.write(ORDER)

    def write(self, relative, *lines):
        path = os.path.join(self.src, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def run(self):
        out = io.StringIO()
        with redirect_stdout(out):
            status = check_layers.main(["check_layers.py", self.layers, self.src])
        return status, out.getvalue()


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tree = Tree(self)
        self.tree.write("protocol/record.h", "#pragma once", "#include <cstdint>")
        self.tree.write("model/mode.h", "#pragma once", '#include "protocol/record.h"')
        self.tree.write("cli/parse.cpp", '#include "cli/parse.h"', '#include "model/mode.h"', '#include "protocol/record.h"')
        self.tree.write("exchange/run.cpp", '#include "cli/parse.h"', '#include "exchange/run.h"')
        self.tree.write("main.cpp", '#include "exchange/run.h"', '#include "cli/parse.h"')

    def test_a_tree_in_order_passes(self):
        status, out = self.tree.run()
        self.assertEqual(status, 0, out)
        self.assertIn("0 faults", out)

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


if __name__ == "__main__":
    unittest.main()
