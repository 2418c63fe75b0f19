"""CFD solver subdomain files: kestory against numpy on the same files.

Directories written by tools/cfd_sample (the start-up of plane Couette flow)
under QV_BENCH_DIR (default: the temporary directory), read from the page
cache. Each side runs in a fresh process, several times; the best wall time
and the largest peak resident memory count.

1. One record of 256 x 256 x 64 cells (the y halo layers among the 256) x 13
   values (436 MB): CFD_RawData.read(0, 0), which places every value at its cell of
   the [x, y, z, record, value] array, against np.fromfile of the same bytes
   (the floor) and np.fromfile arranged into the same order.
2. The velocity profile along y over 50 records of 64 x 64 x 32 cells x 13
   values: CFD_vField.profile(1, 0, 49) against numpy reading the first three
   values per cell of each file and averaging over x, z and the records.
"""
import json
import os
import subprocess
import sys
import tempfile
import textwrap

import numpy as np

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
BENCH_DIR = os.environ.get("QV_BENCH_DIR", tempfile.gettempdir())
REPEATS = 5

RECORD = dict(dir=os.path.join(BENCH_DIR, "quorvex-bench-cfd-record"), cells=(256, 256, 64), records=1)
PROFILE = dict(dir=os.path.join(BENCH_DIR, "quorvex-bench-cfd-profile"), cells=(64, 64, 32), records=50)

# (set-up, timed work) per side; each leaves its result in `result`.
RECORD_WORKERS = {
    "kestory read(0, 0)": (textwrap.dedent("""
        sys.path.append(ppdir)
        import kestory
        raw = kestory.CFD_RawData(fdir)
    """), "result = raw.read(0, 0)[:, :, :, 0, :]"),
    "numpy fromfile": ("", "result = np.fromfile(path, dtype='<f8')"),
    "numpy fromfile, arranged": ("", textwrap.dedent("""
        a = np.fromfile(path, dtype='<f8').reshape(13, ny, nx, nz)   # value, y, x, z (z fastest)
        result = np.asfortranarray(a.transpose(2, 1, 3, 0))          # x, y, z, value, x fastest
    """)),
}
PROFILE_WORKERS = {
    "kestory profile": (textwrap.dedent("""
        sys.path.append(ppdir)
        import kestory
        kestory.set_verbosity(0)
        field = kestory.CFD_vField(fdir)
    """), "y, result = field.profile(1, 0, 49)"),
    "numpy": ("", textwrap.dedent("""
        import os
        names = sorted((n for n in os.listdir(fdir) if 'SubDom' in n), key=lambda n: int(n.split('.')[1]))[1:51]
        total = np.zeros((ny, 3))
        for n in names:
            a = np.fromfile(fdir + n, dtype='<f8', count=3 * nx * ny * nz).reshape(3, ny, nx, nz)
            total += a.sum(axis=(2, 3)).T
        result = total / (len(names) * nx * nz)
    """)),
}

RUNNER = textwrap.dedent("""
    import hashlib, json, resource, sys, time
    path, fdir, ppdir, out = sys.argv[1:5]
    nx, ny, nz = (int(v) for v in sys.argv[7:10])
    import numpy as np
    exec(open(sys.argv[5]).read())
    work = compile(open(sys.argv[6]).read(), "work", "exec")
    t0 = time.perf_counter()
    exec(work)
    t = time.perf_counter() - t0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    result = np.asarray(result)
    np.save(out, result if result.size < 10**6 else np.zeros(0))
    digest = hashlib.sha1(result.tobytes(order="F")).hexdigest() + str(result.shape)
    print(json.dumps({"seconds": t, "peak_mib": peak, "digest": digest}))
""")


def make_dir(spec):
    """Runs cfd_sample unless the directory already holds the run."""
    nx, ny, nz = spec["cells"]
    d = spec["dir"] + "/"
    first = os.path.join(d, "SubDom_dble.1")
    size = nx * ny * nz * 13 * 8
    last = os.path.join(d, "SubDom_dble.%d" % spec["records"])
    if not (os.path.exists(last) and os.path.getsize(first) == size):
        print("writing", d, flush=True)
        subprocess.run([os.path.join(BUILD, "tools", "cfd_sample"), d, "--grid", str(nx + 3), str(ny + 1), str(nz + 3),
                        "--lengths", "2", "1", "1", "--Re", "10", "--interval", "0.01", "--records",
                        str(spec["records"])], check=True, stdout=subprocess.DEVNULL)
    for name in os.listdir(d):  # into the page cache
        with open(os.path.join(d, name), "rb") as f:
            while f.read(1 << 24):
                pass
    return d, first


def run(workers, kind, path, fdir, cells, tmp):
    files = []
    for part, text in zip(("setup", "work"), workers[kind]):
        files.append(os.path.join(tmp, "%s-%s.py" % (abs(hash(kind)), part)))
        with open(files[-1], "w") as f:
            f.write("import sys\n" + text)
    out = os.path.join(tmp, "%s.npy" % abs(hash(kind)))
    res = subprocess.run([sys.executable, "-c", RUNNER, path, fdir, os.path.join(BUILD, "python"), out] + files +
                         [str(c) for c in cells], check=True, capture_output=True, text=True)
    stats = json.loads(res.stdout.strip().splitlines()[-1])
    return stats, (stats["digest"], np.load(out))


def compare(workers, spec, path, fdir, repeats):
    best, peaks, results = {}, {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(repeats):
            for kind in workers:  # alternate so each side sees the same machine state
                stats, result = run(workers, kind, path, fdir, spec["cells"], tmp)
                best[kind] = min(best.get(kind, float("inf")), stats["seconds"])
                peaks[kind] = max(peaks.get(kind, 0.0), stats["peak_mib"])
                results[kind] = result
    for kind in workers:
        print("  %-26s best of %d: %7.3f s   peak memory %7.1f MiB" % (kind, repeats, best[kind], peaks[kind]))
    return best, results


def main():
    fdir, path = make_dir(RECORD)
    nx, ny, nz = RECORD["cells"]
    print("one record of %d x %d x %d cells x 13 values (%.0f MB)" % (nx, ny, nz, os.path.getsize(path) / 1e6))
    best, results = compare(RECORD_WORKERS, RECORD, path, fdir, REPEATS)
    same = results["kestory read(0, 0)"][0] == results["numpy fromfile, arranged"][0]
    print("  time ratio kestory/numpy fromfile: %.2f   kestory/numpy arranged: %.2f   same values: %s"
          % (best["kestory read(0, 0)"] / best["numpy fromfile"],
             best["kestory read(0, 0)"] / best["numpy fromfile, arranged"], same))

    fdir, path = make_dir(PROFILE)
    nx, ny, nz = PROFILE["cells"]
    print("velocity profile over %d records of %d x %d x %d cells x 13 values (%.0f MB of files)"
          % (PROFILE["records"], nx, ny, nz, PROFILE["records"] * os.path.getsize(path) / 1e6))
    best, results = compare(PROFILE_WORKERS, PROFILE, path, fdir, REPEATS)
    got, want = results["kestory profile"][1], results["numpy"][1]
    rel = np.max(np.abs(got - want) / np.maximum(np.abs(want), 1e-300))
    print("  time ratio kestory/numpy: %.2f   largest relative difference of the profiles: %.1e"
          % (best["kestory profile"] / best["numpy"], rel))


if __name__ == "__main__":
    main()
