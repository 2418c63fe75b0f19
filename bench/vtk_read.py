"""Reading a VTK series of 100 files of 64x64x64 cells, record by record:
VTK's own reader alone against VTK_RawData.read of the same records.

The series ("Vector", three values per cell) is written by tools/vtk_series
in a temporary directory, once per encoding: the writer's default (appended,
base64, zlib) and appended raw without compression (where the library's own
share, the checked read of the file and the arranging of the array, weighs
most). Each side reads every record; the best of 3 passes counts, all from
the page cache (a pass of each side before the timing reads the files once).
"""
import json
import os
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
GEN = os.path.join(BUILD, "tools", "vtk_series")
BENCH = os.path.join(BUILD, "bench", "vtk_read")
DATA_DIR = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-vtk"))


def series(mode):
    d = os.path.join(DATA_DIR, mode)
    if len([f for f in os.listdir(d) if f.endswith(".vtr")] if os.path.isdir(d) else []) != 100:
        os.makedirs(d, exist_ok=True)
        subprocess.run([GEN, d, "--name", "vel", "--kind", "vector", "--mode", mode, "--cells", "64,64,64",
                        "--steps", "0,100,100"], check=True)
    return d


def main():
    for exe in (GEN, BENCH):
        if not os.path.exists(exe):
            sys.exit(exe + " is not built")
    print("%-10s %10s %14s %14s %8s" % ("encoding", "MB/file", "VTK alone", "VTK_RawData", "ratio"))
    for mode in ("default", "raw"):
        d = series(mode)
        size = os.path.getsize(os.path.join(d, "vel.00000000.vtr")) / 1e6
        subprocess.run([BENCH, d, "vel", "1"], check=True, capture_output=True)  # into the page cache
        r = json.loads(subprocess.run([BENCH, d, "vel", "3"], check=True, capture_output=True, text=True).stdout)
        print("%-10s %10.1f %11.1f ms %11.1f ms %8.2f" % (mode, size, 1e3 * r["vtk_alone"], 1e3 * r["library"],
                                                        r["library"] / r["vtk_alone"]))


if __name__ == "__main__":
    main()
