"""The gradient-derived MD fields: their Python surface on small directories,
and their physics on md_sample's plane Couette flow.

Couette checks compare a profile with the analytic one through its noise: the
sample's velocity and temperature noise per bin follow from its model (see
`md_sample --help`), the profile is a linear map of the record-averaged bin
values, so its covariance follows exactly, and the chi-squared of the
deviation must lie in its two-sided Z-sigma band.
"""
import math
import os
import subprocess

import numpy as np
import pytest

import kestory
from mdfixtures import write_header, write_records

# ---------------------------------------------------------------- small directories

INTERVALS = "".join("Averaging ; %s ; 10\n" % n for n in ("Nmass_ave", "Nvel_ave", "NTemp_ave"))


def grad_dir(path, nbins, u, T=None, width=1.0):
    """Bins `width` wide; velocity u[x, y, z, record, 3] carried by 2 molecules per
    bin; temperature T[x, y, z, record] (peculiar) when given."""
    d = str(path)
    binsizes = "".join("Bin size ; binsize(%d) ; %r\n" % (a + 1, width) for a in range(3))
    write_header(d, nbins, [n * width for n in nbins], INTERVALS + binsizes)
    m = np.full(u.shape[:4] + (1,), 2.0)
    write_records(d, "mbins", m)
    write_records(d, "vbins", 2.0 * u)
    if T is not None:
        K = 3.0 * 2.0 * T + 2.0 * np.sum(u * u, axis=4)
        write_records(d, "Tbins", K[..., None], per_record=True)
    return d


def centres(n, width=1.0):
    return -0.5 * n * width + (np.arange(n) + 0.5) * width


@pytest.fixture
def shear_dir(tmp_path):
    """1 x 6 x 1 bins, 10 records: u_x = 2 y, T = 1 + y / 2."""
    y = centres(6)
    u = np.zeros((1, 6, 1, 10, 3))
    u[..., 0] = 2.0 * y[None, :, None, None]
    T = np.broadcast_to((1.0 + 0.5 * y)[None, :, None, None], (1, 6, 1, 10))
    return grad_dir(tmp_path, (1, 6, 1), u, T)


def test_constructors_labels_and_sub_fields(shear_dir):
    cases = [
        (kestory.MD_strainField(shear_dir, rectype="bins"),
         ["dudx", "dudy", "dudz", "dvdx", "dvdy", "dvdz", "dwdx", "dwdy", "dwdz"], {"vField": kestory.MD_vField}),
        (kestory.MD_vortField(shear_dir), ["x", "y", "z"],
         {"vField": kestory.MD_vField, "strainField": kestory.MD_strainField}),
        (kestory.MD_dissipField(shear_dir), ["mag"],
         {"vField": kestory.MD_vField, "strainField": kestory.MD_strainField}),
        (kestory.MD_dTdrField(shear_dir, rectype="bins", peculiar=False), ["dTdx", "dTdy", "dTdz"],
         {"TField": kestory.MD_TField}),
        (kestory.MD_heatfluxapprox(shear_dir), ["qx", "qy", "qz"],
         {"dTdrField": kestory.MD_dTdrField, "dudrField": kestory.MD_strainField}),
        (kestory.MD_ufluctField(shear_dir), ["x", "y", "z"], {"vField": kestory.MD_vField}),
    ]
    for field, labels, subs in cases:
        name = type(field).__name__
        assert isinstance(field, kestory.MD_complexField), name
        assert (field.labels, field.nperbin, field.plotfreq, field.maxrec) == (labels, len(labels), 10, 9), name
        for attr, cls in subs.items():
            assert isinstance(getattr(field, attr), cls), (name, attr)
        with pytest.raises(AttributeError):
            setattr(field, next(iter(subs)), None)
    assert cases[3][0].TField.peculiar is False


# The values of a linear shear are tested in C++ (mdgradfields_test.cpp);
# here the arrays the bound classes hand back.
def test_gradient_fields_return_numpy_arrays(shear_dir):
    G = kestory.MD_strainField(shear_dir).read(0, 9)
    assert G.shape == (1, 6, 1, 1, 9) and G.dtype == np.float64  # records 0..9 averaged into one
    for cls, n in ((kestory.MD_vortField, 3), (kestory.MD_dissipField, 1)):
        y, prof = cls(shear_dir).profile(1)
        assert y.shape == (6,) and prof.shape == (6, n) and prof.dtype == np.float64


def test_gradient_keywords_reach_every_reading_operation(shear_dir):
    strain = kestory.MD_strainField(shear_dir)
    assert strain.read(0, 9, preavgaxes=()).shape == (1, 6, 1, 10, 9)
    assert strain.read(0, 9, preavgaxes=[3], highpassfilter=0.5).shape == (1, 6, 1, 1, 9)
    assert strain.averaged_data(2, 5, (3,), preavgaxes=None).shape == (1, 6, 1, 9)
    y, prof = strain.profile(1, 0, 9, preavgaxes=(), binlimits=[None, (1, 4), None])
    assert prof.shape == (3, 9)
    np.testing.assert_allclose(prof[:, 1], 2.0, rtol=1e-12)
    X, Y, c = kestory.MD_vortField(shear_dir).contour((0, 1), preavgaxes=3)
    assert c.shape == (1, 6, 3)
    assert strain.quiver((0, 1), preavgaxes=(0, 3))[2].shape == (1, 6, 2)
    dTdr = kestory.MD_dTdrField(shear_dir)
    np.testing.assert_allclose(dTdr.read(0, 9, preavgaxes=())[..., 1], 0.5, rtol=1e-12)

    # A keyword holds for its call only, also when the call fails.
    with pytest.raises(ValueError, match="component axis"):
        strain.profile(1, preavgaxes=4)
    assert strain.read(0, 9).shape[3] == 1
    with pytest.raises(TypeError, match="highpassfilter must be a number, not str"):
        strain.read(0, 9, highpassfilter="strong")
    with pytest.raises(TypeError, match="preavgaxes must be"):
        strain.read(0, 9, preavgaxes="x")
    with pytest.raises(TypeError, match="bogus"):
        strain.read(0, 9, bogus=1)
    with pytest.raises(TypeError, match="preavgaxes"):
        kestory.MD_ufluctField(shear_dir).read(0, 9, preavgaxes=3)


def test_heatfluxapprox_coefficients_per_call(tmp_path):
    # The model's values are tested in C++ (mdgradfields_test.cpp); here the
    # keywords k, c, f reach read, profile and averaged_data for their call only.
    y = centres(5)
    u = np.zeros((1, 5, 1, 2, 3))
    u[..., 0] = 3.0 * y[None, :, None, None]
    T = np.broadcast_to((1.0 + 0.5 * y)[None, :, None, None], (1, 5, 1, 2))
    d = grad_dir(tmp_path, (1, 5, 1), u, T)
    q = kestory.MD_heatfluxapprox(d)
    plain = q.read(0, 1)
    custom = q.read(0, 1, k=1, c=2, f=1)
    assert custom.shape == plain.shape == (1, 5, 1, 1, 3)
    assert not np.allclose(custom, plain)
    np.testing.assert_allclose(q.profile(1, k=1, c=2, f=1)[1], custom[0, :, 0, 0, :], rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(q.read(0, 1), plain)
    np.testing.assert_allclose(q.averaged_data(0, 1, (0, 2, 3), c=1.0)[:, 0],
                               q.read(0, 1, c=1.0)[0, :, 0, 0, 0], rtol=1e-12, atol=1e-12)


def test_temperature_gradient_never_fills_missing_records(shear_dir):
    # Which calls raise is tested in C++; here the keyword and the exception class.
    os.remove(os.path.join(shear_dir, "Tbins.0000004"))
    with pytest.raises(kestory.DataNotAvailable):
        kestory.MD_dTdrField(shear_dir).profile(1, missingrec="returnzeros")


def test_ufluct_reads_with_bin_limits(tmp_path):
    # The subtraction is tested in C++ (mdgradfields_test.cpp).
    rng = np.random.default_rng(5)
    d = grad_dir(tmp_path, (3, 5, 2), rng.normal(size=(3, 5, 2, 4, 3)))
    assert kestory.MD_ufluctField(d).read(0, 3).shape == (3, 5, 2, 4, 3)
    assert kestory.MD_ufluctField(d).read(0, 3, binlimits=[None, (2, 5), None]).shape == (3, 3, 2, 4, 3)


def test_missing_bin_sizes_fail_at_read_not_at_construction(tmp_path):
    d = str(tmp_path)
    write_header(d, (1, 3, 1), (1.0, 3.0, 1.0), INTERVALS)
    write_records(d, "mbins", np.ones((1, 3, 1, 1, 1)))
    write_records(d, "vbins", np.ones((1, 3, 1, 1, 3)))
    strain = kestory.MD_strainField(d)
    with pytest.raises(kestory.HeaderKeyError, match="binsize1"):
        strain.read(0, 0)


# ---------------------------------------------------------------- Couette flow from md_sample

EXE = os.path.join(os.environ.get("QV_BUILD", "build"), "tools", "md_sample")
Z = 5.0
NBINS = (4, 12, 4)
DOMAIN = (8.0, 18.0, 6.0)
RECORDS, SHEAR, DENSITY, TEMPERATURE = 20, 0.4, 0.8, 1.2
INTERVAL = 100  # md_sample's default averaging interval


@pytest.fixture(scope="module")
def couette(tmp_path_factory):
    if not (os.path.isfile(EXE) and os.access(EXE, os.X_OK)):
        pytest.fail(f"md_sample is not built at {os.path.abspath(EXE)} (QV_BUILD names the build directory)",
                    pytrace=False)
    d = str(tmp_path_factory.mktemp("couette"))
    args = [EXE, d, "--nbins", *NBINS, "--domain", *DOMAIN, "--records", RECORDS, "--shear", SHEAR,
            "--density", DENSITY, "--temperature", TEMPERATURE, "--seed", 7, "--only", "mbins,vbins,Tbins"]
    res = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    return d


def poisson_mean(lam, g):
    """E[g(N); N > 0] for N ~ Poisson(lam)."""
    kmax = int(lam + 15.0 * math.sqrt(lam) + 40)
    return sum(math.exp(-lam + k * math.log(lam) - math.lgamma(k + 1)) * g(k) for k in range(1, kmax))


def bin_noise():
    """Variances of one bin's record-averaged velocity component and peculiar
    temperature. Per record u = u0 + s/N with s ~ sqrt(N T) N(0,1), and
    T = T0 chi2(3(N - 1)) / (3N), with N ~ Poisson(rho V f)."""
    lam = DENSITY * np.prod(np.divide(DOMAIN, NBINS)) * INTERVAL
    var_u = TEMPERATURE * poisson_mean(lam, lambda n: 1.0 / n)
    inv, inv2 = poisson_mean(lam, lambda n: 1.0 / n), poisson_mean(lam, lambda n: 1.0 / n ** 2)
    var_T = TEMPERATURE ** 2 * (2.0 / 3.0 * poisson_mean(lam, lambda n: (n - 1.0) / n ** 2) + inv2 - inv ** 2)
    return var_u / RECORDS, var_T / RECORDS


def profile_operator(axis):
    """Matrix from the bin values (flattened) to the y-profile of their
    derivative along `axis`: central differences inside, one-sided at the ends."""
    n = int(np.prod(NBINS))
    basis = np.eye(n).reshape((n,) + NBINS)
    d = np.gradient(basis, DOMAIN[axis] / NBINS[axis], axis=axis + 1)
    return d.mean(axis=(1, 3)).T


def chi2_band(k, z=Z):
    """Two-sided z-sigma band of a chi-squared with k degrees of freedom (Wilson-Hilferty)."""
    c = 2.0 / (9.0 * k)
    return k * max(1.0 - c - z * math.sqrt(c), 0.0) ** 3, k * (1.0 - c + z * math.sqrt(c)) ** 3


def check_profile(got, expected, cov, what):
    """The deviation's chi-squared under `cov` inside the band; along the modes
    that `cov` leaves without noise the deviation must vanish."""
    r = np.asarray(got, dtype=float) - expected
    assert np.all(np.isfinite(r)), f"{what}: not finite: {got}"
    w, v = np.linalg.eigh(cov)
    noisy = w > 1e-10 * w.max()
    z = (v[:, noisy].T @ r) / np.sqrt(w[noisy])
    chi2 = float(z @ z)
    lo, hi = chi2_band(int(noisy.sum()))
    assert lo < chi2 < hi, f"{what}: chi-squared {chi2:.2f} over {noisy.sum()} modes outside ({lo:.2f}, {hi:.2f})\n" \
                           f" got {np.round(got, 5)}\n expected {np.round(expected, 5)}"
    exact = v[:, ~noisy].T @ r
    assert np.all(np.abs(exact) < 1e-9), f"{what}: deviation {exact} along modes without noise"


def slot_covariance(var, axes):
    """Covariance of a y-profile that sums derivatives along `axes` of independent components."""
    return sum(var * profile_operator(a) @ profile_operator(a).T for a in axes)


def test_couette_strain_rate_is_the_shear(couette):
    var_u, _ = bin_noise()
    _, G = kestory.MD_strainField(couette).profile(1)
    assert G.shape == (NBINS[1], 9)
    for slot in range(9):
        c, a = divmod(slot, 3)
        expected = SHEAR if (c, a) == (0, 1) else 0.0
        check_profile(G[:, slot], np.full(NBINS[1], expected), slot_covariance(var_u, [a]), "strain slot %d" % slot)
    # Per-record gradients averaged afterwards are the same thing: the gradient is linear.
    np.testing.assert_allclose(kestory.MD_strainField(couette).profile(1, preavgaxes=())[1], G, rtol=1e-9, atol=1e-12)


def test_couette_vorticity_is_minus_the_shear(couette):
    var_u, _ = bin_noise()
    _, w = kestory.MD_vortField(couette).profile(1)
    expected = [0.0, 0.0, -SHEAR]
    axes = [(1, 2), (2, 0), (0, 1)]  # the derivative axes of the two terms of each component
    for c in range(3):
        check_profile(w[:, c], np.full(NBINS[1], expected[c]), slot_covariance(var_u, axes[c]), "vorticity %d" % c)


def test_couette_dissipation_is_the_shear_squared(couette):
    var_u, _ = bin_noise()
    diss = kestory.MD_dissipField(couette)
    G = kestory.MD_strainField(couette).read(0, RECORDS - 1)
    np.testing.assert_allclose(diss.read(0, RECORDS - 1), np.sum(G ** 2, axis=4, keepdims=True), rtol=1e-12)
    # E[sum of squared gradients] = shear^2 + the variances of the nine noisy
    # gradients. The fluctuation is 2 shear times that of du/dy to first order,
    # plus the (much smaller) fluctuation of the squared noise, taken as
    # independent between bins.
    var_slot = []  # per bin: the variance of one component's derivative along each axis
    for a in range(3):
        rowsq = (np.gradient(np.eye(NBINS[a]), DOMAIN[a] / NBINS[a], axis=0) ** 2).sum(axis=1)
        shape = [1, 1, 1]
        shape[a] = NBINS[a]
        var_slot.append(np.broadcast_to(var_u * rowsq.reshape(shape), NBINS))
    ncols = NBINS[0] * NBINS[2]
    bias = (3 * sum(var_slot)).mean(axis=(0, 2))
    quadratic = (3 * sum(2 * v ** 2 for v in var_slot)).sum(axis=(0, 2)) / ncols ** 2
    cov = 4 * SHEAR ** 2 * slot_covariance(var_u, [1]) + np.diag(quadratic)
    _, D = diss.profile(1)
    expected = SHEAR ** 2 + bias
    z = (D[:, 0] - expected) / np.sqrt(np.diag(cov))
    assert np.all(np.abs(z) < Z), f"dissipation per bin: z = {np.round(z, 2)}"
    mean = np.full(NBINS[1], 1.0 / NBINS[1])
    z_mean = mean @ (D[:, 0] - expected) / math.sqrt(mean @ cov @ mean)
    assert abs(z_mean) < Z, f"dissipation over all bins: {D[:, 0].mean()} against {expected.mean()}, z = {z_mean:.2f}"


def test_couette_temperature_gradient_is_zero(couette):
    _, var_T = bin_noise()
    _, g = kestory.MD_dTdrField(couette).profile(1)
    for a in range(3):
        check_profile(g[:, a], np.zeros(NBINS[1]), slot_covariance(var_T, [a]), "dT/d axis %d" % a)
    # The model heat flux with its defaults is (0, dT/dy / 2, 0), and in
    # general the model applied to the two averaged gradients.
    _, G = kestory.MD_strainField(couette).profile(1)
    _, q = kestory.MD_heatfluxapprox(couette).profile(1, k=0.7, c=1.5, f=2.0)
    want = np.stack([1.5 * G[:, 1] * g[:, 1], (0.7 + 6.0 * G[:, 1] ** 2) * g[:, 1], 0 * g[:, 1]], axis=1)
    np.testing.assert_allclose(q, want, rtol=1e-12, atol=1e-15)


def test_couette_fluctuation_about_the_laminar_profile(couette):
    var_u, _ = bin_noise()
    y = centres(NBINS[1], DOMAIN[1] / NBINS[1])
    _, u = kestory.MD_ufluctField(couette).profile(1)
    cov = np.eye(NBINS[1]) * var_u / (NBINS[0] * NBINS[2])
    check_profile(u[:, 0], SHEAR * y - np.linspace(-1.0, 1.0, NBINS[1]), cov, "u'_x")
    check_profile(u[:, 1], np.zeros(NBINS[1]), cov, "u'_y")
