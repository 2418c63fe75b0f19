"""md_sample writes plane Couette flow in the MD code's formats; these tests
check its files, and the fields the library derives from them, against the
analytic answers.

Tolerances come from the sampling noise: each check divides the deviation from
the analytic value by its standard error and accepts |z| < Z, or, for a
profile of k bins, a chi-squared inside its two-sided Z-sigma band (so a
profile without any noise fails as well as a wrong one).
"""
import glob
import math
import os
import subprocess

import numpy as np
import pytest

EXE = os.path.join(os.environ.get("QV_BUILD", "build"), "tools", "md_sample")
Z = 5.0  # a fixed seed passes or fails for good; 5 sigma is ~1 in 1.7 million

# The flow of the main sample directory (deliberately not the program's defaults).
NBINS = (6, 12, 4)
DOMAIN = (9.0, 18.0, 6.0)
RECORDS = 25
SHEAR, DENSITY, TEMPERATURE = 0.15, 0.7, 1.3
VISCOSITY, PCONF, POTENTIAL = 1.7, 0.4, -3.5
FLOW_ARGS = ["--nbins", *NBINS, "--domain", *DOMAIN, "--records", RECORDS, "--shear", SHEAR,
             "--density", DENSITY, "--temperature", TEMPERATURE, "--viscosity", VISCOSITY,
             "--pconf", PCONF, "--potential", POTENTIAL]

ALL_FILES = {  # name: (values per bin, per-record form by default, count file)
    "mbins": (1, False, True), "msolv": (1, False, True), "mpoly": (1, False, True),
    "msnap": (1, True, True), "vbins": (3, False, False), "vsolv": (3, False, False),
    "vpoly": (3, False, False), "vsnap": (3, True, False), "Fext": (3, False, False),
    "combin": (3, True, False), "Tbins": (1, False, False), "ebins": (1, False, False),
    "esnap": (1, True, False), "Fvext": (1, False, False), "P": (1, False, False),
    "pVA_k": (9, False, False), "pVA_c": (9, False, False), "pVA": (9, False, False),
    "hfVA_k": (3, True, False), "hfVA_c": (3, True, False), "hfVA": (3, True, False),
    "mflux": (6, False, True), "msurf": (6, False, True), "vflux": (18, False, False),
    "psurface": (18, False, False), "eflux": (6, False, False), "esurface": (6, False, False),
    "dsurf_mflux": (6, False, True), "dsurf_vflux": (18, False, False), "dsurf_eflux": (6, False, False),
}
FACE_FILES = ("mflux", "msurf", "vflux", "psurface", "eflux", "esurface", "dsurf_mflux", "dsurf_vflux",
              "dsurf_eflux")


# ---------------------------------------------------------------- helpers

def run_sample(exe, outdir, *args, status=0):
    res = subprocess.run([exe, str(outdir), *map(str, args)], capture_output=True, text=True, timeout=300)
    assert res.returncode == status, (
        f"md_sample {' '.join(map(str, args))} exited {res.returncode}, expected {status}\n"
        f"stdout: {res.stdout}\nstderr: {res.stderr}")
    return res


def read_header(d):
    """name -> value text, parsed as the MD readers do."""
    values = {}
    with open(os.path.join(d, "simulation_header")) as f:
        for line in f:
            parts = line.rstrip("\n").split(";")
            assert len(parts) >= 3, f"header line without three fields: {line!r}"
            values[parts[1].strip().replace("(", "").replace(")", "")] = parts[2].strip()
    return values


def chi2_band(k, z=Z):
    """Two-sided z-sigma band of a chi-squared with k degrees of freedom (Wilson-Hilferty)."""
    c = 2.0 / (9.0 * k)
    return k * max(1.0 - c - z * math.sqrt(c), 0.0) ** 3, k * (1.0 - c + z * math.sqrt(c)) ** 3


def check_profile(got, expected, se, what):
    got, expected, se = np.broadcast_arrays(*(np.asarray(a, dtype=float) for a in (got, expected, se)))
    assert np.all(np.isfinite(got)), f"{what}: not finite: {got}"
    z = (got - expected) / se
    chi2 = float(np.sum(z * z))
    lo, hi = chi2_band(z.size)
    assert lo < chi2 < hi, (f"{what}: chi-squared {chi2:.2f} over {z.size} bins is outside ({lo:.2f}, {hi:.2f});"
                            f" z = {np.round(z, 2)}\n got {got}\n expected {expected}")


def check_value(got, expected, se, what):
    z = (got - expected) / se
    assert abs(z) < Z, f"{what}: {got} against {expected}, {z:.2f} standard errors ({se:.3g}) away"


def check_slope(y, u, se, slope, what):
    """Weighted least-squares slope of u(y) against the expected slope."""
    w = 1.0 / se ** 2
    ym = np.sum(w * y) / np.sum(w)
    sxx = np.sum(w * (y - ym) ** 2)
    fitted = np.sum(w * (y - ym) * u) / sxx
    check_value(fitted, slope, 1.0 / math.sqrt(sxx), what)


def poisson_inverse_mean(lam):
    """E[1/N; N > 0] for N ~ Poisson(lam)."""
    kmax = int(lam + 15.0 * math.sqrt(lam) + 40)
    return sum(math.exp(-lam + k * math.log(lam) - math.lgamma(k + 1)) / k for k in range(1, kmax))


class Sample:
    """A directory written by md_sample: its header, grid and files as Field arrays."""

    def __init__(self, d):
        self.dir = str(d)
        self.h = read_header(self.dir)
        self.n = tuple(int(self.h["gnbins%d" % a]) for a in (1, 2, 3))
        self.nrec = int(self.h["sample_records"])
        self.cyl = int(self.h["cpol_bins"]) != 0
        L = [float(self.h["globaldomain%d" % a]) for a in (1, 2, 3)]
        if self.cyl:
            self.r_oi, self.r_io = float(self.h["r_oi"]), float(self.h["r_io"])
            L = [self.r_io - self.r_oi, 2.0 * math.pi, L[2]]
        self.width = [L[a] / self.n[a] for a in range(3)]
        self.centres = [-L[a] / 2.0 + (np.arange(self.n[a]) + 0.5) * self.width[a] for a in range(3)]
        if self.cyl:
            rmid = self.r_oi + (np.arange(self.n[0]) + 0.5) * self.width[0]
            self.V = (rmid * self.width[0] * self.width[1] * self.width[2])[:, None, None, None, None]
        else:
            self.V = self.width[0] * self.width[1] * self.width[2]
        self.gamma = float(self.h["sample_shear"])
        self.rho = float(self.h["sample_density"])
        self.T = float(self.h["sample_temperature"])

    def f(self, name):
        return int(self.h[name])

    def path(self, name):
        return os.path.join(self.dir, name)

    def load(self, name, nperbin, dtype=np.float64):
        """[x, y, z, record, component] from either form of the file."""
        nx, ny, nz = self.n
        if os.path.isfile(self.path(name)):
            flat = np.fromfile(self.path(name), dtype=dtype)
        else:
            files = sorted(glob.glob(self.path(name) + ".*"))
            assert files, f"neither {name} nor {name}.* in {self.dir}"
            flat = np.concatenate([np.fromfile(p, dtype=dtype) for p in files])
        assert flat.size == self.nrec * nperbin * nx * ny * nz, f"{name}: {flat.size} values"
        return flat.reshape(self.nrec, nperbin, nz, ny, nx).transpose(4, 3, 2, 0, 1).astype(np.float64)


@pytest.fixture(scope="session")
def md_sample():
    if not (os.path.isfile(EXE) and os.access(EXE, os.X_OK)):
        pytest.fail(f"md_sample is not built at {os.path.abspath(EXE)}: build the md_sample target "
                    "(QV_BUILD names the build directory)", pytrace=False)
    return EXE


@pytest.fixture(scope="session")
def couette(md_sample, tmp_path_factory):
    d = tmp_path_factory.mktemp("couette")
    run_sample(md_sample, d, *FLOW_ARGS)
    return Sample(d)


@pytest.fixture(scope="session")
def kestory_lib():
    import kestory
    assert hasattr(kestory, "All_PostProc"), "kestory has no All_PostProc yet"
    return kestory


def xz_rec_sum(a):
    """Sum over x, z and records: [y, component]."""
    return a.sum(axis=(0, 2, 3))


# ---------------------------------------------------------------- the files

def test_header_holds_every_name_the_md_fields_read(couette):
    h = couette.h
    assert h["sim_date"] == "20240315"
    assert [h["gnbins%d" % a] for a in (1, 2, 3)] == [str(n) for n in NBINS]
    assert [float(h["globaldomain%d" % a]) for a in (1, 2, 3)] == list(DOMAIN)
    assert h["cpol_bins"] == "0" and "r_oi" not in h and "r_io" not in h
    for name in ("Nmass_ave", "Nvel_ave", "NTemp_ave", "Nstress_ave", "Nenergy_ave", "Nheatflux_ave",
                 "Nvflux_ave", "Neflux_ave", "Nmflux_ave", "Nsurfm_ave"):
        assert h[name] == "100", name
    assert float(h["delta_t"]) > 0.0
    assert [float(h["binsize%d" % a]) for a in (1, 2, 3)] == [L / n for L, n in zip(DOMAIN, NBINS)]
    assert (couette.gamma, couette.rho, couette.T) == (SHEAR, DENSITY, TEMPERATURE)
    assert (float(h["sample_viscosity"]), float(h["sample_pconf"]), float(h["sample_potential"])) == (
        VISCOSITY, PCONF, POTENTIAL)
    assert int(h["sample_records"]) == RECORDS
    with open(couette.path("simulation_header")) as f:
        assert f.readline() == "Simulation run on Date;  sim_date ; 20240315\n"
        assert f.readline() == "Averaging Bins in x ;  gnbins(1) ; 6\n"


def test_every_file_in_its_form_and_nothing_else(couette):
    nb = np.prod(NBINS)
    expected = {"simulation_header"}
    for name, (nperbin, per_record, _) in ALL_FILES.items():
        if per_record:
            recs = ["%s.%07d" % (name, r) for r in range(RECORDS)]
            for rec in recs:
                assert os.path.getsize(couette.path(rec)) == nb * nperbin * 8, rec
            expected.update(recs)
        else:
            assert os.path.getsize(couette.path(name)) == RECORDS * nb * nperbin * 8, name
            expected.add(name)
    assert set(os.listdir(couette.dir)) == expected  # no temporaries left behind


def test_files_agree_with_each_other_bin_by_bin(couette):
    s = couette
    m, p, K = s.load("mbins", 1), s.load("vbins", 3), s.load("Tbins", 1)[..., 0]
    assert np.all(m == np.round(m)) and m.min() >= 0
    np.testing.assert_array_equal(s.load("msolv", 1) + s.load("mpoly", 1), m)
    np.testing.assert_allclose(s.load("vsolv", 3) + s.load("vpoly", 3), p, rtol=0, atol=1e-9)
    pk, pc, pva = s.load("pVA_k", 9), s.load("pVA_c", 9), s.load("pVA", 9)
    np.testing.assert_allclose(pk + pc, pva, rtol=0, atol=1e-12)
    vf = s.V * s.f("Nstress_ave")
    np.testing.assert_allclose(pk[..., 0] + pk[..., 4] + pk[..., 8], K / vf, rtol=1e-12, atol=1e-12)
    for a, b in ((1, 3), (2, 6), (5, 7)):  # both tensors are symmetric
        np.testing.assert_allclose(pk[..., a], pk[..., b], rtol=0, atol=1e-12)
        np.testing.assert_allclose(pc[..., a], pc[..., b], rtol=0, atol=1e-12)
    np.testing.assert_allclose(s.load("P", 1)[..., 0], (pva[..., 0] + pva[..., 4] + pva[..., 8]) / 3, atol=1e-12)
    np.testing.assert_allclose(s.load("hfVA_k", 3) + s.load("hfVA_c", 3), s.load("hfVA", 3), atol=1e-12)
    assert not np.any(s.load("Fext", 3))
    # The thermal part of the squared speeds can never be negative: K >= |p|^2 / N.
    m0 = m[..., 0]
    assert np.all(K - np.sum(p * p, axis=-1) / np.where(m0 > 0, m0, 1) >= -1e-9 * K)


def test_velocity_profile_has_the_shear_rate(couette):
    s = couette
    M, P = xz_rec_sum(s.load("mbins", 1))[:, 0], xz_rec_sum(s.load("vbins", 3))
    u = P / M[:, None]                         # sum first, then divide
    se = np.sqrt(s.T / M)                      # thermal noise of a mean over M molecules
    y = s.centres[1]
    check_profile(u[:, 0], SHEAR * y, se, "u_x(y)")
    check_profile(u[:, 1], 0.0, se, "u_y(y)")
    check_profile(u[:, 2], 0.0, se, "u_z(y)")
    check_slope(y, u[:, 0], se, SHEAR, "du_x/dy")


def test_density_is_uniform(couette):
    s = couette
    f = s.f("Nmass_ave")
    nsum = np.prod(NBINS) // NBINS[1] * RECORDS          # bins and records summed per y bin
    counts = xz_rec_sum(s.load("mbins", 1))[:, 0]
    se = math.sqrt(DENSITY / (s.V * f * nsum))          # Poisson
    check_profile(counts / (s.V * f * nsum), DENSITY, se, "rho(y)")
    check_value(counts.sum() / (s.V * f * nsum * NBINS[1]), DENSITY, se / math.sqrt(NBINS[1]), "rho")
    snap = xz_rec_sum(s.load("msnap", 1))[:, 0]         # one sample per record
    check_profile(snap / (s.V * nsum), DENSITY, math.sqrt(DENSITY / (s.V * nsum)), "rho(y) of msnap")


def test_temperature_is_uniform(couette):
    s = couette
    M = xz_rec_sum(s.load("mbins", 1))[:, 0]
    P = xz_rec_sum(s.load("vbins", 3))
    Ksum = xz_rec_sum(s.load("Tbins", 1))[:, 0]
    T = (Ksum / M - np.sum((P / M[:, None]) ** 2, axis=1)) / 3.0
    # sum of 3 M squared thermal velocities less the 3 of the mean: T chi2(3M - 3) / (3M)
    check_profile(T, TEMPERATURE * (1.0 - 1.0 / M), TEMPERATURE * np.sqrt(2.0 / (3.0 * M)), "T(y)")
    check_value(np.sum(M * T) / M.sum(), TEMPERATURE * (1.0 - len(M) / M.sum()),
                TEMPERATURE * math.sqrt(2.0 / (3.0 * M.sum())), "T of the whole domain")


def test_each_bin_scatters_as_poisson_counts_of_thermal_molecules(couette):
    s = couette
    lam = DENSITY * s.V * s.f("Nmass_ave")
    N = s.load("mbins", 1)[..., 0]
    n = N.size
    check_value(N.mean() / lam, 1.0, 1.0 / math.sqrt(lam * n), "mean count / (rho V f)")
    check_value(np.mean((N - lam) ** 2) / lam, 1.0, math.sqrt((2 * lam ** 2 + lam) / n) / lam,
                "count variance / mean")
    # The velocity sum of N molecules scatters about N u with variance N T per component.
    assert N.min() > 0  # with rho V f = 236 an empty bin is a fault
    p = s.load("vbins", 3)
    resid = p.copy()
    resid[..., 0] -= N * SHEAR * s.centres[1][None, :, None, None]
    zv = (resid / np.sqrt(N * TEMPERATURE)[..., None]).ravel()
    check_value(zv.mean(), 0.0, 1.0 / math.sqrt(zv.size), "mean velocity noise")
    check_value(zv.var(), 1.0, math.sqrt(2.0 / zv.size), "velocity noise variance / (N T)")
    # About their own mean velocity, the N molecules of a bin carry T per each of 3(N - 1) degrees of freedom,
    # in every direction alike: sum over bins of (V f pVA_k - p p / N) = T (N - 1) I.
    K = s.load("Tbins", 1)[..., 0]
    dof = np.sum(N - 1)
    thermal = np.sum(K - np.sum(p * p, axis=-1) / N)
    check_value(thermal / (3 * dof), TEMPERATURE, TEMPERATURE * math.sqrt(2.0 / (3 * dof)),
                "thermal energy per degree of freedom")
    C = s.load("pVA_k", 9) * (s.V * s.f("Nstress_ave")) - (p[..., :, None] * p[..., None, :]).reshape(
        p.shape[:-1] + (9,)) / N[..., None]
    for c in range(9):
        diag = c in (0, 4, 8)
        check_value(C[..., c].sum() / dof, TEMPERATURE if diag else 0.0,
                    TEMPERATURE * math.sqrt((2.0 if diag else 1.0) / dof), "thermal tensor component %d" % c)


def test_polymer_and_solvent_are_random_shares_of_the_molecules(couette):
    s = couette
    c = float(s.h["sample_poly_fraction"])
    N = s.load("mbins", 1)[..., 0]
    for name, vname, share in (("mpoly", "vpoly", c), ("msolv", "vsolv", 1.0 - c)):
        n = s.load(name, 1)[..., 0]
        check_value(n.sum() / N.sum(), share, math.sqrt(c * (1 - c) / N.sum()), name + " share")
        # each part's velocity sum is that of its own n thermal molecules
        p = s.load(vname, 3)
        p[..., 0] -= n * SHEAR * s.centres[1][None, :, None, None]
        ok = n > 0
        zv = (p[ok] / np.sqrt(n[ok] * TEMPERATURE)[:, None]).ravel()
        check_value(zv.mean(), 0.0, 1.0 / math.sqrt(zv.size), vname + " mean velocity noise")
        check_value(zv.var(), 1.0, math.sqrt(2.0 / zv.size), vname + " velocity noise variance / (n T)")


def test_kinetic_pressure_is_density_times_temperature_plus_streaming(couette):
    s = couette
    f = s.f("Nstress_ave")
    lam = DENSITY * s.V * f
    nsum = np.prod(NBINS) // NBINS[1] * RECORDS
    pk = s.load("pVA_k", 9)
    trace3 = (pk[..., 0] + pk[..., 4] + pk[..., 8]).mean(axis=(0, 2, 3)) / 3.0
    u2 = (SHEAR * s.centres[1]) ** 2
    # K = N|u|^2 + 2u.s + trace C with N ~ Poisson(lam): var K = lam((u^2 + 3T)^2 + 4u^2 T + 6T^2)
    varK = lam * ((u2 + 3 * TEMPERATURE) ** 2 + 4 * u2 * TEMPERATURE + 6 * TEMPERATURE ** 2)
    se = np.sqrt(varK / nsum) / (3.0 * s.V * f)
    check_profile(trace3, DENSITY * (TEMPERATURE + u2 / 3.0), se, "trace(pVA_k)/3 (y)")


def test_configurational_pressure_and_shear_stress(couette):
    s = couette
    pc = s.load("pVA_c", 9)
    nsum = np.prod(NBINS) // NBINS[1] * RECORDS
    mean = pc.mean(axis=(0, 2, 3))
    se = pc.std(axis=(0, 2, 3), ddof=1) / math.sqrt(nsum)
    expected = np.zeros(9)
    expected[[0, 4, 8]] = PCONF
    expected[[1, 3]] = -VISCOSITY * SHEAR
    for c in (0, 1, 2, 4, 5, 8):  # the other three repeat 1, 2, 5
        check_profile(mean[:, c], expected[c], se[:, c], "pVA_c component %d (y)" % c)


def test_potential_energy_and_centre_of_mass(couette):
    s = couette
    m = s.load("mbins", 1)[..., 0]
    U = s.load("ebins", 1)[..., 0] - s.load("Tbins", 1)[..., 0] / 2.0
    phi = U.sum() / m.sum()
    se = np.std(U - POTENTIAL * m, ddof=1) * math.sqrt(m.size) / m.sum()
    check_value(phi, POTENTIAL, se, "potential energy per molecule")
    com = s.load("combin", 3)
    for c in range(3):  # uniform positions in a bin: variance width^2/12 per molecule
        check_value(com[..., c].sum(), 0.0, s.width[c] * math.sqrt(m.sum() / 12.0), "summed position %d" % c)
        check_profile(xz_rec_sum(com)[:, c], 0.0, s.width[c] * np.sqrt(xz_rec_sum(s.load("mbins", 1))[:, 0] / 12.0),
                      "summed position %d (y)" % c)


def test_old_runs_store_counts_as_4_byte_integers(md_sample, couette, tmp_path):
    run_sample(md_sample, tmp_path, *FLOW_ARGS, "--old-int")
    s = Sample(tmp_path)
    assert s.h["sim_date"] == "20141201"
    nb = np.prod(NBINS)
    for name in ("mbins", "msolv", "mpoly"):
        assert os.path.getsize(s.path(name)) == RECORDS * nb * 4, name
    for r in range(RECORDS):
        assert os.path.getsize(s.path("msnap.%07d" % r)) == nb * 4
    assert os.path.getsize(s.path("vbins")) == RECORDS * nb * 3 * 8
    m = s.load("mbins", 1, dtype=np.int32)
    # the same draws as the run that writes doubles, only stored as integers
    np.testing.assert_array_equal(m, couette.load("mbins", 1))
    np.testing.assert_array_equal(s.load("msolv", 1, np.int32) + s.load("mpoly", 1, np.int32), m)
    np.testing.assert_array_equal(s.load("msnap", 1, np.int32), couette.load("msnap", 1))
    for name in ("mflux", "msurf", "dsurf_mflux"):
        assert os.path.getsize(s.path(name)) == RECORDS * nb * 6 * 4, name
        np.testing.assert_array_equal(s.load(name, 6, np.int32), couette.load(name, 6))
    assert os.path.getsize(s.path("vflux")) == RECORDS * nb * 18 * 8


def test_cylindrical_bins(md_sample, tmp_path, kestory_lib):
    run_sample(md_sample, tmp_path, "--cylindrical", "--radii", 1.5, 4.5, "--nbins", 6, 8, 3, "--domain", 10, 10, 3,
               "--shear", 0.2, "--records", 10)
    s = Sample(tmp_path)
    h = s.h
    assert (h["cpol_bins"], float(h["r_oi"]), float(h["r_io"])) == ("1", 1.5, 4.5)
    assert [h["gnbins%d" % a] for a in (1, 2, 3)] == ["6", "8", "3"]
    assert float(h["globaldomain3"]) == 3.0
    assert [float(h["binsize%d" % a]) for a in (1, 2, 3)] == pytest.approx([0.5, 2 * math.pi / 8, 1.0], rel=1e-15)
    # the library's control-volume fields need Cartesian faces: no face files
    assert not [n for n in os.listdir(tmp_path) if n.split(".")[0] in FACE_FILES]
    m, p = s.load("mbins", 1), s.load("vbins", 3)
    # density per radial bin with the annular sector volumes r dr dtheta dz
    f = s.f("Nmass_ave")
    nsum = 8 * 3 * 10
    V = s.V[:, 0, 0, 0, 0]
    counts = m.sum(axis=(1, 2, 3))[:, 0]
    check_profile(counts / (V * f * nsum), s.rho, np.sqrt(s.rho / (V * f * nsum)), "rho(r)")
    # the library's density divides by the same annular volumes (true mid-bin radius)
    _, rho_lib = kestory_lib.All_PostProc(str(tmp_path)).plotlist["rho"].profile(0)
    np.testing.assert_allclose(rho_lib[:, 0], counts / (V * f * nsum), rtol=1e-12)
    # azimuthal flow linear in the radial coordinate, no radial or axial flow
    u = p.sum(axis=(1, 2, 3)) / counts[:, None]
    se = np.sqrt(s.T / counts)
    r = s.centres[0]
    check_profile(u[:, 1], 0.2 * r, se, "u_theta(r)")
    check_profile(u[:, 0], 0.0, se, "u_r(r)")
    check_profile(u[:, 2], 0.0, se, "u_z(r)")
    check_slope(r, u[:, 1], se, 0.2, "du_theta/dr")


def test_each_file_uses_its_own_averaging_interval(md_sample, tmp_path):
    run_sample(md_sample, tmp_path, *FLOW_ARGS, "--nmass", 10, "--nvel", 20)
    s = Sample(tmp_path)
    assert (s.f("Nmass_ave"), s.f("Nvel_ave"), s.f("NTemp_ave")) == (10, 20, 100)
    nsum = np.prod(NBINS) // NBINS[1] * RECORDS
    counts = xz_rec_sum(s.load("mbins", 1))[:, 0]
    check_profile(counts / (s.V * 10 * nsum), DENSITY, math.sqrt(DENSITY / (s.V * 10 * nsum)), "rho(y), Nmass_ave 10")
    # momentum density from the velocity sums over their own 20 samples
    lam = DENSITY * s.V * 20
    u = SHEAR * s.centres[1]
    mom = xz_rec_sum(s.load("vbins", 3))[:, 0] / (s.V * 20 * nsum)
    check_profile(mom, DENSITY * u, np.sqrt(lam * (u * u + TEMPERATURE) / nsum) / (s.V * 20), "rho u_x(y), Nvel_ave 20")


def test_seed_subsets_and_forms_reproduce_the_same_values(md_sample, couette, tmp_path):
    def same(a, b, name):
        with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
            return fa.read() == fb.read()

    again = tmp_path / "again"
    run_sample(md_sample, again, *FLOW_ARGS)
    for name in ("mbins", "vbins", "pVA", "combin.0000007"):
        assert same(couette.dir, again, name), name

    subset = tmp_path / "subset"
    run_sample(md_sample, subset, *FLOW_ARGS, "--only", "vbins,Tbins")
    assert sorted(os.listdir(subset)) == ["Tbins", "simulation_header", "vbins"]
    assert same(couette.dir, subset, "vbins") and same(couette.dir, subset, "Tbins")

    forms = tmp_path / "forms"
    run_sample(md_sample, forms, *FLOW_ARGS, "--only", "mbins,msnap", "--per-record", "mbins", "--single-file", "msnap")
    assert not os.path.exists(forms / "mbins") and os.path.isfile(forms / "msnap")
    np.testing.assert_array_equal(Sample(forms).load("mbins", 1), couette.load("mbins", 1))
    np.testing.assert_array_equal(Sample(forms).load("msnap", 1), couette.load("msnap", 1))

    other = tmp_path / "other"
    run_sample(md_sample, other, *FLOW_ARGS, "--seed", 7, "--only", "mbins")
    assert not same(couette.dir, other, "mbins")


def test_rewriting_removes_records_the_new_run_does_not_have(md_sample, tmp_path):
    run_sample(md_sample, tmp_path, "--records", 12, "--only", "msnap,mbins")
    run_sample(md_sample, tmp_path, "--records", 5, "--only", "msnap,mbins", "--per-record", "mbins")
    names = sorted(os.listdir(tmp_path))
    assert names == sorted(["simulation_header"] + ["msnap.%07d" % r for r in range(5)]
                           + ["mbins.%07d" % r for r in range(5)])


@pytest.mark.parametrize("args", [
    [], ["--nbins", 8, 0, 4], ["--nbins", 8, 16], ["--records", 0], ["--records", "ten"], ["--density", -1],
    ["--temperature", "nan"], ["--only", "mbins,nosuch"], ["--only", ""], ["--frobnicate"], ["--radii", 1, 2],
    ["--cylindrical", "--radii", 3, 2], ["--cylindrical", "--radii", 1, 30], ["--nmass", 0],
    ["--old-int", "--density", 1e9], ["--poly-fraction", 1.5], ["--seed", -3], ["second_dir"],
    ["--cylindrical", "--only", "mbins,msurf"], ["--nsurfm", 0], ["--nmflux", 10 ** 9, "--only", "mflux"],
])
def test_bad_options_are_refused_before_anything_is_written(md_sample, tmp_path, args):
    out = tmp_path / "out"
    argv = [md_sample] + ([] if args == [] else [str(out)]) + [str(a) for a in args]
    res = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    assert res.returncode == 2, res
    assert res.stderr.startswith("md_sample: ") and "--help" in res.stderr
    assert not out.exists()
    assert not os.listdir(tmp_path)


def test_a_failed_write_leaves_no_files(md_sample, tmp_path):
    import resource
    import signal

    def small_files():  # writes past 100 kB fail with EFBIG instead of killing the process
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

    out = tmp_path / "out"
    res = subprocess.run([md_sample, str(out)], capture_output=True, text=True, timeout=60, preexec_fn=small_files)
    assert res.returncode == 1 and res.stderr.startswith("md_sample: "), res
    assert not out.exists()  # made for this run, so removed with everything in it
    keep = tmp_path / "keep"
    keep.mkdir()
    (keep / "mine").write_text("x")
    res = subprocess.run([md_sample, str(keep)], capture_output=True, text=True, timeout=60, preexec_fn=small_files)
    assert res.returncode == 1
    assert os.listdir(keep) == ["mine"]
    res = subprocess.run([md_sample, str(keep / "mine")], capture_output=True, text=True, timeout=60)
    assert res.returncode == 1 and "cannot create the directory" in res.stderr
    assert (keep / "mine").read_text() == "x"


def test_help_lists_the_forms(md_sample):
    res = subprocess.run([md_sample, "--help"], capture_output=True, text=True, timeout=60)
    assert res.returncode == 0
    for name in ALL_FILES:
        assert "\n  %-6s %s " % (name, "R" if ALL_FILES[name][1] else "S") in res.stdout, name


# ---------------------------------------------------------------- the face files
# Face f = x-bottom, y-bottom, z-bottom, x-top, y-top, z-top; 18-value files hold 3f + component. The
# checks use bottom faces only: those of different bins lie on different planes, so they are independent.

def one_way_fluxes(u, T):
    """Molecules per density, area and time crossing a plane in the + and - direction (Maxwellian)."""
    u = np.asarray(u, dtype=float)
    sd = math.sqrt(T)
    a = u / sd
    pdf = np.exp(-0.5 * a * a) / math.sqrt(2.0 * math.pi)
    cdf = 0.5 * np.vectorize(math.erfc)(-a / math.sqrt(2.0))
    up = sd * (pdf + a * cdf)
    return up, up - u


def y_faces(profile):
    """Cell-centre y profile at the y faces (interior: mean of neighbours, ends: linear extrapolation)."""
    p = np.asarray(profile, dtype=float)
    inner = 0.5 * (p[1:] + p[:-1])
    return np.concatenate([[1.5 * p[0] - 0.5 * p[1]], inner, [1.5 * p[-1] - 0.5 * p[-2]]])


class Faces:
    """Face files of a Sample, with the face areas, times and cell profiles at the bottom faces."""

    def __init__(self, s):
        self.s = s
        w = s.width
        self.A = (w[1] * w[2], w[0] * w[2], w[0] * w[1])
        self.dt = float(s.h["delta_t"])
        self.y_bottom = s.centres[1] - 0.5 * w[1]

    def load(self, name):
        return self.s.load(name, 18 if name in ("vflux", "psurface", "dsurf_vflux") else 6)

    def tau(self, interval):
        return self.dt * self.s.f(interval)

    def at_bottom(self, profile, axis):
        """A y profile of cell values at the bottom faces of axis `axis`, broadcast over [x, y, z, record]."""
        values = y_faces(profile)[:-1] if axis == 1 else np.asarray(profile, dtype=float)
        return values[None, :, None, None]

    def cell_profiles(self):
        """Velocity [y, 3] and energy per molecule [y] of the cells, summed first over x, z and records."""
        M = xz_rec_sum(self.s.load("mbins", 1))[:, 0]
        u = xz_rec_sum(self.s.load("vbins", 3)) / M[:, None]
        E = xz_rec_sum(self.s.load("ebins", 1))[:, 0] / M
        return u, E

    def cv_pressure(self, u):
        """vflux - rho u u + psurface per bin and record [x, y, z, record, 18], rho u from mflux."""
        mflux, vflux, psurf = self.load("mflux"), self.load("vflux"), self.load("psurface")
        P = vflux + psurf
        for f in range(6):
            a = f % 3
            F = mflux[..., f] / (self.A[a] * self.tau("Nmflux_ave"))
            for c in range(3):
                if a == 1:
                    at_faces = y_faces(u[:, c])
                    prof = at_faces[1:] if f >= 3 else at_faces[:-1]
                else:
                    prof = u[:, c]
                P[..., 3 * f + c] -= F * prof[None, :, None, None]
        return P


def y_mean_se(a):
    """Mean over x, z and records per y, and its standard error from the scatter."""
    n = a.shape[0] * a.shape[2] * a.shape[3]
    return a.mean(axis=(0, 2, 3)), a.std(axis=(0, 2, 3), ddof=1) / math.sqrt(n)


@pytest.fixture(scope="session")
def faces(couette):
    return Faces(couette)


def test_face_files_hold_one_value_per_plane(couette, faces):
    """The top face of a bin is the bottom face of the next (x and z periodic); counts whole; nothing moves."""
    ny = NBINS[1]
    for name in FACE_FILES:
        v = faces.load(name)
        k = v.shape[-1] // 6
        for a in range(3):
            bottom, top = v[..., a * k:(a + 1) * k], v[..., (a + 3) * k:(a + 4) * k]
            if a == 1:  # the two outer y planes are the sliding boundaries, drawn on their own
                np.testing.assert_array_equal(top[:, :ny - 1], bottom[:, 1:], err_msg=name)
            else:
                np.testing.assert_array_equal(top, np.roll(bottom, -1, axis=a), err_msg=name)
        if name.startswith("dsurf_"):
            assert not np.any(v), name + " must be zero: the control volumes stand still"
        else:
            assert np.count_nonzero(v) > 0.3 * v.size, name
    for name in ("mflux", "msurf"):
        v = faces.load(name)
        assert np.all(v == np.round(v)), name
    assert faces.load("msurf").min() >= 0
    # sign(v_n) v_n = |v_n|: the normal momentum flux is never negative, and zero only without crossings
    normal = faces.load("vflux")[..., [0, 4, 8, 9, 13, 17]]
    assert normal.min() >= 0.0
    assert not np.any(faces.load("mflux")[normal == 0.0])


def test_mass_flux_through_the_faces(couette, faces):
    s = couette
    mflux = faces.load("mflux")
    tau = faces.tau("Nmflux_ave")
    nsum = NBINS[0] * NBINS[2] * RECORDS
    u = SHEAR * s.centres[1]
    for a, un in ((0, u), (1, np.zeros(NBINS[1])), (2, np.zeros(NBINS[1]))):
        up, down = one_way_fluxes(un, TEMPERATURE)
        area_time = faces.A[a] * tau * nsum
        net = mflux[..., a].sum(axis=(0, 2, 3))           # crossings net of those against the axis, per y
        check_profile(net / area_time, DENSITY * un, np.sqrt(DENSITY * (up + down) / area_time),
                      "mass flux per area and time through the %s faces (y)" % "xyz"[a])
    # the mean over the domain of the y and z fluxes, pooled
    for a in (1, 2):
        up, _ = one_way_fluxes(0.0, TEMPERATURE)
        scale = DENSITY * faces.A[a] * tau * mflux[..., a].size
        check_value(mflux[..., a].sum() / scale, 0.0, math.sqrt(2 * up / scale), "net flux through %s faces" % "xyz"[a])


def test_surface_counts_give_the_density_and_the_normal_velocity(couette, faces):
    s = couette
    msurf, mflux = faces.load("msurf"), faces.load("mflux")
    nsum = NBINS[0] * NBINS[2] * RECORDS
    u = SHEAR * s.centres[1]
    for a in range(3):
        # molecules counted in a slab of thickness delta_t at every step: msurf / (A tau) is the density
        mean = DENSITY * faces.A[a] * faces.tau("Nsurfm_ave") * nsum
        counts = msurf[..., a].sum(axis=(0, 2, 3))
        check_profile(counts / mean * DENSITY, DENSITY, math.sqrt(1.0 / mean) * DENSITY,
                      "density on the %s faces (y)" % "xyz"[a])
        # mflux / msurf, summed first, is the normal velocity
        un = u if a == 0 else np.zeros_like(u)
        up, down = one_way_fluxes(un, TEMPERATURE)
        var_flux = DENSITY * faces.A[a] * faces.tau("Nmflux_ave") * nsum * (up + down)
        ratio = mflux[..., a].sum(axis=(0, 2, 3)) / counts
        check_profile(ratio, un, np.sqrt(var_flux + un ** 2 * mean) / mean,
                      "mflux/msurf on the %s faces (y)" % "xyz"[a])


def test_momentum_flux_is_the_kinetic_pressure_with_streaming(couette, faces):
    vflux = faces.load("vflux")
    u = SHEAR * couette.centres[1]
    for a in range(3):
        for c in range(3):
            # rho (u_a u_c + T delta_ac): only u_x is non-zero, and it is the same on x faces as in the cell
            expected = DENSITY * ((u * u if a == c == 0 else 0.0) + (TEMPERATURE if a == c else 0.0))
            mean, se = y_mean_se(vflux[..., 3 * a + c])
            check_profile(mean, expected, se, "vflux component %s on the %s faces (y)" % ("xyz"[c], "xyz"[a]))
    # Each molecule crossing a y face carries its streaming x momentum: per y, the slope of vflux_x against
    # the net crossings of the same records is u_x on that face (the files share the crossings).
    x = faces.load("mflux")[..., 1] / (faces.A[1] * faces.tau("Nmflux_ave"))
    v = vflux[..., 3]
    slopes, ses = [], []
    for j in range(NBINS[1]):
        xj, vj = x[:, j].ravel(), v[:, j].ravel()
        dx = xj - xj.mean()
        sxx = np.sum(dx * dx)
        slope = np.sum(dx * vj) / sxx
        resid = vj - vj.mean() - slope * dx
        slopes.append(slope)
        ses.append(math.sqrt(np.sum(dx * dx * resid * resid)) / sxx)  # robust to the unequal spreads
    check_profile(slopes, SHEAR * faces.y_bottom, ses, "x momentum per molecule crossing the y faces (y)")


def test_control_volume_pressure_agrees_with_the_volume_average_pressure(couette, faces):
    s = couette
    u, _ = faces.cell_profiles()
    cv = faces.cv_pressure(u)
    # pVA_k + pVA_c less rho u u, per bin and record, as the library's peculiar pVA computes it
    m, p = s.load("mbins", 1), s.load("vbins", 3)
    pva = s.load("pVA_k", 9) + s.load("pVA_c", 9) - (
        (p[..., :, None] * p[..., None, :]).reshape(p.shape[:-1] + (9,)) / (m * s.V * s.f("Nstress_ave")))
    pairs = [((a, a), 4 * a) for a in range(3)] + [((0, 1), 1), ((1, 0), 1), ((0, 2), 2), ((2, 1), 5)]
    for (a, c), k in pairs:
        cv_mean, cv_se = y_mean_se(cv[..., 3 * a + c])
        va_mean, va_se = y_mean_se(pva[..., k])
        check_profile(cv_mean - va_mean, 0.0, np.hypot(cv_se, va_se),
                      "CV pressure %s%s on the %s faces less pVA (y)" % ("xyz"[a], "xyz"[c], "xyz"[a]))
        expected = (DENSITY * TEMPERATURE + PCONF if a == c else (-VISCOSITY * SHEAR if {a, c} == {0, 1} else 0.0))
        check_profile(cv_mean, expected, cv_se, "CV pressure %s%s (y)" % ("xyz"[a], "xyz"[c]))


def test_energy_fluxes_carry_no_heat(couette, faces):
    s = couette
    u, E = faces.cell_profiles()
    eflux, esurf = faces.load("eflux"), faces.load("esurface")
    mflux = faces.load("mflux")
    cv = faces.cv_pressure(u)
    # the files against the flow: advected energy with the kinetic pressure's work, the configurational power
    uc = SHEAR * s.centres[1]
    mean, se = y_mean_se(eflux[..., 0])
    check_profile(mean, DENSITY * uc * (0.5 * uc ** 2 + 2.5 * TEMPERATURE + POTENTIAL), se, "eflux on x faces (y)")
    for a, power in ((0, PCONF * uc), (1, -VISCOSITY * SHEAR * SHEAR * faces.y_bottom), (2, 0.0 * uc)):
        mean, se = y_mean_se(esurf[..., a])
        check_profile(mean, power, se, "esurface on the %s faces (y)" % "xyz"[a])
    # the control-volume heat flux: energy fluxes less the advected energy and the pressure's power
    for a in range(3):
        F = mflux[..., a] / (faces.A[a] * faces.tau("Nmflux_ave"))
        power = sum(cv[..., 3 * a + c] * faces.at_bottom(u[:, c], a) for c in range(3))
        q = eflux[..., a] + esurf[..., a] - power - F * faces.at_bottom(E, a)
        mean, se = y_mean_se(q)
        check_profile(mean, 0.0, se, "heat flux through the %s faces (y)" % "xyz"[a])


def test_face_files_draw_from_streams_of_their_own(md_sample, couette, tmp_path):
    def same(a, b, name):
        with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
            return fa.read() == fb.read()

    old = [n for n in ALL_FILES if n not in FACE_FILES]
    without = tmp_path / "without"
    run_sample(md_sample, without, *FLOW_ARGS, "--only", ",".join(old))
    for name in old:
        for f in ([name] if not ALL_FILES[name][1] else ["%s.%07d" % (name, r) for r in (0, RECORDS - 1)]):
            assert same(couette.dir, without, f), f + " changes when the face files are written too"
    alone = tmp_path / "alone"
    run_sample(md_sample, alone, *FLOW_ARGS, "--only", "eflux,msurf")
    assert same(couette.dir, alone, "eflux") and same(couette.dir, alone, "msurf")


@pytest.mark.parametrize("args,nmflux,nsurfm", [(["--nmflux", 40], 40, 40), (["--nsurfm", 10], 100, 10)])
def test_face_counts_use_their_own_intervals(md_sample, tmp_path, args, nmflux, nsurfm):
    run_sample(md_sample, tmp_path, *FLOW_ARGS, "--only", "mflux,msurf", *args)
    s = Sample(tmp_path)
    assert (s.f("Nmflux_ave"), s.f("Nsurfm_ave")) == (nmflux, nsurfm)
    fc = Faces(s)
    nsum = NBINS[0] * NBINS[2] * RECORDS
    u = SHEAR * s.centres[1]
    up, down = one_way_fluxes(u, TEMPERATURE)
    scale = DENSITY * fc.A[0] * fc.dt * nmflux * nsum
    check_profile(fc.load("mflux")[..., 0].sum(axis=(0, 2, 3)) / scale, u, np.sqrt((up + down) / scale),
                  "u_x from the x-face crossings of %d steps (y)" % nmflux)
    mean = DENSITY * fc.A[0] * fc.dt * nsurfm * nsum
    check_profile(fc.load("msurf")[..., 0].sum(axis=(0, 2, 3)) / mean, 1.0, math.sqrt(1.0 / mean),
                  "density / rho from the x-face counts of %d steps (y)" % nsurfm)


# ---------------------------------------------------------------- through the library

@pytest.fixture(scope="session")
def catalogue(couette, kestory_lib):
    return kestory_lib.All_PostProc(couette.dir).plotlist


def test_library_velocity_has_the_shear_rate(couette, catalogue):
    y, u = catalogue["u"].profile(1)
    np.testing.assert_allclose(y, couette.centres[1], rtol=0, atol=1e-12)
    M = xz_rec_sum(couette.load("mbins", 1))[:, 0]
    se = np.sqrt(TEMPERATURE / M)
    check_profile(u[:, 0], SHEAR * y, se, "library u_x(y)")
    check_profile(u[:, 1], 0.0, se, "library u_y(y)")
    check_slope(y, u[:, 0], se, SHEAR, "library du_x/dy")


def test_library_density(couette, catalogue):
    y, rho = catalogue["rho"].profile(1)
    nsum = np.prod(NBINS) // NBINS[1] * RECORDS
    check_profile(rho[:, 0], DENSITY, math.sqrt(DENSITY / (couette.V * couette.f("Nmass_ave") * nsum)),
                  "library rho(y)")


def test_library_momentum_density(couette, catalogue):
    y, mom = catalogue["rho u"].profile(1)
    f = couette.f("Nvel_ave")
    lam = DENSITY * couette.V * f
    nsum = np.prod(NBINS) // NBINS[1] * RECORDS
    u = SHEAR * y
    for c, uc in enumerate((u, 0.0 * u, 0.0 * u)):
        se = np.sqrt(lam * (uc * uc + TEMPERATURE) / nsum) / (couette.V * f)
        check_profile(mom[:, c], DENSITY * uc, se, "library rho u component %d (y)" % c)


def test_library_temperature(couette, catalogue):
    M = xz_rec_sum(couette.load("mbins", 1))[:, 0]
    lam = DENSITY * couette.V * couette.f("Nmass_ave")
    y, T = catalogue["T"].profile(1)
    u2 = (SHEAR * y) ** 2
    # sum K / (3 sum N) less the mean over bins of |p/N|^2 / 3, whose thermal part is T E[1/N]
    expected = TEMPERATURE * (1.0 - poisson_inverse_mean(lam)) + u2 * math.exp(-lam) / 3.0
    check_profile(T[:, 0], expected, TEMPERATURE * np.sqrt(2.0 / (3.0 * M)), "library T(y)")
    # pooled over y the estimate is sharp enough to tell E[1/N] per bin (1/236) from 1/(sum of N)
    check_value(np.sum(M * T[:, 0]) / M.sum(), np.sum(M * expected) / M.sum(),
                TEMPERATURE * math.sqrt(2.0 / (3.0 * M.sum())), "library T of the whole domain")
    y, Ts = catalogue["T_peculiar"].profile(1)  # the streaming part left in
    se = np.sqrt((4 * u2 * TEMPERATURE + 6 * TEMPERATURE ** 2) / M) / 3.0
    check_profile(Ts[:, 0], TEMPERATURE + u2 / 3.0, se, "library T with streaming (y)")


def _pressure_se(s, with_streaming):
    """Standard error of the y profile of each tensor component, from the bin-record scatter."""
    pk, pc = s.load("pVA_k", 9), s.load("pVA_c", 9)
    total = pk + pc
    if not with_streaming:
        m = s.load("mbins", 1)
        p = s.load("vbins", 3)
        inv = 1.0 / (np.where(m > 0, m, 1) * s.V * s.f("Nstress_ave"))
        total = total - (p[..., :, None] * p[..., None, :]).reshape(p.shape[:-1] + (9,)) * inv
    nsum = total.shape[0] * total.shape[2] * total.shape[3]
    return total.std(axis=(0, 2, 3), ddof=1) / math.sqrt(nsum)


def test_library_pressure_tensor_from_the_pva_file(couette, catalogue):
    # "pVA" read from its own file keeps the streaming part rho u u
    y, P = catalogue["pVA"].profile(1)
    se = _pressure_se(couette, with_streaming=True)
    u = SHEAR * y
    expected = np.zeros((len(y), 9))
    expected[:, 0] = DENSITY * (TEMPERATURE + u * u) + PCONF
    expected[:, 4] = expected[:, 8] = DENSITY * TEMPERATURE + PCONF
    expected[:, 1] = expected[:, 3] = -VISCOSITY * SHEAR
    for c in range(9):
        check_profile(P[:, c], expected[:, c], se[:, c], "library pVA component %d (y)" % c)


def test_library_pressure_tensor_without_streaming(md_sample, tmp_path, kestory_lib):
    # Without "pVA" the catalogue adds pVA_k and pVA_c and removes rho u u.
    run_sample(md_sample, tmp_path, *FLOW_ARGS, "--only", "mbins,vbins,pVA_k,pVA_c")
    s = Sample(tmp_path)
    y, P = kestory_lib.All_PostProc(s.dir).plotlist["pVA"].profile(1)
    se = _pressure_se(s, with_streaming=False)
    expected = np.zeros((len(y), 9))
    expected[:, [0, 4, 8]] = DENSITY * TEMPERATURE + PCONF
    expected[:, [1, 3]] = -VISCOSITY * SHEAR
    for c in range(9):
        check_profile(P[:, c], expected[:, c], se[:, c], "library peculiar pVA component %d (y)" % c)


def test_library_leaves_velocity_out_when_intervals_differ(md_sample, tmp_path, kestory_lib):
    run_sample(md_sample, tmp_path, *FLOW_ARGS, "--nmass", 10, "--nvel", 20)
    plotlist = kestory_lib.All_PostProc(str(tmp_path)).plotlist
    keys = list(plotlist)
    assert "u" not in keys
    for key in ("mbins", "rho", "vbins", "rho u"):
        assert key in keys, key
    # what stays is still right: the density of the 10-sample counts
    y, rho = plotlist["rho"].profile(1)
    nsum = np.prod(NBINS) // NBINS[1] * RECORDS
    check_profile(rho[:, 0], DENSITY, math.sqrt(DENSITY / (Sample(tmp_path).V * 10 * nsum)), "library rho(y)")
