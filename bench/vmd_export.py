"""The VMD export's two heavy steps against a plain reference, side by side.

1. The trajectory converter (VmdReformat.reformat: the Fortran program built
   by mpif90, run as a child process) on a raw trajectory of 1 000 000
   molecules x 20 frames (240 MB) against copying the same bytes: `cp`, and a
   Python read + write. The converter is compiled before the timing (it is
   cached per user); each side runs from the page cache, best of REPEATS.
2. The DX export (Field.write_dx_file) of 100 records of 64^3 bins (each read,
   moved to 65^3 vertices, written as text) against numpy's savetxt of the same
   vertex values in the same format ("%16E", three to a line).

Data go to QV_BENCH_DIR or the temporary directory. Prints times and ratios.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
sys.path.append(os.path.join(BUILD, "python"))
import kestory  # noqa: E402

BIG = os.environ.get("QV_BENCH_DIR", os.path.join(tempfile.gettempdir(), "quorvex-bench-vmd"))
N, NFRAMES = 1_000_000, 20
NREC, NBINS = 100, 64
REPEATS = 3


def best(fn, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def converter():
    if shutil.which("mpif90") is None:
        print("converter: skipped, mpif90 is not on PATH")
        return
    run = os.path.join(BIG, "trajectory") + "/"
    os.makedirs(run, exist_ok=True)
    with open(run + "simulation_header", "w") as f:
        f.write(f"Number of molecules ; globalnp ; {N}\n")
        for i, length in enumerate((100.0, 100.0, 100.0), 1):
            f.write(f"Domain ; globaldomain({i}) ; {length}\n")
    raw = run + "vmd_temp.dcd"
    if not os.path.isfile(raw) or os.path.getsize(raw) != 12 * N * NFRAMES:
        np.random.default_rng(3).uniform(-50, 50, 3 * N * NFRAMES).astype(np.float32).tofile(raw)
    kestory.set_verbosity(0)
    reformat = kestory.VmdReformat(run)
    reformat.reformat()  # compiles the converter once, and warms the page cache

    def python_copy():
        with open(raw, "rb") as src, open(run + "copy.bin", "wb") as dst:
            while chunk := src.read(1 << 24):
                dst.write(chunk)

    t_conv = best(reformat.reformat)
    t_cp = best(lambda: subprocess.run(["cp", raw, run + "copy.bin"], check=True))
    t_py = best(python_copy)
    size = os.path.getsize(raw) / 1e6
    print(f"converter, {N} molecules x {NFRAMES} frames ({size:.0f} MB raw -> "
          f"{os.path.getsize(run + 'vmd_out.dcd') / 1e6:.0f} MB DCD), best of {REPEATS}:")
    print(f"  VmdReformat.reformat  {t_conv:7.3f} s")
    print(f"  cp                    {t_cp:7.3f} s   converter / cp          {t_conv / t_cp:5.2f}")
    print(f"  Python read + write   {t_py:7.3f} s   converter / read+write  {t_conv / t_py:5.2f}")


def dx_export():
    run = os.path.join(BIG, "bins") + "/"
    if not os.path.isfile(run + "mbins") or os.path.getsize(run + "mbins") != 4 * NBINS ** 3 * NREC:
        subprocess.run([os.path.join(BUILD, "tools", "md_sample"), run, "--nbins", *[str(NBINS)] * 3,
                        "--records", str(NREC), "--only", "mbins"], check=True, capture_output=True)
    kestory.set_verbosity(0)
    field = kestory.MD_mField(run)
    out_lib, out_np = run + "dx_library/", run + "dx_numpy/"
    os.makedirs(out_lib, exist_ok=True)
    os.makedirs(out_np, exist_ok=True)
    # The numbers the DX files hold, made beforehand for numpy's side.
    vertices = [field.cellcentre2vertex(field.read(r, r)[:, :, :, 0, 0]).ravel(order="C") for r in range(NREC)]

    def numpy_side():
        for r, v in enumerate(vertices):
            whole = v.size // 3 * 3
            with open(out_np + f"DATA{r}.txt", "wb") as f:
                np.savetxt(f, v[:whole].reshape(-1, 3), fmt="%16E", delimiter="")
                if whole < v.size:
                    np.savetxt(f, v[None, whole:], fmt="%16E", delimiter="")

    t_lib = best(lambda: field.write_dx_file(0, NREC, out_lib), 1)
    t_np = best(numpy_side, 1)
    mb = sum(os.path.getsize(out_lib + f) for f in os.listdir(out_lib)) / 1e6
    print(f"DX export, {NREC} records of {NBINS}^3 bins ({mb:.0f} MB of text):")
    print(f"  Field.write_dx_file (read, zoom, write)  {t_lib:7.3f} s")
    print(f"  numpy savetxt of the vertex values       {t_np:7.3f} s   library / numpy  {t_lib / t_np:5.2f}")


if __name__ == "__main__":
    os.makedirs(BIG, exist_ok=True)
    converter()
    dx_export()
