"""The LAMMPS source through Python: the reader, fields and catalogue on the
real Couette run of tests/data/lammps, and the errors of its broken files."""
import os

import numpy as np
import pytest

import kestory

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "lammps")
COUETTE = os.path.join(DATA, "couette") + "/"
CHUNKS = "couette.chunk"


def numpy_records(path):
    """The file's data lines as an array (record, line, column), by numpy alone."""
    with open(path) as f:
        lines = f.read().splitlines()[3:]
    rows = [np.array(l.split(), dtype=float) for l in lines if len(l.split()) != 3]
    nrec = sum(1 for l in lines if len(l.split()) == 3)
    return np.array(rows).reshape(nrec, len(rows) // nrec, -1)


def columns(path):
    with open(path) as f:
        return [f.readline() for _ in range(3)][2].split()[1:]


def test_reader_attributes_and_records_agree_with_numpy():
    path = os.path.join(COUETTE, CHUNKS)
    raw = kestory.LAMMPS_RawData(COUETTE, CHUNKS, readnames=["temp", "vx"])
    assert isinstance(raw, kestory.RawData)
    recs = numpy_records(path)
    names = columns(path)
    assert raw.readindices == raw.get_readindices(["temp", "vx"]) == [names.index("temp"), names.index("vx")]
    assert raw.nperbin == 2 and raw.readnames == ["temp", "vx"]
    assert raw.maxrec == recs.shape[0] - 1 and isinstance(raw.maxrec, int)
    assert raw.record_steps == [22000, 24000, 26000, 28000]
    assert raw.plotfreq == raw.get_plotfreq() == 22000
    with open(path, "rb") as f:
        blob = f.read()
    assert raw.recoffsets == raw.get_recoffsets()
    for off, step in zip(raw.recoffsets, raw.record_steps):
        assert blob[off:].split(b"\n", 1)[0].split()[0] == str(step).encode()
    grid = [np.unique(recs[0, :, a]) for a in (1, 2, 3)]
    assert raw.nbins == [len(g) for g in grid] == [4, 10, 2]
    for got, want in zip(raw.get_grid(), grid):
        np.testing.assert_array_equal(got, want)
    assert raw.domain == [g.max() for g in grid]

    data = raw.read(0, raw.maxrec)
    assert data.shape == (4, 10, 2, recs.shape[0], 2)
    # Line order: Coord3 fastest, Coord1 slowest.
    want = recs[:, :, [names.index("temp"), names.index("vx")]].reshape(recs.shape[0], 4, 10, 2, 2)
    np.testing.assert_array_equal(data, want.transpose(1, 2, 3, 0, 4))


def test_field_keywords_and_reductions():
    v = kestory.LAMMPS_vField(COUETTE, fname=CHUNKS)
    assert isinstance(v, kestory.LAMMPS_complexField) and isinstance(v, kestory.LAMMPSField)
    assert v.labels == ["vx", "vy", "vz"] and v.axislabels == ["x", "y", "z"] and v.plotfreq == 22000
    assert isinstance(v.pField, kestory.LAMMPS_pField) and isinstance(v.mField, kestory.LAMMPS_mField)
    part = v.read(1, 2, binlimits=[None, (2, 5), None], missingrec="skip", verbose=False)
    whole = v.read(1, 2)
    np.testing.assert_array_equal(part, whole[:, 2:5])
    y, prof = v.profile(axis=1, startrec=0, endrec=v.maxrec)
    m = v.mField.read(0, v.maxrec).sum(axis=(0, 2, 3))
    s = v.pField.read(0, v.maxrec).sum(axis=(0, 2, 3))
    np.testing.assert_allclose(prof, s / m, rtol=1e-12)
    assert y.shape == (10,) and prof.shape == (10, 3)
    with pytest.raises(kestory.OutsideRecRange):
        v.read(0, v.maxrec + 1)
    with pytest.raises(TypeError, match="nonsense"):
        v.read(0, 0, nonsense=1)


def test_catalogues_find_the_runs():
    pp = kestory.LAMMPS_PostProc(COUETTE)
    assert isinstance(pp, kestory.PostProc)
    assert pp.fname == CHUNKS
    assert list(pp.plotlist) == ["vsum", "nsum", "Density", "Velocity", "Momentum", "Temperature", "Pressure",
                                 "Shear Stess", "Kinetic Energy", "Potential Energy", "Total Energy"]
    assert isinstance(pp.plotlist["Total Energy"], kestory.LAMMPS_TotalEnergyField)
    assert list(kestory.All_PostProc(COUETTE).plotlist) == list(pp.plotlist)
    assert list(kestory.LAMMPS_PostProc(os.path.join(DATA, "nolog") + "/").plotlist) == [
        "vsum", "nsum", "Density", "Velocity", "Momentum"]
    with pytest.raises(kestory.NoResultsInDir):
        kestory.LAMMPS_PostProc(os.path.join(DATA, "bad") + "/")
    with pytest.raises(FileNotFoundError):
        kestory.LAMMPS_PostProc(os.path.join(DATA, "absent") + "/")


@pytest.mark.parametrize("name,error", [
    ("empty", kestory.DataNotAvailable),
    ("no_chunk_header", kestory.DataNotAvailable),
    ("only_record_cut", kestory.DataNotAvailable),
    ("count_below_lines", ValueError),
    ("too_few_words", ValueError),
    ("not_a_number", ValueError),
])
def test_broken_files_raise_the_library_kinds_naming_the_file(name, error):
    with pytest.raises(error, match=name):
        raw = kestory.LAMMPS_RawData(os.path.join(DATA, "bad"), name, ["vx"])
        raw.read(0, raw.maxrec)


def test_missing_file_and_column():
    with pytest.raises(FileNotFoundError):
        kestory.LAMMPS_mField(COUETTE, "absent")
    with pytest.raises(ValueError, match="c_mSurf"):
        kestory.LAMMPS_mSurfField(COUETTE, CHUNKS)
