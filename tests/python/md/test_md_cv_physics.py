"""Control-volume fields of the catalogue on the sample Couette flow: what the
faces measure agrees with what the bins measure. Tolerances come from the
record-to-record scatter of the same quantities (five standard errors)."""
import os
import subprocess

import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
EXE = os.path.join(BUILD, "tools", "md_sample")
NREC = 100
SHEAR = 0.1


@pytest.fixture(scope="module")
def flow(tmp_path_factory):
    if not os.path.exists(EXE):
        pytest.skip("md_sample is not built")
    d = str(tmp_path_factory.mktemp("cvflow")) + "/"
    subprocess.run([EXE, d, "--records", str(NREC), "--seed", "11", "--shear", str(SHEAR)], check=True,
                   stdout=subprocess.DEVNULL)
    return d, kestory.All_PostProc(d).plotlist


def bin_profiles(field):
    """Per-record profiles along y (mean over x and z): shape (ny, nrec, ncomponents)."""
    return field.read(0, NREC - 1).mean(axis=(0, 2))


def assert_within_scatter(got, want, per_record_difference, what):
    se = per_record_difference.std(axis=1, ddof=1) / np.sqrt(per_record_difference.shape[1])
    bad = np.abs(got - want) > 5 * se + 1e-12
    assert not bad.any(), "%s: %s differs from %s beyond 5 standard errors %s" % (what, got[bad], want[bad], se[bad])


def test_control_volume_pressure_agrees_with_the_volume_average_pressure(flow):
    d, pl = flow
    cv = pl["CV_pressure"]
    assert isinstance(cv, kestory.MD_pCVField)
    # The volume-average tensor without its streaming part: peculiar kinetic plus configurational.
    kin, conf = kestory.MD_pVAField(d, "pVA_k"), kestory.MD_pVAField(d, "pVA_c")
    _, p_cv = cv.profile(axis=1, startrec=0, endrec=NREC - 1)
    _, p_k = kin.profile(axis=1, startrec=0, endrec=NREC - 1)
    _, p_c = conf.profile(axis=1, startrec=0, endrec=NREC - 1)
    p_va = p_k + p_c
    r_cv = bin_profiles(cv)
    r_va = bin_profiles(kin) + bin_profiles(conf)
    # Face value 3f + c is component c across face f: the bottom faces carry the
    # rows of the tensor (xx, yy, zz on the diagonal; xy and yx off it).
    for face_value, tensor_value, name in [(0, 0, "xx"), (4, 4, "yy"), (8, 8, "zz"), (1, 1, "xy"), (3, 3, "yx")]:
        assert_within_scatter(p_cv[:, face_value], p_va[:, tensor_value],
                              r_cv[:, :, face_value] - r_va[:, :, tensor_value], "CV pressure " + name)
    # The scalar pressure under "P" is the volume-average pressure, a third of the trace.
    _, p = pl["P"].profile(axis=1, startrec=0, endrec=NREC - 1)
    trace = lambda t: (t[..., 0] + t[..., 4] + t[..., 8]) / 3
    assert_within_scatter(p[:, 0], trace(p_va), bin_profiles(pl["P"])[:, :, 0] - trace(r_va), "scalar pressure")


def test_face_mass_flux_density_and_velocity(flow):
    _, pl = flow
    y, rho = pl["rho"].profile(axis=1, startrec=0, endrec=NREC - 1)
    _, rho_surf = pl["rho_surf"].profile(axis=1, startrec=0, endrec=NREC - 1)
    _, u_cv = pl["u CV"].profile(axis=1, startrec=0, endrec=NREC - 1)
    _, rhou_cv = pl["rhou CV"].profile(axis=1, startrec=0, endrec=NREC - 1)
    # Surface density equals the bin density; crossings of the x faces carry rho u_x(face plane y).
    r_surf, r_rho = bin_profiles(pl["rho_surf"]), bin_profiles(pl["rho"])
    assert_within_scatter(rho_surf[:, 0], rho[:, 0], r_surf[:, :, 0] - r_rho[:, :, 0], "surface density")
    # x faces sit at the bin's own y: they see u_x at the bin centre.
    r_flux = bin_profiles(pl["rhou CV"])
    assert_within_scatter(rhou_cv[:, 0], 0.8 * SHEAR * y, r_flux[:, :, 0] - r_flux[:, :, 0].mean(axis=1, keepdims=True),
                          "x-face mass flux")
    # Sum first: the velocity through the x faces is the streaming velocity there.
    assert np.abs(u_cv[:, 0] - SHEAR * y).max() < 0.1 * SHEAR * np.abs(y).max()
    # Nothing crosses the y and z faces on average.
    for f in (1, 2, 4, 5):
        assert_within_scatter(rhou_cv[:, f], 0 * y, r_flux[:, :, f] - r_flux[:, :, f].mean(axis=1, keepdims=True),
                              "mass flux through face %d" % f)


def test_control_volume_heat_flux_vanishes_without_heat(flow):
    _, pl = flow
    q = pl["q_CV"]
    _, prof = q.profile(axis=1, startrec=0, endrec=NREC - 1)
    r = bin_profiles(q)
    for f in range(6):
        assert_within_scatter(prof[:, f], 0 * prof[:, f], r[:, :, f] - r[:, :, f].mean(axis=1, keepdims=True),
                              "heat flux on face %d" % f)


def test_every_catalogue_entry_gives_a_profile_and_a_contour(flow):
    _, pl = flow
    assert len(pl) == 75  # a full sample directory: every row of the MD catalogue
    for key, field in pl.items():
        x, prof = field.profile(axis=1, startrec=0, endrec=3)
        assert prof.shape == (len(x), field.nperbin), key
        X, Y, data = field.contour(axes=[0, 1], startrec=0, endrec=3)
        assert data.shape[:2] == X.shape == Y.shape and data.shape[2] == field.nperbin, key
        assert np.isfinite(prof).any() and np.isfinite(data).any(), key
