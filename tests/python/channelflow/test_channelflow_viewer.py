"""The viewer on the real channelflow run: its fields in the chooser with the
records' times, and batch mode writing the figure, CSV table and script of the
velocity profile and of a derived field, equal to what the library computes."""
import os
import shutil
import subprocess

import matplotlib.image as mpimg
import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
RUN = os.path.join(os.path.dirname(__file__), "..", "..", "data", "channelflow", "run") + "/"

# Runs a generated profile script unchanged and writes what it computed, as the viewer's CSV does.
RUNNER = r"""
import runpy, sys
import numpy as np
g = runpy.run_path(sys.argv[1])
np.savetxt(sys.argv[2], np.column_stack([g['x'], g['y'][:, g['component']]]), fmt='%.18e', delimiter=',')
"""

needs_viewer = pytest.mark.skipif(not os.path.exists(QUORVEX), reason="quorvex is not built")


@needs_viewer
def test_the_chooser_lists_the_channelflow_fields():
    r = subprocess.run([QUORVEX, "-d", RUN, "--list-fields"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    listed = [l.split(":")[0] for l in r.stdout.splitlines() if ": components " in l]
    assert listed == ["channelflow Velocity", "Channelflow strain", "Channelflow uu", "Channelflow vorticity",
                      "Channelflow Dissipation"]
    assert "channelflow Velocity: components u, v, w; records 0-2; times 0 to 10" in r.stdout


@needs_viewer
@pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed")
@pytest.mark.parametrize("field,component,index", [("channelflow Velocity", "u", 0), ("Channelflow vorticity", "z", 2)])
def test_batch_profile_writes_figure_csv_and_a_script_that_reproduces_it(tmp_path, field, component, index):
    fig, csv, script = tmp_path / "f.png", tmp_path / "f.csv", tmp_path / "f.py"
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    r = subprocess.run([QUORVEX, "--batch", "-d", RUN, "--field", field, "--normal", "y", "--component", component,
                        "--rec", "1", "--recwidth", "0", "--savefigure", str(fig), "--writedatacsv", str(csv),
                        "--writescript", str(script)], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr

    x, y = kestory.All_PostProc(RUN).plotlist[field].profile(axis=1, startrec=1, endrec=1)
    table = np.loadtxt(csv, delimiter=",")
    np.testing.assert_array_equal(table[:, 0], x)
    np.testing.assert_allclose(table[:, 1], y[:, index], rtol=1e-13, atol=1e-15)
    assert np.all(np.diff(table[:, 0]) > 0)  # y rises from the lower wall

    out = tmp_path / "script.csv"
    run = subprocess.run(["/usr/bin/python3", "-c", RUNNER, str(script), str(out)], cwd=tmp_path,
                         env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    comment, data = csv.read_text().split("\n", 1)
    assert comment == "# Time: 5 at the centre record 1 of records 1-1"
    assert out.read_text() == data

    img = mpimg.imread(fig)
    red = (img[..., 3] > 0.9) & (img[..., 0] > 0.8) & (img[..., 1] < 0.2) & (img[..., 2] < 0.2)
    assert np.count_nonzero(red) > 200
