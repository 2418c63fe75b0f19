"""Batch reductions under mpirun: each process reads a block of the records,
the sums are added and the first process writes; the files equal those of one
process to rounding, and a record file that one process cannot read ends the
whole run with its error once."""
import os
import shutil
import subprocess

import numpy as np
import pytest

from mpirun import MD_SAMPLE, MPIRUN, QUORVEX, batch

OPENFOAM = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam")

pytestmark = pytest.mark.skipif(not (MPIRUN and os.path.exists(QUORVEX) and os.path.exists(MD_SAMPLE)),
                                reason="mpirun, quorvex or md_sample is missing")


def md_sample(directory, *options):
    subprocess.run([MD_SAMPLE, str(directory), "--records", "7", "--nbins", "5", "6", "4", *options],
                   check=True, stdout=subprocess.DEVNULL)
    return str(directory) + "/"


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    base = tmp_path_factory.mktemp("mpi")
    return {
        "md": md_sample(base / "md"),
        "md per record": md_sample(base / "per", "--per-record", "all"),
        "openfoam": os.path.join(OPENFOAM, "ascii") + "/",
        "openfoam decomposed": os.path.join(OPENFOAM, "decomposed") + "/",
    }


def csv_values(path):
    lines = path.read_text().splitlines()
    comments = [l for l in lines if l.startswith("#")]
    return comments, np.loadtxt([l for l in lines if not l.startswith("#")], delimiter=",", ndmin=2)


def assert_same_csv(got, want):
    got_comments, got_values = csv_values(got)
    want_comments, want_values = csv_values(want)
    assert got_comments == want_comments
    assert got_values.shape == want_values.shape
    np.testing.assert_allclose(got_values, want_values, rtol=1e-12, atol=0)


ALL_RECORDS = ["--rec", "3", "--recwidth", "3"]

# (results, field, options): whole windows and windows inside the records; ratio
# fields (velocity, temperature) sum numerator and denominator apart.
CASES = [
    ("md", "rho", ["--normal", "1"]),  # the window's default: the middle record alone
    ("md", "rho", ["--normal", "1", *ALL_RECORDS]),
    ("md", "u", ["--normal", "1", "--component", "0", "--rec", "3", "--recwidth", "3"]),
    ("md", "T", ["--normal", "0", "--rec", "4", "--recwidth", "2"]),
    ("md per record", "rho u", ["--normal", "1", "--component", "2"]),
    ("md per record", "u", ["--normal", "2", "--rec", "2", "--recwidth", "2"]),
    ("openfoam", "U", ["--normal", "1", "--component", "0", "--rec", "2", "--recwidth", "2"]),
    ("openfoam", "p", ["--normal", "0", "--rec", "1", "--recwidth", "1"]),
    ("openfoam decomposed", "U", ["--normal", "1", "--component", "2", "--rec", "2", "--recwidth", "2"]),
    # standard errors: each process blocks its own records
    ("md", "u", ["--normal", "1", "--component", "0", *ALL_RECORDS, "--errors"]),
    ("md per record", "u", ["--normal", "2", "--component", "1", "--rec", "3", "--recwidth", "2", "--errors"]),
]


@pytest.mark.parametrize("nprocs", [2, 3])
@pytest.mark.parametrize("case,field,options", CASES)
def test_profile_csv_equals_the_one_process_one(results, tmp_path, nprocs, case, field, options):
    args = ["-d", results[case], "--field", field, *options]
    one, many = tmp_path / "one.csv", tmp_path / "many.csv"
    r1 = batch(1, *args, "--writedatacsv", str(one))
    assert r1.returncode == 0, r1.stderr
    rn = batch(nprocs, *args, "--writedatacsv", str(many))
    assert rn.returncode == 0, rn.stderr
    assert_same_csv(many, one)
    # The first process prints what one process would; the others print nothing.
    assert rn.stdout == r1.stdout.replace(str(one), str(many))


def test_missing_record_files_are_skipped_alike(results, tmp_path):
    """A block whose record files are missing: the processes' sums and counts agree with one process's."""
    d = tmp_path / "gaps"
    shutil.copytree(results["md per record"], d)
    removed = sorted(f for f in os.listdir(d) if f.startswith("mbins."))[4:6]
    for name in removed:
        os.remove(d / name)
    args = ["-d", str(d) + "/", "--field", "rho", "--normal", "1", *ALL_RECORDS]
    one, many = tmp_path / "one.csv", tmp_path / "many.csv"
    assert batch(1, *args, "--writedatacsv", str(one)).returncode == 0
    r = batch(3, *args, "--writedatacsv", str(many))
    assert r.returncode == 0, r.stderr
    assert_same_csv(many, one)


@pytest.mark.parametrize("nprocs", [2, 3])
def test_a_broken_record_file_ends_every_process_with_its_error_once(results, tmp_path, nprocs):
    d = tmp_path / "broken"
    shutil.copytree(results["md per record"], d)
    # The last record: only the last process reads it.
    last = sorted(f for f in os.listdir(d) if f.startswith("mbins."))[-1]
    with open(d / last, "r+b") as f:
        f.truncate(os.path.getsize(d / last) // 2)
    args = ["-d", str(d) + "/", "--field", "rho", "--normal", "1", *ALL_RECORDS]
    one = batch(1, *args, "--writedatacsv", str(tmp_path / "one.csv"))
    assert one.returncode != 0
    error = [l for l in one.stderr.splitlines() if l.startswith("quorvex: error:")]
    assert len(error) == 1 and last in error[0]

    csv = tmp_path / "many.csv"
    r = batch(nprocs, *args, "--writedatacsv", str(csv))
    assert r.returncode != 0
    assert [l for l in r.stderr.splitlines() if l.startswith("quorvex: error:")] == error
    assert "Wrote" not in r.stdout
    assert not csv.exists()


@pytest.mark.parametrize("refused", [["--field", "no such field"], ["--no-such-option"], ["--rec", "3", "--time", "0.01"]])
def test_a_request_every_process_refuses_is_reported_once(results, tmp_path, refused):
    args = ["-d", results["md"], *refused, "--writedatacsv", str(tmp_path / "x.csv")]
    one = batch(1, *args)
    r = batch(3, *args)
    assert one.returncode != 0 and r.returncode != 0
    errors = [l for l in one.stderr.splitlines() if "error:" in l]
    assert errors
    assert [l for l in r.stderr.splitlines() if "error:" in l] == errors
