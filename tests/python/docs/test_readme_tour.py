"""The README's Python tour runs as written: its code block is taken from the
README and run unchanged in a folder laid out like the repository, with the
sample results md_sample writes where `make run` puts them."""
import os
import re
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(ROOT, "build")))
MD_SAMPLE = os.path.join(BUILD, "tools", "md_sample")


def tour_code():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    tour = readme.split("## A short tour from Python", 1)[1]
    block = re.search(r"```python\n(.*?)```", tour, re.S)
    assert block, "no python block in the README's tour"
    return block.group(1)


@pytest.fixture
def checkout(tmp_path):
    if not os.path.exists(MD_SAMPLE):
        pytest.skip("md_sample is not built")
    (tmp_path / "build").mkdir()
    os.symlink(os.path.join(BUILD, "python"), tmp_path / "build" / "python")
    (tmp_path / "tests").mkdir()
    os.symlink(os.path.join(ROOT, "tests", "data"), tmp_path / "tests" / "data")
    subprocess.run([MD_SAMPLE, str(tmp_path / "build" / "sample-results")], check=True, stdout=subprocess.DEVNULL)
    return tmp_path


def test_the_python_tour_runs_as_written_on_the_sample_results(checkout):
    r = subprocess.run(["/usr/bin/python3", "-c", tour_code()], cwd=checkout, capture_output=True, text=True,
                       timeout=600)
    assert r.returncode == 0, r.stderr[-3000:]
    # The tour's volumes land where it says.
    assert os.listdir(checkout / "vmd" / "vol_data")
