"""Batch --errors: the CSV table of a profile gains the standard error of each value."""
import numpy as np

import kestory
from test_batch import batch, sample  # noqa: F401  (sample is a fixture)


def test_csv_gains_the_error_column_of_the_profile(sample, tmp_path):  # noqa: F811
    csv = tmp_path / "u.csv"
    r = batch("-d", sample, "--field", "u", "--normal", "y", "--component", "0", "--rec", "3", "--recwidth", "2",
              "--writedatacsv", str(csv), "--errors")
    assert r.returncode == 0, r.stderr
    lines = csv.read_text().splitlines()
    header = [l for l in lines if l.startswith("#")][-1]
    names = header[2:].split(",")
    assert names == ["y", names[1], names[1] + " error"] and names[1].startswith("u"), header
    table = np.array([[float(v) for v in l.split(",")] for l in lines if not l.startswith("#")])
    pp = kestory.All_PostProc(sample)
    y, u, err = pp.plotlist["u"].profile(1, 1, 5, errors=True, missingrec="returnzeros")
    np.testing.assert_allclose(table[:, 0], y, rtol=1e-15)
    np.testing.assert_allclose(table[:, 1], u[:, 0], rtol=1e-15)
    np.testing.assert_allclose(table[:, 2], err[:, 0], rtol=1e-15)

    plain = tmp_path / "plain.csv"
    r = batch("-d", sample, "--field", "u", "--normal", "y", "--rec", "3", "--recwidth", "2", "--writedatacsv", str(plain))
    assert r.returncode == 0, r.stderr
    assert all(l.count(",") == 1 for l in plain.read_text().splitlines() if not l.startswith("#"))


def test_errors_are_refused_where_they_are_not_shown(sample, tmp_path):  # noqa: F811
    for extra in (["--savefigure", str(tmp_path / "u.png"), "--writedatacsv", str(tmp_path / "u.csv")],
                  ["--writescript", str(tmp_path / "u.py")]):
        r = batch("-d", sample, "--field", "u", "--errors", *extra)
        assert r.returncode != 0 and "--errors" in r.stderr, r.stderr
        assert not any(p.exists() for p in tmp_path.iterdir())
