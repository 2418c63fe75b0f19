"""A directory of VTK series in the viewer's batch mode: its fields listed, and
one view written as figure, CSV and a script that reproduces it."""
import os
import shutil
import subprocess

import numpy as np
import pytest

import kestory
from viewerwindow import window_on_its_own_display

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
SERIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "vtk", "ascii") + "/"

pytestmark = [
    pytest.mark.skipif(not os.path.exists(QUORVEX), reason="quorvex is not built"),
    pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed"),
]


def quorvex(*args):
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # the batch mode starts a private display for the figure
    return subprocess.run([QUORVEX, *args], env=env, capture_output=True, text=True, timeout=120)


def test_fields_are_listed_with_components_records_and_steps():
    r = quorvex("-d", SERIES, "--list-fields")
    assert r.returncode == 0, r.stderr
    lines = [l for l in r.stdout.splitlines() if ": components " in l]
    assert "vel: components x, y, z; records 0-2; steps 200 to 400" in lines
    assert any(l.startswith("rho") and l.endswith(": components component; records 0-2; steps 200 to 400")
               for l in lines), lines


def test_batch_profile_writes_figure_csv_and_a_script_that_reproduces_it(tmp_path):
    fig, csv, script = tmp_path / "v.png", tmp_path / "v.csv", tmp_path / "v.py"
    r = quorvex("--batch", "-d", SERIES, "--field", "vel", "--normal", "y", "--component", "0", "--rec", "1",
                "--recwidth", "1", "--savefigure", str(fig), "--writedatacsv", str(csv), "--writescript", str(script))
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    assert fig.stat().st_size > 0

    # The CSV is the profile of records 0-2 (steps 200-400) along y: x y + 0.01 step averaged
    # over the x and z cells, on the cell centres of the series' grid.
    field = kestory.VTKField(SERIES, "vel")
    y, profile = field.profile(1, 0, 2)
    table = np.loadtxt(csv, delimiter=",")
    assert table[:, 0] == pytest.approx(field.grid[1], rel=1e-15)
    assert table[:, 1] == pytest.approx(np.mean(field.grid[0]) * field.grid[1] + 3.0, rel=1e-12)
    assert table[:, 1] == pytest.approx(profile[:, 0], rel=1e-15)

    # The script computes the same numbers with the kestory package.
    out = tmp_path / "script.csv"
    runner = ("import runpy, sys, numpy as np; g = runpy.run_path(sys.argv[1]); "
              "np.savetxt(sys.argv[2], np.column_stack([g['x'], g['y'][:, g['component']]]), delimiter=',')")
    result = subprocess.run(["/usr/bin/python3", "-c", runner, str(script), str(out)], cwd=tmp_path,
                            env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert np.loadtxt(out, delimiter=",") == pytest.approx(table, rel=1e-15)


@pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="xvfb-run is not installed")
def test_the_window_opens_on_a_vtk_contour():
    state, number, output = window_on_its_own_display(
        [QUORVEX, "-d", SERIES, "--field", "vel", "--plottype", "contour", "--normal", "z", "--component", "y"])
    assert state == "shown", output
    assert number > 100000  # the colour map fills the plot
