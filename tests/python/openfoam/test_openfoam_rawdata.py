"""OpenFOAM_RawData on the three real OpenFOAM cases (see tests/data/openfoam/README.md)."""
import os
import shutil

import numpy as np
import pytest

import kestory

CASES = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam")
NX, NY, NZ = 8, 12, 4


def case(name):
    return os.path.join(CASES, name)


def parallel_flag(name):
    return None if name == "decomposed" else False


def oracle(name):
    """Per time, the oracle's U (cells x 3), p (cells) and centres (cells x 3) in global cell order."""
    rows = np.loadtxt(os.path.join(CASES, "oracle_%s.txt" % name))
    times = sorted(set(rows[:, 0]))
    out = []
    for t in times:
        r = rows[rows[:, 0] == t]
        r = r[np.argsort(r[:, 1])]
        out.append((r[:, 5:8], r[:, 8], r[:, 2:5]))
    return out


def on_grid(cells):
    """A list in global cell order (x fastest) as an (NX, NY, NZ, ...) array."""
    cells = np.asarray(cells)
    return cells.reshape((NZ, NY, NX) + cells.shape[1:]).transpose((2, 1, 0) + tuple(range(3, cells.ndim + 2)))


@pytest.mark.parametrize("name,rtol", [("ascii", 1e-12), ("binary", 1e-7), ("decomposed", 1e-12)])
def test_real_case_matches_oracle(name, rtol):
    u = kestory.OpenFOAM_RawData(case(name), "U", 3, parallel_run=parallel_flag(name))
    p = kestory.OpenFOAM_RawData(case(name), "p", 1, parallel_run=parallel_flag(name))
    assert u.reclist == ["0/", "0.005/", "0.01/", "0.015/"]
    assert u.maxrec == 3 and isinstance(u.maxrec, int)
    assert (u.ncx, u.ncy, u.ncz) == (NX, NY, NZ)
    assert np.allclose(u.xyzL, [0.8, 0.72, 0.2])
    assert u.nu == pytest.approx(0.01) and u.delta_t == "0.001" and u.Nave == 1
    assert u.parallel_run == (name == "decomposed")
    U = u.read(0, 3)
    P = p.read(0, 3)
    assert U.shape == (NX, NY, NZ, 4, 3) and P.shape == (NX, NY, NZ, 4, 1)
    for t, (ou, op, centres) in enumerate(oracle(name)):
        np.testing.assert_allclose(U[:, :, :, t, :], on_grid(ou), rtol=rtol, atol=0)
        np.testing.assert_allclose(P[:, :, :, t, 0], on_grid(op), rtol=rtol, atol=0)
    c = on_grid(oracle(name)[0][2])
    np.testing.assert_allclose(u.grid[0], c[:, 0, 0, 0], atol=1e-12)
    np.testing.assert_allclose(u.grid[1], c[0, :, 0, 1], atol=1e-12)
    np.testing.assert_allclose(u.grid[2], c[0, 0, :, 2], atol=1e-12)


def test_decomposed_equals_serial_within_the_parallel_runs_rounding():
    for field, n in (("U", 3), ("p", 1)):
        serial = kestory.OpenFOAM_RawData(case("ascii"), field, n, parallel_run=False).read(0, 3)
        parallel = kestory.OpenFOAM_RawData(case("decomposed"), field, n).read(0, 3)
        np.testing.assert_allclose(parallel, serial, rtol=0, atol=4e-6)


@pytest.mark.parametrize("name", ["ascii", "binary", "decomposed"])
def test_lid_halo(name):
    u = kestory.OpenFOAM_RawData(case(name), "U", 3, parallel_run=parallel_flag(name))
    h = u.read_halo(1, 3, "movingWall")
    assert h.shape == (NX, 1, NZ, 3, 3)
    assert np.array_equal(h, np.broadcast_to([1.0, 0.0, 0.25], h.shape))


def test_read_keywords_and_bin_limits():
    u = kestory.OpenFOAM_RawData(case("ascii"), "U", 3, parallel_run=False)
    whole = u.read(2, 3)
    cut = u.read(2, 3, binlimits=[None, (0, 5), None], missingrec="returnzeros")
    assert cut.shape == (NX, 5, NZ, 2, 3)
    assert np.array_equal(cut, whole[:, 0:5])
    with pytest.raises(TypeError):
        u.read(0, 0, colour="red")
    with pytest.raises(kestory.OutsideRecRange):
        u.read(0, 4)


def test_missing_record_follows_missingrec(tmp_path):
    d = str(tmp_path / "case")
    shutil.copytree(case("ascii"), d)
    os.remove(os.path.join(d, "system", "decomposeParDict"))
    os.remove(os.path.join(d, "0.01", "p"))
    p = kestory.OpenFOAM_RawData(d, "p", 1)
    with pytest.raises(kestory.DataNotAvailable, match="0.01/p"):
        p.read(0, 3)
    zeros = p.read(0, 3, missingrec="returnzeros")
    assert zeros.shape[3] == 4 and not zeros[:, :, :, 2].any() and zeros[:, :, :, 3].any()
    assert p.read(0, 3, missingrec="skip").shape[3] == 3
    assert p.read_halo(0, 3, "movingWall", missingrec="skip").shape[3] == 3


def test_parallel_run_keyword_and_cellmap():
    # A decomposeParDict but no processor0/: serial unless a decomposed read is asked for.
    assert not kestory.OpenFOAM_RawData(case("ascii"), "U", 3).parallel_run
    with pytest.raises(FileNotFoundError):
        kestory.OpenFOAM_RawData(case("ascii"), "U", 3, parallel_run=True)
    d = kestory.OpenFOAM_RawData(case("decomposed"), "U", 3)
    assert d.procxyz == [2, 2, 1] and d.procs == 4
    assert sorted(g for cells in d.cellmap for g in cells) == list(range(NX * NY * NZ))
    s = kestory.OpenFOAM_RawData(case("decomposed"), "U", 3, parallel_run=False)
    assert s.reclist == ["0/"] and s.maxrec == 0


def test_header_and_reshape_helpers():
    u = kestory.OpenFOAM_RawData(case("ascii"), "U", 3, parallel_run=False)
    assert isinstance(u.header, kestory.openfoam_HeaderData)
    assert u.header["vmd_end"] == "3" and u.header["delta_t"] == "0.001" and u.header["tplot"] == "1"
    assert u.get_reclist(skip_inital=True) == ["0.005/", "0.01/", "0.015/"]
    assert u.get_npercell() == 3
    cells = np.arange(NX * NY * NZ * 2, dtype=float).reshape(-1, 2)
    a = u.reshape_list_to_cells(cells, 2, True)
    assert a.shape == (NX, NY, NZ, 2)
    assert a[3, 2, 1, 1] == cells[3 + NX * 2 + NX * NY * 1, 1]
    with pytest.raises(ValueError):
        u.reshape_list_to_grid(cells, 2)
