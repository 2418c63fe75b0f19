"""Coupled runs through the Python package: class names, keywords, numpy
arrays out, exceptions as classes, the catalogue, on runs written by
tools/coupled_sample. The physics is checked in tests/kestory/coupled."""
import os
import shutil
import subprocess

import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
EXE = os.path.join(BUILD, "tools", "coupled_sample")
BAD = os.path.join(os.path.dirname(__file__), "..", "..", "data", "coupled", "bad")
SIDES = dict(mddir="zentrim/results", cfddir="couette_serial/results/")


def generate(path, *args):
    assert os.path.exists(EXE), "coupled_sample is not built"
    subprocess.run([EXE, str(path), *map(str, args)], check=True, stdout=subprocess.DEVNULL)
    return str(path) + "/"


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    return generate(tmp_path_factory.mktemp("coupled"), "--records", 4)


def velocity(fdir, **kw):
    return kestory.KOV_vField(fdir, md_type="MD_vField", cfd_type="Serial_CFD_vField", **SIDES, **kw)


def test_velocity_attributes_and_merged_read(run):
    f = velocity(run)
    assert isinstance(f, kestory.KOVField) and isinstance(f, kestory.Field)
    assert type(f).__mro__[1] is kestory.KOVField
    assert (f.kovdir, f.mddir, f.cfddir) == ("kov/", "zentrim/results/", "couette_serial/results/")
    assert f.md_cfdcells == [4, 8, 1] and f.kov_cells == [4, 14, 1] and f.cfd_halos == [0, 1, 0]
    assert f.CFD_2d == [False, False, True] and f.density_cfd == pytest.approx(0.8)
    assert f.maxrec == 3 and f.nperbin == 3
    assert isinstance(f.md_field, kestory.MD_vField) and isinstance(f.cfd_field, kestory.Serial_CFD_vField)
    data = f.read(0, 3)
    assert isinstance(data, np.ndarray) and data.shape == (4, 14, 1, 4, 3)
    np.testing.assert_array_equal(f.read(1, 2, binlimits=[None, (2, 5), None]), data[:, 2:5, :, 1:3, :])
    md, cfd = f.get_grids()
    np.testing.assert_array_equal(md[1], f.md_grid[1])
    np.testing.assert_array_equal(cfd[1], f.cfd_grid[1])
    np.testing.assert_allclose(f.get_kov_grid()[1], (np.arange(14) + 0.5) * 2.5)
    assert kestory.KOVField.get_d_and_L([1.0, 3.0, 5.0]) == (2.0, 6.0)
    with pytest.raises(ValueError):
        kestory.KOVField.get_d_and_L([1.0])


def test_profiles_as_eight_arrays(run):
    f = velocity(run)
    md_y, md_u, cfd_y, cfd_u = f.profile_both(1, startrec=0, endrec=3, missingrec="returnzeros")
    assert md_y.shape == (16,) and md_u.shape == (16, 3) and cfd_y.shape == (10,) and cfd_u.shape == (10, 3)
    out = f.profile_both_cnstinfo(0)
    assert len(out) == 8
    assert np.isnan(out[6]).all() and out[7].shape == (2, 3) and np.isnan(out[7]).all()
    with pytest.raises(kestory.OutsideRecRange):
        f.profile_both(1, 0, 4)
    with pytest.raises(TypeError):
        f.profile_both(1, bogus=1)


def test_stress_of_different_layouts_is_a_data_mismatch(run):
    f = kestory.KOV_stressField(run, md_type="MD_stressField", cfd_type="Serial_CFD_StressField", **SIDES)
    with pytest.raises(kestory.DataMismatch):
        f.read(0, 0)
    with pytest.raises(ValueError, match="no coupled side class"):
        kestory.KOV_vField(run, md_type="NotAField", **SIDES)


def test_catalogue_and_detection(run, capsys):
    catalogue = kestory.KOV_PostProc(run)
    assert list(catalogue.plotlist) == ["KOV Velocity", "KOV Momentum", "KOV Stress"]
    assert isinstance(catalogue.plotlist["KOV Momentum"], kestory.KOV_momField)
    assert "Attempting to construct KOV_vField for lammps and openfoam" in capsys.readouterr().out
    assert list(kestory.All_PostProc(run).plotlist)[0] == "KOV Velocity"


def test_missing_marker_and_bad_headers(tmp_path, run):
    with pytest.raises(kestory.NoResultsInDir):
        kestory.KOV_PostProc(str(tmp_path))
    with pytest.raises(FileNotFoundError):
        kestory.KOV_PostProc(str(tmp_path / "none"))
    broken = shutil.copytree(run, tmp_path / "broken")
    shutil.copy(os.path.join(BAD, "no_jcmax_cnst"), broken / "kov" / "coupler_header")
    with pytest.raises(ValueError, match="jcmax_cnst"):
        velocity(str(broken) + "/")
    assert kestory.KOV_PostProc(str(broken)).plotlist == {}
