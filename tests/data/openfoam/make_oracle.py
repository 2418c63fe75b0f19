#!/usr/bin/python3
"""Pairs each cell's centre with its U and p values at every written time.

Usage: make_oracle.py CASE_DIR OUT_FILE

Reads only ASCII files written by OpenFOAM itself in a serial case: the cell
centres field C (from `postProcess -func writeCellCentres`) and U, p of every
time directory. Output rows are in OpenFOAM's own cell order, one block per
time in increasing time:
    time cell Cx Cy Cz Ux Uy Uz p
"""
import os
import re
import sys


def internal_field(path):
    """The internalField of an ASCII field file: (uniform value, None) or (None, list)."""
    with open(path) as f:
        lines = [line.strip() for line in f]
    for k, line in enumerate(lines):
        if not line.startswith("internalField"):
            continue
        m = re.match(r"internalField\s+uniform\s+(.*);", line)
        if m:
            return parse_value(m.group(1)), None
        if "nonuniform" not in line:
            raise ValueError(f"{path}: unexpected internalField line {line!r}")
        count = int(lines[k + 1])
        if lines[k + 2] != "(":
            raise ValueError(f"{path}: expected '(' after the count")
        values = [parse_value(v) for v in lines[k + 3:k + 3 + count]]
        if lines[k + 3 + count] != ")":
            raise ValueError(f"{path}: list of {count} values not closed")
        return None, values
    raise ValueError(f"{path}: no internalField")


def parse_value(text):
    return [float(t) for t in text.strip("();").split()]


def values_per_cell(path, ncells):
    uniform, values = internal_field(path)
    if values is None:
        return [uniform] * ncells
    if len(values) != ncells:
        raise ValueError(f"{path}: {len(values)} values for {ncells} cells")
    return values


def time_dirs(case):
    times = []
    for name in os.listdir(case):
        try:
            t = float(name)
        except ValueError:
            continue
        if os.path.isfile(os.path.join(case, name, "U")):
            times.append((t, name))
    return [name for _, name in sorted(times)]


def main(case, out):
    times = time_dirs(case)
    centre_dir = next(t for t in times if os.path.isfile(os.path.join(case, t, "C")))
    _, centres = internal_field(os.path.join(case, centre_dir, "C"))
    ncells = len(centres)
    with open(out, "w") as f:
        f.write(f"# OpenFOAM oracle: {ncells} cells, times {' '.join(times)}\n")
        f.write("# time cell Cx Cy Cz Ux Uy Uz p\n")
        for t in times:
            U = values_per_cell(os.path.join(case, t, "U"), ncells)
            p = values_per_cell(os.path.join(case, t, "p"), ncells)
            for cell, (c, u, q) in enumerate(zip(centres, U, p)):
                row = [t, str(cell)] + [repr(v) for v in c + u + q]
                f.write(" ".join(row) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
