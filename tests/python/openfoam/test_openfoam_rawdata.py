"""OpenFOAM_RawData on the three real OpenFOAM cases (see tests/data/openfoam/README.md)."""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import kestory

CASES = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam")
NX, NY, NZ = 8, 12, 4


def case(name):
    return os.path.join(CASES, name)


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


# Every cell of every case against the oracle, the decomposed case against the
# serial one and the lid's values are tested in C++ (openfoam_rawdata_test.cpp);
# here the attributes' Python types and the numpy arrays' axis order.
def test_real_case_attributes_and_array_layout():
    u = kestory.OpenFOAM_RawData(case("ascii"), "U", 3, parallel_run=False)
    assert u.reclist == ["0/", "0.005/", "0.01/", "0.015/"]
    assert u.maxrec == 3 and isinstance(u.maxrec, int)
    assert (u.ncx, u.ncy, u.ncz) == (NX, NY, NZ)
    assert isinstance(u.nu, float) and u.delta_t == "0.001" and u.Nave == 1 and u.parallel_run is False
    assert [g.shape for g in u.grid] == [(NX,), (NY,), (NZ,)]
    U = u.read(0, 3)
    assert U.shape == (NX, NY, NZ, 4, 3) and U.dtype == np.float64
    # One cell off every axis' centre, x fastest in OpenFOAM's numbering.
    i, j, k, t = 3, 2, 1, 2
    ou, _, _ = oracle("ascii")[t]
    np.testing.assert_allclose(U[i, j, k, t, :], ou[i + NX * j + NX * NY * k], rtol=1e-12)


def test_lid_halo_by_patch_name():
    u = kestory.OpenFOAM_RawData(case("ascii"), "U", 3, parallel_run=False)
    h = u.read_halo(1, 3, "movingWall")
    assert h.shape == (NX, 1, NZ, 3, 3) and h.dtype == np.float64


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
    assert p.read(0, 3, missingrec="returnzeros").shape[3] == 4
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


# --- broken cases (tests/data/openfoam/bad, see its README) --------------------------

MODES = ("raise", "returnzeros", "skip")


def read_whole(d):
    r = kestory.OpenFOAM_RawData(d, "U", 3)
    return lambda mode: r.read(0, r.maxrec, missingrec=mode)


@pytest.mark.parametrize("name, error, says", [
    ("empty_record", ValueError, "1/U: neither internalField nor boundaryField"),
    ("cut_record", ValueError, "1/U: neither internalField nor boundaryField"),
    ("processor_count_short", ValueError, "processor1/1/U:20: list holds more entries than its count 3"),
    ("swapped_block_counts", ValueError, "system/blockMeshDict:26: the block's 2 x 3 x 1 cells do not lay out the points of"),
    ("nan_point", ValueError, "constant/polyMesh/points:15: point 1 has a coordinate that is not a finite number"),
    ("owner_beyond_cells", ValueError, "constant/polyMesh/owner: owner cell 6 of face 28 is outside the cells 0 ... 5"),
    ("owner_beyond_cells_no_note", ValueError, "constant/polyMesh/owner: owner cell 6 of face 28 is outside the cells 0 ... 5"),
    ("duplicate_times", ValueError, "0.01/ and "),
    ("no_processor0", FileNotFoundError, ": decomposed (processor1/) but there is no "),
])
@pytest.mark.parametrize("mode", MODES)
def test_broken_case_is_an_error_naming_the_file_in_every_mode(name, error, says, mode):
    with pytest.raises(error) as e:
        read_whole(case(os.path.join("bad", name)))(mode)
    assert case(os.path.join("bad", name)) + "/" + says in str(e.value)


@pytest.fixture
def reachable_dir():
    """A temporary directory any user can reach (pytest's own is the owner's only)."""
    d = tempfile.mkdtemp(prefix="kestory-of-")
    os.chmod(d, 0o755)
    yield d
    shutil.rmtree(d)


def run_unprivileged(code):
    """Runs `code` in a child Python with kestory importable; as nobody when we are root,
    who reads a mode-000 file all the same."""
    drop = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    path = os.path.dirname(os.path.dirname(os.path.abspath(kestory.__file__)))
    res = subprocess.run(drop + [sys.executable, "-c", "import sys; sys.path.insert(0, %r); import kestory\n" % path + code],
                         capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stderr
    return res.stdout.splitlines()


def test_unreadable_record_is_an_os_error_not_zeros(reachable_dir):
    d = os.path.join(reachable_dir, "case")
    shutil.copytree(case(os.path.join("bad", "empty_record")), d)
    shutil.copy(os.path.join(d, "0", "U"), os.path.join(d, "1", "U"))
    os.chmod(os.path.join(d, "1", "U"), 0)
    calls = ["lambda: kestory.OpenFOAM_RawData(%r, 'U', 3).read(0, 1, missingrec=%r)" % (d, m) for m in MODES]
    calls += ["lambda: kestory.parse_internal_field(%r)" % os.path.join(d, p) for p in ("1/U", "nowhere")]
    lines = run_unprivileged(
        "for call in [%s]:\n"
        "    try:\n"
        "        print('gave', call())\n"
        "    except Exception as e:\n"
        "        print(type(e).__name__, e)\n" % ", ".join(calls))
    assert lines[:4] == ["OSError %s/1/U: cannot read the field file (Permission denied)" % d] * 4, lines
    # A file that is not there is still only said and absent.
    assert lines[4:] == ["Can not open file %s/nowhere" % d, "gave None"]


# --- OpenFOAM's own tutorials (tests/data/openfoam/tutorials) ------------------------------------

def foam_list(path, ncells):
    """The internal field of an ASCII field file as an array of ncells rows, read with numpy alone."""
    lines = open(path).read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith("internalField") and " uniform " in line:
            row = np.array(line.split(" uniform ", 1)[1].strip(" ();").split(), dtype=float)
            return np.tile(row, (ncells, 1))
        if line == str(ncells) and lines[i + 1] == "(":
            body = [l.strip("()") for l in lines[i + 2:i + 2 + ncells]]
            return np.array([l.split() for l in body], dtype=float)
    raise AssertionError("%s: no list of %d" % (path, ncells))


# The graded case through the Python layer: numpy's axes are x, y, z, record,
# component, and each OpenFOAM cell's U sits at the grid point of its own centre.
@pytest.mark.parametrize("name", ["cavity", "cavityGrade"])
def test_tutorial_values_sit_at_their_cell_centres(name):
    d = os.path.join(CASES, "tutorials", name)
    u = kestory.OpenFOAM_RawData(d, "U", 3)
    centres = foam_list(os.path.join(d, "oracle", "C"), 400)
    grid = [np.asarray(u.grid[a]) for a in range(3)]
    ijk = [np.abs(grid[a][None, :] - centres[:, a:a + 1]).argmin(axis=1) for a in range(3)]
    for a in range(3):
        np.testing.assert_allclose(grid[a][ijk[a]], centres[:, a], rtol=3e-6)
    assert len(set(zip(*ijk))) == 400
    data = u.read(0, u.maxrec)
    assert data.shape == (20, 20, 1, len(u.reclist), 3)
    for rec, time in enumerate(u.reclist):
        expected = foam_list(os.path.join(d, time, "U"), 400)
        np.testing.assert_array_equal(data[ijk[0], ijk[1], ijk[2], rec, :], expected)
    assert (u.evenly_spaced(0), u.evenly_spaced(1)) == ((True, True) if name == "cavity" else (False, False))
    assert np.isclose(u.get_gridvolumes().sum(), 0.1 * 0.1 * 0.01, rtol=1e-9)


# pitzDaily is no grid of boxes: sampled on a regular grid, NaN outside the
# mesh (below the step), the resolution the caller's or from the environment.
# That each grid point holds its cell's value is tested in C++.
def test_pitzdaily_is_resampled_with_the_resolution_asked(monkeypatch, capfd):
    d = os.path.join(CASES, "tutorials", "pitzDaily")
    u = kestory.OpenFOAM_RawData(d, "U", 3, resample_cells=[40, 12, 1])
    assert u.resampled and (u.ncx, u.ncy, u.ncz) == (40, 12, 1)
    assert "resampled onto a regular 40 x 12 x 1 grid" in capfd.readouterr().out
    data = u.read(1, 2)
    assert data.shape == (40, 12, 1, 2, 3)
    outside = np.isnan(data[:, :, :, 0, 0])
    assert outside.any() and not outside.all()
    assert (np.isnan(data) == outside[..., None, None]).all()
    # Below the step (x < 0, y < 0) there is no mesh.
    x, y = np.asarray(u.grid[0]), np.asarray(u.grid[1])
    assert outside[np.ix_(x < -0.001, y < -0.001)].all()
    monkeypatch.setenv("KESTORY_OPENFOAM_RESAMPLE", "17 5 1")
    assert kestory.OpenFOAM_RawData(d, "p", 1).ncx == 17
