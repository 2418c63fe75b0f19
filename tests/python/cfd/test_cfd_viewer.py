"""The viewer on a generated CFD solver directory: the fields in the listing,
and batch mode's figure, CSV table and script of a derived field's profile,
equal to what the library and numpy compute from the velocity."""
import os
import shutil
import subprocess

import matplotlib.image as mpimg
import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
CFD_SAMPLE = os.path.join(BUILD, "tools", "cfd_sample")

# Runs a generated profile script unchanged and writes what it computed, as the viewer's CSV does.
RUNNER = r"""
import runpy, sys
import numpy as np
g = runpy.run_path(sys.argv[1])
np.savetxt(sys.argv[2], np.column_stack([g['x'], g['y'][:, g['component']]]), fmt='%.18e', delimiter=',')
"""

needs_viewer = pytest.mark.skipif(not (os.path.exists(QUORVEX) and os.path.exists(CFD_SAMPLE)),
                                  reason="quorvex or cfd_sample is not built")


@pytest.fixture
def couette(tmp_path):
    d = str(tmp_path / "couette") + "/"
    subprocess.run([CFD_SAMPLE, d, "--grid", "9", "19", "5", "--lengths", "4", "2", "1", "--Re", "2", "--interval",
                    "0.1", "--records", "5"], check=True, capture_output=True)
    return d


@needs_viewer
def test_the_listing_holds_the_cfd_fields(couette):
    r = subprocess.run([QUORVEX, "-d", couette, "--list-fields"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    listed = [l.split(":")[0] for l in r.stdout.splitlines() if ": components " in l]
    assert listed == list(kestory.All_PostProc(couette).plotlist)
    assert "CFD Vorticity: components x, y, z; records 0-4" in r.stdout


@needs_viewer
@pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed")
def test_batch_vorticity_profile_writes_figure_csv_and_a_script_that_reproduces_it(couette, tmp_path):
    fig, csv, script = tmp_path / "w.png", tmp_path / "w.csv", tmp_path / "w.py"
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    r = subprocess.run([QUORVEX, "--batch", "-d", couette, "--field", "CFD Vorticity", "--normal", "y", "--component",
                        "z", "--rec", "2", "--recwidth", "1", "--savefigure", str(fig), "--writedatacsv", str(csv),
                        "--writescript", str(script)], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr

    plotlist = kestory.All_PostProc(couette).plotlist
    y, w = plotlist["CFD Vorticity"].profile(axis=1, startrec=1, endrec=3)
    table = np.loadtxt(csv, delimiter=",", comments="#")
    np.testing.assert_array_equal(table[:, 0], y)
    np.testing.assert_allclose(table[:, 1], w[:, 2], rtol=1e-15)
    # z vorticity is -du/dy: numpy's differences of the velocity profile (x, z and records averaged first,
    # which commutes with differencing along y).
    _, u = plotlist["CFD Velocity"].profile(axis=1, startrec=1, endrec=3)
    np.testing.assert_allclose(table[:, 1], -np.gradient(u[:, 0], y), rtol=1e-12, atol=1e-14)

    out = tmp_path / "script.csv"
    run = subprocess.run(["/usr/bin/python3", "-c", RUNNER, str(script), str(out)], cwd=tmp_path,
                         env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    data = "".join(l for l in csv.read_text().splitlines(True) if not l.startswith("#"))
    assert out.read_text() == data

    img = mpimg.imread(fig)
    red = (img[..., 3] > 0.9) & (img[..., 0] > 0.8) & (img[..., 1] < 0.2) & (img[..., 2] < 0.2)
    assert np.count_nonzero(red) > 500
