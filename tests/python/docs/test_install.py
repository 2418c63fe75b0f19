"""The install (`cmake --install build`) puts the program and the README where
the viewer's help (F1) says the README is: <prefix>/share/doc/quorvex/README.md."""
import filecmp
import os
import shutil
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.path.abspath(os.environ.get("QV_BUILD", os.path.join(ROOT, "build")))


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")
def test_the_install_holds_the_program_and_the_readme(tmp_path):
    if not os.path.exists(os.path.join(BUILD, "quorvex", "quorvex")):
        pytest.skip("quorvex is not built")
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", str(tmp_path)], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    readme = tmp_path / "share" / "doc" / "quorvex" / "README.md"
    assert filecmp.cmp(readme, os.path.join(ROOT, "README.md"), shallow=False)
    assert os.access(tmp_path / "bin" / "quorvex", os.X_OK)
    # The VMD export's data folder, which the library finds under the prefix once installed.
    vmd = tmp_path / "share" / "quorvex" / "vmd"
    for name in ("vmd_reformat.f90", "vmd_tcl/vmd_files.tcl", "vmd_tcl/colour_by_field.tcl"):
        assert filecmp.cmp(vmd / name, os.path.join(ROOT, "kestory", "vmd", name), shallow=False), name
