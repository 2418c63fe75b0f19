"""Means over cavityGrade's graded axes are volume means: each cell weighted by
its widths, computed here with numpy alone from OpenFOAM's own files (the
mesh points, oracle/C and the U of each time)."""
import os

import numpy as np
import pytest

import kestory

TUTORIALS = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam", "tutorials")
GRADE = os.path.join(TUTORIALS, "cavityGrade")
NCELLS = 400


def foam_rows(path, n):
    """The first list of n rows in an ASCII OpenFOAM file; a uniform internal field repeated n times."""
    lines = open(path).read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith("internalField") and " uniform " in line:
            row = np.array(line.split(" uniform ", 1)[1].strip(" ();").split(), dtype=float)
            return np.tile(row, (n, 1))
        if line.strip() == str(n) and lines[i + 1].strip() == "(":
            return np.array([l.strip().strip("()").split() for l in lines[i + 2:i + 2 + n]], dtype=float)
    raise AssertionError("%s: no list of %d rows" % (path, n))


def mesh_edges(d=GRADE):
    """Per axis, the distinct coordinates of the mesh points: the cells' faces."""
    path = os.path.join(d, "constant", "polyMesh", "points")
    npoints = int(open(path).read().split("\n(\n", 1)[0].split()[-1])
    points = foam_rows(path, npoints)
    return [np.unique(points[:, a]) for a in range(3)]


def graded_case(d=GRADE):
    """Per cell: its (i, j, k) place on the grid and its widths, from the mesh
    points; per time: U by cell (OpenFOAM's order)."""
    centres = foam_rows(os.path.join(d, "oracle", "C"), NCELLS)
    place, widths = [], []
    for a, edges in enumerate(mesh_edges(d)):
        i = np.searchsorted(edges, centres[:, a]) - 1
        assert ((edges[i] < centres[:, a]) & (centres[:, a] < edges[i + 1])).all()
        place.append(i)
        widths.append(np.diff(edges)[i])
    times = sorted((t for t in os.listdir(d) if t.replace(".", "").isdigit()), key=float)
    U = np.array([foam_rows(os.path.join(d, t, "U"), NCELLS) for t in times])
    return np.array(place), np.array(widths), U


def grid_mean(place, weights, values, keep):
    """Per grid index along the `keep` axes, the weighted mean of the cells' values (cells x components)."""
    shape = tuple(place[a].max() + 1 for a in keep)
    index = np.ravel_multi_index(tuple(place[a] for a in keep), shape)
    num = np.zeros((np.prod(shape), values.shape[1]))
    den = np.zeros(np.prod(shape))
    np.add.at(num, index, weights[:, None] * values)
    np.add.at(den, index, weights)
    with np.errstate(invalid="ignore"):  # rows the bin limits leave out
        return (num / den[:, None]).reshape(shape + (values.shape[1],), order="F")


def expected(keep, records, weighted=True, kept_cells=None):
    """The mean over the other axes and the records (plainly) of U, weighted
    by the product of the averaged axes' widths (or plainly)."""
    place, widths, U = graded_case()
    cells = np.ones(NCELLS, bool) if kept_cells is None else kept_cells
    averaged = [a for a in range(3) if a not in keep]
    w = np.prod(widths[averaged], axis=0) if weighted else np.ones(NCELLS)
    per_record = [grid_mean(place[:, cells], w[cells], U[r][cells], keep) for r in records]
    return np.mean(per_record, axis=0), np.array(per_record)


@pytest.fixture(scope="module")
def U():
    return kestory.All_PostProc(GRADE).plotlist["U"]


# Profiles along each graded axis and contours across each: the reader's
# result is the width-weighted mean, which the plain mean is not.
@pytest.mark.parametrize("keep", [(0,), (1,), (0, 2), (1, 2)])
def test_graded_means_are_volume_means(U, keep):
    want, _ = expected(keep, records=[1, 2])
    plain, _ = expected(keep, records=[1, 2], weighted=False)
    if len(keep) == 1:
        _, got = U.profile(axis=keep[0], startrec=1, endrec=2)
    else:
        _, _, got = U.contour(axes=list(keep), startrec=1, endrec=2)
    got = np.asarray(got).reshape(want.shape)
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12)
    assert np.abs(plain - want).max() > 1e-3 * np.abs(want).max()


# Bin limits cut the widths with the data; limits past the end of the axis are
# clipped, as the reader clips them.
@pytest.mark.parametrize("keep,limits", [
    ((0,), [None, (3, 15), None]),
    ((1,), [(12, 20), None, None]),
    ((1,), [(15, 40), (2, 9), None]),
])
def test_bin_limits_cut_the_weights(U, keep, limits):
    place, _, _ = graded_case()
    cells = np.ones(NCELLS, bool)
    for a, lim in enumerate(limits):
        if lim:
            cells &= (place[a] >= lim[0]) & (place[a] < lim[1])
    want, _ = expected(keep, records=[2], kept_cells=cells)
    sl = slice(*limits[keep[0]]) if limits[keep[0]] else slice(None)
    want = want[sl]
    _, got = U.profile(axis=keep[0], startrec=2, endrec=2, binlimits=limits)
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12)


# With errors the means are the same weighted means, the errors those of the
# per-record weighted means: three records allow one level of blocking, the
# standard error of the records' mean.
def test_errors_block_the_weighted_means_of_each_record(U):
    want, per_record = expected((1,), records=[0, 1, 2])
    _, mean, err = U.profile(axis=1, startrec=0, endrec=2, errors=True)
    np.testing.assert_allclose(mean, want, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(err, per_record.std(axis=0, ddof=1) / np.sqrt(3), rtol=1e-7, atol=1e-12)
    _, plain_records = expected((1,), records=[0, 1, 2], weighted=False)
    assert not np.allclose(err, plain_records.std(axis=0, ddof=1) / np.sqrt(3), rtol=1e-3)


# averaged_data over the spatial axes of one record (the in-memory path) and
# the momentum field (rho U, built from U's records) weight alike.
def test_spatial_means_in_memory_and_of_derived_fields(U):
    want, _ = expected((1,), records=[2])
    got = U.averaged_data(2, 2, [0, 2])
    np.testing.assert_allclose(np.asarray(got)[:, 0, :], want, rtol=1e-9, atol=1e-12)
    mom = kestory.OpenFOAM_momField(GRADE + "/")  # U times its fixed density 0.8
    _, prof = mom.profile(axis=1, startrec=2, endrec=2)
    np.testing.assert_allclose(prof, 0.8 * want, rtol=1e-9, atol=1e-12)


# The uniform cavity keeps the plain mean of its cells.
def test_uniform_case_keeps_the_plain_mean():
    d = os.path.join(TUTORIALS, "cavity")
    U = kestory.All_PostProc(d).plotlist["U"]
    data = np.asarray(U.read(1, 2))
    _, got = U.profile(axis=1, startrec=1, endrec=2)
    np.testing.assert_array_equal(got, np.asarray(U.averaged_data(1, 2, [0, 2, 3])))
    np.testing.assert_allclose(got, data.mean(axis=(0, 2, 3)), rtol=1e-13, atol=1e-15)


# Exported faces and vertices sit on the mesh's own faces: a field linear in
# x and y interpolates there exactly.
def test_faces_and_vertices_are_the_mesh_faces(U):
    edges = mesh_edges()
    assert [len(e) for e in edges] == [21, 21, 2]
    g = [np.asarray(U.grid[a]) for a in range(3)]
    linear = lambda x, y: 3.0 * x - 2.0 * y
    cells = np.broadcast_to(linear(g[0][:, None, None], g[1][None, :, None]), (20, 20, 1)).copy()
    faces = U.cellcentre2surface(cells)
    np.testing.assert_allclose(faces[..., 0], linear(edges[0][:-1, None, None], g[1][None, :, None]), atol=1e-12)
    np.testing.assert_allclose(faces[..., 3], linear(edges[0][1:, None, None], g[1][None, :, None]), atol=1e-12)
    np.testing.assert_allclose(faces[..., 1], linear(g[0][:, None, None], edges[1][None, :-1, None]), atol=1e-12)
    np.testing.assert_allclose(faces[..., 4], linear(g[0][:, None, None], edges[1][None, 1:, None]), atol=1e-12)
    vertices = U.cellcentre2vertex(cells, "interp")
    want = np.broadcast_to(linear(edges[0][:, None, None], edges[1][None, :, None]), (21, 21, 2))
    np.testing.assert_allclose(vertices, want, atol=1e-12)
