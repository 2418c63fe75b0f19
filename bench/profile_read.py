"""profile(1, 0, 99) of a 600 MiB single-file "vbins": kestory against numpy.

Each side runs in a fresh process (so peak memory is its own), several times;
the best wall time counts. The file is read once beforehand so both sides
read from the page cache.
"""
import json
import os
import subprocess
import sys
import tempfile
import textwrap

import numpy as np

NX = NY = NZ = 64
NPERBIN = 3
NRECS = 100
REPEATS = 5

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
DATA_DIR = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-vbins"))

# (set-up, timed work) for each side; both leave the profile in `prof`.
WORKERS = {
    "numpy": ("import numpy as np", textwrap.dedent("""
        nx = ny = nz = 64; nrec = 100
        a = np.fromfile(path, dtype=np.float64).reshape(nrec, 3, nz, ny, nx)
        prof = (a.sum(axis=(0, 2, 4)) / (nrec * nz * nx)).T
    """)),
    "kestory": (textwrap.dedent("""
        import sys
        sys.path.append(ppdir)
        import kestory
        field = kestory.Field(kestory.MD_RawData(fdir, "vbins", "d", 3))
    """), "y, prof = field.profile(1, 0, 99)"),
    # The floor: reading the file through a reused buffer, no arithmetic.
    "raw read": ("buf = bytearray(1 << 18); prof = np.zeros(1)", textwrap.dedent("""
        with open(path, "rb", buffering=0) as f:
            while f.readinto(buf):
                pass
    """)),
}

RUNNER = textwrap.dedent("""
    import json, resource, sys, time
    path, fdir, ppdir, out = sys.argv[1:5]
    import numpy as np
    exec(open(sys.argv[5]).read())
    work = compile(open(sys.argv[6]).read(), "work", "exec")
    t0 = time.perf_counter()
    exec(work)
    t = time.perf_counter() - t0
    np.save(out, np.asarray(prof))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"seconds": t, "peak_mib": peak}))
""")


def make_data():
    os.makedirs(DATA_DIR, exist_ok=True)
    path = os.path.join(DATA_DIR, "vbins")
    size = NX * NY * NZ * NPERBIN * NRECS * 8
    if not (os.path.exists(path) and os.path.getsize(path) == size):
        rng = np.random.default_rng(5)
        with open(path + ".tmp", "wb") as f:
            for _ in range(NRECS):
                rng.normal(size=NX * NY * NZ * NPERBIN).tofile(f)
        os.replace(path + ".tmp", path)
    with open(os.path.join(DATA_DIR, "simulation_header"), "w") as f:
        for a, n in enumerate((NX, NY, NZ), 1):
            f.write("Averaging Bins ;  gnbins(%d) ; %d\n" % (a, n))
        for a in range(1, 4):
            f.write("Domain ;  globaldomain(%d)  ; 64.0\n" % a)
    with open(path, "rb") as f:  # warm the page cache
        while f.read(1 << 24):
            pass
    return path


def run(kind, path, tmp):
    files = []
    for part, text in zip(("setup", "work"), WORKERS[kind]):
        files.append(os.path.join(tmp, "%s-%s.py" % (kind.replace(" ", "_"), part)))
        with open(files[-1], "w") as f:
            f.write(text)
    out = os.path.join(tmp, kind.replace(" ", "_") + ".npy")
    res = subprocess.run([sys.executable, "-c", RUNNER, path, DATA_DIR, os.path.join(BUILD, "python"), out] + files,
                         check=True, capture_output=True, text=True)
    return json.loads(res.stdout.strip().splitlines()[-1]), np.load(out)


def main():
    path = make_data()
    best = {}
    peaks = {}
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(REPEATS):
            for kind in WORKERS:  # alternate so both see the same machine state
                stats, prof = run(kind, path, tmp)
                best[kind] = min(best.get(kind, float("inf")), stats["seconds"])
                peaks[kind] = max(peaks.get(kind, 0.0), stats["peak_mib"])
                results[kind] = prof
    results.pop("raw read")
    rel = np.max(np.abs(results["kestory"] - results["numpy"]) / np.maximum(np.abs(results["numpy"]), 1e-300))
    print("profile(1, 0, 99) of %dx%dx%d bins x %d values x %d records (%.0f MiB)"
          % (NX, NY, NZ, NPERBIN, NRECS, os.path.getsize(path) / 2**20))
    for kind in WORKERS:
        print("  %-8s best of %d: %7.3f s   peak memory %6.1f MiB" % (kind, REPEATS, best[kind], peaks[kind]))
    print("  time ratio kestory/numpy: %.3f   (target <= 0.5)" % (best["kestory"] / best["numpy"]))
    print("  time ratio kestory/raw read: %.3f" % (best["kestory"] / best["raw read"]))
    print("  largest relative difference of the profiles: %.2e" % rel)


if __name__ == "__main__":
    main()
