"""The serial Couette reader against numpy on the same files.

1. One record of 2048 x (2046 + 2 halo rows) x 1 cells x 3 values (96 MiB,
   the bytes of a 256 x 256 x 64-cell record: the solver is two-dimensional,
   so the cells go into x and y): Serial_CFD_RawData.read(0, 0) against
   np.fromfile of the same bytes reshaped to the same axes, beside the floor
   of reading the file through a reused buffer.
2. The velocity profile in y over 50 records of 1024 x (1022 + 2) cells
   (1.2 GiB): Serial_CFD_vField.profile(1, 0, 49) against numpy reading the
   file and summing over records and x.

Each side runs in a fresh process (so peak memory is its own), several times;
the best wall time counts. The files are written by tools/serial_cfd_sample
under QV_BENCH_DIR (default: the temporary directory) and read once first, so
every side reads from the page cache.
"""
import json
import os
import subprocess
import sys
import tempfile
import textwrap

import numpy as np

REPEATS = 3
BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
SAMPLE = os.path.join(BUILD, "tools", "serial_cfd_sample")
BENCH_DIR = os.environ.get("QV_BENCH_DIR", tempfile.gettempdir())

CASES = {
    "record": {
        "dir": "quorvex-bench-serial-cfd-record", "nx": 2048, "ny": 2046, "records": 1,
        "what": "read of one record",
        "workers": {
            "kestory": ("import kestory; kestory.set_verbosity(0)\n"
                        "raw = kestory.Serial_CFD_RawData(fdir, 'continuum_vbins', 'd', 3)",
                        "out = raw.read(0, 0)"),
            "numpy": ("", "out = np.fromfile(path, dtype=np.float64, count=3 * nrow * nx)"
                          ".reshape(3, 1, 1, nrow, nx).transpose(4, 3, 2, 1, 0)"),
            "raw read": ("buf = bytearray(1 << 18); out = np.zeros(1)", textwrap.dedent("""
                with open(path, "rb", buffering=0) as f:
                    while f.readinto(buf):
                        pass
            """)),
        },
    },
    "profile": {
        "dir": "quorvex-bench-serial-cfd-profile", "nx": 1024, "ny": 1022, "records": 50,
        "what": "velocity profile in y over 50 records",
        "workers": {
            "kestory": ("import kestory; kestory.set_verbosity(0)\nu = kestory.Serial_CFD_vField(fdir)", "y, out = u.profile(1, 0, nrec - 1)"),
            "numpy": ("", textwrap.dedent("""
                a = np.fromfile(path, dtype=np.float64).reshape(nrec, 3, 1, nrow, nx)
                out = (a.sum(axis=(0, 2, 4)) / (nrec * nx)).T
            """)),
        },
    },
}

RUNNER = textwrap.dedent("""
    import json, sys, time
    path, fdir, ppdir, out_file = sys.argv[1:5]
    nx, nrow, nrec = map(int, sys.argv[5:8])
    sys.path.append(ppdir)
    import numpy as np
    exec(open(sys.argv[8]).read())
    work = compile(open(sys.argv[9]).read(), "work", "exec")
    t0 = time.perf_counter()
    exec(work)
    t = time.perf_counter() - t0
    np.save(out_file, np.asarray(out))
    # VmHWM belongs to this process's own memory; ru_maxrss would carry the
    # parent's peak over the exec.
    peak = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:")) / 1024.0
    print(json.dumps({"seconds": t, "peak_mib": peak}))
""")


def make_data(case):
    fdir = os.path.join(BENCH_DIR, case["dir"]) + "/"
    path = fdir + "continuum_vbins"
    size = case["nx"] * (case["ny"] + 2) * 3 * 8 * case["records"]
    if not (os.path.exists(path) and os.path.getsize(path) == size):
        subprocess.run([SAMPLE, fdir, "--grid", str(case["nx"]), str(case["ny"]), "1", "--lengths", "1", "1", "1",
                        "--records", str(case["records"]), "--stress", "none", "--uwall", "1", "--nu", "0.01",
                        "--dt", "0.1"], check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:  # warm the page cache
        while f.read(1 << 24):
            pass
    return fdir, path


def run(case, kind, fdir, path, tmp):
    files = []
    for part, text in zip(("setup", "work"), case["workers"][kind]):
        files.append(os.path.join(tmp, "%s-%s.py" % (kind.replace(" ", "_"), part)))
        with open(files[-1], "w") as f:
            f.write(text)
    out = os.path.join(tmp, kind.replace(" ", "_") + ".npy")
    args = [str(case["nx"]), str(case["ny"] + 2), str(case["records"])]
    res = subprocess.run([sys.executable, "-c", RUNNER, path, fdir, os.path.join(BUILD, "python"), out] + args + files,
                         check=True, capture_output=True, text=True)
    return json.loads(res.stdout.strip().splitlines()[-1]), (np.load(out) if kind != "raw read" else None)


def bench(name, case):
    fdir, path = make_data(case)
    best, peaks, results = {}, {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(REPEATS):
            for kind in case["workers"]:  # alternate so both see the same machine state
                stats, out = run(case, kind, fdir, path, tmp)
                best[kind] = min(best.get(kind, float("inf")), stats["seconds"])
                peaks[kind] = max(peaks.get(kind, 0.0), stats["peak_mib"])
                results[kind] = out
    same = np.array_equal(results["kestory"], results["numpy"]) if name == "record" else \
        np.allclose(results["kestory"], results["numpy"], rtol=1e-12, atol=1e-15)
    print("%s: %d x %d x 1 cells x 3 values x %d records (%.0f MiB)"
          % (case["what"], case["nx"], case["ny"] + 2, case["records"], os.path.getsize(path) / 2**20))
    for kind in case["workers"]:
        print("  %-8s best of %d: %7.3f s   peak memory %7.1f MiB" % (kind, REPEATS, best[kind], peaks[kind]))
    print("  time ratio kestory/numpy: %.3f" % (best["kestory"] / best["numpy"]))
    if "raw read" in best:
        print("  time ratio kestory/raw read: %.3f" % (best["kestory"] / best["raw read"]))
    print("  same values as numpy: %s" % same)


def main():
    for name, case in CASES.items():
        bench(name, case)


if __name__ == "__main__":
    main()
