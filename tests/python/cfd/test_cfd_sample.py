"""tools/cfd_sample: the files it writes (names, sizes, layout of the halo layers
and the extra x and z layer), its refusal of bad options before writing
anything, and a second run into the same directory."""
import os
import subprocess

import numpy as np
import pytest

BUILD = os.environ.get("QV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
CFD_SAMPLE = os.path.join(BUILD, "tools", "cfd_sample")

pytestmark = pytest.mark.skipif(not os.path.exists(CFD_SAMPLE), reason="cfd_sample is not built")


def sample(outdir, *args):
    return subprocess.run([CFD_SAMPLE, str(outdir), *args], capture_output=True, text=True, timeout=60)


def test_files_sizes_and_layers(tmp_path):
    plain, extra = tmp_path / "plain", tmp_path / "extra"
    common = ["--grid", "7", "6", "5", "--records", "2", "--counter-step", "10", "--prefix", "u"]
    assert sample(plain, *common).returncode == 0
    assert sample(extra, *common, "--extra-halos").returncode == 0
    names = sorted(os.listdir(plain))
    assert names == ["input", "report", "uSubDom_dble.0", "uSubDom_dble.10", "uSubDom_dble.20"]
    report = (plain / "report").read_text().splitlines()
    assert report[3:6] == ["nx 7 | ny 6 | nz 5", "xL 32 | yL 16 | zL 4", "ngx 4 | ngy 3 | ngz 2"]
    nrx, nry, nrz = 4, 5, 2
    a = np.fromfile(plain / "uSubDom_dble.20", dtype="<f8").reshape(13, nry, nrx, nrz)
    b = np.fromfile(extra / "uSubDom_dble.20", dtype="<f8").reshape(13, nry, nrx + 1, nrz + 1)
    np.testing.assert_array_equal(b[:, :, :nrx, :nrz], a)
    np.testing.assert_array_equal(b[:, :, nrx, :nrz], a[:, :, 0, :])  # the extra layers: periodic copies
    np.testing.assert_array_equal(b[:, :, :nrx, nrz], a[:, :, :, 0])
    u = a[0, :, 0, 0]
    assert u[0] + u[1] == 0 and u[-1] + u[-2] == pytest.approx(2.0)  # ghost values about the walls' speeds
    np.testing.assert_array_equal(np.fromfile(plain / "uSubDom_dble.0", dtype="<f8").reshape(a.shape)[0, 1:-1], 0)


@pytest.mark.parametrize("args", [
    ["--grid", "3", "19", "7"], ["--npercell", "4"], ["--Re", "0"], ["--interval", "-1"], ["--records", "x"],
    ["--prefix", "a.b"], ["--bogus"], ["--lengths", "1", "2"],
])
def test_bad_options_write_nothing(tmp_path, args):
    out = tmp_path / "new"
    r = sample(out, *args)
    assert r.returncode == 2 and "cfd_sample:" in r.stderr
    assert not out.exists()


def test_a_second_run_leaves_only_its_own_outputs(tmp_path):
    assert sample(tmp_path, "--grid", "5", "5", "5", "--records", "3").returncode == 0
    assert sample(tmp_path, "--grid", "5", "5", "5", "--records", "1", "--counter-step", "7").returncode == 0
    assert sorted(os.listdir(tmp_path)) == ["SubDom_dble.0", "SubDom_dble.7", "input", "report"]
