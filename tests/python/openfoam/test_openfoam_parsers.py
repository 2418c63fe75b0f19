import os

import numpy as np
import pytest

import kestory
from kestory import OF_field_parser, OF_mesh_parser

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "openfoam", "parsers")
NCELL = 8 * 12 * 4


def data(*parts):
    return os.path.join(DATA, *parts)


def read_lines(path):
    with open(path, "rb") as f:
        return f.readlines()


@pytest.mark.parametrize("form", ["ascii", "binary"])
def test_internal_fields_as_numpy(form):
    g = np.arange(NCELL, dtype=float)
    u = OF_field_parser.parse_internal_field(data(form, "0", "U"))
    assert isinstance(u, np.ndarray) and u.shape == (NCELL, 3)
    np.testing.assert_array_equal(u, np.stack([g, 2 * g + 0.5, -g / 4], axis=1))
    p = kestory.parse_internal_field(data(form, "0", "p"))
    assert p.shape == (NCELL,)
    np.testing.assert_array_equal(p, g / 8 - 3)
    t = OF_field_parser.parse_internal_field(data(form, "0", "T"))
    np.testing.assert_array_equal(t, 10 * g[:, None] + np.arange(9))


def test_field_all_and_boundary_values():
    internal, boundary = OF_field_parser.parse_field_all(data("binary", "0", "S"))
    assert internal.shape == (NCELL, 6)
    assert list(boundary) == sorted(["movingWall", "fixedWalls", "frontAndBack"])
    np.testing.assert_array_equal(boundary["movingWall"]["value"], [1, 0, 0, 0, 0, 0])
    assert boundary["fixedWalls"]["gradient"] == 0.5
    assert boundary["fixedWalls"]["value"].shape == (128, 6)
    assert boundary["frontAndBack"] == {}
    ascii_b = OF_field_parser.parse_boundary_field(data("ascii", "0", "S"))
    np.testing.assert_array_equal(ascii_b["fixedWalls"]["value"], boundary["fixedWalls"]["value"])


def test_uniform_values_and_missing_file(capsys):
    assert OF_field_parser.parse_internal_field(data("small", "uniform_scalar")) == 0.25
    np.testing.assert_array_equal(OF_field_parser.parse_internal_field(data("small", "uniform_vector")), [1, 2, 3])
    assert OF_field_parser.parse_internal_field(data("small", "no_internal")) is None
    missing = data("nowhere", "U")
    assert OF_field_parser.parse_internal_field(missing) is None
    assert OF_field_parser.parse_field_all(missing) is None
    assert "Can not open file " + missing in capsys.readouterr().out


def test_content_functions_take_byte_lines():
    lines = read_lines(data("ascii", "0", "U"))
    assert not OF_field_parser.is_binary_format(lines)
    assert OF_field_parser.is_binary_format(read_lines(data("binary", "0", "U")))
    entry = next(i for i, l in enumerate(lines) if l.startswith(b"internalField"))
    lst = OF_field_parser.parse_data_nonuniform(lines, entry, len(lines) - 1, False)
    np.testing.assert_array_equal(lst, OF_field_parser.parse_internal_field_content(lines))
    ranges = OF_field_parser.split_boundary_content(lines)
    first, last = ranges["movingWall"]
    assert lines[first].strip().startswith(b"type") and lines[last + 1].strip() == b"}"
    assert OF_field_parser.parse_data_uniform(b"  value uniform 3.5;\n") == 3.5
    names = OF_field_parser.parse_boundary_content(read_lines(data("small", "undecodable")))
    assert list(names) == ["cafWall"]


@pytest.mark.parametrize("name, message", [
    ("count_too_low", "more entries than its count"),
    ("binary_count_low", "count and the data disagree"),
    ("scalar32", "unsupported scalar width"),
    ("unknown_class", "unknown field class"),
])
def test_bad_files_raise_value_error_naming_the_file(name, message):
    path = data("bad", name)
    with pytest.raises(ValueError) as err:
        OF_field_parser.parse_internal_field(path)
    assert path in str(err.value) and message in str(err.value)


@pytest.mark.parametrize("form", ["ascii", "binary", "binary64"])
def test_foam_mesh(form):
    m = kestory.FoamMesh(data(form))
    assert m.path.endswith("/constant/polyMesh/")
    assert (m.num_point, m.num_cell, m.num_inner_face, m.num_face) == (585, NCELL, 976, 1328)
    assert isinstance(m.points, np.ndarray) and m.points.shape == (585, 3)
    np.testing.assert_array_equal(m.points[1], [1.5, -2.0, 0.5])
    assert list(m.boundary) == ["movingWall", "fixedWalls", "frontAndBack"]
    b = m.boundary["fixedWalls"]
    assert tuple(b) == ("wall", 128, 1008, -11) and b.id == -11
    assert m.neighbour[b.start] == -11 and len(m.neighbour) == m.num_face
    assert m.faces[0] == [1, 10, 127, 118]
    assert sorted(m.cell_neighbour_cells(0)) == [-12, -11, -11, 1, 8, 96]
    assert m.is_cell_on_boundary(NCELL - 1) and not m.is_cell_on_boundary(NCELL)
    assert m.is_cell_on_boundary(NCELL - 1, "movingWall")
    assert not m.is_cell_on_boundary(NCELL - 1, "Wall")
    assert m.boundary_cells("moving") == []
    assert m.boundary_cells("movingWall")[:3] == [88, 89, 90]
    assert m.is_face_on_boundary(b.start, "fixedWalls") and not m.is_face_on_boundary(0)
    with pytest.raises(IndexError):
        m.cell_neighbour_cells(NCELL)


def test_mesh_parsers_and_field_attributes(capsys):
    Mesh = OF_mesh_parser.FoamMesh
    path = data("binary", "constant", "polyMesh", "cellProcAddressing")
    cpa = Mesh.parse_mesh_file(path, Mesh.parse_cellProcAddressing_content)
    assert cpa[0] == NCELL - 1 and len(cpa) == NCELL
    assert Mesh.parse_mesh_file(data("nowhere"), Mesh.parse_points_content) is None
    assert "file not found: " + data("nowhere") in capsys.readouterr().out
    pts = Mesh.parse_points_content(read_lines(data("ascii", "constant", "polyMesh", "points")), False)
    assert pts.shape == (585, 3)
    assert OF_mesh_parser.is_integer(b" 42\n") and not kestory.is_integer("4.2")
    m = Mesh(data("ascii"))
    assert m.cell_centres is None
    m.read_cell_centres(data("binary", "0", "U"))
    assert m.cell_centres.shape == (NCELL, 3)


def test_missing_mesh_file_is_data_not_available():
    with pytest.raises(kestory.DataNotAvailable, match="points"):
        kestory.FoamMesh(data("bad", "missing_points"))
    with pytest.raises(ValueError, match="owner"):
        kestory.FoamMesh(data("bad", "owner_out_of_range"))


def test_ascii_numbers_of_any_length_read_correctly_rounded():
    # Short numbers take the parser's fast path, long ones (17 digits, as a
    # writePrecision 17 case writes them) and extreme exponents the general one.
    rng = np.random.default_rng(3)
    values = np.concatenate([rng.normal(size=300), rng.normal(size=300) * 1e-30, rng.normal(size=300) * 1e250,
                             [5e-324, 1.7976931348623157e308, 0.1, -0.0]])
    texts = [repr(float(v)) for v in values] + ["%.6g" % v for v in values] + ["%.15e" % v for v in values]
    head = [b"FoamFile\n", b"{\n", b"    format      ascii;\n", b"    class       volScalarField;\n", b"}\n"]
    body = [b"internalField   nonuniform List<scalar> \n", b"%d\n" % len(texts), b"(\n"]
    body += [t.encode() + b"\n" for t in texts] + [b")\n", b";\n"]
    got = OF_field_parser.parse_internal_field_content(head + body)
    np.testing.assert_array_equal(got, [float(t) for t in texts])
