#!/usr/bin/env python3
"""Holds every #include of src/ to the order of the layers:

    check_layers.py LAYERS_FILE SOURCE_DIR

LAYERS_FILE is the layers.txt CMake writes from the list the libraries link
by, one "layer: allowed layers" a line. A file in the folder of a layer may
include that folder and the layers it lists; src/main.cpp is the layer
"main". Every include against the order is named as file:line; the exit
status is 1 when there is one.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    """{layer: set of the layers it may include}, itself among them."""
    layers = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            name, colon, uses = line.partition(":")
            if not colon or not name.strip():
                raise ValueError("%s:%d: not 'layer: layers'" % (path, number))
            layers[name.strip()] = set(uses.split()) | {name.strip()}
    return layers


def layer_of(relative):
    """The layer of a file named relative to src/, with / separators."""
    folder, slash, _ = relative.partition("/")
    return folder if slash else os.path.splitext(relative)[0]


def source_files(source_dir):
    for root, dirs, files in os.walk(source_dir):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(root, name)
                yield os.path.relpath(path, source_dir).replace(os.sep, "/"), path


def includes_of(path):
    """(line number, included path) of each quoted include."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def check(layers, source_dir):
    """Every include against the order, as 'file:line: text' lines."""
    faults = []
    for relative, path in source_files(source_dir):
        layer = layer_of(relative)
        if layer not in layers:
            faults.append("src/%s:1: folder %r is no layer of the order" % (relative, layer))
            continue
        for number, included in includes_of(path):
            if "/" not in included:
                continue  # beside itself, in its own folder
            target = included.split("/", 1)[0]
            if target in layers[layer]:
                continue
            faults.append('src/%s:%d: %s includes "%s": %s may include only %s' %
                          (relative, number, layer, included, layer, " ".join(sorted(layers[layer]))))
    return faults


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: check_layers.py LAYERS_FILE SOURCE_DIR\n")
        return 2
    layers = read_layers(argv[1])
    faults = check(layers, argv[2])
    for fault in faults:
        print(fault)
    print("%d layers, %d faults" % (len(layers), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
