import os

import numpy as np
import pytest

import kestory
from mdfixtures import make_md_dir, write_header, write_records


@pytest.fixture
def vfield(tmp_path):
    data = make_md_dir(tmp_path)
    raw = kestory.MD_RawData(str(tmp_path), "vbins", "d", 3)
    return kestory.Field(raw), data


def test_header_lookup_is_attribute_style_with_its_own_error(tmp_path):
    write_header(str(tmp_path), (4, 8, 2), (4.0, 8.0, 2.0), "Name with brackets ; a(1)(2) ; x y\n")
    h = kestory.MDHeaderData(str(tmp_path))
    assert h.gnbins1 == "4"
    assert h["globaldomain2"] == "8.0"
    assert h.a12 == "x y"
    assert getattr(h, "cpol_bins", "fallback") == "fallback"
    for lookup in (lambda: h.cpol_bins, lambda: h["cpol_bins"]):
        with pytest.raises(kestory.HeaderKeyError) as err:
            lookup()
        assert isinstance(err.value, AttributeError) and isinstance(err.value, KeyError)
        assert "cpol_bins" in str(err.value)
    h.cpol_bins = False
    assert h.cpol_bins == "0"
    assert sorted(h.keys()) == list(h.keys())


def test_header_errors_name_the_file(tmp_path):
    with pytest.raises(FileNotFoundError, match="simulation_header"):
        kestory.MDHeaderData(str(tmp_path))
    p = tmp_path / "simulation_header"
    p.write_text("a ; b ; c\n\nd ; e ; f\n")
    with pytest.raises(IndexError, match="line 2"):
        kestory.MDHeaderData(str(tmp_path))
    with open(p) as stream:
        with pytest.raises(IndexError):
            kestory.HeaderData(stream)


def test_error_naming_a_path_that_is_not_utf8_keeps_the_library_error(tmp_path):
    # A directory name given as bytes that are not UTF-8: the error must stay
    # the library's own, the stray byte shown escaped.
    folder = os.fsencode(tmp_path) + b"/caf\xe9/"
    os.mkdir(folder)
    with pytest.raises(kestory.NoResultsInDir, match=r"caf\\xe9/ has no simulation_header"):
        kestory.MD_PostProc(folder)
    with pytest.raises(kestory.DataNotAvailable, match=r"caf\\xe9/mbins nor"):
        kestory.MD_RawData(folder, "mbins", "d", 1)


def test_read_gives_the_field_layout_without_copying(vfield, tmp_path):
    field, data = vfield
    a = field.read(2, 5)
    assert a.dtype == np.float64 and a.shape == (4, 8, 2, 4, 3)
    assert a.flags.f_contiguous and not a.flags.owndata
    np.testing.assert_array_equal(a, data[:, :, :, 2:6, :])
    raw = field.Raw
    assert raw.maxrec == 9.0 and isinstance(raw.maxrec, float)
    assert raw.fdir == str(tmp_path) + "/"
    assert [g.size for g in field.grid] == [4, 8, 2]
    np.testing.assert_allclose(field.grid[1], np.arange(8) - 3.5)


def test_profile_contour_quiver_match_numpy(vfield):
    field, data = vfield
    y, prof = field.profile(1)
    np.testing.assert_allclose(y, np.arange(8) - 3.5)
    np.testing.assert_allclose(prof, data.mean(axis=(0, 2, 3)), rtol=1e-12)
    X, Y, cont = field.contour((0, 2), startrec=3, endrec=7)
    assert X.shape == Y.shape == (4, 2)
    np.testing.assert_allclose(cont, data[:, :, :, 3:8, :].mean(axis=(1, 3)), rtol=1e-12)
    _, _, q = field.quiver([0, 1], components=[2, 0])
    full = data.mean(axis=(2, 3))
    np.testing.assert_allclose(q, full[:, :, [2, 0]], rtol=1e-12)
    avg = field.averaged_data(0, 9, avgaxes=(0, 2))
    assert avg.shape == (8, 10, 3)


def test_read_options_pass_through(vfield, capsys):
    field, data = vfield
    y, prof = field.profile(1, binlimits=[None, (2, 5), None])
    assert prof.shape == (3, 3)
    np.testing.assert_allclose(prof, data[:, 2:5].mean(axis=(0, 2, 3)), rtol=1e-12)
    field.read(0, 1, verbose=True)
    out = capsys.readouterr().out
    assert "Reading vbins recs     0 to     1\n" in out
    with pytest.raises(TypeError, match="binlimit"):
        field.read(0, 1, binlimit=[None, None, None])
    with pytest.raises(ValueError, match="missingrec"):
        field.read(0, 1, missingrec="ignore")


def test_comm_keyword_of_the_reductions(vfield):
    field, data = vfield
    # None: the one process's reduction.
    np.testing.assert_allclose(field.profile(1, comm=None)[1], data.mean(axis=(0, 2, 3)), rtol=1e-12)
    # Anything but a communicator is refused: by type with MPI built, for want of MPI without.
    for reduce in (lambda kw: field.profile(1, **kw), lambda kw: field.contour((0, 1), **kw),
                   lambda kw: field.quiver((0, 1), **kw), lambda kw: field.averaged_data(0, 9, (0, 3), **kw)):
        with pytest.raises((TypeError, RuntimeError), match="mpi4py communicator|built with MPI"):
            reduce({"comm": "world"})


def test_missing_records_and_range_errors(tmp_path, capsys):
    make_md_dir(tmp_path, nrecs=4, per_record=True, fname="mbins", nperbin=1)
    os.remove(tmp_path / "mbins.0000002")
    field = kestory.Field(kestory.MD_RawData(str(tmp_path), "mbins", "d", 1))
    assert field.maxrec == 3 and isinstance(field.maxrec, int)
    assert field.read(1, 3, missingrec="returnzeros")[:, :, :, 1].sum() == 0
    assert field.read(1, 3, missingrec="skip").shape[3] == 2
    with pytest.raises(kestory.DataNotAvailable, match="mbins.0000002"):
        field.read(1, 3)
    with pytest.raises(kestory.OutsideRecRange):
        field.read(0, 4)
    assert "Record 4 is greater than the maximum available (3)." in capsys.readouterr().out
    with pytest.raises(kestory.OutsideRecRange):
        field.read(-2, 1)
    with pytest.raises(kestory.DataNotAvailable):
        kestory.MD_RawData(str(tmp_path), "vbins", "d", 3)


def test_spectrum_gradient_and_program_ending_checks(vfield, capsys):
    field, data = vfield
    spec = field.power_spectrum(preavgaxes=(2,), fftaxes=1, postavgaxes=(0, 3))
    assert spec.shape == (5, 3)
    assert "Parseval thm (discounting window): 100.000000%" in capsys.readouterr().out
    with pytest.raises(SystemExit, match="average or fft over each component"):
        field.power_spectrum(fftaxes=4)
    g = field.grad(field.read(0, 1), dy=2.0)
    assert g.shape == (4, 8, 2, 2, 9)
    interior = (data[:, 4, :, 0:2, :] - data[:, 2, :, 0:2, :]) / 4.0
    np.testing.assert_allclose(g[:, 3, :, :, 1::3], interior, rtol=1e-12)


def test_axis_manager_and_managed_operations(vfield):
    field, _ = vfield
    m = kestory.Field.AxisManager()
    a = np.arange(24.0).reshape(2, 3, 4)
    mean = field.managed_mean(m, a, [0])
    np.testing.assert_allclose(mean, a.mean(axis=0))
    assert m.current_axes_numbers([0, 1, 2]) == [None, 0, 1]
    with pytest.raises(SystemExit, match="Can't average over an axis that has been reduced"):
        field.managed_mean(m, mean, [0])
    X = field.managed_fft(m, mean, [2])
    np.testing.assert_allclose(X, np.fft.fft(mean, axis=1))
    w, wss = field.managed_window(m, mean, 2)
    np.testing.assert_allclose(w, mean * np.hanning(4))
    assert wss == pytest.approx((np.hanning(4) ** 2).mean())


def test_write_round_trip_and_dry_run(vfield, tmp_path, capsys):
    field, data = vfield
    out = tmp_path / "out"
    out.mkdir()
    field.Raw.write(data, str(out), "vbins", dryrun=True)
    assert os.listdir(out) == []
    # The base writer also leaves a minimal header for the written files.
    kestory.RawData.write(field.Raw, data, str(out), "vbins", separate_outfiles=False)
    assert "gnbins2 ; 8" in (out / "simulation_header").read_text().replace("(2)", "2")
    back = kestory.MD_RawData(str(out), "vbins", "d", 3)
    np.testing.assert_array_equal(back.read(0, 9), data)
    with pytest.raises(ValueError):
        field.Raw.write(data, str(out), "vbins", startrec=12)


def test_integer_files_give_doubles(tmp_path):
    write_header(str(tmp_path), (3, 2, 1), (1.0, 1.0, 1.0))
    counts = np.arange(3 * 2 * 1 * 4).reshape(3, 2, 1, 4, 1)
    write_records(str(tmp_path), "mbins", counts, dtype=np.int32)
    a = kestory.MD_RawData(str(tmp_path), "mbins", "i", 1).read(0, 3)
    assert a.dtype == np.float64 and a.shape == counts.shape  # the values: mdrawdata_test.cpp
