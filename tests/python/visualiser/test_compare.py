"""Comparing two runs written by md_sample with different wall speeds: the
package pairs the field of one name in each and subtracts them only on one
grid; the batch mode writes both runs' profiles (figure, CSV with the run's
name in its first column, a script redoing it) or the chosen contour."""
import os
import subprocess

import matplotlib.image as mpimg
import numpy as np
import pytest

import kestory
from test_batch import QUORVEX, batch, needs_xvfb
from test_minimalscript import EXE, PYTHON

RUNS = {
    "slow": ["--shear", "0.1"],
    "fast": ["--shear", "0.4"],
    "finer": ["--shear", "0.1", "--nbins", "6", "20", "4"],  # another bin count across the channel
    "massonly": ["--shear", "0.4", "--only", "mbins"],        # no velocity field
}

# Runs a generated comparison script unchanged and saves what it computed.
RUNNER = r"""
import runpy, sys
import numpy as np
g = runpy.run_path(sys.argv[1])
c = g['component']
if 'colormesh' in g:
    np.save(sys.argv[2], g['data'][:, :, c])
else:
    np.save(sys.argv[2], np.column_stack([g['x_a'], g['y_a'][:, c], g['x_b'], g['y_b'][:, c]]))
"""


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    if not os.path.exists(EXE):
        pytest.skip("md_sample is not built")
    root = tmp_path_factory.mktemp("compare")
    dirs = {}
    for name, options in RUNS.items():
        dirs[name] = str(root / name) + "/"
        subprocess.run([EXE, dirs[name], "--records", "6", "--nbins", "6", "10", "4", *options], check=True,
                       stdout=subprocess.DEVNULL)
    return dirs


def fields(runs, a, b, key):
    return kestory.compare(kestory.All_PostProc(runs[a]), kestory.All_PostProc(runs[b]), key)


def grid_shape(field):
    return " \u00d7 ".join(str(len(axis)) for axis in field.grid)


def test_compare_pairs_the_field_of_one_name_in_each_run(runs):
    a, b = fields(runs, "slow", "fast", "rho u")
    assert (a.fdir, b.fdir) == (runs["slow"], runs["fast"])
    assert (kestory.run_name(a.fdir), kestory.run_name(b.fdir)) == ("slow", "fast")
    # Different wall speeds: different streamwise momentum across the channel.
    assert not np.allclose(a.profile(axis=1)[1][:, 0], b.profile(axis=1)[1][:, 0])


@pytest.mark.parametrize("kind,kwargs", [
    ("profile", dict(axis=1, startrec=1, endrec=3)),
    ("profile", dict(axis=0, startrec=0, endrec=5)),
    ("contour", dict(axes=[0, 1], startrec=2, endrec=4, binlimits=[None, None, (1, 3)])),
])
def test_the_difference_is_a_less_b_each_read_on_its_own(runs, kind, kwargs):
    a, b = fields(runs, "slow", "fast", "rho u")
    got = kestory.difference(a, b, kind, **kwargs)
    want_a = getattr(a, kind)(**kwargs)
    want_b = getattr(b, kind)(**kwargs)
    assert len(got) == len(want_a)
    for coords, want in zip(got[:-1], want_a[:-1]):
        np.testing.assert_array_equal(coords, want)
    np.testing.assert_allclose(got[-1], want_a[-1] - want_b[-1], rtol=0, atol=1e-12)
    assert np.abs(got[-1]).max() > 0


def test_the_difference_of_two_grids_names_both(runs):
    a, c = fields(runs, "slow", "finer", "rho u")
    with pytest.raises(kestory.DataMismatch) as error:
        kestory.difference(a, c, "profile", axis=1)
    text = str(error.value)
    assert "slow has %s bins" % grid_shape(a) in text
    assert "finer has %s bins" % grid_shape(c) in text
    # The extent is named too: the first and last bin centre across the channel.
    assert "%.4g]" % c.grid[1][-1] in text
    assert not kestory.same_grid(a.grid, c.grid)
    assert kestory.same_grid(a.grid, fields(runs, "slow", "fast", "rho u")[1].grid)


def test_a_field_one_run_lacks_is_named_with_the_run(runs):
    with pytest.raises(kestory.DataNotAvailable, match="Run B has no field 'rho u'"):
        fields(runs, "slow", "massonly", "rho u")
    with pytest.raises(kestory.DataNotAvailable, match="Run A has no field 'rho u'"):
        fields(runs, "massonly", "slow", "rho u")


def run_script(script, out, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([PYTHON, "-c", RUNNER, str(script), str(out)], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)


def coloured_pixels(png, rgb):
    img = mpimg.imread(png)
    near = np.all(np.abs(img[..., :3] - np.array(rgb) / 255.0) < 0.12, axis=-1)
    return np.count_nonzero(near & (img[..., 3] > 0.9))


@needs_xvfb
def test_batch_writes_both_profiles_as_figure_csv_and_script(runs, tmp_path):
    fig, csv, script = tmp_path / "v.png", tmp_path / "v.csv", tmp_path / "v.py"
    r = batch("-d", runs["slow"], "-d", runs["fast"], "--field", "rho u", "--normal", "y", "--rec", "3",
              "--recwidth", "1", "--savefigure", str(fig), "--writedatacsv", str(csv), "--writescript", str(script))
    assert r.returncode == 0, r.stderr

    a, b = fields(runs, "slow", "fast", "rho u")
    rows = [line.split(",") for line in csv.read_text().splitlines() if not line.startswith("#")]
    for name, field in (("slow", a), ("fast", b)):
        x, y = field.profile(axis=1, startrec=2, endrec=4, missingrec="returnzeros")
        mine = np.array([[float(v) for v in row[1:]] for row in rows if row[0] == name])
        np.testing.assert_array_equal(mine[:, 0], x)
        np.testing.assert_array_equal(mine[:, 1], y[:, 0])
    assert {row[0] for row in rows} == {"slow", "fast"}

    out = tmp_path / "script.npy"
    result = run_script(script, out, tmp_path)
    assert result.returncode == 0, result.stderr
    redone = np.load(out)
    for name, cols in (("slow", slice(0, 2)), ("fast", slice(2, 4))):
        mine = np.array([[float(v) for v in row[1:]] for row in rows if row[0] == name])
        np.testing.assert_array_equal(redone[:, cols], mine)

    # Two lines in the chart's first two colours (blue, orange).
    assert coloured_pixels(fig, (31, 119, 180)) > 300
    assert coloured_pixels(fig, (255, 127, 14)) > 300


@needs_xvfb
@pytest.mark.parametrize("run", ["A-B", "B"])
def test_batch_contour_of_the_chosen_run_and_its_script(runs, tmp_path, run):
    fig, script = tmp_path / "c.png", tmp_path / "c.py"
    r = batch("-d", runs["slow"], "-d", runs["fast"], "--field", "rho u", "--plottype", "Contour", "--normal", "2",
              "--bin", "2", "--run", run, "--savefigure", str(fig), "--writescript", str(script))
    assert r.returncode == 0, r.stderr
    assert mpimg.imread(fig).shape[0] > 100

    a, b = fields(runs, "slow", "fast", "rho u")
    # The window's middle record of 0..5 and bin 2 along z.
    kwargs = dict(axes=[0, 1], startrec=2, endrec=2, binlimits=[None, None, (2, 3)], missingrec="returnzeros")
    want = a.contour(**kwargs)[2] - b.contour(**kwargs)[2] if run == "A-B" else b.contour(**kwargs)[2]
    out = tmp_path / "script.npy"
    result = run_script(script, out, tmp_path)
    assert result.returncode == 0, result.stderr
    np.testing.assert_allclose(np.load(out), want[:, :, 0], rtol=0, atol=1e-12)


@pytest.mark.parametrize("second,args,status,message", [
    ("finer", ["--plottype", "Contour", "--run", "A-B", "--savefigure", "{tmp}/c.png"], 1,
     "slow has 6 \u00d7 10 \u00d7 4 bins"),
    ("finer", ["--plottype", "Contour", "--run", "a-b", "--writescript", "{tmp}/c.py"], 1,
     "finer has 6 \u00d7 20 \u00d7 4 bins"),
    ("massonly", ["--field", "rho u", "--writedatacsv", "{tmp}/p.csv"], 1, "Run massonly"),
    ("fast", ["--writescript", "{tmp}/p.m"], 1, "written as a Python script"),
    ("fast", ["--plottype", "Contour", "--run", "C", "--writescript", "{tmp}/c.py"], 2, "argument --run: invalid choice"),
    (None, ["--plottype", "Contour", "--run", "B", "--writescript", "{tmp}/c.py"], 2, "argument --run: only with a second run"),
    ("fast", ["-d", "{fast}", "--writescript", "{tmp}/c.py"], 2, "argument -d/--fdir: given more than twice"),
])
def test_what_cannot_be_compared_fails_clearly_and_writes_nothing(runs, tmp_path, second, args, status, message):
    dirs = ["-d", runs["slow"]] + (["-d", runs[second]] if second else [])
    args = [a.replace("{tmp}", str(tmp_path)).replace("{fast}", runs["fast"]) for a in args]
    r = batch(*dirs, "--field", "rho u", *args) if "--field" not in args else batch(*dirs, *args)
    assert r.returncode == status, r.stderr
    assert message in r.stderr
    assert os.listdir(tmp_path) == []


def test_one_directory_still_draws_one_run(runs, tmp_path):
    csv = tmp_path / "one.csv"
    r = batch("-d", runs["slow"], "--field", "rho u", "--writedatacsv", str(csv))
    assert r.returncode == 0, r.stderr
    first = [line for line in csv.read_text().splitlines() if not line.startswith("#")][0]
    assert len(first.split(",")) == 2  # x,y: no run column


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
def test_the_window_refuses_to_open_on_the_difference_of_two_grids(runs):
    env = dict(os.environ, GDK_BACKEND="x11")
    r = subprocess.run([QUORVEX, "-d", runs["slow"], "-d", runs["finer"], "--field", "rho u", "--plottype", "Contour",
                        "--normal", "z", "--run", "A-B"], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 1
    assert "quorvex: error: The runs lie on different grids" in r.stderr
    assert "finer has 6 \u00d7 20 \u00d7 4 bins" in r.stderr
