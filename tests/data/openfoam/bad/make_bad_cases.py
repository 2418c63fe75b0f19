#!/usr/bin/env python3
"""Writes the broken OpenFOAM cases of this directory (see README.md).

Each is a tiny single-block case (3 x 2 x 1 cells, so a swapped axis shows)
with one fault; run it again to rewrite them. The other entries here are
written by hand."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
NX, NY, NZ = 3, 2, 1
LX, LY, LZ = 0.3, 0.4, 0.1

BANNER = "/*  written by make_bad_cases.py  */\n\nFoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       %s;\n%s    object      %s;\n}\n// * * * //\n\n"


def header(cls, obj, note=None):
    extra = '    note        "%s";\n' % note if note else ""
    return BANNER % (cls, extra, obj)


def point_index(i, j, k):
    return i + (NX + 1) * (j + (NY + 1) * k)


def cell_index(i, j, k):
    return i + NX * (j + NY * k)


def quad(axis, i, j, k):
    """The face normal to `axis` at point (i, j, k), as four point indices."""
    if axis == 0:
        return [point_index(i, j, k), point_index(i, j + 1, k), point_index(i, j + 1, k + 1), point_index(i, j, k + 1)]
    if axis == 1:
        return [point_index(i, j, k), point_index(i, j, k + 1), point_index(i + 1, j, k + 1), point_index(i + 1, j, k)]
    return [point_index(i, j, k), point_index(i + 1, j, k), point_index(i + 1, j + 1, k), point_index(i, j + 1, k)]


def mesh():
    """Points, faces, owner, neighbour and the patches (name, start, count) of the block."""
    points = [(LX * i / NX, LY * j / NY, LZ * k / NZ)
              for k in range(NZ + 1) for j in range(NY + 1) for i in range(NX + 1)]
    faces, owner, neighbour = [], [], []
    for k in range(NZ):
        for j in range(NY):
            for i in range(NX):
                for axis, (di, dj, dk) in enumerate(((1, 0, 0), (0, 1, 0), (0, 0, 1))):
                    if i + di < NX and j + dj < NY and k + dk < NZ:
                        faces.append(quad(axis, i + di, j + dj, k + dk))
                        owner.append(cell_index(i, j, k))
                        neighbour.append(cell_index(i + di, j + dj, k + dk))
    lid = [(quad(1, i, NY, k), cell_index(i, NY - 1, k)) for k in range(NZ) for i in range(NX)]
    walls = []
    for k in range(NZ):
        for j in range(NY):
            walls += [(quad(0, 0, j, k), cell_index(0, j, k)), (quad(0, NX, j, k), cell_index(NX - 1, j, k))]
    for k in range(NZ):
        for i in range(NX):
            walls.append((quad(1, i, 0, k), cell_index(i, 0, k)))
    for j in range(NY):
        for i in range(NX):
            walls += [(quad(2, i, j, 0), cell_index(i, j, 0)), (quad(2, i, j, NZ), cell_index(i, j, NZ - 1))]
    patches = []
    for name, group in (("movingWall", lid), ("fixedWalls", walls)):
        patches.append((name, len(faces), len(group)))
        for f, c in group:
            faces.append(f)
            owner.append(c)
    return points, faces, owner, neighbour, patches


def listing(entries):
    entries = list(entries)
    return "%d\n(\n%s\n)\n" % (len(entries), "\n".join(entries))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def block_mesh_dict(counts):
    return header("dictionary", "blockMeshDict") + (
        "vertices\n(\n    (0 0 0)\n    (%g 0 0)\n    (%g %g 0)\n    (0 %g 0)\n"
        "    (0 0 %g)\n    (%g 0 %g)\n    (%g %g %g)\n    (0 %g %g)\n);\n\n"
        "blocks\n(\n    hex (0 1 2 3 4 5 6 7) (%d %d %d) simpleGrading (1 1 1)\n);\n"
        % (LX, LX, LY, LY, LZ, LX, LZ, LX, LY, LZ, LY, LZ, *counts))


def field_u(values, count=None):
    """A U file; `count` is the list's declared length (its true one unless given)."""
    rows = ["(%g %g %g)" % v for v in values]
    body = "%d\n(\n%s\n)\n;\n" % (len(rows) if count is None else count, "\n".join(rows))
    return header("volVectorField", "U") + (
        "dimensions      [0 1 -1 0 0 0 0];\n\ninternalField   nonuniform List<vector> \n" + body +
        "\nboundaryField\n{\n    movingWall\n    {\n        type            fixedValue;\n"
        "        value           uniform (1 0 0);\n    }\n    fixedWalls\n    {\n        type            noSlip;\n    }\n}\n")


def cell_values(cells, time):
    return [(c + 10 * time, 0, 0) for c in cells]


def write_case(d, counts=None, times=("0", "1"), note=True):
    """A serial case of the block; blockMeshDict says `counts`."""
    shutil.rmtree(d, ignore_errors=True)
    points, faces, owner, neighbour, patches = mesh()
    pm = os.path.join(d, "constant", "polyMesh")
    ncells = NX * NY * NZ
    note_text = "nPoints:%d  nCells:%d  nFaces:%d  nInternalFaces:%d" % (len(points), ncells, len(faces), len(neighbour))
    write(os.path.join(pm, "points"), header("vectorField", "points") + listing(["(%g %g %g)" % p for p in points]))
    write(os.path.join(pm, "faces"), header("faceList", "faces") +
          listing(["4(%s)" % " ".join(map(str, f)) for f in faces]))
    for name, labels in (("owner", owner), ("neighbour", neighbour)):
        write(os.path.join(pm, name), header("labelList", name, note_text if note else None) + listing(map(str, labels)))
    write(os.path.join(pm, "boundary"), header("polyBoundaryMesh", "boundary") + listing([
        "    %s\n    {\n        type            wall;\n        nFaces          %d;\n        startFace       %d;\n    }"
        % (name, n, start) for name, start, n in patches]))
    write(os.path.join(d, "system", "blockMeshDict"), block_mesh_dict(counts or (NX, NY, NZ)))
    write(os.path.join(d, "system", "controlDict"), header("dictionary", "controlDict") +
          "application     icoFoam;\ndeltaT          0.001;\nwriteControl    timeStep;\nwriteInterval   1;\n")
    write(os.path.join(d, "constant", "transportProperties"), header("dictionary", "transportProperties") +
          "nu              0.01;\n")
    for t, time in enumerate(times):
        write(os.path.join(d, time, "U"), field_u(cell_values(range(ncells), t)))
    return points, owner


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    assert old in text, (path, old)
    write(path, text.replace(old, new, 1))


def decompose(d, procs=(0, 1)):
    """The case split in two along x (simple, n (2 1 1)): processor p holds the
    cells of columns p*... as OpenFOAM's simple method would number them."""
    write(os.path.join(d, "system", "decomposeParDict"), header("dictionary", "decomposeParDict") +
          "numberOfSubdomains 2;\n\nmethod          simple;\n\nsimpleCoeffs\n{\n    n               (2 1 1);\n"
          "    delta           0.001;\n}\n")
    # 3 columns do not split in two: the decomposed cases use a 4 x 2 x 1 block.
    for p in procs:
        cells = [cell_index(i, j, 0) for j in range(NY) for i in range(2 * p, 2 * p + 2)]
        write(os.path.join(d, "processor%d" % p, "constant", "polyMesh", "cellProcAddressing"),
              header("labelList", "cellProcAddressing") + listing(map(str, cells)))
        for t, time in enumerate(("0", "1")):
            write(os.path.join(d, "processor%d" % p, time, "U"), field_u(cell_values(cells, t)))


def main():
    global NX, LX
    case = lambda name: os.path.join(HERE, name)
    # 1: record files that exist but hold no field.
    write_case(case("empty_record"))
    write(case("empty_record/1/U"), "")
    write_case(case("cut_record"))
    with open(case("cut_record/1/U")) as f:
        text = f.read()
    write(case("cut_record/1/U"), text[:text.index("internalField")])
    # 3: the block's counts swapped, the product unchanged.
    write_case(case("swapped_block_counts"), counts=(NY, NX, NZ))
    # 4: a coordinate that is not a number.
    write_case(case("nan_point"))
    edit(case("nan_point/constant/polyMesh/points"), "(0.1 0 0)", "(nan 0 0)")
    # 5: an owner one beyond the cells, with and without the header's cell count.
    for name, note in (("owner_beyond_cells", True), ("owner_beyond_cells_no_note", False)):
        _, owner = write_case(case(name), note=note)
        path = case(name + "/constant/polyMesh/owner")
        lines = open(path).read().split("\n")
        at = len(lines) - 3  # the last boundary face
        lines[at] = str(NX * NY * NZ)
        write(path, "\n".join(lines))
    # 6: one time written twice.
    write_case(case("duplicate_times"), times=("0", "0.01", "0.010"))
    # The decomposed cases need a block that splits evenly in two along x.
    NX, LX = 4, 0.4
    # 1: a processor's list declares one entry fewer than it holds.
    write_case(case("processor_count_short"))
    decompose(case("processor_count_short"))
    edit(case("processor_count_short/processor1/1/U"), "\n4\n(", "\n3\n(")
    # 7: processor1 without processor0.
    write_case(case("no_processor0"))
    decompose(case("no_processor0"), procs=(1,))


if __name__ == "__main__":
    main()
