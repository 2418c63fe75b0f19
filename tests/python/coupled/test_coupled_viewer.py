"""The viewer's batch mode on a generated coupled run: the figure, the CSV
table of the four series (named in a column) and a script that redraws them,
each equal to what the library computes."""
import os
import shutil
import subprocess

import matplotlib.image as mpimg
import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
QUORVEX = os.path.join(BUILD, "quorvex", "quorvex")
SAMPLE = os.path.join(BUILD, "tools", "coupled_sample")
NAMES = ["MD", "CFD", "MD const", "CFD const"]

# Runs a generated script unchanged and writes its four series as the viewer's CSV does.
RUNNER = r"""
import runpy, sys
g = runpy.run_path(sys.argv[1])
c = g['component']
with open(sys.argv[2], 'w') as out:
    for name, x, y in zip(['MD', 'CFD', 'MD const', 'CFD const'], ['xmd', 'xcfd', 'xcnst', 'xbc'],
                          ['ymd', 'ycfd', 'ycnst', 'ybc']):
        for a, b in zip(g[x], g[y][:, c]):
            out.write('%s,%.18e,%.18e\n' % (name, a, b))
"""

needs_viewer = pytest.mark.skipif(not os.path.exists(QUORVEX) or shutil.which("Xvfb") is None,
                                  reason="quorvex or Xvfb is missing")


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    path = tmp_path_factory.mktemp("coupled")
    subprocess.run([SAMPLE, str(path), "--records", "5"], check=True, stdout=subprocess.DEVNULL)
    return str(path) + "/"


def rows(path):
    out = []
    for line in open(path):
        if line.startswith("#"):
            continue
        name, x, y = line.rstrip("\n").split(",")
        out.append((name, float(x), float(y)))
    return out


@needs_viewer
def test_batch_writes_the_four_series(results, tmp_path):
    fig, csv, script = tmp_path / "p.png", tmp_path / "p.csv", tmp_path / "p.py"
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    r = subprocess.run([QUORVEX, "--batch", "-d", results, "--field", "KOV Velocity", "--normal", "y", "--component",
                        "u", "--rec", "2", "--recwidth", "1", "--savefigure", str(fig), "--writedatacsv", str(csv),
                        "--writescript", str(script)], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr

    field = kestory.KOV_PostProc(results).plotlist["KOV Velocity"]
    series = field.profile_both_cnstinfo(1, startrec=1, endrec=3, missingrec="returnzeros")
    table = rows(csv)
    for k, name in enumerate(NAMES):
        got = [(x, y) for n, x, y in table if n == name]
        want_x, want_y = series[2 * k], series[2 * k + 1][:, 0]
        np.testing.assert_array_equal([x for x, _ in got], want_x)
        np.testing.assert_array_equal([y for _, y in got], want_y)

    out = tmp_path / "script.csv"
    run = subprocess.run(["/usr/bin/python3", "-c", RUNNER, str(script), str(out)], cwd=tmp_path,
                         env=dict(os.environ, MPLBACKEND="Agg"), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert rows(out) == table

    img = mpimg.imread(fig)
    opaque = img[..., 3] > 0.9
    blue = opaque & (img[..., 2] > 0.8) & (img[..., 0] < 0.2) & (img[..., 1] < 0.2)
    green = opaque & (img[..., 1] > 0.4) & (img[..., 0] < 0.2) & (img[..., 2] < 0.2)
    assert np.count_nonzero(blue) > 100 and np.count_nonzero(green) > 100
