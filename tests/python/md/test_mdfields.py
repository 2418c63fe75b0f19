import os

import numpy as np
import pytest

import kestory
from mdfixtures import field_values, write_header, write_records

NBINS = (3, 2, 2)
DOMAIN = (3.0, 2.0, 4.0)
INTERVALS = (
    "Mass ; Nmass_ave ; 11\n"
    "Velocity ; Nvel_ave ; 12\n"
    "Temperature ; NTemp_ave ; 13\n"
    "Energy ; Nenergy_ave ; 14\n"
    "Mass flux ; Nmflux_ave ; 15\n"
    "Momentum flux ; Nvflux_ave ; 16\n"
    "Energy flux ; Neflux_ave ; 17\n"
    "Stress ; Nstress_ave ; 18\n"
    "Heat flux ; Nheatflux_ave ; 19\n"
)

# class, file name (None: the default is used), values per bin, averaging interval
PRIMARY = [
    (kestory.MD_mField, None, "mbins", 1, 11),
    (kestory.MD_pField, None, "vbins", 3, 12),
    (kestory.MD_FField, None, "Fext", 3, 12),
    (kestory.MD_EField, "ebins", "ebins", 1, 14),
    (kestory.MD_comField, None, "combin", 3, 12),
    (kestory.MD_mfluxField, None, "mflux", 6, 15),
    (kestory.MD_pfluxField, "psurface", "psurface", 18, 16),
    (kestory.MD_efluxField, "esurface", "esurface", 6, 17),
    (kestory.MD_PField, None, "pVA", 9, 18),
    (kestory.MD_stressField, None, "pVA", 9, 18),
    (kestory.MD_hfVAField, None, "hfVA", 3, 19),
]


def md_dir(d, files, extra="", nrecs=3, nbins=NBINS, domain=DOMAIN):
    """A results directory holding each (name, values per bin) of `files`."""
    write_header(str(d), nbins, domain, INTERVALS + extra)
    data = {}
    for seed, (fname, nperbin) in enumerate(files):
        data[fname] = field_values(nbins, nrecs, nperbin, seed)
        write_records(str(d), fname, data[fname])
    return data


@pytest.mark.parametrize("cls, given, fname, nperbin, interval", PRIMARY)
def test_primary_fields_bind_their_file(tmp_path, cls, given, fname, nperbin, interval):
    data = md_dir(tmp_path, [(fname, nperbin)])
    f = cls(fdir=str(tmp_path)) if given is None else cls(str(tmp_path), fname=given)
    assert isinstance(f, kestory.MDField) and isinstance(f, kestory.Field)
    assert (f.fname, f.dtype, f.nperbin, f.plotfreq) == (fname, "d", nperbin, interval)
    assert len(f.labels) == nperbin
    assert f.cpol_bins is False and f.axislabels == ["x", "y", "z"]
    assert isinstance(f.header, kestory.HeaderData) and f.header.Nstress_ave == "18"
    assert f.maxrec == 2.0
    sign = -1.0 if cls is kestory.MD_stressField else 1.0
    np.testing.assert_array_equal(f.read(1, 2), sign * data[fname][:, :, :, 1:3, :])


def test_classes_without_a_default_name_need_one(tmp_path):
    md_dir(tmp_path, [])
    for cls in (kestory.MD_EField, kestory.MD_pfluxField, kestory.MD_efluxField):
        with pytest.raises(TypeError):
            cls(str(tmp_path))


@pytest.mark.parametrize("make, error, printed", [
    (lambda d: kestory.MD_EField(d, "vbins"), kestory.DataNotAvailable, "Unknown MD_EField type vbins\n"),
    (lambda d: kestory.MD_PField(d, fname="vbins"), kestory.DataMismatch,
     "Output type not recognised, should be pVA, pVA_k or pVA_c\n"),
    (lambda d: kestory.MD_hfVAField(d, "pVA"), kestory.DataMismatch,
     "Output type not recognised, should be hfVA, hfVA_k or hfVA_c\n"),
    (lambda d: kestory.MD_pfluxField(d, "total"), kestory.DataNotAvailable, ""),
    (lambda d: kestory.MD_pfluxField(d, "eflux"), kestory.DataNotAvailable,
     "Output type 'eflux' not recognised in MD_pfluxField should be psurface, vflux or dsurf_vflux\n"),
    (lambda d: kestory.MD_efluxField(d, "vflux"), kestory.DataNotAvailable,
     "Output type not recognised, should be esurface, eflux\n"),
    (lambda d: kestory.MD_mField(d, "msolv"), kestory.DataNotAvailable, "Neither msolv nor msolv.* exist.\n"),
])
def test_unknown_names_and_missing_files(tmp_path, capsys, make, error, printed):
    md_dir(tmp_path, [("vbins", 3), ("pVA", 9), ("eflux", 6), ("vflux", 18), ("total", 18)])
    capsys.readouterr()
    with pytest.raises(error):
        make(str(tmp_path))
    assert capsys.readouterr().out == printed


@pytest.mark.parametrize("dtype", ["q", "f", ""])
def test_unknown_dtype_is_a_value_error_not_an_exit(dtype):
    d = os.path.join(os.path.dirname(__file__), "..", "..", "data", "md", "bad", "unknown_dtype")
    assert kestory.MD_RawData(d, "mbins", "d", 1).read(0, 0).ravel().tolist() == [2.5]
    with pytest.raises(ValueError, match="Unrecognised dtype in MD_RawData.get_maxrec"):
        kestory.MD_RawData(d, "mbins", dtype, 1)


def test_missing_interval_is_the_header_lookup_error(tmp_path):
    write_header(str(tmp_path), NBINS, DOMAIN)
    write_records(str(tmp_path), "vbins", field_values(NBINS, 2, 3))
    with pytest.raises(kestory.HeaderKeyError, match="Nvel_ave"):
        kestory.MD_pField(str(tmp_path))


# The date rule itself is tested in C++ (mdfields_test.cpp); here the
# function's keyword, the dtype attribute and the doubles an integer file gives.
def test_date_rule_function_and_integer_counts_in_python(tmp_path):
    write_header(str(tmp_path), NBINS, DOMAIN, INTERVALS)
    header = tmp_path / "simulation_header"
    header.write_text(header.read_text().replace("20240101", "20141231"))
    write_records(str(tmp_path), "mbins", np.round(field_values(NBINS, 3, 1)), dtype=np.int32)
    assert kestory.check_dtype(fdir=str(tmp_path)) == "i"
    m = kestory.MD_mField(str(tmp_path))
    assert m.dtype == "i"
    a = m.read(0, 2)
    assert a.dtype == np.float64 and a.shape == NBINS + (3, 1)


def test_cylindrical_bins_give_python_bools_and_lists(tmp_path):
    md_dir(tmp_path, [("vbins", 3)], extra="Cylindrical ; cpol_bins ; 1\nInner ; r_oi ; 1.0\nOuter ; r_io ; 3.0\n")
    v = kestory.MD_pField(str(tmp_path))
    assert v.cpol_bins is True and v.axislabels == ["r", "theta", "z"]


def test_stress_keywords_and_range_error_class(tmp_path):
    md_dir(tmp_path, [("pVA_k", 9)], nrecs=4)
    s = kestory.MD_stressField(str(tmp_path), fname="pVA_k")
    assert s.averaged_data(1, 3, avgaxes=(0, 3)).shape == NBINS[1:] + (9,)
    with pytest.raises(kestory.OutsideRecRange):
        s.read(0, 4)


def test_example_field_pattern(tmp_path):
    write_header(str(tmp_path), (8, 4, 1), (8.0, 4.0, 1.0))
    e = kestory.MD_exampleField(fdir=str(tmp_path))
    assert (e.fname, e.labels, e.nperbin, e.plotfreq) == ("", ["sample"], 1, 1)
    assert e.maxrec == 100 and isinstance(e.maxrec, int) and e.Raw.maxrec == 100
    assert isinstance(e.Raw, kestory.MD_HeaderRawData) and e.Raw.nbins == [8, 4, 1]

    x, y, z = np.meshgrid(np.linspace(0, 2 * np.pi, 8), np.linspace(0, 2 * np.pi, 4), [0.0], indexing="ij")

    def pattern(A):
        return 2 - 2 * np.cos(x) * np.cos(y) * np.cos(z) - A * np.cos(x - 2 * y + z)

    a = e.read(0, 2)
    assert a.shape == (8, 4, 1, 3, 1)
    np.testing.assert_array_equal(a[0, 0, 0, :, 0], 0.0)
    for r in range(3):
        np.testing.assert_allclose(a[:, :, :, r, 0], pattern(0.0), atol=1e-12)
    late = e.read(150, 151, binlimits=[None, (1, 3), None])
    assert late.shape == (8, 2, 1, 2, 1)
    for r in range(2):
        np.testing.assert_allclose(late[:, :, :, r, 0], pattern(0.5)[:, 1:3, :], atol=1e-12)
    coords, prof = e.profile(0, startrec=20, endrec=40)
    np.testing.assert_allclose(prof[:, 0], pattern(0.2).mean(axis=(1, 2)), atol=1e-12)


def test_dummy_field_has_the_grid_and_zeros(tmp_path, capsys):
    md_dir(tmp_path, [("mbins", 1)])
    dummy = kestory.MD_dummyField(str(tmp_path))
    counts = kestory.MD_mField(str(tmp_path))
    assert (dummy.labels, dummy.nperbin, dummy.plotfreq, dummy.maxrec) == ([""], 1, 1, 100)
    for g, h in zip(dummy.grid, counts.grid):
        np.testing.assert_array_equal(g, h)
    assert dummy.header.items() == counts.header.items()
    zeros = dummy.read(99, 100, binlimits=[(1, 3), None, None])
    assert zeros.shape == (2,) + NBINS[1:] + (2, 1) and not zeros.any()
    capsys.readouterr()
    with pytest.raises(kestory.OutsideRecRange):
        dummy.read(0, 101)
    assert capsys.readouterr().out == "Record 101 is greater than the maximum available (100).\n"


@pytest.mark.parametrize("extra,steps", [
    ("Averaging ; Nvel_ave ; 4\nPlot ; tplot ; 5\n", [20, 40, 60]),
    ("Averaging ; Nvel_ave ; 4\nPlot ; tplot ; 5\nStart ; initialstep ; 100\n", [120, 140, 160]),
    ("Averaging ; Nvel_ave ; 4\n", None),
])
def test_record_steps_in_python(tmp_path, extra, steps):
    write_header(str(tmp_path), (2, 2, 1), (2.0, 2.0, 1.0), extra)
    write_records(str(tmp_path), "vbins", field_values((2, 2, 1), 3, 3))
    f = kestory.MD_pField(str(tmp_path))
    times = [f.record_time(r) for r in range(3)]
    if steps is None:
        assert times == [None] * 3 and f.record_at_time(20) is None
        return
    assert [t.kind for t in times] == ["step"] * 3
    assert [t.text for t in times] == [str(s) for s in steps]
    assert times[2].label == "Step: %d" % steps[2]
    assert f.record_at_time(steps[1]) == 1
