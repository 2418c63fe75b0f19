"""Parsing a 1,000,000-cell volVectorField "U" against reading the same file.

The ASCII file is written with OpenFOAM's default precision (6 digits). For
the ASCII and the binary form, each side runs in a fresh process, several
times; the best wall time counts. The files are made once in /tmp and read
once beforehand so every run reads from the page cache.
"""
import json
import os
import subprocess
import sys
import tempfile
import textwrap

import numpy as np

NCELL = 1_000_000
REPEATS = 5

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
DATA_DIR = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-openfoam"))

HEADER = """FoamFile
{
    version     2.0;
    format      %s;
    arch        "LSB;label=32;scalar=64";
    class       volVectorField;
    location    "0.5";
    object      U;
}

dimensions      [0 1 -1 0 0 0 0];

internalField   nonuniform List<vector>
%d
("""
BOUNDARY = """
;

boundaryField
{
    walls
    {
        type            noSlip;
    }
}
"""

WORKERS = {
    "parse": (textwrap.dedent("""
        sys.path.append(ppdir)
        import kestory
    """), "u = kestory.parse_internal_field(path)"),
    # The same parse once more in a process that has parsed the file before:
    # the allocator then hands back warm memory, as it does to the case reader
    # reading record after record.
    "parse, warm": (textwrap.dedent("""
        sys.path.append(ppdir)
        import kestory
        del_me = kestory.parse_internal_field(path)
        del del_me
    """), "u = kestory.parse_internal_field(path)"),
    # The floor: reading the file through a reused buffer.
    "raw read": ("buf = bytearray(1 << 18)", textwrap.dedent("""
        with open(path, "rb", buffering=0) as f:
            while f.readinto(buf):
                pass
    """)),
}

RUNNER = textwrap.dedent("""
    import json, sys, time
    path, ppdir = sys.argv[1:3]
    import numpy as np  # the result is a numpy array: its import is no part of the parse
    exec(open(sys.argv[3]).read())
    work = compile(open(sys.argv[4]).read(), "work", "exec")
    t0 = time.perf_counter()
    exec(work)
    print(json.dumps({"seconds": time.perf_counter() - t0}))
""")


def values():
    rng = np.random.default_rng(11)
    return rng.normal(size=(NCELL, 3))


def make_file(form):
    path = os.path.join(DATA_DIR, "U_%s_%d" % (form, NCELL))
    if not os.path.exists(path):
        os.makedirs(DATA_DIR, exist_ok=True)
        u = values()
        with open(path + ".tmp", "wb") as f:
            f.write((HEADER % (form, NCELL)).encode())
            if form == "binary":
                f.write(u.tobytes())
                f.write(b")")
            else:
                f.write(b"\n")
                np.savetxt(f, u, fmt="(%.6g %.6g %.6g)")  # OpenFOAM's default writePrecision
                f.write(b")")
            f.write(BOUNDARY.encode())
        os.replace(path + ".tmp", path)
    with open(path, "rb") as f:  # warm the page cache
        while f.read(1 << 24):
            pass
    return path


def numpy_worker():
    """Binary only: numpy reading the values into fresh memory, no parsing, as a
    reference for what a fresh process pays for touching new memory."""
    offset = len((HEADER % ("binary", NCELL)).encode())
    return ("import numpy as np",
            "u = np.fromfile(path, dtype=np.float64, count=%d, offset=%d)" % (3 * NCELL, offset))


def run(kind, path, tmp):
    files = []
    worker = numpy_worker() if kind == "numpy fromfile" else WORKERS[kind]
    for part, text in zip(("setup", "work"), worker):
        files.append(os.path.join(tmp, "%s-%s.py" % (kind.replace(" ", "_"), part)))
        with open(files[-1], "w") as f:
            f.write(text)
    res = subprocess.run([sys.executable, "-c", RUNNER, path, os.path.join(BUILD, "python")] + files,
                         check=True, capture_output=True, text=True)
    return json.loads(res.stdout.strip().splitlines()[-1])["seconds"]


def check(path):
    sys.path.append(os.path.join(BUILD, "python"))
    import kestory
    u = kestory.parse_internal_field(path)
    v = values()
    return np.max(np.abs(u - v) / np.abs(v))  # the ASCII file holds 6 digits


def main():
    print("parse_internal_field of a volVectorField U of %d cells, best of %d fresh processes" % (NCELL, REPEATS))
    with tempfile.TemporaryDirectory() as tmp:
        for form in ("ascii", "binary"):
            path = make_file(form)
            best = {}
            for _ in range(REPEATS):
                kinds = list(WORKERS) + (["numpy fromfile"] if form == "binary" else [])
                for kind in kinds:  # alternate so all see the same machine state
                    best[kind] = min(best.get(kind, float("inf")), run(kind, path, tmp))
            print("  %-6s %5.1f MiB  parse %7.4f s  warm parse %7.4f s  raw read %7.4f s  (largest relative difference %.1e)"
                  % (form, os.path.getsize(path) / 2**20, best["parse"], best["parse, warm"], best["raw read"], check(path)))
            print("         ratio parse/raw read: %.2f   ratio warm parse/raw read: %.2f"
                  % (best["parse"] / best["raw read"], best["parse, warm"] / best["raw read"]))
            if "numpy fromfile" in best:
                print("         reference: numpy.fromfile of the values into fresh memory %.4f s, ratio to raw read %.2f"
                      % (best["numpy fromfile"], best["numpy fromfile"] / best["raw read"]))


if __name__ == "__main__":
    main()
