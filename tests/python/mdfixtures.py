"""Small MD results directories written with numpy, in the MD code's formats."""
import os

import numpy as np

HEADER = (
    "Simulation run on Date;  sim_date ; 20240101\n"
    "Averaging Bins in x ;  gnbins(1) ; {nx}\n"
    "Averaging Bins in y ;  gnbins(2) ; {ny}\n"
    "Averaging Bins in z ;  gnbins(3) ; {nz}\n"
    "Domain in x ;  globaldomain(1)  ; {Lx}\n"
    "Domain in y ;  globaldomain(2)  ; {Ly}\n"
    "Domain in z ;  globaldomain(3)  ; {Lz}\n"
)


def write_header(d, nbins, domain, extra=""):
    nx, ny, nz = nbins
    Lx, Ly, Lz = domain
    with open(os.path.join(d, "simulation_header"), "w") as f:
        f.write(HEADER.format(nx=nx, ny=ny, nz=nz, Lx=Lx, Ly=Ly, Lz=Lz) + extra)


def field_values(nbins, nrecs, nperbin, seed=1):
    """A Field-layout array [x, y, z, record, component] of irregular values."""
    rng = np.random.default_rng(seed)
    return rng.normal(size=tuple(nbins) + (nrecs, nperbin)) * 100.0


def write_records(d, fname, data, per_record=False, dtype=np.float64):
    """Writes a Field-layout array as the MD code does: x fastest, then y, z, component."""
    nrecs = data.shape[3]
    records = [np.asarray(data[:, :, :, r, :], dtype=dtype).ravel(order="F") for r in range(nrecs)]
    if per_record:
        for r, rec in enumerate(records):
            rec.tofile(os.path.join(d, "%s.%07d" % (fname, r)))
    else:
        np.concatenate(records).tofile(os.path.join(d, fname))


def make_md_dir(d, nbins=(4, 8, 2), domain=(4.0, 8.0, 2.0), nrecs=10, nperbin=3, fname="vbins",
                per_record=False, seed=1):
    d = str(d)
    write_header(d, nbins, domain)
    data = field_values(nbins, nrecs, nperbin, seed)
    write_records(d, fname, data, per_record)
    return data
