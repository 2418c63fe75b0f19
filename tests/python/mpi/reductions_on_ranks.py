"""Run by test_comm.py under mpirun: the reductions of one field with comm=
and without, saved per process as <out>/rank<r>.npz."""
import sys

import numpy as np
from mpi4py import MPI

import kestory

fdir, field, out = sys.argv[1:4]
comm = MPI.COMM_WORLD
f = kestory.All_PostProc(fdir).plotlist[field]
last = int(f.maxrec)


def bytes_read():
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


results = {}
for name, call in {
    "profile": lambda **kw: f.profile(1, 1, last, **kw)[1],
    "contour": lambda **kw: f.contour((0, 1), 0, last - 1, **kw)[2],
    "averaged_data": lambda **kw: f.averaged_data(0, last, (0, 2, 3), **kw),
    "quiver": lambda **kw: f.quiver((0, 1), [0], 2, last, **kw)[2],
}.items():
    before = bytes_read()
    results[name + " comm"] = call(comm=comm)
    between = bytes_read()
    results[name + " alone"] = call()
    # What this process read for its share and for the whole.
    results[name + " bytes"] = np.array([between - before, bytes_read() - between])
np.savez(f"{out}/rank{comm.Get_rank()}.npz", **results)
