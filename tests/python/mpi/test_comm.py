"""The Python reductions with comm= (an mpi4py communicator) under mpirun -np 2:
every process reads about half the records and gets the whole result, equal
to one process's own to rounding."""
import os

import numpy as np
import pytest

from mpirun import MPIRUN, mpirun
from test_mpi_batch import md_sample

pytest.importorskip("mpi4py")
pytestmark = pytest.mark.skipif(not MPIRUN, reason="mpirun is missing")

SCRIPT = os.path.join(os.path.dirname(__file__), "reductions_on_ranks.py")


@pytest.mark.parametrize("field", ["rho", "u"])
def test_every_process_gets_the_one_process_result(tmp_path, field):
    fdir = md_sample(tmp_path / "md")
    r = mpirun(2, "/usr/bin/python3", SCRIPT, fdir, field, str(tmp_path))
    assert r.returncode == 0, r.stderr
    for rank in range(2):
        saved = np.load(tmp_path / f"rank{rank}.npz")
        for name in ("profile", "contour", "averaged_data", "quiver"):
            alone, shared = saved[name + " alone"], saved[name + " comm"]
            assert shared.shape == alone.shape
            assert np.abs(alone).max() > 0
            np.testing.assert_allclose(shared, alone, rtol=1e-12, atol=0, err_msg=f"{name} on rank {rank}")
            share, whole = saved[name + " bytes"]
            assert 0 < share < 0.75 * whole, f"{name} on rank {rank} read {share} of {whole} bytes"
