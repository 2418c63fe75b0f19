"""The viewer on the real LAMMPS run: the directory opens with the LAMMPS
fields in the chooser, and batch mode writes the figure, CSV table and script
of a profile, equal to what the library computes."""
import os
import shutil
import subprocess

import matplotlib.image as mpimg
import numpy as np
import pytest

import kestory
from viewerwindow import window_on_its_own_display

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
COUETTE = os.path.join(os.path.dirname(__file__), "..", "..", "data", "lammps", "couette") + "/"

# Runs a generated profile script unchanged and writes what it computed, as the viewer's CSV does.
RUNNER = r"""
import runpy, sys
import numpy as np
g = runpy.run_path(sys.argv[1])
np.savetxt(sys.argv[2], np.column_stack([g['x'], g['y'][:, g['component']]]), fmt='%.18e', delimiter=',')
"""

needs_viewer = pytest.mark.skipif(not os.path.exists(QUORVEX), reason="quorvex is not built")


@needs_viewer
def test_the_chooser_lists_the_lammps_fields_with_their_columns():
    r = subprocess.run([QUORVEX, "-d", COUETTE, "--list-fields"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    listed = [l.split(":")[0] for l in r.stdout.splitlines() if ": components " in l]
    assert listed == list(kestory.All_PostProc(COUETTE).plotlist)
    assert "Velocity: components vx, vy, vz; records 0-3; steps 22000 to 28000" in r.stdout
    assert ("Shear Stess: components c_Pressure[4], c_Pressure[5], c_Pressure[6]; records 0-3; steps 22000 to 28000"
            in r.stdout)


@needs_viewer
@pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed")
def test_batch_profile_writes_figure_csv_and_a_script_that_reproduces_it(tmp_path):
    fig, csv, script = tmp_path / "v.png", tmp_path / "v.csv", tmp_path / "v.py"
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    r = subprocess.run([QUORVEX, "--batch", "-d", COUETTE, "--field", "Velocity", "--normal", "y", "--component", "vx",
                        "--rec", "2", "--recwidth", "1", "--savefigure", str(fig), "--writedatacsv", str(csv),
                        "--writescript", str(script)], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr

    x, y = kestory.All_PostProc(COUETTE).plotlist["Velocity"].profile(axis=1, startrec=1, endrec=3)
    table = np.loadtxt(csv, delimiter=",")
    np.testing.assert_array_equal(table[:, 0], x)
    np.testing.assert_allclose(table[:, 1], y[:, 0], rtol=1e-15)

    out = tmp_path / "script.csv"
    run = subprocess.run(["/usr/bin/python3", "-c", RUNNER, str(script), str(out)], cwd=tmp_path,
                         env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    # The batch CSV names the centre record's step (from its header line); the data below it are the script's.
    comment, data = csv.read_text().split("\n", 1)
    assert comment == "# Step: 26000 at the centre record 2 of records 1-3"
    assert out.read_text() == data

    img = mpimg.imread(fig)
    red = (img[..., 3] > 0.9) & (img[..., 0] > 0.8) & (img[..., 1] < 0.2) & (img[..., 2] < 0.2)
    assert np.count_nonzero(red) > 500


@needs_viewer
@pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="xvfb-run is not installed")
def test_the_window_opens_on_a_lammps_contour():
    state, number, output = window_on_its_own_display(
        [QUORVEX, "-d", COUETTE, "--field", "Temperature", "--plottype", "contour", "--normal", "z"])
    assert state == "shown", output
    assert number > 100000  # the colour map fills the plot
