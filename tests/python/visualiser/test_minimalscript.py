"""Scripts written for a view of the viewer run as they stand and compute the
numbers the viewer shows: the profile a generated script computes is compared
with the CSV table the viewer writes for the same view."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import kestory

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
EXE = os.path.join(BUILD, "tools", "md_sample")
PYTHON = "/usr/bin/python3"

# Runs a generated script unchanged and writes what it computed, as the viewer's CSV does.
RUNNER = r"""
import runpy, sys
import numpy as np
g = runpy.run_path(sys.argv[1])
if 'colormesh' in g:
    np.save(sys.argv[2], g['data'][:, :, g['component']])
elif 'yerr' in g:
    c = g['component']
    np.savetxt(sys.argv[2], np.column_stack([g['x'], g['y'][:, c], g['yerr'][:, c]]), fmt='%.18e', delimiter=',')
else:
    np.savetxt(sys.argv[2], np.column_stack([g['x'], g['y'][:, g['component']]]), fmt='%.18e', delimiter=',')
"""


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    if not os.path.exists(EXE):
        pytest.skip("md_sample is not built")
    # A directory name with a quote and a blank: the script must still quote it properly.
    d = tmp_path_factory.mktemp("scripts") / "it's a run"
    subprocess.run([EXE, str(d), "--records", "5"], check=True, stdout=subprocess.DEVNULL)
    return str(d) + "/"


def run_script(script, out, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([PYTHON, "-c", RUNNER, script, out], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=300)


@pytest.mark.parametrize("field,component,normal,rec,recwidth", [
    ("rho", 0, 1, 2, 1),
    ("rho u", 0, 1, 1, 1),
    ("rho u", 2, 0, 3, 0),
])
def test_profile_script_reproduces_the_csv_of_the_view(sample, tmp_path, field, component, normal, rec, recwidth):
    # What the viewer draws for this view, written by its CSV writer.
    pp = kestory.All_PostProc(sample)
    x, y = pp.plotlist[field].profile(axis=normal, startrec=rec - recwidth, endrec=rec + recwidth,
                                      missingrec="returnzeros")
    csv = tmp_path / "data.csv"
    kestory.writedatacsv(str(csv), x, y[:, component])

    # The script, written from a relative directory name, run from elsewhere.
    rel = os.path.relpath(sample, os.getcwd()) + "/"
    script = tmp_path / "script.py"
    kestory.writescript(str(script), "Profile", rel, field, rec, recwidth, component, normal, 3, 1)
    text = script.read_text()
    assert "\nstartrec={}\nendrec={}\n".format(rec - recwidth, rec + recwidth) in text
    fdir_line = [l for l in text.split("\n") if l.startswith("fdir = ")][0]
    assert eval(fdir_line[len("fdir = "):]) == os.path.abspath(sample) + "/"

    out = tmp_path / "script.csv"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    result = run_script(str(script), str(out), str(elsewhere))
    assert result.returncode == 0, result.stderr
    assert out.read_text() == csv.read_text()
    assert len(csv.read_text().splitlines()) == len(x)


def test_contour_script_runs_and_matches_the_library(sample, tmp_path):
    script = tmp_path / "contour.py"
    kestory.writescript(str(script), "Contour", sample, "rho u", 2, 1, 1, 2, 1, 0)
    out = tmp_path / "contour.npy"
    result = run_script(str(script), str(out), str(tmp_path))
    assert result.returncode == 0, result.stderr
    got = np.load(out)
    pp = kestory.All_PostProc(sample)
    _, _, data = pp.plotlist["rho u"].contour(axes=[0, 1], startrec=1, endrec=3, binlimits=[None, None, (1, 2)],
                                              missingrec="returnzeros")
    np.testing.assert_array_equal(got, data[:, :, 1])


def test_a_view_with_errors_is_redone_with_its_band_and_its_error_map(sample, tmp_path):
    pp = kestory.All_PostProc(sample)
    x, y, yerr = pp.plotlist["u"].profile(axis=1, startrec=0, endrec=4, missingrec="returnzeros", errors=True)
    script = tmp_path / "profile.py"
    kestory.writescript(str(script), "Profile", sample, "u", 2, 2, 0, 1, 3, 1, errors=True)
    out = tmp_path / "profile.csv"
    result = run_script(str(script), str(out), str(tmp_path))
    assert result.returncode == 0, result.stderr
    np.testing.assert_allclose(np.loadtxt(out, delimiter=","), np.column_stack([x, y[:, 0], yerr[:, 0]]), rtol=1e-15)

    _, _, values, errors = pp.plotlist["u"].contour(axes=[0, 1], startrec=1, endrec=3, binlimits=[None, None, (1, 2)],
                                                    missingrec="returnzeros", errors=True)
    script = tmp_path / "contour.py"
    kestory.writescript(str(script), "Contour", sample, "u", 2, 1, 1, 2, 1, 0, errors=True)
    out = tmp_path / "contour.npy"
    result = run_script(str(script), str(out), str(tmp_path))
    assert result.returncode == 0, result.stderr
    got = np.load(out)
    np.testing.assert_array_equal(got, errors[:, :, 1])
    assert not np.array_equal(got, values[:, :, 1])


def test_plain_names_give_the_template_text_and_quotes_are_escaped(tmp_path):
    text = kestory.minimalscript("python", "Profile", "/data/run/", "/opt/pp", "mbins", 10, 12, 0, 1, 5, 2)
    lines = text.split("\n")
    assert lines[0] == "" and text.endswith("plt.show()\n")
    assert "normal =1" in lines and "plotObj = PPObj.plotlist['mbins']" in lines
    assert "ppdir = '/opt/pp'" in lines and "fdir = '/data/run/'" in lines

    tricky = "a'b\\c\n\"d\" ρ"
    text = kestory.minimalscript("python", "Molecules", tricky, tricky, tricky, 0, 0, 0, 0, 0, 0)
    namespace = {}
    # The assignments evaluate back to the original text.
    for line in text.split("\n"):
        if line.startswith(("ppdir = ", "fdir = ")):
            exec(line, namespace)
    assert namespace["ppdir"] == tricky and namespace["fdir"] == tricky
    key = [l for l in text.split("\n") if l.startswith("plotObj = ")][0]
    assert eval(key[len("plotObj = PPObj.plotlist["):-1]) == tricky

    with pytest.raises(ValueError, match="scripttype should be python or matlab"):
        kestory.minimalscript("julia", "Profile", "/d/", "/p", "rho", 0, 0, 0, 0, 0, 0)
    with pytest.raises(ValueError, match=r"Script extension shoule be \*\.py or \*\.m"):
        kestory.writescript(str(tmp_path / "s.M"), "Profile", "/d/", "rho", 0, 0, 0, 0, 0, 0)
    assert not (tmp_path / "s.M").exists()
