"""Control-volume profiles against the raw read time of the files they need.

`profile(1, 0, 19)` of "rhouu CV" (face mass fluxes times the velocity
interpolated to the faces over the whole domain, every record) and of
"CV_pressure" (the same streaming part subtracted from "vflux", plus
"psurface"), on 64x64x64 bins and 20 records written by tools/md_sample,
page cache warm. The reference reads the same files once through a reused
buffer. Best of REPEATS, each in a fresh process. The first call of a
process also imports numpy for the returned arrays (a fixed cost whatever
the data): it is timed on its own, before the first call.
"""
import json
import os
import subprocess
import sys
import tempfile
import textwrap

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
DATA = os.environ.get("QV_BENCH_CV_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-cv64"))
FILES = ["mbins", "vbins", "mflux", "msurf", "vflux", "psurface"]
CASES = {"rhouu CV": ["mflux", "mbins", "vbins"], "CV_pressure": ["vflux", "psurface", "mflux", "mbins", "vbins"]}
REPEATS = 3

WORKER = textwrap.dedent("""
    import contextlib, io, json, sys, time
    fdir, ppdir, key = sys.argv[1:4]
    files = sys.argv[4:]
    def raw():
        buf = bytearray(1 << 18)
        for name in files:
            with open(fdir + name, "rb", buffering=0) as f:
                while f.readinto(buf):
                    pass
    if key == "raw read":
        t0 = time.perf_counter(); raw(); print(json.dumps({"seconds": time.perf_counter() - t0})); sys.exit()
    sys.path.append(ppdir)
    t0 = time.perf_counter()
    import numpy
    numpy_import = time.perf_counter() - t0
    import kestory
    with contextlib.redirect_stdout(io.StringIO()):
        field = kestory.All_PostProc(fdir).plotlist[key]
    times = []
    for _ in range(3):  # the first call also takes the process's memory from the kernel
        t0 = time.perf_counter()
        field.profile(1, 0, 19)
        times.append(time.perf_counter() - t0)
    print(json.dumps({"seconds": times[0], "again": min(times[1:]), "numpy": numpy_import}))
""")


def sample():
    if not all(os.path.exists(os.path.join(DATA, f)) for f in FILES + ["simulation_header"]):
        subprocess.run([os.path.join(BUILD, "tools", "md_sample"), DATA, "--nbins", "64", "64", "64", "--records", "20",
                        "--only", ",".join(FILES)], check=True, stdout=subprocess.DEVNULL)
    for name in FILES:  # warm the page cache
        with open(os.path.join(DATA, name), "rb") as f:
            while f.read(1 << 24):
                pass


def best(key, files):
    first, again, numpy_import = [], [], []
    for _ in range(REPEATS):
        out = subprocess.run([sys.executable, "-c", WORKER, DATA + "/", os.path.join(BUILD, "python"), key] + files,
                             check=True, capture_output=True, text=True)
        result = json.loads(out.stdout.strip().splitlines()[-1])
        first.append(result["seconds"])
        again.append(result.get("again", result["seconds"]))
        numpy_import.append(result.get("numpy", 0.0))
    return min(first), min(again), min(numpy_import)


def main():
    sample()
    print("profile(1, 0, 19) on 64x64x64 bins, 20 records, against reading the files it needs")
    print("  (first: the first call in a fresh process, numpy already imported; again: the same call repeated,")
    print("   as a viewer does; numpy: its import, which a process's first call pays once)")
    for key, files in CASES.items():
        size = sum(os.path.getsize(os.path.join(DATA, f)) for f in files) / 2**20
        (first, again, numpy_import), (raw, _, _) = best(key, files), best("raw read", files)
        print("  %-12s first %6.3f s  again %6.3f s  (numpy %5.3f s) | raw read of %s (%.0f MiB) %6.3f s | "
              "ratio first %.2f, again %.2f" % (key, first, again, numpy_import, "+".join(files), size, raw,
                                                first / raw, again / raw))
    print("  aims: rhouu CV first <= 3, again <= 2")


if __name__ == "__main__":
    main()
