import numpy as np
import pytest

import kestory
from mdfixtures import field_values, write_header, write_records

HEADER_VALUES = dict(Nmass_ave=10, Nvel_ave=10, NTemp_ave=10, Nenergy_ave=10, Nstress_ave=10, Nheatflux_ave=10,
                     Nvflux_ave=10, Neflux_ave=10, Nmflux_ave=100, Nsurfm_ave=100, delta_t=0.005,
                     binsize1=1.0, binsize2=2.0, binsize3=2.0)
NBINS, DOMAIN, NRECS = (3, 2, 2), (3.0, 4.0, 4.0), 4


def cv_dir(tmp_path, files, nbins=NBINS, domain=DOMAIN, **values):
    """A results directory; `files` maps a file name to its Field-layout array,
    or to a list of per-record value lists (the same in every bin)."""
    header = dict(HEADER_VALUES, **values)
    write_header(str(tmp_path), nbins, domain, "".join("Header value ; %s ; %s\n" % kv for kv in header.items()))
    for name, data in files.items():
        data = np.asarray(data, dtype=float)
        if data.ndim == 2:
            data = np.broadcast_to(data[None, None, None], tuple(nbins) + data.shape)
        write_records(str(tmp_path), name, data)
    return str(tmp_path)


def full_dir(tmp_path):
    """Every file the control-volume fields read, irregular, with no empty bins."""
    shape = NBINS
    files = {"mbins": 1.0 + np.abs(np.round(field_values(shape, NRECS, 1, seed=1) / 50.0)),
             "vbins": field_values(shape, NRECS, 3, seed=2) / 100.0,
             "ebins": 4.0 + field_values(shape, NRECS, 1, seed=3) / 100.0}
    for seed, (name, n) in enumerate([("mflux", 6), ("msurf", 6), ("vflux", 18), ("psurface", 18),
                                      ("dsurf_vflux", 18), ("eflux", 6), ("esurface", 6)], start=4):
        files[name] = field_values(shape, NRECS, n, seed=seed) / 100.0
    return cv_dir(tmp_path, files), files


def test_constructors_take_their_keywords_and_expose_read_only_sub_fields(tmp_path):
    d, _ = full_dir(tmp_path)
    p = kestory.MD_pCVField(d, fname="total", peculiar=False, moving_ref=True)
    assert isinstance(p, kestory.MD_complexField)
    assert (p.fname, p.peculiar, p.moving_ref, p.PField) == ("total", False, True, None)
    assert (p.pkField.fname, p.pcField.fname, p.pRefField.fname) == ("vflux", "psurface", "dsurf_vflux")
    assert p.labels[:3] == ["xxbottom", "yxbottom", "zxbottom"] and p.nperbin == 18
    with pytest.raises(AttributeError):
        p.pkField = None

    rhouu = kestory.MD_rhouuCVField(d, velocity_loc="centre")
    assert rhouu.velocity_loc == "centre" and isinstance(rhouu.vField, kestory.MD_vField)
    assert isinstance(kestory.MD_rhouuCVField(d).vField, kestory.MD_vFieldatsurface)
    assert isinstance(kestory.MD_rhouECVField(d, velocity_loc="centre").EField, kestory.MD_EnergyField)
    heat = kestory.MD_CVStressheat_Field(d, peculiar=False, velocity_loc="surfaceinterp")
    assert not heat.peculiar and isinstance(heat.pressureField, kestory.MD_pCVField)
    q = kestory.MD_heatfluxCVField(d, fname="eflux", peculiar=False)
    assert q.energyadvctField is None and q.CVStressheatField is None
    assert (q.eflux.fname, q.esurface.fname, q.fname) == ("eflux", "esurface", "eflux")
    scalar = kestory.MD_scalarPCVField(d, "psurface", peculiar=True)
    assert (scalar.fname, scalar.labels, scalar.PField.fname) == ("P", ["P"], "psurface")
    assert kestory.MD_mFieldatsurface(d, fname="mbins").mField.fname == "mbins"
    assert isinstance(kestory.MD_mFieldatsurface(d).mField, kestory.MD_dField)
    assert isinstance(kestory.MD_CVmassField(d).msurf, kestory.MD_mfluxField)
    assert kestory.MD_velsoundField(d).labels == ["cxx", "cxy", "cxz", "cyx", "cyy", "cyz", "czx", "czy", "czz"]
    for cls in (kestory.MD_CVmomField, kestory.MD_CVvField, kestory.MD_vFieldatsurface, kestory.MD_eFieldatsurface):
        assert cls(fdir=d).maxrec == NRECS - 1


# What the pressure and the fluxes are is tested in C++ (mdcvfields_test.cpp);
# here the per-call keywords give what the constructor's settings give.
def test_pressure_keywords_on_read_and_averaged_data(tmp_path):
    d, _ = full_dir(tmp_path)
    p = kestory.MD_pCVField(d, "total", peculiar=False)
    moving = kestory.MD_pCVField(d, "total", peculiar=False, moving_ref=True)
    out = p.read(0, NRECS - 1)
    assert out.shape == NBINS + (NRECS, 18)
    np.testing.assert_array_equal(p.read(0, NRECS - 1, moving_ref=True), moving.read(0, NRECS - 1))
    np.testing.assert_array_equal(p.read(0, NRECS - 1, moving_ref=None), out)
    avg = p.averaged_data(1, 3, avgaxes=(0, 3), moving_ref=True, binlimits=(None, (1, 2), None))
    assert avg.shape == (1, 2, 18)
    np.testing.assert_array_equal(avg, moving.averaged_data(1, 3, avgaxes=(0, 3), binlimits=(None, (1, 2), None)))
    np.testing.assert_array_equal(p.read(0, NRECS - 1, peculiar=True), kestory.MD_pCVField(d, "total").read(0, NRECS - 1))
    with pytest.raises(TypeError, match="velocity_loc"):
        p.read(0, 0, velocity_loc="centre")


def test_fluxes_densities_and_profiles_are_numpy(tmp_path):
    d = cv_dir(tmp_path, {"mflux": [[10] * 6], "mbins": [[8]]})
    assert kestory.MD_CVmomField(d).read(0, 0).shape == NBINS + (1, 6)
    x, prof = kestory.MD_CVmomField(d).profile(0)
    assert x.shape == (3,) and prof.shape == (3, 6)
    rho = kestory.MD_CVmassField(d)
    assert rho.interpolated is True
    assert rho.read(0, 0, binlimits=((0, 1), None, None)).shape == (1, 2, 2, 1, 6)
    assert kestory.MD_mFieldatsurface(d, "mbins").contour((0, 1), binlimits=(None, None, (1, 2)))[2].shape == (3, 2, 6)


def test_errors(tmp_path, capsys):
    d, _ = full_dir(tmp_path)
    with pytest.raises(kestory.DataMismatch):
        kestory.MD_CVStressheat_Field(d, velocity_loc="middle")
    assert "velocity_loc type middle not recognised, should be 'centre' or 'surfaceinterp'\n" in capsys.readouterr().out
    with pytest.raises(kestory.DataMismatch):
        kestory.MD_mFieldatsurface(d, "rho")
    empty = tmp_path / "empty"
    empty.mkdir()
    e = cv_dir(empty, {"vflux": [[1] * 18]})
    with pytest.raises(kestory.DataNotAvailable):
        kestory.MD_pCVField(e, "total")
    with pytest.raises(kestory.DataNotAvailable):  # the streaming part needs mflux, mbins, vbins
        kestory.MD_pCVField(e, "vflux").read(0, 0)
    with pytest.raises(kestory.OutsideRecRange):
        kestory.MD_pCVField(e, "vflux", peculiar=False).read(0, 1)
    bad = tmp_path / "bad"
    bad.mkdir()
    b = cv_dir(bad, {"mflux": [[1] * 6]}, delta_t=0)
    with pytest.raises(ValueError, match="delta_t"):
        kestory.MD_CVmomField(b).read(0, 0)
