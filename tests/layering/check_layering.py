#!/usr/bin/python3
"""Fails when an include runs against the library's layering, or the includes form a cycle.

Layers, lowest first: ombrel; kestory/core (the spine, which knows no source);
one folder per source, which includes only the core (a coupled-run source also
the sources it combines); kestory/allpostproc, the one file that knows every
source; the viewer. The viewer's text outputs (kestory/visualiser/text) sit on
the core alone. Python bindings follow the layer they bind.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The sources a coupled-run source may combine.
COMBINES = {"coupled": {"md", "lammps", "cfd", "serial_cfd", "openfoam"}}


def folder_of(path):
    """The layer name of a repository path: 'core', a source folder, 'allpostproc', 'visualiser', ..."""
    parts = path.split("/")
    if parts[0] == "ombrel":
        return "ombrel"
    if parts[0] in ("kestory", "python") and len(parts) > 2:
        if parts[1] == "visualiser" and len(parts) > 3 and parts[2] == "text":
            return "viewer_text"
        return parts[1]
    if parts[0] == "kestory" and parts[1].startswith("allpostproc"):
        return "allpostproc"
    return None


def allowed(src_layer, dst_layer, sources):
    if dst_layer is None or dst_layer == src_layer or dst_layer == "ombrel":
        return True
    if src_layer == "ombrel":
        return False
    if src_layer in ("core", "viewer_text"):
        return dst_layer == "core"
    if src_layer in sources:
        return dst_layer == "core" or dst_layer in COMBINES.get(src_layer, ())
    if src_layer == "allpostproc":
        return dst_layer == "core" or dst_layer in sources
    return True  # the viewer, the program, tools and tests sit on top


def library_files(root):
    for top in ("ombrel", "kestory", "python"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for n in names:
                if n.endswith((".hpp", ".cpp", ".h")):
                    yield os.path.relpath(os.path.join(dirpath, n), root)


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def sources_of(root):
    table = open(os.path.join(root, "kestory", "allpostproc.hpp"), encoding="utf-8").read()
    return set(re.findall(r"^\s*X\(([a-z_]+),", table, re.M))


def main(root):
    sources = sources_of(root)
    problems = []
    graph = {}
    for path in sorted(library_files(root)):
        text = open(os.path.join(root, path), encoding="utf-8").read()
        for target in INCLUDE.findall(text):
            if not os.path.exists(os.path.join(root, target)):
                continue  # a header beside the file, or a system one
            graph.setdefault(path, set()).add(target)
            src, dst = folder_of(path), folder_of(target)
            if not allowed(src, dst, sources):
                problems.append(f"{path} includes {target}: {src} may not depend on {dst}")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("include cycle: " + " -> ".join(cycle))
    for p in problems:
        print(p)
    if not graph:
        print("no includes found under", root)
        return 1
    print(f"{len(graph)} files checked, sources {sorted(sources)}: " + ("FAILED" if problems else "layering holds"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
