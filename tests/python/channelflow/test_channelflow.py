"""The channelflow source through Python: names and keywords of the reader,
fields and catalogue on the real run of tests/data/channelflow, numpy out, and
the errors of its broken files as Python exceptions."""
import os

import numpy as np
import pytest

import kestory

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "channelflow")
RUN = os.path.join(DATA, "run") + "/"


def oracle(name):
    """The oracle table as a structured array, by numpy alone."""
    return np.genfromtxt(os.path.join(DATA, "oracle", name), delimiter=",", names=True)


def test_reader_attributes_and_velocity_against_the_oracle():
    raw = kestory.Channelflow_RawData(RUN)
    assert isinstance(raw, kestory.RawData)
    assert raw.subdomlist == ["u0.h5", "u5.h5", "u10.h5"]
    assert raw.get_subdomlist() == (raw.subdomlist, 5.0)
    assert (raw.nx, raw.ny, raw.nz, raw.npercell) == (4, 11, 8, 3)
    assert raw.maxrec == 2
    assert raw.get_geom()["Nxpad"] == 6
    table = oracle("expected_u5.csv")
    data = raw.read(1, 1)
    assert data.shape == (4, 11, 8, 1, 3)
    i, j, k = table["i"].astype(int), 10 - table["j"].astype(int), table["k"].astype(int)
    np.testing.assert_allclose(data[i, j, k, 0, 0], table["u"], atol=1e-12)
    np.testing.assert_allclose(data[i, j, k, 0, 1], table["v"], atol=1e-12)
    stored = raw.read_h5field(RUN + "u5.h5")
    assert stored.shape == (4, 11, 8, 3)
    np.testing.assert_allclose(stored[i, j, k, 0], table["u_dev"], atol=1e-12)
    np.testing.assert_allclose(raw.grid[1], np.sort(oracle("grid.csv")["value"][4:15]), atol=1e-14)


def test_read_keywords_reach_the_reader_and_the_fields():
    raw = kestory.Channelflow_RawData(RUN)
    whole = raw.read(0, 0)
    cut = raw.read(0, 0, binlimits=[None, (4, 8), None], wallnormaldir=1)
    np.testing.assert_array_equal(cut, whole[:, 4:8])
    with pytest.raises(ValueError):
        raw.read(0, 0, wallnormaldir=0)
    field = kestory.Channelflow_vField(RUN)
    np.testing.assert_array_equal(field.read(0, 0, wallnormaldir=1), whole)
    with pytest.raises(ValueError):
        field.read(0, 0, wallnormaldir=2)


def test_static_grid_helpers_and_depreciated_wrappers(capfd):
    np.testing.assert_allclose(kestory.Channelflow_RawData.cosinegrid(0, 2, 5),
                               [0, 1 - np.cos(np.pi / 4), 1, 1 + np.cos(np.pi / 4), 2], atol=1e-15)
    raw = kestory.Channelflow_RawData(RUN)
    np.testing.assert_array_equal(raw.get_binvolumes(), raw.get_gridvolumes())
    assert raw.get_grid()[0] == [4, 11, 8]
    out = capfd.readouterr().out
    assert "Call to get_grid are depreciated, please use get_gridtopology instead" in out
    assert "Call to get_binvolumes are depreciated, please use get_binvolumes instead" in out


@pytest.mark.parametrize("cls,labels", [
    (kestory.Channelflow_strainField, ["dudx", "dudy", "dudz", "dvdx", "dvdy", "dvdz", "dwdx", "dwdy", "dwdz"]),
    (kestory.Channelflow_uuField, ["uu", "uv", "uw", "vu", "vv", "vw", "wu", "wv", "ww"]),
    (kestory.Channelflow_vortField, ["x", "y", "z"]),
    (kestory.Channelflow_dissipField, ["mag"]),
])
def test_derived_fields_take_a_record_type_word_and_keep_the_velocity_reader(cls, labels):
    field = cls(RUN, "bins")
    assert isinstance(field, kestory.Channelflow_complexField)
    assert field.labels == labels and field.nperbin == len(labels) and field.cpol_bins is False
    assert field.read(0, 1).shape == (4, 11, 8, 2, len(labels))


def test_uu_is_the_product_of_the_velocity_components():
    v = kestory.Channelflow_vField(RUN).read(2, 2)
    uu = kestory.Channelflow_uuField(RUN).read(2, 2)
    np.testing.assert_allclose(uu[..., 1], v[..., 0] * v[..., 1], rtol=1e-14)


def test_catalogue_names_and_all_postproc():
    names = ["channelflow Velocity", "Channelflow strain", "Channelflow uu", "Channelflow vorticity",
             "Channelflow Dissipation"]
    assert list(kestory.channelflow_PostProc(RUN, "ignored").plotlist) == names
    assert list(kestory.All_PostProc(RUN).plotlist) == names


@pytest.mark.parametrize("bad,error,named", [
    ("truncated", ValueError, "u0.h5"),
    ("not_hdf5", ValueError, "u0.h5"),
    ("no_data_group", ValueError, "u0.h5"),
    ("wrong_shape", ValueError, "u0.h5"),
    ("bad_name", kestory.DataNotAvailable, "unext.h5"),
])
def test_broken_files_raise_naming_the_file(bad, error, named):
    d = os.path.join(DATA, "bad", bad) + "/"
    with pytest.raises(error, match=named):
        kestory.Channelflow_RawData(d).read(0, 0)
