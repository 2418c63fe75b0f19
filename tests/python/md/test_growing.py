"""MD results read from Python while another process still writes them.

The writer process appends each record in pieces cut mid-value and stops after
every piece until the test has looked, so the looks meet every stage of
a record deterministically: counted records are whole and read as written, a
partly written record is neither counted nor read.
"""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import kestory
from mdfixtures import write_header

NBINS, NPERBIN, NRECS = (3, 2, 2), 3, 5
VALUES = NBINS[0] * NBINS[1] * NBINS[2] * NPERBIN

WRITER = r"""
import os, sys
import numpy as np
d, form, nrecs, nvalues = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for rec in range(nrecs):
    data = (1.0 + np.arange(nvalues) + 1000.0 * rec).tobytes()
    path = os.path.join(d, "vbins" if form == "single" else "vbins.%07d" % rec)
    cuts = [0, len(data) // 3 + 3, 2 * len(data) // 3 + 3, len(data)]
    for piece, (a, b) in enumerate(zip(cuts, cuts[1:])):
        with open(path, "ab") as f:
            f.write(data[a:b])
        print(rec, piece == len(cuts) - 2, flush=True)
        if not sys.stdin.readline():
            sys.exit(0)
"""

# Values the library may raise for files it cannot use (its own errors, ValueError, OSError).
LIBRARY_ERRORS = (kestory.KestoryError, ValueError, OSError)


def stamped(first, last):
    """Records first..last as written: value 1 + file index + 1000 * record."""
    index = np.arange(VALUES, dtype=float).reshape(NBINS + (NPERBIN,), order="F")
    return np.stack([1.0 + index + 1000.0 * r for r in range(first, last + 1)], axis=3)


def writer_steps(d, form):
    """Starts the writer; yields (records whole, record in hand) after each piece, the writer paused."""
    proc = subprocess.Popen([sys.executable, "-c", WRITER, str(d), form, str(NRECS), str(VALUES)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        for line in proc.stdout:
            rec, finished = line.split()
            yield int(rec) + (finished == "True"), int(rec)
            proc.stdin.write("go\n")
            proc.stdin.flush()
        assert proc.wait(timeout=60) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@pytest.fixture
def results(tmp_path):
    write_header(str(tmp_path), NBINS, (3.0, 2.0, 2.0), "Averaging ; Nvel_ave ; 1\n")
    return tmp_path


def test_single_file_counts_and_reads_only_whole_records(results):
    looks = 0
    for whole, _ in writer_steps(results, "single"):
        field = kestory.MD_pField(str(results), fname="vbins")
        assert math.floor(field.maxrec) + 1 == whole
        if whole:
            first = max(0, whole - 3)
            np.testing.assert_array_equal(field.read(first, whole - 1), stamped(first, whole - 1))
        with pytest.raises(kestory.OutsideRecRange):
            field.read(whole, whole)
        looks += 1
    assert looks == 3 * NRECS


def test_record_files_are_read_whole_or_refused(results):
    refused = 0
    for whole, in_hand in writer_steps(results, "per_record"):
        field = kestory.MD_pField(str(results), fname="vbins")
        assert field.maxrec == in_hand
        first = max(0, in_hand - 2)
        for missingrec in ("raise", "returnzeros"):
            if whole > in_hand:
                np.testing.assert_array_equal(field.read(first, in_hand, missingrec=missingrec), stamped(first, in_hand))
                continue
            with pytest.raises(LIBRARY_ERRORS) as caught:
                field.read(first, in_hand, missingrec=missingrec)
            assert os.path.join(str(results), "vbins.%07d" % in_hand) in str(caught.value)
            refused += 1
    assert refused == 2 * 2 * NRECS


@pytest.mark.parametrize("form", ["single", "per_record"])
def test_refresh_counts_the_whole_records_without_reopening(results, form):
    field = None
    looks = 0
    for whole, _ in writer_steps(results, form):
        if field is None:  # opened once, on the first piece
            field = kestory.MD_pField(str(results), fname="vbins")
        assert field.refresh() == whole - 1
        assert field.maxrec == whole - 1
        if whole:
            np.testing.assert_array_equal(field.read(whole - 1, whole - 1), stamped(whole - 1, whole - 1))
        with pytest.raises(kestory.OutsideRecRange):
            field.read(whole, whole)
        looks += 1
    assert looks == 3 * NRECS
