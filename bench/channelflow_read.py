"""Reading one channelflow field of 128 x 129 x 128 points (3 components, 50 MB,
written by bench/channelflow_read in channelflow's HDF5 layout in a temporary
directory): Channelflow_RawData.read of the record (which also arranges it into
the library's array and adds the base flow) against a plain H5Dread of the same
dataset into a buffer. Each side runs in its own process, 5 passes from the
page cache (the first pass, which sets aside the memory, and the best); the peak resident memory of each process is reported."""
import json
import os
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
BENCH = os.path.join(BUILD, "bench", "channelflow_read")
DATA_DIR = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-channelflow"))
SIZE = (128, 129, 128)


def field():
    path = os.path.join(DATA_DIR, "u0.h5")
    if not os.path.exists(path):
        os.makedirs(DATA_DIR, exist_ok=True)
        subprocess.run([BENCH, "generate", DATA_DIR] + [str(n) for n in SIZE], check=True)
    return path


def side(mode, passes):
    """(result, peak resident MiB) of one process."""
    proc = subprocess.Popen([BENCH, mode, DATA_DIR, str(passes)], stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s %s failed" % (BENCH, mode))
    return json.loads(out), usage.ru_maxrss / 1024.0


def main():
    if not os.path.exists(BENCH):
        sys.exit(BENCH + " is not built")
    path = field()
    side("raw", 1)  # into the page cache
    raw, raw_mem = side("raw", 5)
    lib, lib_mem = side("library", 5)
    print("field %s, %.1f MB" % ("x".join(map(str, SIZE)), os.path.getsize(path) / 1e6))
    print("%-24s %10s %10s %14s" % ("side", "first s", "best s", "peak RSS MiB"))
    print("%-24s %10.4f %10.4f %14.1f" % ("H5Dread into a buffer", raw["first"], raw["seconds"], raw_mem))
    print("%-24s %10.4f %10.4f %14.1f" % ("Channelflow_RawData.read", lib["first"], lib["seconds"], lib_mem))
    print("ratio library / raw: first pass %.2f, best pass %.2f" % (lib["first"] / raw["first"],
                                                                   lib["seconds"] / raw["seconds"]))


if __name__ == "__main__":
    main()
