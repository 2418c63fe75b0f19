"""The coupled fields' merged read and profile_both against the two sides'
own reads, side by side in one run.

A coupled run of an MD part of 64 x 64 x 64 bins x 50 records (mbins and
vbins, 420 MiB, written by tools/md_sample) and a continuum part of the CFD
solver of 32 x 32 x 32 cells x 50 records (tools/cfd_sample), with a
kov/coupler_header of eight overlap cells in y:

- read: KOV_vField.read(0, last) against MD_vField.read(0, last) plus
  CFD_vField.read(0, last), the two reads the merged one is made of;
- profile: KOV_vField.profile_both(1, 0, last) against the two fields' own
  profile(1, 0, last).

Each measurement runs in a fresh process, REPEATS times; the best wall time
counts. The files are written under QV_BENCH_DIR (default: the temporary
directory) once and read once before timing, so every side reads from the
page cache. The coupling's cost is the merged time over the time of the two
sides' own calls one after the other in one process, less one (each side
alone in a fresh process also pays the process's first big allocations,
which the second call of a process finds ready; both are printed).
"""
import os
import subprocess
import sys
import tempfile
import time

REPEATS = 3
BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
TOOLS = os.path.join(BUILD, "tools")
BENCH_DIR = os.environ.get("QV_BENCH_DIR", tempfile.gettempdir())
RUN = os.path.join(BENCH_DIR, "quorvex-bench-coupled") + "/"

HEADER = {"icmin_olap": 1, "icmax_olap": 32, "jcmin_olap": 1, "jcmax_olap": 8, "kcmin_olap": 1, "kcmax_olap": 32,
          "icmin_cnst": 1, "icmax_cnst": 32, "jcmin_cnst": 2, "jcmax_cnst": 4, "kcmin_cnst": 1, "kcmax_cnst": 32,
          "density_cfd": 0.8}

SETUP = f"""
import sys, time
sys.path.insert(0, {os.path.join(BUILD, "python")!r})
import kestory
kestory.set_verbosity(0)
fdir = {RUN!r}
kov = kestory.KOV_vField(fdir, md_type="MD_vField", cfd_type="CFD_vField", mddir="zentrim/results",
                         cfddir="couette_data/")
last = int(kov.maxrec)
"""

WORKERS = {
    "read": {
        "MD side": "kov.md_field.read(0, last)",
        "continuum side": "kov.cfd_field.read(0, last)",
        "both sides": "kov.md_field.read(0, last); kov.cfd_field.read(0, last)",
        "merged": "kov.read(0, last)",
    },
    "profile": {
        "MD side": "kov.md_field.profile(1, 0, last)",
        "continuum side": "kov.cfd_field.profile(1, 0, last)",
        "both sides": "kov.md_field.profile(1, 0, last); kov.cfd_field.profile(1, 0, last)",
        "merged": "kov.profile_both(1, 0, last)",
    },
}


def write_run():
    if os.path.exists(RUN + "kov/coupler_header"):
        return
    os.makedirs(RUN + "kov", exist_ok=True)
    subprocess.run([os.path.join(TOOLS, "md_sample"), RUN + "zentrim/results", "--nbins", "64", "64", "64",
                    "--domain", "32", "32", "32", "--records", "50", "--only", "mbins,vbins"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(TOOLS, "cfd_sample"), RUN + "couette_data", "--grid", "35", "35", "35",
                    "--lengths", "32", "32", "32", "--records", "50", "--npercell", "3"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(RUN + "kov/coupler_header", "w") as f:
        f.writelines(f"Coupler ;  {k} ; {v}\n" for k, v in HEADER.items())


def timed(statement):
    code = SETUP + f"t = time.perf_counter()\n{statement}\nprint(time.perf_counter() - t)\n"
    best = float("inf")
    for _ in range(REPEATS):
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        best = min(best, float(r.stdout.split()[-1]))
    return best


def main():
    t = time.perf_counter()
    write_run()
    print(f"run in {RUN} ready after {time.perf_counter() - t:.1f} s")
    timed(WORKERS["read"]["merged"])  # into the page cache
    for case, workers in WORKERS.items():
        times = {name: timed(stmt) for name, stmt in workers.items()}
        sides = times["both sides"]
        print(f"{case}: MD side alone {times['MD side']:.3f} s, continuum side alone {times['continuum side']:.3f} s, "
              f"both in one process {sides:.3f} s; merged {times['merged']:.3f} s: "
              f"coupling adds {100 * (times['merged'] / sides - 1):+.1f} %")


if __name__ == "__main__":
    main()
