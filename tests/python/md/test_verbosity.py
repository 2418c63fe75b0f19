"""kestory.set_verbosity: 0 silences the listing and the diagnostics the package
prints, 1 (the default) prints them; errors are raised either way."""
import os

import pytest

import kestory
from mdfixtures import make_md_dir


@pytest.fixture
def gappy_run(tmp_path):
    # One file per record, record 1 missing: reading it with returnzeros says so.
    make_md_dir(tmp_path, nrecs=3, per_record=True)
    os.remove(tmp_path / "vbins.0000001")
    return str(tmp_path) + "/"


@pytest.fixture
def restore_verbosity():
    yield
    kestory.set_verbosity(1)


def vbins(run):
    return kestory.Field(kestory.MD_RawData(run, "vbins", "d", 3))


def read_everything(run):
    kestory.All_PostProc(run)
    vbins(run).read(0, 2, missingrec="returnzeros")


@pytest.mark.parametrize("level,printed", [(None, True), (1, True), (0, False)])
def test_verbosity_decides_whether_listing_and_diagnostics_are_printed(gappy_run, capsys, restore_verbosity,
                                                                       level, printed):
    if level is not None:
        kestory.set_verbosity(level)
    read_everything(gappy_run)
    out = capsys.readouterr().out
    assert ("Available outputs in " + gappy_run in out) == printed
    assert ("Unable to find file " + gappy_run + "vbins.0000001 . Returning zeros" in out) == printed
    assert kestory.verbosity() == (1 if level is None else level)


def test_quiet_still_raises_errors(gappy_run, capsys, restore_verbosity):
    kestory.set_verbosity(0)
    with pytest.raises(kestory.DataNotAvailable):
        vbins(gappy_run).read(0, 2)
    assert capsys.readouterr().out == ""
