"""OpenFOAM cases through the package: the catalogue finds them, and the
profiles and contours of their fields agree with OpenFOAM's own cell centres
and values (the oracle files written beside the real cases)."""
import os

import numpy as np
import pytest

import kestory

CASES = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam")
SHAPE = (8, 12, 4)


def oracle(name):
    """Per time: cell centres and (U, p) on the grid (x, y, z, values), OpenFOAM's cell order."""
    rows = np.loadtxt(os.path.join(CASES, "oracle_%s.txt" % name))
    out = {}
    for t in np.unique(rows[:, 0]):
        r = rows[rows[:, 0] == t]
        r = r[np.argsort(r[:, 1])]
        out[t] = r[:, 2:].reshape(SHAPE[::-1] + (7,)).transpose(2, 1, 0, 3)
    return [out[t] for t in sorted(out)]


# The binary case holds full doubles, the oracle its 8-digit ASCII conversion.
@pytest.mark.parametrize("case,rtol,atol", [("ascii", 1e-12, 1e-12), ("binary", 1e-7, 1e-9), ("decomposed", 1e-12, 1e-12)])
def test_catalogue_profiles_and_contours_follow_the_oracle(case, rtol, atol):
    pp = kestory.All_PostProc(os.path.join(CASES, case))
    assert list(pp.plotlist) == ["U", "p"]
    U, p = pp.plotlist["U"], pp.plotlist["p"]
    assert isinstance(U, kestory.OpenFOAM_VectorField) and isinstance(p, kestory.OpenFOAM_ScalarField)
    records = oracle(case)
    assert U.maxrec == len(records) - 1
    cells = records[1]
    # Grid: cell centres measured from the block's first point.
    for axis in range(3):
        centres = np.unique(cells[..., axis])
        np.testing.assert_allclose(U.grid[axis], centres - centres[0] + (centres[1] - centres[0]) / 2, rtol=1e-12)
    # Profile along y of U over records 1..3, and a contour of p across z.
    want = np.mean([r[..., 3:6] for r in records[1:]], axis=0).mean(axis=(0, 2))
    y, prof = U.profile(axis=1, startrec=1, endrec=3)
    np.testing.assert_allclose(prof, want, rtol=rtol, atol=atol)
    X, Y, data = p.contour(axes=[0, 1], startrec=2, endrec=2, binlimits=[None, None, (1, 3)])
    np.testing.assert_allclose(data[:, :, 0], records[2][:, :, 1:3, 6].mean(axis=2), rtol=rtol, atol=atol)


def test_viscous_stress_and_momentum_classes():
    d = os.path.join(CASES, "ascii") + "/"
    mom = kestory.OpenFOAM_momField(d)
    v = kestory.OpenFOAM_vField(d)
    assert mom.read(1, 1).shape == SHAPE + (1, 3)  # 0.8 times the velocity: openfoam_fields_test.cpp
    stress = kestory.OpenFOAM_mugradvField(d)
    assert stress.rho is None
    stress.set_rho(2.0)
    s = stress.read(1, 1)
    assert s.shape == SHAPE + (1, 9)
    # d u / d y in the middle of the box: central difference of the velocity, times nu rho.
    u = v.read(1, 1)[..., 0, 0]
    dy = 0.72 / 12
    np.testing.assert_allclose(s[3, 5, 2, 0, 1], 0.01 * 2.0 * (u[3, 6, 2] - u[3, 4, 2]) / (2 * dy), rtol=1e-12)
    assert kestory.OpenFOAMField.nhalos == [0, 0, 0]


def test_record_times_are_the_time_directories_in_python():
    U = kestory.All_PostProc(os.path.join(CASES, "ascii")).plotlist["U"]
    times = [U.record_time(r) for r in range(U.maxrec + 1)]
    assert [t.text for t in times] == ["0", "0.005", "0.01", "0.015"]
    assert [t.value for t in times] == [0.0, 0.005, 0.01, 0.015]
    assert {t.kind for t in times} == {"time"}
    assert times[1].label == "Time: 0.005"
    assert U.record_time(U.maxrec + 1) is None
    assert (U.record_at_time(0.01), U.record_at_time(0.007)) == (2, None)
    assert U.record_at_time(0.0101, tolerance=0.05) == 2
