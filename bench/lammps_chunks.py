"""The LAMMPS chunk file: catalogue construction against the raw read of the
file, and one record read from the middle against the first.

A generated chunk file in the format of tests/data/lammps/couette/couette.chunk
(the same three comment lines and 18 columns) of 20x20x20 bins and 150 records,
about 100 MB, read from the page cache. Timed, best of N in one process:

1. the raw read of the same bytes: `cat file > /dev/null` and `np.fromfile`;
2. `LAMMPS_RawData` on one column (one scan for the record offsets);
3. `LAMMPS_PostProc` (thirteen entries: fifteen readers of the one file);
4. `read(r, r)` of one record of "vsum" for r = 0, 75 and 149.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
sys.path.append(os.path.join(BUILD, "python"))
import kestory  # noqa: E402

BIG = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-lammps"))
N = 20
NRECS = 150
REPEATS = 5
COLUMNS = ("Chunk Coord1 Coord2 Coord3 Ncount density/number vx vy vz temp c_myKE c_eng c_Pressure[1] "
           "c_Pressure[2] c_Pressure[3] c_Pressure[4] c_Pressure[5] c_Pressure[6]")


def write_chunks(path):
    """150 records of 8000 chunks, values as LAMMPS prints them (%g)."""
    rng = np.random.default_rng(3)
    ids = np.arange(1, N ** 3 + 1)
    centres = (np.arange(N) + 0.5) * 0.8
    cx, cy, cz = (c.ravel() for c in np.meshgrid(centres, centres, centres, indexing="ij"))  # z fastest
    with open(path + ".tmp", "w") as f:
        f.write("# Chunk-averaged data for fix profile1 and group all\n# Timestep Number-of-chunks Total-count\n")
        f.write("# " + COLUMNS + "\n")
        for r in range(NRECS):
            count = rng.integers(0, 9, N ** 3).astype(float)
            values = rng.uniform(-10, 10, size=(N ** 3, 13)).round(2)
            f.write("%d %d %d\n" % (1000 * (r + 1), N ** 3, int(count.sum())))
            table = np.column_stack([ids, cx, cy, cz, count, values])
            np.savetxt(f, table, fmt=["  %d"] + ["%g"] * 17)
    os.replace(path + ".tmp", path)


def best(fn, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    os.makedirs(BIG, exist_ok=True)
    path = os.path.join(BIG, "3dgrid")
    if not os.path.exists(path):
        print("writing", path, flush=True)
        write_chunks(path)
    size = os.path.getsize(path)
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    kestory.set_verbosity(0)

    t_cat = best(lambda: subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True))
    t_numpy = best(lambda: np.fromfile(path, dtype=np.uint8))
    t_reader = best(lambda: kestory.LAMMPS_RawData(BIG, "3dgrid", ["vx"]))
    t_catalogue = best(lambda: kestory.LAMMPS_PostProc(BIG + "/"))
    pp = kestory.LAMMPS_PostProc(BIG + "/")
    assert len(pp.plotlist) == 11 and pp.plotlist["vsum"].maxrec == NRECS - 1
    vsum = pp.plotlist["vsum"]
    t_rec = {r: best(lambda r=r: vsum.read(r, r), repeats=3 * REPEATS) for r in (0, NRECS // 2, NRECS - 1)}

    mb = size / 1e6
    print("chunk file: %d x %d x %d bins, %d records, 18 columns, %.1f MB" % (N, N, N, NRECS, mb))
    print("%-44s %9s %9s" % ("", "seconds", "MB/s"))
    for name, t in (("cat file > /dev/null", t_cat), ("np.fromfile (uint8)", t_numpy),
                    ("LAMMPS_RawData (one scan)", t_reader), ("LAMMPS_PostProc (11 entries, 15 readers)", t_catalogue)):
        print("%-44s %9.4f %9.0f" % (name, t, mb / t))
    print("ratio catalogue / cat:           %6.2f" % (t_catalogue / t_cat))
    print("ratio catalogue / np.fromfile:   %6.2f" % (t_catalogue / t_numpy))
    print("ratio catalogue / one reader:    %6.2f" % (t_catalogue / t_reader))
    for r, t in t_rec.items():
        print("read of record %3d: %8.2f ms" % (r, 1e3 * t))
    print("ratio record %d / record 0:      %6.2f" % (NRECS // 2, t_rec[NRECS // 2] / t_rec[0]))
    print("ratio record %d / record 0:     %6.2f" % (NRECS - 1, t_rec[NRECS - 1] / t_rec[0]))


if __name__ == "__main__":
    main()
