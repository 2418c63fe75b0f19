import os
import subprocess
import sys

import numpy as np
import pytest

import kestory
from mdfixtures import field_values, write_header, write_records

INTERVALS = "".join("Averaging ; %s ; 10\n" % n for n in ("Nmass_ave", "Nvel_ave", "NTemp_ave"))


@pytest.fixture
def mdvel(tmp_path):
    d = str(tmp_path)
    write_header(d, (4, 6, 2), (4.0, 6.0, 2.0), INTERVALS)
    counts = np.random.default_rng(3).integers(1, 20, size=(4, 6, 2, 5, 1)).astype(float)
    sums = field_values((4, 6, 2), 5, 3, seed=4)
    write_records(d, "mbins", counts)
    write_records(d, "vbins", sums, per_record=True)
    return d, counts, sums


def test_catalogue_order_classes_and_listing(mdvel, capsys):
    d, counts, sums = mdvel
    pp = kestory.All_PostProc(d)
    assert list(pp.plotlist) == ["An Example", "mbins", "rho", "vbins", "rho u", "u", "u^\\prime", "u at surface",
                                 "rhouu", "Strain", "Vorticity", "Dissipation"]
    assert isinstance(pp.plotlist["u"], kestory.MD_vField)
    assert isinstance(pp.plotlist["Strain"], kestory.MD_strainField)
    assert isinstance(pp.plotlist["u at surface"], kestory.MD_vFieldatsurface)
    assert isinstance(pp.plotlist["mbins"], kestory.MD_mField)
    printed = capsys.readouterr().out
    assert printed.startswith("\nAvailable outputs in " + d + "/ include:\n\n")
    assert "\tu                       =\t  4.000000,\n" in printed
    assert "Available outputs in " in str(pp)


def test_catalogue_fields_reduce_sum_first(mdvel):
    d, counts, sums = mdvel
    u = kestory.All_PostProc(d).plotlist["u"]
    y, prof = u.profile(1, 0, 4)
    expected = sums.sum(axis=(0, 2, 3)) / counts.sum(axis=(0, 2, 3))
    np.testing.assert_allclose(prof, expected, rtol=1e-12)
    X, Z, cont = u.contour((0, 2), startrec=1, endrec=3)
    np.testing.assert_allclose(cont, sums[:, :, :, 1:4].sum(axis=(1, 3)) / counts[:, :, :, 1:4].sum(axis=(1, 3)), rtol=1e-12)


def test_the_refusal_says_why_the_directory_gives_nothing(tmp_path, capsys):
    (tmp_path / "a_file").write_text("text\n")
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "simulation_header").write_text("a ; gnbins(1) ; 4\nno fields here\n")
    cases = [
        (tmp_path / "absent", "Requested directory %s does not exist" % (tmp_path / "absent")),
        (tmp_path / "a_file", "%s is not a directory" % (tmp_path / "a_file")),
        (broken, "No results in %s/ (MD_PostProc skipped: " % broken),
    ]
    for path, message in cases:
        with pytest.raises(kestory.NoResultsInDir) as refused:
            kestory.All_PostProc(str(path))
        assert str(refused.value).startswith(message)
    assert "Requested directory  %s  is not a directory." % (tmp_path / "a_file") in capsys.readouterr().out


def test_md_catalogue_attributes(mdvel):
    d, _, _ = mdvel
    md = kestory.MD_PostProc(d + "/")
    assert md.fieldfiles1 == {"mbins", "vbins"}
    assert len(md.potentialfiles) == 41
    assert md.resultsdir == d + "/"


def test_missing_or_empty_directory(tmp_path, capsys):
    with pytest.raises(kestory.NoResultsInDir):
        kestory.All_PostProc(str(tmp_path))
    with pytest.raises(kestory.NoResultsInDir):
        kestory.All_PostProc(str(tmp_path / "absent"))
    assert "Requested directory  %s  does not exist." % (tmp_path / "absent") in capsys.readouterr().out
    with pytest.raises(FileNotFoundError):
        kestory.MD_PostProc(str(tmp_path / "absent") + "/")


BAD_HEADERS = os.path.join(os.path.dirname(__file__), "..", "..", "data", "md", "bad")


@pytest.mark.parametrize("case, key", [("globaldomain1_nan", "globaldomain1"), ("cylinder_radii_reversed", "r_io")])
def test_nonsense_header_lengths_are_value_errors_naming_the_key(case, key):
    d = os.path.join(BAD_HEADERS, case)
    with pytest.raises(ValueError, match='simulation_header: .*"%s"' % key):
        kestory.MD_PostProc(d)


# The read runs in a child process with a deadline, so a read blocked on the FIFO fails the test.
FIFO_READ = """
import sys, kestory
try:
    kestory.MD_mField(sys.argv[1]).read(0, 1)
except Exception as e:
    print(type(e).__name__, e)
"""


def test_a_fifo_record_file_is_an_os_error_naming_it(tmp_path):
    d = str(tmp_path)
    write_header(d, (2, 1, 1), (1.0, 1.0, 1.0), INTERVALS)
    write_records(d, "mbins", np.ones((2, 1, 1, 2, 1)), per_record=True)
    fifo = os.path.join(d, "mbins.0000001")
    os.remove(fifo)
    os.mkfifo(fifo)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        child = subprocess.run([sys.executable, "-c", FIFO_READ, d], env=env, capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail("reading " + fifo + " blocked")
    assert child.stdout.strip() == "OSError " + fifo + " is a FIFO, not a regular file"
