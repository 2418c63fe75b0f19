"""profile / contour with errors=True against block averaging done in numpy on the same records."""
import numpy as np
import pytest

import kestory
from mdfixtures import write_header, write_records


def numpy_blocking(num, den=None):
    """Standard errors of the mean over axis 0 by blocking, with the plateau rule
    B^3 > 2 N (e_B / e_1)^4 (the largest level with two blocks when none meets it).
    With `den`, a block's value is the ratio of its sums."""
    num = np.asarray(num, dtype=float)
    den = np.ones_like(num) if den is None else np.broadcast_to(den, num.shape)
    n = num.shape[0]
    levels = []
    B = 1
    while n // B >= 2:
        nb = n // B
        sn = num[: nb * B].reshape((nb, B) + num.shape[1:]).sum(axis=1)
        sd = den[: nb * B].reshape((nb, B) + num.shape[1:]).sum(axis=1)
        with np.errstate(invalid="ignore", divide="ignore"):
            r = np.where((sn == 0) & (sd == 0), 0.0, sn / sd)
        levels.append(r.std(axis=0, ddof=1) / np.sqrt(nb))
        B *= 2
    e1 = levels[0]
    chosen = np.full(e1.shape, np.nan)
    for k, e in enumerate(levels):
        with np.errstate(invalid="ignore", divide="ignore"):
            met = (2.0 ** k) ** 3 > 2 * n * (e / e1) ** 4
        chosen = np.where(np.isnan(chosen) & met, e, chosen)
    return np.where(np.isnan(chosen), levels[-1], chosen)


@pytest.fixture
def ar1_dir(tmp_path):
    """6 x 4 x 3 bins, 2 components, 300 records of AR(1) noise plus a fixed pattern."""
    rng = np.random.default_rng(3)
    shape = (6, 4, 3, 300, 2)
    x = np.empty(shape)
    x[:, :, :, 0, :] = rng.normal(size=(6, 4, 3, 2))
    for r in range(1, shape[3]):
        x[:, :, :, r, :] = 0.8 * x[:, :, :, r - 1, :] + 0.6 * rng.normal(size=(6, 4, 3, 2))
    x += np.arange(6)[:, None, None, None, None]
    write_header(str(tmp_path), shape[:3], (6.0, 4.0, 3.0))
    write_records(str(tmp_path), "vbins", x)
    return kestory.Field(kestory.MD_RawData(str(tmp_path), "vbins", "d", 2)), x


def test_profile_errors_match_numpy_blocking(ar1_dir):
    field, x = ar1_dir
    for axis in (0, 1, 2):
        coords, mean, error = field.profile(axis, 10, 250, errors=True)
        others = tuple(a for a in (0, 1, 2) if a != axis)
        records = np.moveaxis(x[:, :, :, 10:251, :].mean(axis=others), 1, 0)  # [record, bin, component]
        np.testing.assert_allclose(mean, records.mean(axis=0), rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(error, numpy_blocking(records), rtol=1e-10)
        plain = field.profile(axis, 10, 250)
        assert len(plain) == 2  # without errors nothing changes
        np.testing.assert_array_equal(plain[0], coords)
        np.testing.assert_allclose(plain[1], mean, rtol=1e-12, atol=1e-12)


def test_contour_errors_match_numpy_blocking(ar1_dir):
    field, x = ar1_dir
    X, Z, mean, error = field.contour((0, 2), errors=True)
    records = np.moveaxis(x.mean(axis=1), 2, 0)  # [record, x, z, component]
    assert error.shape == mean.shape == (6, 3, 2)
    np.testing.assert_allclose(error, numpy_blocking(records), rtol=1e-10)
    X0, Z0, plain = field.contour((0, 2))
    np.testing.assert_array_equal(X, X0)
    np.testing.assert_allclose(mean, plain, rtol=1e-12, atol=1e-12)


def test_velocity_errors_block_the_ratios_of_block_sums(tmp_path):
    rng = np.random.default_rng(8)
    nbins, nrecs = (3, 5, 2), 200
    m = rng.integers(0, 4, size=nbins + (nrecs, 1)).astype(float)
    p = m * (1.0 + rng.normal(size=nbins + (nrecs, 3)))
    write_header(str(tmp_path), nbins, (3.0, 5.0, 2.0), "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 10\n")
    write_records(str(tmp_path), "mbins", m)
    write_records(str(tmp_path), "vbins", p)
    v = kestory.MD_vField(str(tmp_path))
    y, u, error = v.profile(1, errors=True)
    p_rec = np.moveaxis(p.sum(axis=(0, 2)), 1, 0)  # [record, y, component]
    m_rec = np.moveaxis(m.sum(axis=(0, 2)), 1, 0)
    np.testing.assert_allclose(u, p_rec.sum(axis=0) / m_rec.sum(axis=0), rtol=1e-12)
    np.testing.assert_allclose(error, numpy_blocking(p_rec, m_rec), rtol=1e-10)
    # not the blocking of per-record ratios
    with np.errstate(invalid="ignore", divide="ignore"):
        naive = numpy_blocking(np.nan_to_num(p_rec / m_rec))
    assert not np.allclose(error, naive, rtol=1e-3)


def test_a_short_window_says_so_and_other_averages_refuse(ar1_dir, capsys, tmp_path):
    field, x = ar1_dir
    capsys.readouterr()
    coords, mean, error = field.profile(1, 0, 2, errors=True)
    assert "reach no plateau" in capsys.readouterr().out
    np.testing.assert_allclose(error, numpy_blocking(np.moveaxis(x[:, :, :, :3, :].mean(axis=(0, 2)), 1, 0)), rtol=1e-10)
    d = tmp_path / "density"
    d.mkdir()
    write_header(str(d), (1, 1, 1), (1.0, 1.0, 1.0), "Averaging ; Nmass_ave ; 10\n")
    write_records(str(d), "mbins", np.ones((1, 1, 1, 4, 1)))
    with pytest.raises(kestory.DataNotAvailable, match="not available"):
        kestory.MD_dField(str(d)).profile(1, errors=True)
