"""The README's VMD export runs as written on make run's sample (md_sample
--molecules 800) and leaves every file the VMD scripts read."""
import os
import re
import shutil
import subprocess

import numpy as np
import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(ROOT, "build")))
MD_SAMPLE = os.path.join(BUILD, "tools", "md_sample")


def export_code():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        section = f.read().split("## Exporting a field for VMD", 1)[1]
    block = re.search(r"```python\n(.*?)```", section, re.S)
    assert block, "no python block in the README's VMD section"
    return block.group(1)


@pytest.mark.skipif(shutil.which("mpif90") is None,
                    reason="mpif90 is not on PATH (Debian: openmpi-bin, libopenmpi-dev, gfortran)")
def test_the_vmd_export_runs_as_written_on_the_sample(tmp_path):
    if not os.path.exists(MD_SAMPLE):
        pytest.skip("md_sample is not built")
    (tmp_path / "build").mkdir()
    os.symlink(os.path.join(BUILD, "python"), tmp_path / "build" / "python")
    sample = tmp_path / "build" / "sample-results"
    # The Makefile's sample-results line.
    subprocess.run([MD_SAMPLE, str(sample), "--molecules", "800"], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, XDG_CACHE_HOME=str(tmp_path / "cache"))
    r = subprocess.run(["/usr/bin/python3", "-c", export_code()], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-3000:]
    vol = sample / "vmd" / "vol_data"
    for name in ("vmd_header", "vmd_intervals", "colour_range", "cmap.dat", "DATA0.dx"):
        assert (vol / name).is_file(), name
    assert (sample / "vmd" / "colour_by_field.tcl").is_file()
    raw = np.fromfile(sample / "vmd_temp.dcd", dtype=np.float32)
    assert (sample / "vmd_out.dcd").stat().st_size == 196 + raw.size // (3 * 800) * (56 + 3 * (4 * 800 + 8))
