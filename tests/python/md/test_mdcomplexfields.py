import numpy as np
import pytest

import kestory
from mdfixtures import write_header, write_records

INTERVALS = dict(Nmass_ave=10, Nvel_ave=10, NTemp_ave=10, Nenergy_ave=10, Nstress_ave=10, Nheatflux_ave=10)


def md_dir(tmp_path, files, nbins=(1, 1, 1), domain=(1.0, 1.0, 2.0), **intervals):
    """A results directory; `files` maps a file name to its Field-layout array,
    or to a list of per-record value lists (the same in every bin)."""
    iv = dict(INTERVALS, **intervals)
    write_header(str(tmp_path), nbins, domain, "".join("Averaging ; %s ; %d\n" % kv for kv in iv.items()))
    for name, values in files.items():
        data = np.asarray(values, dtype=float)
        if data.ndim == 2:
            data = np.broadcast_to(data[None, None, None], tuple(nbins) + data.shape)
        write_records(str(tmp_path), name, data)
    return str(tmp_path)


def test_constructors_take_their_keywords_and_expose_sub_fields(tmp_path):
    d = md_dir(tmp_path, {"mbins": [[1]], "vbins": [[1, 0, 0]], "Tbins": [[3]],
                          "pVA_k": [[1] * 9], "pVA_c": [[2] * 9], "hfVA": [[1, 2, 3]]})
    v = kestory.MD_vField(d, rectype="bins")
    assert isinstance(v, kestory.MD_complexField) and isinstance(v, kestory.MDField)
    assert isinstance(v.mField, kestory.MD_mField) and isinstance(v.pField, kestory.MD_pField)
    assert v.pField.fname == "vbins" and v.labels == ["u", "v", "w"]
    with pytest.raises(AttributeError):
        v.mField = None

    T = kestory.MD_TField(d, peculiar=False)
    assert (T.peculiar, T.KEField.fname, T.labels) == (False, "Tbins", ["mag"])

    P = kestory.MD_pVAField(d, "pVA", peculiar=False)
    assert P.combined and P.PField is None
    assert (P.pkField.fname, P.pcField.fname) == ("pVA_k", "pVA_c")
    np.testing.assert_array_equal(P.read(0, 0), np.full((1, 1, 1, 1, 9), 3.0))

    hf = kestory.MD_heatfluxVAField(d, fname="hfVA", peculiar=False)
    assert hf.pVAheatField is None and hf.energyadvctField is None
    assert kestory.MD_dField(d, fname="mbins").mField.fname == "mbins"
    assert kestory.MD_momField(d, fname="vbins").labels == ["x", "y", "z"]


def test_velocity_profile_and_read_shapes(tmp_path):
    # Sums before dividing and empty bins are tested in C++ (mdcomplexfields_test.cpp).
    rng = np.random.default_rng(3)
    nbins, nrecs = (4, 5, 3), 7
    m = rng.integers(1, 4, size=nbins + (nrecs, 1)).astype(float)
    d = md_dir(tmp_path, {"mbins": m, "vbins": rng.normal(size=nbins + (nrecs, 3))}, nbins=nbins,
               domain=(4.0, 5.0, 3.0))
    v = kestory.MD_vField(d)
    y, prof = v.profile(1, 1, 6)
    assert y.shape == (5,) and prof.shape == (5, 3) and prof.dtype == np.float64
    assert v.read(0, nrecs - 1).shape == nbins + (nrecs, 3)


def test_temperature_peculiar_keyword_overrides_the_default(tmp_path):
    # The values are tested in C++; here the keyword on each operation gives
    # what the constructor's default gives.
    d = md_dir(tmp_path, {"mbins": [[2]], "vbins": [[2, 0, 0]], "Tbins": [[12]]})
    T, plain = kestory.MD_TField(d), kestory.MD_TField(d, peculiar=False)
    assert T.read(0, 0)[0, 0, 0, 0, 0] != plain.read(0, 0)[0, 0, 0, 0, 0]
    np.testing.assert_array_equal(T.read(0, 0, peculiar=False), plain.read(0, 0))
    np.testing.assert_array_equal(T.profile(0, peculiar=False)[1], plain.profile(0)[1])
    np.testing.assert_array_equal(plain.averaged_data(0, 0, (0, 1, 2, 3), peculiar=True),
                                  T.averaged_data(0, 0, (0, 1, 2, 3)))


def test_interval_mismatches_print_and_raise(tmp_path, capsys):
    d = md_dir(tmp_path, {"mbins": [[1]], "vbins": [[1, 0, 0]], "Tbins": [[1]], "ebins": [[1]]},
               Nenergy_ave=20)
    with pytest.raises(kestory.DataMismatch):
        kestory.MD_EnergyField(d)
    assert "Error in MD_EField -- Nmass_ave differs from Nenergy_ave\n" in capsys.readouterr().out
    kestory.MD_TField(d)  # NTemp_ave = Nmass_ave = Nvel_ave


def test_density_takes_missingrec_as_a_keyword(tmp_path):
    # The normalisation per mode is tested in C++ (MDDensity).
    data = np.array([40.0, 60.0, 60.0]).reshape(1, 1, 1, 3, 1)
    d = md_dir(tmp_path, {})
    write_records(d, "mbins", data, per_record=True)
    (tmp_path / "mbins.0000001").unlink()
    rho = kestory.MD_dField(d)
    assert rho.profile(0, 0, 2, missingrec="skip")[1] != rho.profile(0, 0, 2, missingrec="returnzeros")[1]
    with pytest.raises(kestory.DataNotAvailable):
        rho.profile(0, 0, 2)


def test_undeveloped_peculiar_requests_exit(tmp_path):
    d = md_dir(tmp_path, {"vbins": [[1, 0, 0]], "Tbins": [[1]], "ebins": [[1]]})
    with pytest.raises(SystemExit, match="Peculiar not developed for MD_rhoTField"):
        kestory.MD_rhoTField(d, peculiar=True)
    with pytest.raises(SystemExit, match="Peculiar not developed for MD_rhoEnergyField"):
        kestory.MD_rhoEnergyField(d).profile(0, peculiar=True)


def test_heat_flux_builds_its_streaming_parts_on_demand(tmp_path):
    d = md_dir(tmp_path, {"mbins": [[2]], "vbins": [[4, 2, 0]], "ebins": [[6]],
                          "pVA": [[1, 2, 0, 0, 3, 0, 0, 0, 5]], "hfVA": [[10, 20, 30]]})
    # The values are tested in C++ (MDHeatFlux); here the sub-fields appear
    # in Python once a peculiar read has built them.
    hf = kestory.MD_heatfluxVAField(d, peculiar=False)
    assert hf.pVAheatField is None
    np.testing.assert_array_equal(hf.read(0, 0, peculiar=True), kestory.MD_heatfluxVAField(d).read(0, 0))
    assert isinstance(hf.pVAheatField, kestory.MD_pVAheat_Field)
    assert isinstance(hf.energyadvctField, kestory.MD_energyadvct_Field)


def test_reads_take_the_md_keywords_and_name_unknown_ones(tmp_path):
    d = md_dir(tmp_path, {"mbins": [[1]], "vbins": [[2, 0, 0]], "Tbins": [[12]]})
    T = kestory.MD_TField(d, peculiar=False)
    assert T.read(0, 0, peculiar=None)[0, 0, 0, 0, 0] == T.read(0, 0)[0, 0, 0, 0, 0] == 4.0
    assert T.profile(0, 0, 0, peculiar=True)[1][0, 0] == pytest.approx(4.0 - 4.0 / 3.0)
    with pytest.raises(TypeError, match="unexpected keyword argument 'peculiarity'"):
        T.read(0, 0, peculiarity=True)
