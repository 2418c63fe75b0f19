"""Broken MD inputs of tests/data/md/bad replayed through Python: each is a clean library error."""
import os
import subprocess
import sys

import pytest

import kestory

BAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "md", "bad")


def run_child(code, *args, preexec_fn=None):
    """Runs `code` in a fresh interpreter that imports this build's kestory; its stdout, stripped."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", code, *args], env=env, capture_output=True, text=True,
                           timeout=60, preexec_fn=preexec_fn)
    assert child.returncode == 0, child.stderr
    return child.stdout.strip()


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
