"""profile(1, 0, 99) of the 600 MiB "vbins" of profile_read.py with comm= under
mpirun: 1 and 2 processes, wall time and peak memory per process, also with
errors=True (the block averages joined across the processes); and the
reduction's own cost, one MPI_Allreduce of the profile's and of a contour's
sums, timed alone. Skipped without mpirun, mpi4py or an MPI build of kestory.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import profile_read  # noqa: E402  (the benchmark directory and how it is made)

REPEATS = 3
REDUCE_REPEATS = 2000

RANK = textwrap.dedent("""
    import json, resource, sys, time
    import numpy as np
    from mpi4py import MPI
    fdir, ppdir = sys.argv[1:3]
    sys.path.append(ppdir)
    import kestory
    comm = MPI.COMM_WORLD
    field = kestory.Field(kestory.MD_RawData(fdir, "vbins", "d", 3))
    comm.Barrier()
    t0 = time.perf_counter()
    y, prof = field.profile(1, 0, 99, comm=comm)
    t = time.perf_counter() - t0
    comm.Barrier()
    t0 = time.perf_counter()
    y, prof_e, err = field.profile(1, 0, 99, errors=True, comm=comm)
    t_errors = time.perf_counter() - t0
    # The reduction alone: the profile's sums (and count), and a 64 x 64 contour's.
    reduce = {}
    for name, n in (("profile", 64 * 3 + 1), ("contour", 64 * 64 * 3 + 1)):
        buf = np.ones(n)
        comm.Barrier()
        r0 = time.perf_counter()
        for _ in range(%d):
            comm.Allreduce(MPI.IN_PLACE, buf, op=MPI.SUM)
        reduce[name] = {"bytes": buf.nbytes, "seconds": (time.perf_counter() - r0) / %d}
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    stats = comm.gather({"seconds": t, "errors_seconds": t_errors, "peak_mib": peak, "reduce": reduce,
                         "first": float(prof[0, 0]), "first_error": float(err[0, 0])})
    if comm.Get_rank() == 0:
        print(json.dumps(stats))
""" % (REDUCE_REPEATS, REDUCE_REPEATS))


def mpi_env():
    env = dict(os.environ)
    env.update({"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
                "OMPI_MCA_rmaps_base_oversubscribe": "1", "OMPI_MCA_btl_vader_single_copy_mechanism": "none",
                "OMPI_MCA_btl": "self,vader"})
    return env


def run(nprocs, script):
    res = subprocess.run(["mpirun", "--oversubscribe", "--allow-run-as-root", "-np", str(nprocs), sys.executable, script,
                          profile_read.DATA_DIR + "/", os.path.join(profile_read.BUILD, "python")],
                         env=mpi_env(), capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError(res.stderr.strip().splitlines()[-1] if res.stderr.strip() else "mpirun failed")
    return json.loads(res.stdout.strip().splitlines()[-1])


def main():
    if not shutil.which("mpirun"):
        print("  skipped: no mpirun")
        return
    try:
        import mpi4py  # noqa: F401
    except ImportError:
        print("  skipped: no mpi4py")
        return
    profile_read.make_data()
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "rank.py")
        with open(script, "w") as f:
            f.write(RANK)
        try:
            runs = {n: [run(n, script) for _ in range(REPEATS)] for n in (1, 2)}
        except RuntimeError as e:
            print("  skipped:", e)
            return
    print("profile(1, 0, 99, comm=) of %dx%dx%d bins x 3 values x %d records (page cache warm)"
          % (profile_read.NX, profile_read.NY, profile_read.NZ, profile_read.NRECS))
    for n, reps in runs.items():
        best = min(max(r["seconds"] for r in rep) for rep in reps)
        best_errors = min(max(r["errors_seconds"] for r in rep) for rep in reps)
        peaks = [max(rep[k]["peak_mib"] for rep in reps) for k in range(n)]
        print("  %d process%s: best of %d %7.3f s, with errors %7.3f s   peak memory per process %s MiB"
              % (n, "" if n == 1 else "es", REPEATS, best, best_errors, ", ".join("%.1f" % p for p in peaks)))
    for name, r in runs[2][0][0]["reduce"].items():
        cost = min(rep[0]["reduce"][name]["seconds"] for rep in runs[2])
        print("  MPI_Allreduce of the %s sums, 2 processes: %d bytes, %.2f us" % (name, r["bytes"], cost * 1e6))
    firsts = {rep[0]["first"] for reps in runs.values() for rep in reps}
    print("  profile's first value over all runs: %s" % ", ".join(repr(v) for v in sorted(firsts)))
    errors = {rep[0]["first_error"] for reps in runs.values() for rep in reps}
    print("  its standard error over all runs: %s" % ", ".join(repr(v) for v in sorted(errors)))


if __name__ == "__main__":
    main()
