#!/usr/bin/python3
"""Writes the broken CFD solver directories of this folder (see README.md).

Each is the smallest directory of one cell in x and z and three in y (nx = ny
= nz = 4: one cell inside, two halo layers in y), three values per cell, an
initial state and one record, with one fault."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = "CFD solver report\n\nGrid\nnx 4 | ny 4 | nz 4\nxL 1 | yL 1 | zL 1\nngx 1 | ngy 1 | ngz 1\n"
INPUT = "1 1 1   grid\n2.5     Re\n"


def doubles(n):
    return struct.pack("<%dd" % n, *[0.25 * i for i in range(n)])


def write_case(name, report=REPORT, input_text=INPUT, files=None):
    d = os.path.join(HERE, name)
    os.makedirs(d, exist_ok=True)
    for old in os.listdir(d):
        os.remove(os.path.join(d, old))
    with open(os.path.join(d, "report"), "w") as f:
        f.write(report)
    with open(os.path.join(d, "input"), "w") as f:
        f.write(input_text)
    if files is None:
        files = {"SubDom.0": 9, "SubDom.1": 9}
    for fname, n in files.items():
        with open(os.path.join(d, fname), "wb") as f:
            f.write(doubles(n))


def main():
    write_case("report_without_grid", report="CFD solver report\n\nGrid\n")
    write_case("report_not_a_number", report=REPORT.replace("ny 4", "ny four"))
    write_case("report_piece_without_value", report=REPORT.replace("| nz 4", "| nz"))
    write_case("input_without_re", input_text="1 1 1   grid\n2.5     reynolds\n")
    write_case("input_re_not_a_number", input_text="1 1 1   grid\nfast    Re\n")
    write_case("record_fewer_values", files={"SubDom.0": 9, "SubDom.1": 9, "SubDom.2": 8})
    write_case("record0_fits_no_layout", files={"SubDom.0": 9, "SubDom.1": 10})
    write_case("subdom_without_dot", files={"SubDom.0": 9, "SubDom.1": 9, "SubDom_dble": 9})
    write_case("subdom_two_dots", files={"SubDom.0": 9, "SubDom.1": 9, "SubDom.dble.2": 9})
    return 0


if __name__ == "__main__":
    sys.exit(main())
