"""The viewer on a generated serial Couette directory: the fields in the
listing, and batch mode writing the figure, CSV table and script of a profile
of the velocity and of a surface stress, equal to what the library computes."""
import os
import shutil
import subprocess

import matplotlib.image as mpimg
import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
SAMPLE = os.path.join(BUILD, "tools", "serial_cfd_sample")

# Runs a generated profile script unchanged and writes what it computed, as the viewer's CSV does.
RUNNER = r"""
import runpy, sys
import numpy as np
g = runpy.run_path(sys.argv[1])
np.savetxt(sys.argv[2], np.column_stack([g['x'], g['y'][:, g['component']]]), fmt='%.18e', delimiter=',')
"""

needs_viewer = pytest.mark.skipif(not os.path.exists(QUORVEX), reason="quorvex is not built")


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    path = tmp_path_factory.mktemp("serial_cfd")
    subprocess.run([SAMPLE, str(path), "--records", "5", "--stress", "xy,yy"], check=True, stdout=subprocess.DEVNULL)
    return str(path) + "/"


@needs_viewer
def test_the_listing_shows_the_serial_solver_fields(results):
    r = subprocess.run([QUORVEX, "-d", results, "--list-fields"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    listed = [l.split(":")[0] for l in r.stdout.splitlines() if ": components " in l]
    assert listed == ["u", "CFD surface Tau_xy", "CFD surface Tau_yy"]
    assert "CFD surface Tau_xy: components right, top, left, bottom; records 0-4" in r.stdout


@needs_viewer
@pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed")
@pytest.mark.parametrize("field, component, index", [("u", "u", 0), ("CFD surface Tau_xy", "top", 1)])
def test_batch_profile_writes_figure_csv_and_a_script_that_reproduces_it(results, tmp_path, field, component, index):
    fig, csv, script = tmp_path / "p.png", tmp_path / "p.csv", tmp_path / "p.py"
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    r = subprocess.run([QUORVEX, "--batch", "-d", results, "--field", field, "--normal", "y", "--component", component,
                        "--rec", "3", "--recwidth", "1", "--savefigure", str(fig), "--writedatacsv", str(csv),
                        "--writescript", str(script)], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr

    x, y = kestory.Serial_CFD_PostProc(results).plotlist[field].profile(axis=1, startrec=2, endrec=4)
    table = np.loadtxt(csv, delimiter=",", comments="#")
    np.testing.assert_array_equal(table[:, 0], x)
    np.testing.assert_allclose(table[:, 1], y[:, index], rtol=1e-15)
    assert table[-1, 1] > table[2, 1] > 0  # rising towards the moving wall, falling stress: both positive

    out = tmp_path / "script.csv"
    run = subprocess.run(["/usr/bin/python3", "-c", RUNNER, str(script), str(out)], cwd=tmp_path,
                         env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert out.read_text() == "".join(l for l in csv.read_text().splitlines(True) if not l.startswith("#"))

    img = mpimg.imread(fig)
    red = (img[..., 3] > 0.9) & (img[..., 0] > 0.8) & (img[..., 1] < 0.2) & (img[..., 2] < 0.2)
    assert np.count_nonzero(red) > 500
