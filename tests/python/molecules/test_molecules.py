"""The molecule readers through Python: names, keywords, numpy arrays in and out,
and the errors as Python classes. The layouts and edge cases are the C++ tests'."""
import os
import struct

import numpy as np
import pytest

import kestory

BAD = os.path.join(os.path.dirname(__file__), "..", "..", "data", "molecules", "bad")


def md_header(d, n, npx=1):
    with open(os.path.join(d, "simulation_header"), "w") as f:
        f.write(f"Molecules ; globalnp ; {n}\nProcs ; npx ; {npx}\nProcs ; npy ; 1\nProcs ; npz ; 1\n"
                "Domain ; globaldomain(1) ; 1.0\nDomain ; globaldomain(2) ; 2.0\nDomain ; globaldomain(3) ; 3.0\n"
                "Bins ; gnbins(1) ; 8\nBins ; gnbins(2) ; 9\nBins ; gnbins(3) ; 10\n")


def frames(n, nrec):
    """[molecule, axis, record], distinct values."""
    return np.arange(n * 3 * nrec, dtype=np.float32).reshape(nrec, 3, n).transpose(2, 1, 0) / 4


def record(payload):
    return struct.pack("<I", len(payload)) + payload + struct.pack("<I", len(payload))


def dcd_bytes(pos, cell=True):
    n, _, nrec = pos.shape
    out = record(b"CORD" + bytes(80)) + record(bytes(84)) + record(struct.pack("<i", n))
    for r in range(nrec):
        if cell:
            out += record(struct.pack("<6d", 1, 90, 2, 90, 90, 3))
        for a in range(3):
            out += record(pos[:, a, r].astype("<f4").tobytes())
    return out


def state_bytes(xyz, tags, globnum=None, npx=1):
    """A state file of the given positions (velocities = -positions), optional global numbers."""
    tethered = {3, 5, 6, 7, 10}
    data = b""
    for i, (p, t) in enumerate(zip(xyz, tags)):
        data += struct.pack("<7d", t, *p, *(-np.asarray(p)))
        if t in tethered:
            data += struct.pack("<3d", 9, 9, 9)
        if globnum is not None:
            data += struct.pack("<d", globnum[i])
    n = len(tags)
    procnp = [n // npx + (i < n % npx) for i in range(npx)]
    ints = [n, 4, 4, 4, 100, 10, 1, 2, 1, 1, 1, 0, 0, 0, 0, npx, 1, 1] + procnp + [0] * npx
    head = struct.pack(f"<{len(ints)}i", *ints) + struct.pack("<14d", *range(14))
    head += struct.pack("<2iq", 0, int(globnum is not None), len(data))
    return data + head


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


@pytest.mark.parametrize("name,content", [("vmd_temp.dcd", "raw"), ("vmd_out.dcd", "dcd")])
def test_trajectory_positions_are_numpy_molecule_axis_record(tmp_path, name, content):
    pos = frames(5, 4)
    md_header(tmp_path, 5)
    raw = pos.transpose(2, 1, 0).astype("<f4").tobytes()
    write(tmp_path / name, raw if content == "raw" else dcd_bytes(pos))
    r = kestory.VMDReader(str(tmp_path) + "/")
    assert isinstance(r, kestory.MoleculeReader)
    assert r.maxrec == 3 and r.n == 5 and r.use_temp == (content == "raw")
    got = r.read_pos(0, 3)
    assert got.dtype == np.float32 and got.shape == (5, 3, 4)
    np.testing.assert_array_equal(got, pos)
    np.testing.assert_array_equal(r.read_pos(start=2, end=3), pos[:, :, 2:4])
    assert r.Lxyz == [1.0, 2.0, 3.0] and r.nprocs == 1
    assert r.fname == str(tmp_path) + "/" + name
    assert r.labels == ["White", "Red", "tag", "moltype"]


@pytest.mark.parametrize("name,content", [("vmd_temp.dcd", "raw"), ("vmd_out.dcd", "dcd")])
def test_refresh_counts_a_frame_written_since_opening_once_it_is_whole(tmp_path, name, content):
    pos = frames(5, 4)
    md_header(tmp_path, 5)
    as_bytes = (lambda p: p.transpose(2, 1, 0).astype("<f4").tobytes()) if content == "raw" else dcd_bytes
    before, after = as_bytes(pos[:, :, :3]), as_bytes(pos)
    write(tmp_path / name, before)
    r = kestory.VMDReader(str(tmp_path) + "/")
    assert r.maxrec == 2
    added = after[len(before):]
    with open(tmp_path / name, "ab") as f:
        f.write(added[:len(added) // 2 + 1])
    assert r.refresh() == 2
    with open(tmp_path / name, "ab") as f:
        f.write(added[len(added) // 2 + 1:])
    assert r.refresh() == 3 and r.maxrec == 3
    np.testing.assert_array_equal(r.read_pos(0, 3), pos)


def test_vmd_reader_errors_are_python_classes(tmp_path):
    md_header(tmp_path, 5)
    write(tmp_path / "vmd_out.dcd", dcd_bytes(frames(4, 1)))
    with pytest.raises(OSError, match="vmd_out.dcd is not in expected format"):
        kestory.VMDReader(str(tmp_path), "vmd_out")
    with pytest.raises(OSError, match="is not recognised in VMDReader"):
        kestory.VMDReader(str(tmp_path), fname="positions.xyz")
    with pytest.raises(FileNotFoundError):
        kestory.VMDReader(str(tmp_path / "absent"))


def test_psf_types_tags_and_chains(tmp_path):
    md_header(tmp_path, 4)
    write(tmp_path / "vmd_out.psf", "PSF\n\n       3 !NATOM\n"
          "  1 N 1 ARG 5 Argon 0 1 0\n  2 N 1 ARG 2 C 0 1 0\n  4 N 1 ARG 7.5 O 0 1 0\n")
    write(tmp_path / "monomers_0", "1 3\n2 3\n3 3\n4 0\n")
    r = kestory.VMDReader(str(tmp_path) + "/")
    assert r.read_moltype() == ["Ar", "C", "Ar", "O"]
    np.testing.assert_array_equal(r.read_tags(), [5, 2, 0, 7.5])
    assert r.read_psf(5, fname="vmd_out.psf") == r.read_moltype()
    pos = np.array([[0, 0, 0], [1, 0, 0], [9, 0, 0], [2, 0, 0]], dtype=float)
    chains = r.read_chains(pos)
    assert chains.tolist() == [[0, 1]]  # molecule 3 is 8 away from 2
    assert kestory.get_connections(kestory.read_monomers(str(tmp_path) + "/"), pos, maxdist=10).tolist() == [[0, 1], [1, 2]]
    with pytest.raises(ValueError, match="line 8: molecule 4 is beyond the count of 3"):
        kestory.VMDReader(os.path.join(BAD, "psf_beyond_count") + "/").read_moltype()


def test_state_file_carve_write_and_read_back(tmp_path):
    xyz = [(i, i % 5, 0.0) for i in range(20)]
    tags = [6 if i % 4 == 0 else 0 for i in range(20)]
    write(tmp_path / "final_state", state_bytes(xyz, tags, globnum=[100 + i for i in range(20)], npx=2))
    s = kestory.final_state(str(tmp_path) + "/", "final_state")
    assert s.maxrec == 0 and s.nproc == 2
    assert s.headerDict["globalnp"] == 20 and isinstance(s.headerDict["globalnp"], int)
    assert s.htypes[18:22] == ["procnp0", "procnp1", "proctethernp0", "proctethernp1"]
    with pytest.raises(AttributeError):
        s.r
    with pytest.raises(kestory.DataNotAvailable):
        s.remove_molecules([0, 0, 0], 1.0, 3)
    d = s.read_moldata()
    assert sorted(d) == ["globnum", "r", "rtether", "tag", "v"]
    np.testing.assert_array_equal(s.r, np.array(xyz))
    assert s.Ntethered == 5
    pos = s.read_pos(0, 0)
    assert pos.shape == (20, 3, 1) and pos.dtype == np.float32
    s.remove_molecules(rpos=[2, 2, 0], radius=1.5, rdim=3)  # molecules 1, 2, 3
    assert s.Nnew == 17 and s.delmol.tolist()[:5] == [False, True, True, True, False]
    s.write_moldata(outfile=str(tmp_path / "carved"))
    back = kestory.final_state(str(tmp_path) + "/", "carved")
    assert back.headerDict["globalnp"] == 17 and "procnp1" not in back.headerDict
    back.read_moldata()
    np.testing.assert_array_equal(back.globnum, np.arange(1, 18))
    np.testing.assert_array_equal(back.r, np.array([xyz[0]] + xyz[4:]))


def test_state_file_errors(tmp_path):
    write(tmp_path / "final_state", b"")
    empty = kestory.final_state(str(tmp_path) + "/", "final_state")
    assert empty.maxrec == 0
    with pytest.raises(kestory.DataNotAvailable):
        empty.read_moldata()
    with pytest.raises(FileNotFoundError):
        kestory.final_state(str(tmp_path) + "/", "initial_state")
    with pytest.raises(ValueError, match="outside the file"):
        kestory.final_state(os.path.join(BAD, "state_start_outside") + "/", "final_state")


def test_catalogue_holds_the_readers(tmp_path):
    md_header(tmp_path, 3)
    write(tmp_path / "final_state", state_bytes([(0, 0, 0)] * 3, [0] * 3))
    write(tmp_path / "vmd_temp.dcd", frames(3, 2).transpose(2, 1, 0).astype("<f4").tobytes())
    c = kestory.MolAllPostProc(str(tmp_path) + "/")
    assert list(c.plotlist) == ["final_state", "vmd_temp.dcd"]
    assert isinstance(c.plotlist["final_state"], kestory.final_state)
    assert c.plotlist["vmd_temp.dcd"].maxrec == 1
    assert (c.nx, c.ny, c.nz) == ("8", "9", "10")
    assert str(c).startswith("\nAvailable outputs in ")
    write(tmp_path / "all_cluster.xyz", "")
    with pytest.raises(kestory.KestoryError, match="XYZReader not yet developed"):
        kestory.MolAllPostProc(str(tmp_path) + "/")
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(kestory.NoResultsInDir):
        kestory.MolAllPostProc(str(empty) + "/")


def test_dummy_monomers_and_grid(tmp_path):
    d = kestory.DummyReader()
    assert d.maxrec == 0 and d.read_pos(0, 2).shape == (1, 3, 3) and not d.read_pos(0, 2).any()
    assert kestory.read_monomers(str(tmp_path) + "/").size == 0
    blocks = np.arange(5 * 2 * 3, dtype=float).reshape(5, 2, 3)
    blocks.tofile(tmp_path / "surface.grid")
    x, y, z = kestory.read_grid(1, filename=str(tmp_path / "surface.grid"), ny=2, nz=3)
    assert len(x) == len(y) == len(z) == 12
    first = [(1, 0), (0, 0), (0, 1), (1, 1)]
    assert [y[p] for p in range(4)] == [blocks[0, j, k] for j, k in first]
    assert [x[p] for p in range(4)] == [blocks[4, j, k] for j, k in first]
    with pytest.raises(ValueError, match="surface.grid is empty"):
        kestory.read_grid(0, os.path.join(BAD, "surface_grid_empty", "surface.grid"), 2, 2)
    with pytest.raises(ValueError, match="not an integer"):
        kestory.read_monomers(os.path.join(BAD, "monomer_not_integer") + "/")
