#!/usr/bin/python3
"""Writes the frames of lammps/dump.atoms as DCD with two independent writers,
MDAnalysis (mdanalysis/vmd_out.dcd) and mdtraj (mdtraj/vmd_out.dcd), a unit
cell in every frame as LAMMPS's own DCD output has. Run here, on a machine with
python3-mdanalysis and python3-mdtraj; the project and its tests need neither."""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def read_dump(path):
    """Frames of 'id type x y z' dumps sorted by id: (box lengths, positions [frame, atom, 3])."""
    with open(path) as f:
        lines = f.read().splitlines()
    boxes, frames, i = [], [], 0
    while i < len(lines):
        assert lines[i] == "ITEM: TIMESTEP"
        n = int(lines[i + 3])
        bounds = np.array([l.split() for l in lines[i + 5:i + 8]], dtype=float)
        assert lines[i + 8] == "ITEM: ATOMS id type x y z"
        atoms = np.array([l.split() for l in lines[i + 9:i + 9 + n]], dtype=float)
        assert (atoms[:, 0] == np.arange(1, n + 1)).all(), "dump_modify sort id"
        boxes.append(bounds[:, 1] - bounds[:, 0])
        frames.append(atoms[:, 2:5])
        i += 9 + n
    return np.array(boxes), np.array(frames, dtype=np.float32)


def with_log(name):
    d = os.path.join(HERE, name)
    os.makedirs(d, exist_ok=True)
    link = os.path.join(d, "lammps")  # the reader takes the molecule count from lammps/log.lammps
    if not os.path.islink(link):
        os.symlink("../lammps", link)
    return os.path.join(d, "vmd_out.dcd")


def write_mdanalysis(boxes, xyz):
    import MDAnalysis as mda
    u = mda.Universe.empty(xyz.shape[1], trajectory=True)
    with mda.Writer(with_log("mdanalysis"), n_atoms=xyz.shape[1]) as w:
        for box, frame in zip(boxes, xyz):
            u.atoms.positions = frame
            u.dimensions = [*box, 90.0, 90.0, 90.0]
            w.write(u)


def write_mdtraj(boxes, xyz):
    from mdtraj.formats import DCDTrajectoryFile  # the file-level writer: lengths as given, no unit change
    with DCDTrajectoryFile(with_log("mdtraj"), "w", force_overwrite=True) as f:
        f.write(xyz, cell_lengths=boxes.astype(np.float32),
                cell_angles=np.full((len(xyz), 3), 90.0, dtype=np.float32))


if __name__ == "__main__":
    boxes, xyz = read_dump(os.path.join(HERE, "lammps", "dump.atoms"))
    write_mdanalysis(boxes, xyz)
    write_mdtraj(boxes, xyz)
