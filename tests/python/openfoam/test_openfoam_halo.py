"""read_halo on OpenFOAM's own cases: every patch value where its face is.

The field read is OpenFOAM's cell centres C (tests/data/openfoam/README.md):
the value of C on a patch face is that face's centre, and each face is placed
here by its centre computed from the mesh's points and faces, independently of
the reader, which places values through the faces' owner cells."""
import os
import re
import shutil

import numpy as np
import pytest

import kestory

CASES = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam")


def foam_list(path):
    """The rows of the first counted list after the header of an ASCII mesh file."""
    with open(path) as f:
        text = f.read().split("* //", 1)[1]
    lines = text.splitlines()
    start = next(n for n, line in enumerate(lines) if line.strip().isdigit())
    count = int(lines[start])
    rows = lines[start + 2:start + 2 + count]
    return [[float(v) for v in re.findall(r"[-+0-9.eE]+", row.split("(", 1)[1])] for row in rows]


def patches(mesh_dir):
    """Patch name -> (startFace, nFaces) of a boundary file."""
    with open(os.path.join(mesh_dir, "boundary")) as f:
        text = f.read()
    found = re.findall(r"(\w+)\s*\{[^}]*?nFaces\s+(\d+);\s*startFace\s+(\d+);", text)
    return {name: (int(start), int(n)) for name, n, start in found}


def patch_values(field_path, patch):
    """One row per face of the patch's nonuniform vector value in an ASCII field file."""
    with open(field_path) as f:
        text = f.read().split("boundaryField", 1)[1]
    block = re.search(patch + r"\s*\{(.*?)\n    \}", text, re.S).group(1)
    if "nonuniform 0()" in block:
        return np.zeros((0, 3))
    rows = re.findall(r"^\(([^()]*)\)$", block, re.M)
    return np.array([[float(v) for v in row.split()] for row in rows])


def face_centres(mesh_dir, start, n):
    points = np.array(foam_list(os.path.join(mesh_dir, "points")))
    faces = foam_list(os.path.join(mesh_dir, "faces"))[start:start + n]
    return np.array([points[[int(v) for v in face]].mean(axis=0) for face in faces])


def grid_edges(mesh_dir, axis):
    """The distinct point positions along an axis: the grid's cell faces."""
    points = np.array(foam_list(os.path.join(mesh_dir, "points")))
    return np.unique(np.round(points[:, axis], 9))


def expected_halo(case_dir, parts, patch):
    """The (x, z) plane of the patch's values, each at the column of its face centre."""
    mesh = os.path.join(case_dir, "constant", "polyMesh")
    xe, ze = grid_edges(mesh, 0), grid_edges(mesh, 2)
    plane = np.full((len(xe) - 1, len(ze) - 1, 3), np.nan)
    for part_dir, field in parts:
        part_mesh = os.path.join(part_dir, "constant", "polyMesh")
        start, n = patches(part_mesh)[patch]
        values = patch_values(field, patch)
        assert len(values) == n
        for centre, value in zip(face_centres(part_mesh, start, n), values):
            i = np.searchsorted(xe, centre[0]) - 1
            k = np.searchsorted(ze, centre[2]) - 1
            assert np.isnan(plane[i, k, 0]), "two faces over one column"
            plane[i, k] = value
    assert not np.isnan(plane).any()
    return plane


def with_centres(tmp_path, name):
    """A copy of the case whose record 0 is OpenFOAM's C; the parts whose files give its patch values."""
    src = os.path.join(CASES, name if name == "decomposed" else os.path.join("tutorials", name))
    d = str(tmp_path / name)
    if name == "decomposed":
        shutil.copytree(src, d, ignore=shutil.ignore_patterns("0.*"))
        parts = []
        for p in range(4):
            proc = os.path.join(d, "processor%d" % p)
            shutil.copy(os.path.join(src, "oracle", "processor%d" % p, "C"), os.path.join(proc, "0", "C"))
            parts.append((proc, os.path.join(proc, "0", "C")))
        return d, parts
    shutil.copytree(src, d)
    shutil.copy(os.path.join(d, "oracle", "C"), os.path.join(d, "0", "C"))
    return d, [(d, os.path.join(d, "0", "C"))]


# cavity: one uniform block; cavityGrade: four graded blocks, numbered block by
# block; cavityGrade3d: the same blocks two cells deep, so the lid's faces come
# block by block over the plane; decomposed: a uniform block over four
# processors, two under the lid, whose faces each processor numbers its own way.
@pytest.mark.parametrize("name,patch", [("cavity", "movingWall"), ("cavityGrade", "movingWall"), ("cavityGrade3d", "movingWall"),
                                        ("decomposed", "movingWall")])
def test_patch_values_sit_over_their_faces(tmp_path, name, patch):
    d, parts = with_centres(tmp_path, name)
    reader = kestory.OpenFOAM_RawData(d, "C", 3)
    assert reader.parallel_run == (name == "decomposed")
    halo = reader.read_halo(0, 0, patch)
    want = expected_halo(d, parts, patch)
    assert halo.shape == (want.shape[0], 1, want.shape[1], 1, 3)
    np.testing.assert_allclose(halo[:, 0, :, 0, :], want, rtol=1e-12)


# Patches whose faces are no y plane at the grid's top or bottom: the side walls
# with the floor (x- and y-normal faces at both ends of y).
@pytest.mark.parametrize("name,patch", [("cavity", "fixedWalls"), ("cavityGrade3d", "fixedWalls"),
                                        ("decomposed", "fixedWalls")])
def test_values_of_a_patch_off_the_y_planes_are_refused(tmp_path, name, patch):
    d, _ = with_centres(tmp_path, name)
    reader = kestory.OpenFOAM_RawData(d, "C", 3)
    with pytest.raises(AttributeError, match=re.escape("/0/C: patch %s is not a y-normal plane" % patch)):
        reader.read_halo(0, 0, patch)
