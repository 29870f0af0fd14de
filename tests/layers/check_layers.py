#!/usr/bin/env python3
"""Holds every #include of src/ to the order of the layers and to the system
headers each layer may use:

    check_layers.py LAYERS_FILE HEADERS_FILE SOURCE_DIR

LAYERS_FILE is the layers.txt CMake writes from the list the libraries link
by, one "layer: allowed layers" a line; HEADERS_FILE the layer_headers.txt
written beside it, one "layer: allowed system headers" a line, where "*"
allows any. A file in the folder of a layer may include that folder, the
layers it lists and the system headers it lists; src/main.cpp is the layer
"main".

An include names a header of src/ when its first folder is a layer, or, in
quotes, when the file lies beside the one that includes it; in quotes or in
angle brackets alike. Anything else is a system header. What a comment or
a string holds is no include; an include the check cannot read (one by a
macro) is a fault, since it could name anything. Every fault is named as
file:line; the exit status is 1 when there is one.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
DIRECTIVE = re.compile(r"^\s*(?:#|%:)\s*(include_next|include|import)\b\s*(.*)$")
HEADER_NAME = re.compile(r'^(?:"([^"]+)"|<([^>]+)>)')
RAW_PREFIXES = ("R", "u8R", "uR", "UR", "LR")
ANY_HEADER = "*"


def read_listing(path):
    """{layer: set of the words after its colon}, from a 'layer: words' file."""
    listing = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            name, colon, words = line.partition(":")
            if not colon or not name.strip():
                raise ValueError("%s:%d: not 'layer: words'" % (path, number))
            listing[name.strip()] = set(words.split())
    return listing


def read_layers(path):
    """{layer: set of the layers it may include}, itself among them."""
    return {name: uses | {name} for name, uses in read_listing(path).items()}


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


def literal_prefix(text, quote):
    """The identifier written right before the quote at `quote` (R, u8, L...)."""
    start = quote
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:quote]


def without_comments(text):
    """The text with each comment and each raw string's contents blanked
    (newlines kept), and for each line whether it starts in code: not inside
    a comment, a raw string, or a string continued by a backslash."""
    out = list(text)
    starts = [True]
    state = "code"
    closing = ""
    i = 0
    while i < len(text):
        c = text[i]
        pair = text[i:i + 2]
        blank = state in ("line_comment", "block_comment", "raw_string")
        if c == "\n":
            if state in ("line_comment", "string", "char") and text[i - 1:i] != "\\":
                state = "code"
            starts.append(state == "code")
            blank = False
        elif state == "code" and pair in ("//", "/*"):
            state, blank = ("line_comment" if pair == "//" else "block_comment"), True
        elif state == "code" and c == '"' and literal_prefix(text, i) in RAW_PREFIXES:
            opening = text.find("(", i)
            closing = ")" + text[i + 1:opening] + '"' if opening >= 0 else '"'
            state = "raw_string"
        elif state == "code" and c == '"':
            state = "string"
        elif state == "code" and c == "'":
            # A quote after a digit separates the digits (1'000), unless a
            # prefix makes it a character (u'x').
            prefix = literal_prefix(text, i)
            if prefix in ("", "u", "U", "L", "u8") or not prefix[-1].isalnum():
                state = "char"
        elif state == "block_comment" and pair == "*/":
            out[i] = out[i + 1] = " "
            state, i = "code", i + 1
        elif state == "raw_string" and text.startswith(closing, i):
            state, i = "code", i + len(closing) - 1
            blank = False
        elif state in ("string", "char") and c == "\\" and text[i + 1:i + 2] != "\n":
            i += 1
        elif (state == "string" and c == '"') or (state == "char" and c == "'"):
            state = "code"
        if blank:
            out[i] = " "
        i += 1
    return "".join(out), starts


def includes_of(path):
    """(line number, header name as written, or None where a macro names it)
    of each include the compiler reads. A directive's line goes on past a
    backslash at its end and through a comment that starts on it."""
    with open(path, encoding="utf-8", errors="replace") as f:
        cleaned, starts = without_comments(f.read())
    lines = cleaned.split("\n")
    index = 0
    while index < len(lines):
        first = index
        logical = lines[index]
        while index + 1 < len(lines) and (logical.endswith("\\") or not starts[index + 1]):
            index += 1
            logical = (logical[:-1] if logical.endswith("\\") else logical) + lines[index]
        index += 1
        match = DIRECTIVE.match(logical)
        if match:
            name = HEADER_NAME.match(match.group(2))
            yield first + 1, name.group(0) if name else None


def project_layer(written, including, source_dir, layers):
    """The layer of the header of src/ that `written` names, or None for a
    system header. Outside src/ is a layer of its own that nothing may include."""
    quoted = written.startswith('"')
    name = written[1:-1]
    if quoted:
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if os.path.isfile(beside):
            relative = os.path.relpath(beside, source_dir).replace(os.sep, "/")
            return "outside src/" if relative.startswith("../") else layer_of(relative)
    first = name.split("/", 1)[0]
    if "/" in name and (first in layers or os.path.isdir(os.path.join(source_dir, first))):
        return first
    return None


def check(layers, headers, source_dir):
    """Every include against the order or the layer's headers, as 'file:line: text' lines."""
    faults = []
    for relative, path in source_files(source_dir):
        layer = layer_of(relative)
        if layer not in layers:
            faults.append("src/%s:1: folder %r is no layer of the order" % (relative, layer))
            continue
        if layer not in headers:
            faults.append("src/%s:1: layer %r has no list of the system headers it may include" % (relative, layer))
            continue
        for number, written in includes_of(path):
            where = "src/%s:%d: %s" % (relative, number, layer)
            if written is None:
                faults.append("%s includes by a macro, which this check cannot read: name the header" % where)
                continue
            target = project_layer(written, path, source_dir, layers)
            if target is not None and target not in layers[layer]:
                faults.append("%s includes %s: %s may include only %s" %
                              (where, written, layer, " ".join(sorted(layers[layer]))))
            allowed = headers[layer]
            if target is None and ANY_HEADER not in allowed and written[1:-1] not in allowed:
                faults.append("%s includes %s: %s may include only the system headers %s" %
                              (where, written, layer, " ".join(sorted(allowed)) or "(none)"))
    return faults


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: check_layers.py LAYERS_FILE HEADERS_FILE SOURCE_DIR\n")
        return 2
    layers = read_layers(argv[1])
    headers = read_listing(argv[2])
    faults = check(layers, headers, argv[3])
    faults += ["%s:1: %r lists system headers but is no layer of the order" % (argv[2], name)
               for name in sorted(set(headers) - set(layers))]
    for fault in faults:
        print(fault)
    print("%d layers, %d faults" % (len(layers), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
