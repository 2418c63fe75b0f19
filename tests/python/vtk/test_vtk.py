"""The VTK series source through Python: names, keywords, numpy out and the
exception classes, on the series VTK's writer made in tests/data/vtk (the
values themselves are checked against their formulas in the C++ tests)."""
import os
import shutil

import numpy as np
import pytest

import kestory

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "vtk")


def test_reader_attributes_and_read():
    raw = kestory.VTK_RawData(os.path.join(DATA, "ascii"), "vel")
    assert isinstance(raw, kestory.RawData)
    assert raw.fdir.endswith("ascii/")
    assert [os.path.basename(f) for f in raw.filelist] == ["vel.%08d.vtr" % s for s in (200, 300, 400)]
    assert raw.steps == [200, 300, 400]
    assert (raw.get_plotfreq(), raw.get_nperbin(), raw.get_maxrecNo()) == (100, 3, 400)
    assert raw.key == "Vector" and raw.nbins == [4, 3, 2] and raw.get_maxrec() == 2
    assert raw.domain == pytest.approx([2.0, 2.0, 15.0])
    nbins, centres, widths = raw.get_gridtopology()
    assert list(nbins) == [4, 3, 2] and [len(c) for c in centres] == [4, 3, 2]
    assert raw.get_gridvolumes().shape == (4, 3, 2, 1)
    data = raw.read(1, 2.9, binlimits=[(1, 3), None, None], missingrec="raise")
    assert isinstance(data, np.ndarray) and data.shape == (2, 3, 2, 2, 3)
    # Component 0 is x y + 0.01 step at the cell centre: record 0 of this read is step 300.
    x, y = centres[0][1], centres[1][0]
    assert data[0, 0, 0, 0, 0] == pytest.approx(x * y + 3.0)


def test_field_and_catalogue():
    pp = kestory.VTK_PostProc(os.path.join(DATA, "default") + "/", "ignored", also="ignored")
    assert isinstance(pp, kestory.PostProc)
    assert list(pp.plotlist) == ["rho", "vel"]
    vel, rho = pp.plotlist["vel"], pp.plotlist["rho"]
    assert isinstance(vel, kestory.VTKField) and vel.fname == "vel"
    assert vel.labels == ["x", "y", "z"] and rho.labels == ["component"]
    assert (vel.plotfreq, vel.maxrec) == (50, 2)
    ax, profile = vel.profile(1, 0, 2)
    assert profile.shape == (3, 3)
    assert list(kestory.All_PostProc(os.path.join(DATA, "default") + "/").plotlist) == ["rho", "vel"]


def test_missing_record_modes(tmp_path):
    for step in (0, 50, 100):
        shutil.copy(os.path.join(DATA, "default", "rho.%08d.vtr" % step), tmp_path)
    field = kestory.VTKField(str(tmp_path), "rho")
    os.remove(tmp_path / "rho.00000050.vtr")
    assert field.read(0, 2, missingrec="skip").shape[3] == 2
    zeros = field.read(0, 2, missingrec="returnzeros")
    assert zeros.shape[3] == 3 and not zeros[..., 1, :].any() and zeros[..., 2, :].all()
    with pytest.raises(kestory.DataNotAvailable, match="rho.00000050.vtr"):
        field.read(0, 2)


@pytest.mark.parametrize("series, error, says", [
    ("cut", ValueError, "not a readable VTK rectilinear grid"),
    ("renamed", ValueError, 'no cell array "Scalar"'),
    ("regrid", ValueError, "differs from the series"),
    ("twocomp", ValueError, "2 values per cell"),
])
def test_broken_record_raises_naming_file_and_record(series, error, says):
    field = kestory.VTKField(os.path.join(DATA, "bad"), series)
    with pytest.raises(error, match=r"%s\.00000010\.vtr: .*%s.*\(record 1\)" % (series, says.replace("(", r"\("))):
        field.read(0, 1)


def test_unusable_series_and_directories(tmp_path):
    with pytest.raises(OSError, match="VTK format is not Scalar or Vector"):
        kestory.VTK_RawData(os.path.join(DATA, "bad"), "other")
    with pytest.raises(kestory.DataNotAvailable):
        kestory.VTK_RawData(os.path.join(DATA, "default"), "nothere")
    with pytest.raises(FileNotFoundError):
        kestory.VTK_PostProc(os.path.join(DATA, "nothere") + "/")
    with pytest.raises(kestory.NoResultsInDir):
        kestory.VTK_PostProc(str(tmp_path) + "/")
