"""Broken MD inputs of tests/data/md/bad replayed through Python: each is a clean library error."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

import kestory

BAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "md", "bad")


def run_child(code, *args, as_nobody=False):
    """Runs `code` in a fresh interpreter that imports this build's kestory; its stdout, stripped.
    A deadline turns a read blocked on a FIFO into a failure. `as_nobody`: without root's
    privileges, under which permissions mean nothing."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    command = [sys.executable, "-c", code, *args]
    if as_nobody and os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    child = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    return child.stdout.strip()


@pytest.fixture
def reachable_copy():
    """Copies a directory of BAD where any user can reach it (pytest's own temp dirs are root's only)."""
    made = []

    def copy(name):
        made.append(tempfile.mkdtemp(prefix="kestory-bad-"))
        os.chmod(made[-1], 0o755)
        return shutil.copytree(os.path.join(BAD, name), os.path.join(made[-1], name))

    yield copy
    for d in made:
        shutil.rmtree(d)


def make_unusable(path, kind):
    """Makes an entry of `kind` at `path`; what the library says it is."""
    if kind == "directory":
        os.mkdir(path)
        return "is a directory, not a regular file"
    if kind == "FIFO":
        os.mkfifo(path)
        return "is a FIFO, not a regular file"
    if kind == "dangling link":
        os.symlink("absent", path)
        return "is a dangling symbolic link: its target does not exist"
    if kind == "link loop":
        os.symlink(os.path.basename(path), path)
        return "is a symbolic link loop"
    with open(path, "wb") as f:
        f.write(bytes(8))
    os.chmod(path, 0)
    return "cannot be read: Permission denied"


UNUSABLE = ["directory", "FIFO", "dangling link", "link loop", "unreadable"]


# Address space is capped at what the child already uses plus 512 MB: the header's
# 16777216 x 3 x 2 bins of three doubles would take 2.4 GB per record.
CAPPED_READ = """
import resource, sys
import kestory
raw = kestory.MD_RawData(sys.argv[1], "vbins", "d", 3)
in_use = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
cap = in_use + (512 << 20)
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
try:
    raw.read(0, 0)
except Exception as e:
    print(type(e).__name__, e)
"""


def test_per_record_bins_beyond_the_files_fail_before_the_memory_is_set_aside():
    d = os.path.join(BAD, "per_record_bins_beyond_files")
    printed = run_child(CAPPED_READ, d)
    assert printed.startswith("ValueError " + os.path.join(d, "vbins.0000000") + " (record 0) holds 8 bytes"), printed


# Reads records 0 to argv[2] of quantity argv[3] (argv[4] values per bin) in every
# missing-record mode, printing the shape read or the error.
READ_EVERY_MODE = """
import sys
import kestory
fdir, endrec, name, nperbin = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
for mode in ("raise", "returnzeros", "skip"):
    try:
        print(kestory.MD_RawData(fdir, name, "d", nperbin).read(0, endrec, missingrec=mode).shape)
    except Exception as e:
        print(type(e).__name__, e)
"""


# (case, the file made unusable, last record read, quantity, values per bin): a record
# file among present ones, and the single file by the quantity's name.
UNUSABLE_PLACES = [
    ("unusable_record", "mbins.0000001", "2", "mbins", "1"),
    ("unusable_single_file", "vbins", "0", "vbins", "3"),
]


@pytest.mark.parametrize("kind", UNUSABLE)
@pytest.mark.parametrize("case, filename, endrec, name, nperbin", UNUSABLE_PLACES)
def test_an_existing_unusable_file_is_an_os_error_saying_what_it_is_in_every_missing_record_mode(
        reachable_copy, case, filename, endrec, name, nperbin, kind):
    d = reachable_copy(case)
    path = os.path.join(d, filename)
    what = make_unusable(path, kind)
    printed = run_child(READ_EVERY_MODE, d, endrec, name, nperbin, as_nobody=True)
    assert printed.splitlines() == ["OSError %s %s" % (path, what)] * 3


def test_neither_form_present_is_still_data_not_available(reachable_copy, capsys):
    d = reachable_copy("unusable_single_file")
    single = os.path.join(d, "vbins")
    with pytest.raises(kestory.DataNotAvailable, match=re.escape("Neither %s nor %s.* exist" % (single, single))):
        kestory.MD_RawData(d, "vbins", "d", 3)
    assert capsys.readouterr().out == "Neither vbins nor vbins.* exist.\n"


@pytest.mark.parametrize("case, error, what", [
    ("header_line_not_utf8", IndexError, 'expected "description ; name ; value", got "only \\xff two"'),
    ("header_value_not_utf8", ValueError, 'the value "caf\\xe9" is not UTF-8 text'),
])
def test_header_bytes_that_are_not_utf8_are_library_errors_naming_file_and_line(case, error, what):
    d = os.path.join(BAD, case)
    with pytest.raises(error) as raised:
        kestory.MDHeaderData(d)
    assert str(raised.value) == os.path.join(d, "simulation_header") + ", line 2: " + what
