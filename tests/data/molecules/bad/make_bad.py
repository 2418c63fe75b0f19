#!/usr/bin/env python3
"""Writes the broken molecule inputs of this folder (see README.md): each case
is a small results directory showing one fault."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def case(name, files):
    d = os.path.join(HERE, name)
    os.makedirs(d, exist_ok=True)
    for fname, data in files.items():
        with open(os.path.join(d, fname), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())


def md_header(n, npx=1):
    return (f"Number of molecules ; globalnp ; {n}\nProcessors ; npx ; {npx}\nProcessors ; npy ; 1\n"
            "Processors ; npz ; 1\nDomain ; globaldomain(1) ; 4.0\nDomain ; globaldomain(2) ; 4.0\n"
            "Domain ; globaldomain(3) ; 4.0\n")


def state(n=2, npx_written=1, procs=1, start=None, tag=0):
    """n untethered molecules, no optional fields; the header as the MD code packs it."""
    data = b"".join(struct.pack("<7d", tag, i, i, i, 0, 0, 0) for i in range(n))
    ints = [n, 4, 4, 4, 100, 10, 1, 2, 1, 1, 1, 0, 0, 0, 0, npx_written, 1, 1] + [n] * procs + [0] * procs
    head = struct.pack(f"<{len(ints)}i", *ints) + struct.pack("<14d", *range(14))
    head += struct.pack("<2iq", 0, 0, len(data) if start is None else start)
    return data + head


def record(payload):
    return struct.pack("<I", len(payload)) + payload + struct.pack("<I", len(payload))


def dcd(n, frames, count=None):
    out = record(b"CORD" + struct.pack("<20i", frames, *([0] * 19))) + record(struct.pack("<i", 1) + b" " * 80)
    out += record(struct.pack("<i", n if count is None else count))
    for f in range(frames):
        out += record(struct.pack("<6d", 4, 90, 4, 90, 90, 4))
        for axis in range(3):
            out += record(struct.pack(f"<{n}f", *[f + axis / 10 + i / 100 for i in range(n)]))
    return out


def main():
    case("state_start_outside", {"final_state": state(start=10**6)})
    case("state_header_misfit", {"final_state": state(npx_written=2, procs=1)})
    case("state_data_short", {"final_state": state(n=2, tag=5)})
    case("dcd_wrong_count", {"simulation_header": md_header(4), "vmd_out.dcd": dcd(4, 2, count=5)})
    good = dcd(4, 3)
    header_end = len(record(b"x" * 84)) + len(record(b"x" * 84)) + len(record(b"x" * 4))
    frame = len(record(b"x" * 48)) + 3 * len(record(b"x" * 16))
    y_of_frame1_end = header_end + frame + len(record(b"x" * 48)) + 2 * len(record(b"x" * 16)) - 4
    disagree = good[:y_of_frame1_end] + struct.pack("<I", 15) + good[y_of_frame1_end + 4:]
    case("dcd_framing_disagree", {"simulation_header": md_header(4), "vmd_out.dcd": disagree})
    case("dcd_header_framing", {"simulation_header": md_header(4),
                                "vmd_out.dcd": good[:84 + 4] + struct.pack("<I", 83) + good[84 + 8:]})
    case("dcd_cut_in_frame", {"simulation_header": md_header(4), "vmd_out.dcd": good[:header_end + frame + 30]})
    raw = b"".join(struct.pack("<12f", *range(12 * f, 12 * f + 12)) for f in range(2)) + struct.pack("<6f", *range(6))
    case("raw_partial_frame", {"simulation_header": md_header(4), "vmd_temp.dcd": raw})
    psf = ("PSF\n\n       1 !NTITLE\n REMARKS broken\n\n       3 !NATOM\n"
           "       1 N 1 ARG 0 Ar 0.0 1.0 0\n       4 N 1 ARG 0 Ar 0.0 1.0 0\n")
    case("psf_beyond_count", {"simulation_header": md_header(3), "vmd_out.psf": psf})
    case("monomer_not_integer", {"monomers_0": "1 1 1 0 2 0 0\n2 1 2 0 1.5 0 0\n"})
    case("monomer_negative_flag", {"monomers_0": "1 1 1 0 2 0 0\n2 1 2 0 -1 0 0\n"})
    case("surface_grid_empty", {"surface.grid": b""})


if __name__ == "__main__":
    main()
