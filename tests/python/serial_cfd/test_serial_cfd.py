"""The serial Couette source through the Python package: class names, keywords,
numpy arrays in and out, exceptions as classes, on directories written by
tools/serial_cfd_sample. The physics is checked in tests/kestory/serial_cfd."""
import os
import subprocess

import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
EXE = os.path.join(BUILD, "tools", "serial_cfd_sample")


def generate(path, *args):
    assert os.path.exists(EXE), "serial_cfd_sample is not built"
    subprocess.run([EXE, str(path), *map(str, args)], check=True, stdout=subprocess.DEVNULL)
    return str(path) + "/"


@pytest.fixture
def results(tmp_path):
    return generate(tmp_path, "--records", 3, "--rho", 0.8)


def test_reader_attributes_and_read_as_numpy(results):
    raw = kestory.Serial_CFD_RawData(results, "continuum_vbins", nperbin=3)
    assert (raw.nrx, raw.nry, raw.nrz) == (8, 18, 1)
    assert (raw.nx, raw.ny, raw.nz) == (9, 17, 2)
    assert (raw.halox, raw.haloy, raw.haloz) == (1, 1, 1)
    assert raw.xyzL == [8.0, 16.0, 2.0]
    assert raw.maxrec == 2
    data = raw.read(0, 2)
    assert isinstance(data, np.ndarray) and data.shape == (8, 18, 1, 3, 3)
    flat = np.fromfile(results + "continuum_vbins").reshape(3, 3, 1, 18, 8)  # rec, c, z, y, x
    np.testing.assert_array_equal(data, flat.transpose(4, 3, 2, 0, 1))
    cut = raw.read(1, 1, binlimits=[None, (2, 5), None])
    np.testing.assert_array_equal(cut, data[:, 2:5, :, 1:2, :])
    np.testing.assert_allclose(raw.grid[1], np.arange(18) - 0.5)


def test_fields_names_defaults_and_momentum(results):
    u = kestory.Serial_CFD_vField(results)
    mom = kestory.Serial_CFD_momField(fdir=results, fname="continuum_vbins")
    tau = kestory.Serial_CFD_StressField(results)
    assert (u.fname, tau.fname) == ("continuum_vbins", "continuum_tau_xy")
    assert u.labels == ["u", "v", "w"] and mom.labels == ["rhou", "rhov", "rhow"]
    assert tau.labels == ["right", "top", "left", "bottom"] and tau.nperbin == 4
    assert kestory.Serial_CFDField.nhalos == [0, 1, 0]
    assert u.plotfreq == 10 and u.header.continuum_tplot == "10"
    np.testing.assert_allclose(mom.read(0, 2), 0.8 * u.read(0, 2), rtol=1e-15)
    y, profile = u.profile(axis=1, startrec=2, endrec=2)
    assert profile.shape == (18, 3) and profile[-1, 0] > profile[2, 0] > 0
    with pytest.raises(kestory.DataMismatch):
        kestory.Serial_CFD_StressField(results, "continuum_vbins")


def test_catalogue_entries_and_all_postproc(results):
    pp = kestory.Serial_CFD_PostProc(results)
    assert list(pp.plotlist) == ["u", "CFD surface Tau_xx", "CFD surface Tau_xy", "CFD surface Tau_yx",
                                 "CFD surface Tau_yy"]
    assert pp.plotlist["CFD surface Tau_yy"].fname == "continuum_tau_yy"
    assert list(kestory.All_PostProc(results).plotlist) == list(pp.plotlist)


def test_missing_files_are_library_exceptions(tmp_path):
    results = generate(tmp_path, "--records", 3, "--form", "per-record", "--stress", "none")
    os.remove(results + "continuum_vbins.0000001")
    u = kestory.Serial_CFD_vField(results)
    with pytest.raises(kestory.DataNotAvailable, match="continuum_vbins.0000001"):
        u.read(0, 2, missingrec="raise")
    assert u.read(0, 2, missingrec="skip").shape[3] == 2
    with pytest.raises(kestory.DataNotAvailable):
        kestory.Serial_CFD_StressField(results, "continuum_tau_xx")
    os.remove(results + "continuum_header")
    with pytest.raises(kestory.NoResultsInDir):
        kestory.Serial_CFD_PostProc(results)
    with pytest.raises(kestory.DataNotAvailable, match="continuum_header"):
        kestory.Serial_CFD_vField(results)


def test_generator_refuses_bad_options_before_writing(tmp_path):
    for args in (["--grid", "8", "16", "2"], ["--nu", "1", "--re", "10"], ["--stress", "xz"], ["--form", "both"],
                 ["--rho", "-1"], ["--records", "0"]):
        out = tmp_path / "out"
        res = subprocess.run([EXE, str(out), *args], capture_output=True, text=True)
        assert res.returncode == 2, (args, res.stderr)
        assert not out.exists(), args


def test_generator_rewrite_leaves_one_consistent_form(tmp_path):
    results = generate(tmp_path, "--records", 4, "--form", "per-record", "--stress", "xy")
    generate(tmp_path, "--records", 2, "--stress", "xy")
    names = sorted(n for n in os.listdir(results) if not n.startswith("."))
    assert names == ["continuum_header", "continuum_tau_xy", "continuum_vbins"]
    generate(tmp_path, "--records", 2, "--form", "per-record", "--stress", "xy")
    assert kestory.Serial_CFD_vField(results).maxrec == 1
    assert not os.path.exists(results + "continuum_vbins")
