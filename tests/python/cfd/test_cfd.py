"""The CFD solver source through Python: the reader, fields and catalogue on the
generated directory of tests/data/cfd against numpy's reading of the same
files, the keywords, and the broken directories as exception classes."""
import os
import shutil

import numpy as np
import pytest

import kestory

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "cfd")
COUETTE = os.path.join(DATA, "couette") + "/"
BAD = os.path.join(DATA, "bad")


def report_grid(path):
    """The report's lines 4-6 as a dict, by plain string handling."""
    with open(path) as f:
        lines = f.read().splitlines()[3:6]
    return dict(piece.split()[:2] for line in lines for piece in line.split("|"))


def numpy_record(path, nrx, nry, nrz):
    """One subdomain file as (x, y, z, value): the file runs z fastest, then x, y, value."""
    values = np.fromfile(path, dtype="<f8")
    return values.reshape(-1, nry, nrx, nrz).transpose(2, 1, 3, 0)


def test_reader_attributes_and_records_agree_with_numpy():
    raw = kestory.CFD_RawData(COUETTE)
    assert isinstance(raw, kestory.RawData)
    grid = report_grid(COUETTE + "report")
    assert (raw.nx, raw.ny, raw.nz) == (int(grid["nx"]), int(grid["ny"]), int(grid["nz"]))
    assert (raw.nrx, raw.nry, raw.nrz) == (raw.nx - 3, raw.ny - 1, raw.nz - 3)
    assert raw.xyzL == [float(grid["xL"]), float(grid["yL"]), float(grid["zL"])]
    assert raw.ngx == grid["ngx"] and raw.report == grid  # the other names, as text
    with pytest.raises(AttributeError):
        raw.no_such_name
    assert raw.subdomlist == raw.get_subdomlist() == ["SubDom_dble.100", "SubDom_dble.200"]
    assert raw.maxrec == 1 and raw.npercell == raw.get_npercell() == 13
    Re, nu = raw.get_couette_params()
    assert Re == raw.Re == 2.0 and nu == raw.nu == 0.5
    ylow, yhigh = raw.get_grid()[1][[0, -1]]
    assert ylow == pytest.approx(-raw.dy / 2) and yhigh == pytest.approx(raw.yL + raw.dy / 2)

    data = raw.read(0, raw.maxrec)
    assert data.shape == (raw.nrx, raw.nry, raw.nrz, 2, 13)
    for r, name in enumerate(raw.subdomlist):
        np.testing.assert_array_equal(data[:, :, :, r, :], numpy_record(COUETTE + name, raw.nrx, raw.nry, raw.nrz))
    part = raw.read(1, 1, binlimits=[None, (1, 3), None], verbose=False)
    np.testing.assert_array_equal(part[:, :, :, 0], data[:, 1:3, :, 1])


def test_fields_keywords_and_values():
    v = kestory.CFD_vField(COUETTE)
    assert isinstance(v, kestory.CFDField) and isinstance(v, kestory.Field)
    assert v.labels == ["u", "v", "w"] and v.axislabels == ["x", "y", "z"] and v.plotfreq == 1
    assert kestory.CFDField.nhalos == [0, 1, 0] and v.nperbin == 3
    whole = kestory.CFD_RawData(COUETTE).read(0, 1)
    np.testing.assert_array_equal(v.read(0, 1), whole[..., 0:3])
    np.testing.assert_array_equal(kestory.CFD_PField(COUETTE).read(0, 1), whole[..., 3:4])
    stress = kestory.CFD_StressField(COUETTE)
    assert stress.labels == ["xx", "xy", "xz", "yx", "yy", "yz", "zx", "zy", "zz"]
    np.testing.assert_array_equal(stress.read(0, 1), whole[..., 4:])

    strain = kestory.CFD_strainField(COUETTE, rectype="snap")
    assert isinstance(strain, kestory.CFD_complexField) and isinstance(strain.vField, kestory.CFD_vField)
    assert strain.labels[:3] == ["dudx", "dudy", "dudz"] and strain.nperbin == 9
    dudy = np.gradient(whole[..., 0], v.Raw.dy, axis=1)
    np.testing.assert_allclose(strain.read(0, 1)[..., 1], dudy, atol=1e-14)
    np.testing.assert_allclose(kestory.CFD_vortField(COUETTE).read(0, 1)[..., 2], -dudy, atol=1e-14)
    np.testing.assert_allclose(kestory.CFD_dissipField(COUETTE).read(0, 1)[..., 0], dudy**2, atol=1e-14)

    mu = kestory.CFD_mugradvField(COUETTE)
    assert mu.rho is None
    mu.set_rho(2.0)
    assert mu.rho == 2.0
    np.testing.assert_allclose(mu.read(0, 1)[..., 1], 2.0 * 0.5 * dudy, atol=1e-14)
    y, prof = v.profile(axis=1, startrec=0, endrec=1)
    np.testing.assert_allclose(prof, whole[..., 0:3].mean(axis=(0, 2, 3)), rtol=1e-12)
    with pytest.raises(kestory.OutsideRecRange):
        v.read(0, 2)
    with pytest.raises(TypeError, match="nonsense"):
        v.read(0, 0, nonsense=1)


def test_catalogue_and_detection(tmp_path):
    pp = kestory.CFD_PostProc(COUETTE)
    assert isinstance(pp, kestory.PostProc)
    assert list(pp.plotlist) == ["CFD Velocity", "CFD Pressure", "CFD mugradv", "CFD Stress", "CFD Strain",
                                 "CFD Vorticity", "CFD Dissipation"]
    assert isinstance(pp.plotlist["CFD Dissipation"], kestory.CFD_dissipField)
    assert list(kestory.All_PostProc(COUETTE).plotlist) == list(pp.plotlist)
    with pytest.raises(kestory.NoResultsInDir):
        kestory.CFD_PostProc(str(tmp_path) + "/")
    with pytest.raises(FileNotFoundError):
        kestory.CFD_PostProc(str(tmp_path / "absent") + "/")
    shutil.copytree(COUETTE, tmp_path / "three")
    raw = kestory.CFD_RawData(COUETTE)
    for name in os.listdir(tmp_path / "three"):
        if "SubDom" in name:  # keep u, v, w only
            path = tmp_path / "three" / name
            np.fromfile(path, dtype="<f8")[: 3 * raw.nrx * raw.nry * raw.nrz].tofile(path)
    three = kestory.CFD_PostProc(str(tmp_path / "three") + "/")
    assert "CFD Pressure" not in three.plotlist and "CFD Stress" not in three.plotlist
    assert "CFD Dissipation" in three.plotlist
    with pytest.raises(kestory.DataMismatch, match="3 values per cell"):
        kestory.CFD_PField(str(tmp_path / "three") + "/")


@pytest.mark.parametrize("case, error, read", [
    ("report_without_grid", ValueError, False),
    ("report_not_a_number", ValueError, False),
    ("input_without_re", ValueError, False),
    ("record_fewer_values", ValueError, True),
    ("subdom_two_dots", ValueError, False),
])
def test_broken_directories_raise_naming_the_file(case, error, read):
    d = os.path.join(BAD, case) + "/"
    with pytest.raises(error, match=d.replace(".", r"\.")):
        raw = kestory.CFD_RawData(d)
        if read:
            raw.read(1, 1)
