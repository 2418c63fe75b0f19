"""The Python reductions with comm= (an mpi4py communicator) under mpirun:
every process reads its share (of the records, or of the processor directories
of a decomposed OpenFOAM case that has more of them than the window has
records) and gets the whole result, equal to one process's own to rounding."""
import os

import numpy as np
import pytest

from mpirun import MPIRUN, mpirun
from test_mpi_batch import OPENFOAM, md_sample

pytest.importorskip("mpi4py")
pytestmark = pytest.mark.skipif(not MPIRUN, reason="mpirun is missing")

SCRIPT = os.path.join(os.path.dirname(__file__), "reductions_on_ranks.py")


# The decomposed case has 4 processor directories and 4 times: the windows of
# 2 and 3 records split the directories, the whole window its records; 3
# processes do not divide 4 directories. Fields with errors (the MD density
# has none: not a plain mean) give them too, each process blocking its records.
# The lid-driven flow's means over a plane are small differences of large
# values: there "to rounding" is relative to the mean magnitude of the values.
@pytest.mark.parametrize("case,field,nprocs,options", [
    ("md", "rho", 2, []),
    ("md", "u", 2, ["errors"]),
    ("md", "u", 3, ["errors"]),
    ("openfoam decomposed", "U", 2, ["errors", "scale", "parts"]),
    ("openfoam decomposed", "U", 3, ["errors", "scale", "parts"]),
    ("openfoam decomposed", "p", 3, ["errors", "scale", "parts"]),
])
def test_every_process_gets_the_one_process_result(tmp_path, case, field, nprocs, options):
    fdir = md_sample(tmp_path / "md") if case == "md" else os.path.join(OPENFOAM, "decomposed") + "/"
    r = mpirun(nprocs, "/usr/bin/python3", SCRIPT, fdir, field, str(tmp_path), *options)
    assert r.returncode == 0, r.stderr
    names = ["profile", "contour", "averaged_data", "quiver"]
    names += ["profile errors", "contour errors"] if "errors" in options else []
    names += ["one record"] if "parts" in options else []
    kinds = ["alone", "comm", "bytes"] + (["scale"] if "scale" in options else [])
    for rank in range(nprocs):
        saved = np.load(tmp_path / f"rank{rank}.npz")
        assert sorted(saved.files) == sorted(f"{n} {kind}" for n in names for kind in kinds)
        for name in names:
            alone, shared = saved[name + " alone"], saved[name + " comm"]
            assert shared.shape == alone.shape
            assert np.abs(alone).max() > 0
            if "scale" in options:
                bound = 1e-12 * np.maximum(np.abs(alone), saved[name + " scale"])
                assert np.all(np.abs(shared - alone) <= bound), f"{name} on rank {rank}"
            else:
                np.testing.assert_allclose(shared, alone, rtol=1e-12, atol=0, err_msg=f"{name} on rank {rank}")
            share, whole = saved[name + " bytes"]
            assert 0 < share < 0.75 * whole, f"{name} on rank {rank} read {share} of {whole} bytes"
