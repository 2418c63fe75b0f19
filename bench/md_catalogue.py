"""The MD catalogue and the velocity profile, against numpy and the raw read speed.

1. Building `All_PostProc` on a directory holding every file the MD catalogue
   looks for (small files; some single-file, some per record).
2. `All_PostProc(d).plotlist["u"].profile(1, 0, 99)` on 64x64x64 bins and 100
   records ("mbins" and "vbins" single files, page cache warm) against numpy
   doing the same sum-first division, each in its own process, best of N.
"""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
PPDIR = os.path.join(BUILD, "python")
BIG = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-md"))
N = 64
NRECS = 100
REPEATS = 5
INTERVALS = ("Nmass_ave", "Nvel_ave", "NTemp_ave", "Nenergy_ave", "Nstress_ave", "Nheatflux_ave",
             "Nvflux_ave", "Neflux_ave", "Nmflux_ave")
VALUES_PER_BIN = {"vbins": 3, "vsnap": 3, "vsolv": 3, "vpoly": 3, "Fext": 3, "combin": 3, "pVA": 9, "pVA_k": 9,
                  "pVA_c": 9, "hfVA": 3, "hfVA_k": 3, "hfVA_c": 3, "mflux": 6, "msurf": 6, "dsurf_mflux": 6,
                  "vflux": 18, "psurface": 18, "dsurf_vflux": 18, "eflux": 6, "esurface": 6, "dsurf_eflux": 6}
ALL_FILES = ["mslice", "mbins", "msnap", "vslice", "vbins", "vsnap", "pvirial", "pVA", "pVA_k", "pVA_c", "visc",
             "mflux", "vflux", "pplane", "psurface", "esnap", "eflux", "eplane", "esurface", "Fvext", "viscometrics",
             "rdf", "rdf3d", "ssf", "Fext", "Tbins", "vPDF", "msolv", "mpoly", "vsolv", "vpoly", "ebins", "hfVA",
             "hfVA_k", "hfVA_c", "msurf", "dsurf_mflux", "dsurf_vflux", "dsurf_eflux", "combin", "P"]


def header(d, n):
    with open(os.path.join(d, "simulation_header"), "w") as f:
        f.write("Simulation run on Date;  sim_date ; 20240101\n")
        for a in (1, 2, 3):
            f.write("Averaging Bins ;  gnbins(%d) ; %d\n" % (a, n))
            f.write("Domain ;  globaldomain(%d)  ; %d.0\n" % (a, n))
        for name in INTERVALS:
            f.write("Averaging ; %s ; 10\n" % name)


def every_file_dir(d):
    os.makedirs(d, exist_ok=True)
    header(d, 8)
    rng = np.random.default_rng(1)
    for i, name in enumerate(ALL_FILES):
        per_record = i % 3 == 0
        values = rng.random(8 * 8 * 8 * VALUES_PER_BIN.get(name, 1) * (1 if per_record else 10)) + 1.0
        if per_record:
            for r in range(10):
                values.tofile(os.path.join(d, "%s.%07d" % (name, r)))
        else:
            values.tofile(os.path.join(d, name))


def big_dir():
    os.makedirs(BIG, exist_ok=True)
    header(BIG, N)
    rng = np.random.default_rng(2)
    for name, nper in (("mbins", 1), ("vbins", 3)):
        path = os.path.join(BIG, name)
        if not (os.path.exists(path) and os.path.getsize(path) == N ** 3 * nper * NRECS * 8):
            with open(path + ".tmp", "wb") as f:
                for _ in range(NRECS):
                    (rng.integers(1, 20, size=N ** 3 * nper).astype(np.float64)).tofile(f)
            os.replace(path + ".tmp", path)
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass


RUNNER = textwrap.dedent("""
    import json, resource, sys, time, io, contextlib
    import numpy as np
    fdir, ppdir, kind, out = sys.argv[1:5]
    sys.path.append(ppdir)
    import kestory
    if kind == "kestory":
        with contextlib.redirect_stdout(io.StringIO()):
            u = kestory.All_PostProc(fdir).plotlist["u"]
        t0 = time.perf_counter()
        y, prof = u.profile(1, 0, 99)
    else:
        t0 = time.perf_counter()
        m = np.fromfile(fdir + "/mbins").reshape(100, 1, 64, 64, 64)
        p = np.fromfile(fdir + "/vbins").reshape(100, 3, 64, 64, 64)
        prof = (p.sum(axis=(0, 2, 4)) / m.sum(axis=(0, 2, 4))).T
    t = time.perf_counter() - t0
    np.save(out, prof)
    print(json.dumps({"seconds": t, "peak_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0}))
""")


def catalogue_time():
    sys.path.append(PPDIR)
    import contextlib
    import io
    import kestory
    with tempfile.TemporaryDirectory() as d:
        every_file_dir(d)
        best = float("inf")
        for _ in range(REPEATS):
            with contextlib.redirect_stdout(io.StringIO()):
                t0 = time.perf_counter()
                pp = kestory.All_PostProc(d)
                best = min(best, time.perf_counter() - t0)
        return best, len(pp.plotlist)


def main():
    seconds, entries = catalogue_time()
    print("MD catalogue of a directory with all 41 files: best of %d %.1f ms, %d entries  (target < 100 ms)"
          % (REPEATS, seconds * 1e3, entries))
    big_dir()
    best, peak, result = {}, {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(REPEATS):
            for kind in ("numpy", "kestory"):
                out = os.path.join(tmp, kind + ".npy")
                res = subprocess.run([sys.executable, "-c", RUNNER, BIG, PPDIR, kind, out],
                                     check=True, capture_output=True, text=True)
                stats = json.loads(res.stdout.strip().splitlines()[-1])
                best[kind] = min(best.get(kind, float("inf")), stats["seconds"])
                peak[kind] = max(peak.get(kind, 0.0), stats["peak_mib"])
                result[kind] = np.load(out)
    rel = np.max(np.abs(result["kestory"] - result["numpy"]) / np.abs(result["numpy"]))
    print('plotlist["u"].profile(1, 0, 99), %d^3 bins x %d records (mbins + vbins, %.0f MiB)'
          % (N, NRECS, N ** 3 * 4 * NRECS * 8 / 2 ** 20))
    for kind in ("numpy", "kestory"):
        print("  %-8s best of %d: %7.3f s   peak memory %6.1f MiB" % (kind, REPEATS, best[kind], peak[kind]))
    print("  time ratio kestory/numpy: %.3f   (target <= 0.5)" % (best["kestory"] / best["numpy"]))
    print("  largest relative difference: %.2e" % rel)


if __name__ == "__main__":
    main()
