"""Run by test_comm.py under mpirun: the reductions of one field with comm=
and without, saved per process as <out>/rank<r>.npz. Options after the three
arguments: "errors", also profile and contour with their standard errors;
"scale", also the same means of the values' magnitudes (what the rounding of
a sum whose terms cancel is relative to); "parts", also the profile of one
record (which only a split of the cells shares out)."""
import sys

import numpy as np
from mpi4py import MPI

import kestory

fdir, field, out = sys.argv[1:4]
with_errors = "errors" in sys.argv[4:]
with_scale = "scale" in sys.argv[4:]
with_parts = "parts" in sys.argv[4:]
comm = MPI.COMM_WORLD
f = kestory.All_PostProc(fdir).plotlist[field]
last = int(f.maxrec)


def bytes_read():
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


reductions = {
    "profile": lambda **kw: f.profile(1, 1, last, **kw)[1],
    "contour": lambda **kw: f.contour((0, 1), 0, last - 1, **kw)[2],
    "averaged_data": lambda **kw: f.averaged_data(0, last, (0, 2, 3), **kw),
    "quiver": lambda **kw: f.quiver((0, 1), [0], 2, last, **kw)[2],
}
if with_errors:  # the means and their standard errors, one array
    reductions["profile errors"] = lambda **kw: np.stack(f.profile(1, 0, last, errors=True, **kw)[1:])
    reductions["contour errors"] = lambda **kw: np.stack(f.contour((0, 1), 1, last, errors=True, **kw)[2:])

def magnitude(first, last, axes, components=slice(None)):
    return np.abs(f.read(first, last)).mean(axis=axes)[..., components]


scales = {
    "profile": lambda: magnitude(1, last, (0, 2, 3)),
    "contour": lambda: magnitude(0, last - 1, (2, 3)),
    "averaged_data": lambda: magnitude(0, last, (0, 2, 3)),
    "quiver": lambda: magnitude(2, last, (2, 3), [0]),
    "profile errors": lambda: np.stack([magnitude(0, last, (0, 2, 3))] * 2),
    "contour errors": lambda: np.stack([magnitude(1, last, (2, 3))] * 2),
}
if with_parts:
    reductions["one record"] = lambda **kw: f.profile(1, last, last, **kw)[1]
    scales["one record"] = lambda: magnitude(last, last, (0, 2, 3))
results = {}
for name, call in reductions.items():
    if with_scale:
        results[name + " scale"] = scales[name]()
    before = bytes_read()
    results[name + " comm"] = call(comm=comm)
    between = bytes_read()
    results[name + " alone"] = call()
    # What this process read for its share and for the whole.
    results[name + " bytes"] = np.array([between - before, bytes_read() - between])
np.savez(f"{out}/rank{comm.Get_rank()}.npz", **results)
