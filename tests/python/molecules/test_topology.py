"""The polymer topology builder through Python: kestory.topology's names and
keywords, bonds read back from the files it writes, and its errors as Python
classes. The bit layout and edge cases are the C++ tests'."""
import os

import numpy as np
import pytest

import kestory

topology = kestory.topology


def monomer(glob, chain, sub, flags):
    return f"{glob} {chain} {sub} 0 " + " ".join(str(f) for f in flags) + "\n"


def bonds_in(path):
    """The pairs of a PSF bond section, parsed from its 8-character fields."""
    lines = open(path).read().split("\n")
    assert lines[0] == ""
    count = int(lines[1][:8])
    assert lines[1][8:] == " !NBOND: bonds"
    fields = [int(line[i:i + 8]) for line in lines[2:] for i in range(0, len(line), 8)]
    pairs = [tuple(fields[i:i + 2]) for i in range(0, len(fields), 2)]
    assert len(pairs) == count
    return pairs


@pytest.fixture
def chain_dir(tmp_path):
    """Chain 4 of four monomers in a ring across two files, and one solvent molecule."""
    (tmp_path / "monomers_0").write_text(monomer(3, 4, 1, [0b1010, 0, 0, 0]) + monomer(1, 0, 0, [0, 0, 0, 0]) +
                                         monomer(2, 4, 3, [0b1010, 0, 0, 0]))
    (tmp_path / "monomers_1").write_text(monomer(5, 4, 2, [0b101, 0, 0, 0]) + monomer(4, 4, 4, [0b101, 0, 0, 0]))
    return tmp_path


def test_build_psf_writes_each_bond_once(chain_dir, capfd):
    assert topology.build_psf(str(chain_dir) + "/") == 4
    assert sorted(bonds_in(chain_dir / "polymer_topol.bonds")) == [(2, 4), (2, 5), (3, 4), (3, 5)]
    out = capfd.readouterr().out
    assert "Getting info from file " + str(chain_dir) + "/monomers_1 of 2" in out
    assert "No polymers" not in out


def test_read_monomers_sorted_by_chain_and_find_bonds(chain_dir):
    rows = topology.read_monomers(fdir=str(chain_dir) + "/")
    assert rows.shape == (5, 8)
    assert rows[:, 0].tolist() == [1, 3, 2, 5, 4]
    assert topology.find_bonds(rows).tolist() == [[2, 4], [2, 5], [3, 4], [3, 5]]
    assert topology.bonded_subchains([0, 1, 0, 2]).tolist() == [32, 95]


def test_write_bonds_and_concat_read_back_by_vmdreader(tmp_path):
    with open(tmp_path / "simulation_header", "w") as f:
        f.write("Molecules ; globalnp ; 6\nProcs ; npx ; 1\nProcs ; npy ; 1\nProcs ; npz ; 1\n"
                + "".join(f"Domain ; globaldomain({a}) ; 5.0\n" for a in (1, 2, 3)))
    pairs = [(1, 2), (2, 3), (3, 4), (4, 5), (5, 6)]
    topology.write_bonds(np.array(pairs), fdir=str(tmp_path) + "/")
    assert bonds_in(tmp_path / "polymer_topol.bonds") == pairs
    assert len(open(tmp_path / "polymer_topol.bonds").read().splitlines()) == 4
    atoms = "".join(f"  {i} P 1 POL {i % 2 + 1} Bead 0 1 0\n" for i in range(1, 7))
    (tmp_path / "polymer_topol.header").write_text("PSF\n\n       6 !NATOM\n" + atoms)
    topology.concat_files(str(tmp_path) + "/")
    psf = open(tmp_path / "polymer_topol.psf").read()
    assert psf.startswith("PSF\n") and psf.endswith(open(tmp_path / "polymer_topol.bonds").read())
    r = kestory.VMDReader(str(tmp_path) + "/")
    assert r.read_psf(5, fname="polymer_topol.psf") == ["Be"] * 6
    np.testing.assert_array_equal(r.read_psf(4, fname="polymer_topol.psf"), [2, 1, 2, 1, 2, 1])


def test_progress_bar_goes_to_stdout(capsys):
    topology.progress_bar(0.5)
    assert capsys.readouterr().out == "\r[" + "=" * 32 + " " * 33 + "] 50.000%"


def test_errors_name_the_file(tmp_path):
    (tmp_path / "monomers_7").write_text(monomer(1, 1, 1, [0, -4, 0, 0]))
    with pytest.raises(ValueError, match="monomers_7 line 1"):
        topology.build_psf(str(tmp_path) + "/")
    assert not os.path.exists(tmp_path / "polymer_topol.bonds")
    with pytest.raises(FileNotFoundError, match="polymer_topol.header"):
        topology.concat_files(str(tmp_path) + "/")
    with pytest.raises(ValueError):
        topology.bonded_subchains([-1, 0, 0, 0])
    (tmp_path / "monomers_7").write_text(monomer(1, 0, 0, [0, 0, 0, 0]))
    assert topology.build_psf(str(tmp_path) + "/") is None


TOOL = os.path.join(os.environ.get("QV_BUILD", "build"), "tools", "polymer_topology")


def test_command_builds_and_joins(chain_dir, tmp_path_factory):
    import subprocess

    def run(*args):
        return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)

    res = run(chain_dir)
    assert res.returncode == 0, res.stderr
    assert "4 bonds written to" in res.stdout and not (chain_dir / "polymer_topol.psf").exists()
    (chain_dir / "polymer_topol.header").write_text("PSF\n")
    assert run(chain_dir).returncode == 0
    assert open(chain_dir / "polymer_topol.psf").read() == "PSF\n" + open(chain_dir / "polymer_topol.bonds").read()

    broken = tmp_path_factory.mktemp("broken")
    (broken / "monomers_0").write_text("1 1 1 0 0 x 0\n")
    res = run(broken)
    assert res.returncode == 1 and "monomers_0 line 1" in res.stderr
    assert run(broken / "absent").returncode == 2
    assert run(chain_dir, chain_dir).returncode == 2
