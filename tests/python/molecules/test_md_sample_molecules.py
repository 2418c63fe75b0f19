"""md_sample --molecules: the molecule files beside the fields, read back by the
molecule catalogue and readers and compared with the bytes as laid out."""
import os
import subprocess

import numpy as np
import pytest

import kestory

EXE = os.path.join(os.environ.get("QV_BUILD", "build"), "tools", "md_sample")
N, FRAMES, CHAINS, LENGTH = 120, 4, 3, 6
DOMAIN = (10.0, 20.0, 5.0)


def md_sample(outdir, *args):
    return subprocess.run([EXE, str(outdir), "--records", "1", "--only", "mbins", *map(str, args)],
                          capture_output=True, text=True)


@pytest.fixture(scope="module")
def run_dir(tmp_path_factory):
    d = tmp_path_factory.mktemp("mdmol")
    res = md_sample(d, "--molecules", N, "--mol-frames", FRAMES, "--chains", CHAINS, "--chain-length", LENGTH)
    assert res.returncode == 0, res.stderr
    return d


def raw_frames(d):
    """vmd_temp.dcd as laid out: per frame all x, all y, all z float32; as [molecule, 3, frame]."""
    return np.fromfile(d / "vmd_temp.dcd", dtype=np.float32).reshape(-1, 3, N).transpose(2, 1, 0)


def test_catalogue_lists_state_and_trajectory(run_dir):
    cat = kestory.MolAllPostProc(str(run_dir) + "/")
    assert list(cat.plotlist) == ["final_state", "vmd_temp.dcd"]
    traj = cat.plotlist["vmd_temp.dcd"]
    assert (traj.n, traj.maxrec, traj.nprocs) == (N, FRAMES - 1, 1)
    assert list(traj.Lxyz) == list(DOMAIN)
    assert cat.plotlist["final_state"].n == N


def test_readers_return_the_written_positions(run_dir):
    frames = raw_frames(run_dir)
    assert frames.shape == (N, 3, FRAMES)
    traj = kestory.VMDReader(str(run_dir) + "/", "vmd_temp")
    np.testing.assert_array_equal(traj.read_pos(0, FRAMES - 1), frames)
    assert (np.abs(frames) <= np.array(DOMAIN)[None, :, None] / 2).all()

    state_bytes = (run_dir / "final_state").read_bytes()
    data = np.frombuffer(state_bytes, dtype=np.float64, count=7 * N).reshape(N, 7)
    assert np.frombuffer(state_bytes[-8:], dtype=np.int64)[0] == data.nbytes
    state = kestory.final_state(str(run_dir) + "/", "final_state")
    np.testing.assert_array_equal(state.read_pos(0, 0)[:, :, 0], data[:, 1:4])
    np.testing.assert_array_equal(data[:, 1:4], frames[:, :, -1])  # the state is the last frame
    assert not data[:, 0].any()
    h = state.headerDict
    assert (h["globalnp"], h["npx"] * h["npy"] * h["npz"], h["procnp0"]) == (N, 1, N)
    assert [h[f"globaldomain{a}"] for a in (1, 2, 3)] == list(DOMAIN)


def test_flow_carries_the_molecules(run_dir):
    frames = raw_frames(run_dir).astype(float)
    dx = np.diff(frames[:, 0, :], axis=1)
    dx -= DOMAIN[0] * np.round(dx / DOMAIN[0])  # moves across the periodic x boundary
    y = frames[:, 1, :-1]
    slope = np.polyfit(y.ravel(), dx.ravel(), 1)[0]
    assert slope == pytest.approx(0.1 * 0.005 * 100, abs=0.01)  # shear * delta_t * Nvel_ave


def test_types_chains_and_topology(run_dir):
    traj = kestory.VMDReader(str(run_dir) + "/", "vmd_temp")
    nmono = CHAINS * LENGTH
    assert traj.read_moltype() == ["P"] * nmono + ["Ar"] * (N - nmono)
    rows = kestory.read_monomers(str(run_dir) + "/")
    np.testing.assert_array_equal(rows, np.loadtxt(run_dir / "monomers_1", dtype=np.int64))
    chain_pairs = [(i, i + 1) for i in range(nmono) if (i + 1) % LENGTH]
    pos = raw_frames(run_dir)[:, :, 0]
    near = [p for p in chain_pairs if np.linalg.norm(pos[p[0]] - pos[p[1]]) < 5.0]
    got = traj.read_chains(pos).tolist()
    assert got == ([list(p) for p in near] or [[0, 0]])
    assert kestory.topology.build_psf(str(run_dir) + "/") == len(chain_pairs)
    bonds = (run_dir / "polymer_topol.bonds").read_text()
    assert bonds in (run_dir / "vmd_out.psf").read_text()  # the PSF carries the same bond section


def test_refused_options_and_default_without_molecules(tmp_path):
    for args in (["--molecules", 10, "--chains", 3], ["--molecules", 0], ["--molecules", 50, "--cylindrical"],
                 ["--molecules", 50, "--chain-length", 125], ["--chains", 2]):
        res = md_sample(tmp_path / "refused", *args)
        assert res.returncode == 2, (args, res.stderr)
        assert not (tmp_path / "refused").exists()
    assert md_sample(tmp_path / "plain").returncode == 0
    assert not any((tmp_path / "plain" / f).exists() for f in ("final_state", "vmd_temp.dcd", "monomers_1"))
    assert "globalnp" not in (tmp_path / "plain" / "simulation_header").read_text()
