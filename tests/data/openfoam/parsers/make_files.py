#!/usr/bin/python3
"""Writes the parser fixtures: an 8 x 12 x 4 hex-block mesh and fields on it,
each in ASCII and binary form, and the broken inputs under bad/.

Cell values follow simple functions of the global cell index g so the tests
can recompute them: U = (g, 2g + 0.5, -g/4), p = g/8 - 3, S_c = 6g + c,
T_c = 10g + c. Run it again after changing it; the files are committed.
"""
import os
import shutil
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
NX, NY, NZ = 8, 12, 4
DX, DY, DZ = 0.5, 0.25, 1.0
ORIGIN = (1.0, -2.0, 0.5)
NCELL = NX * NY * NZ

BANNER = r"""/*--------------------------------*- C++ -*----------------------------------*\
  =========                 |
  \\      /  F ield         | OpenFOAM: The Open Source CFD Toolbox
   \\    /   O peration     | Version:  v2306
    \\  /    A nd           | Website:  www.openfoam.com
     \\/     M anipulation  |
\*---------------------------------------------------------------------------*/
"""


def header(fmt, cls, obj, location, arch="LSB;label=32;scalar=64"):
    return (BANNER + "FoamFile\n{\n    version     2.0;\n    format      %s;\n"
            '    arch        "%s";\n    class       %s;\n    location    "%s";\n'
            "    object      %s;\n}\n"
            "// * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * //\n\n"
            % (fmt, arch, cls, location, obj)).encode()


def pid(i, j, k):
    return i + (NX + 1) * (j + (NY + 1) * k)


def cid(i, j, k):
    return i + NX * (j + NY * k)


def mesh():
    pts = [(ORIGIN[0] + i * DX, ORIGIN[1] + j * DY, ORIGIN[2] + k * DZ)
           for k in range(NZ + 1) for j in range(NY + 1) for i in range(NX + 1)]

    def xface(i, j, k):
        return [pid(i, j, k), pid(i, j + 1, k), pid(i, j + 1, k + 1), pid(i, j, k + 1)]

    def yface(i, j, k):
        return [pid(i, j, k), pid(i, j, k + 1), pid(i + 1, j, k + 1), pid(i + 1, j, k)]

    def zface(i, j, k):
        return [pid(i, j, k), pid(i + 1, j, k), pid(i + 1, j + 1, k), pid(i, j + 1, k)]

    faces, owner, neigh = [], [], []
    for k in range(NZ):  # internal faces, upper-triangular order
        for j in range(NY):
            for i in range(NX):
                c = cid(i, j, k)
                if i + 1 < NX:
                    faces.append(xface(i + 1, j, k)); owner.append(c); neigh.append(cid(i + 1, j, k))
                if j + 1 < NY:
                    faces.append(yface(i, j + 1, k)); owner.append(c); neigh.append(cid(i, j + 1, k))
                if k + 1 < NZ:
                    faces.append(zface(i, j, k + 1)); owner.append(c); neigh.append(cid(i, j, k + 1))
    patches = []

    def patch(name, ptype, items):
        start = len(faces)
        for f, c in items:
            faces.append(f); owner.append(c)
        patches.append((name, ptype, len(items), start))

    patch("movingWall", "wall", [(yface(i, NY, k), cid(i, NY - 1, k)) for k in range(NZ) for i in range(NX)])
    patch("fixedWalls", "wall",
          [(xface(0, j, k), cid(0, j, k)) for k in range(NZ) for j in range(NY)]
          + [(xface(NX, j, k), cid(NX - 1, j, k)) for k in range(NZ) for j in range(NY)]
          + [(yface(i, 0, k), cid(i, 0, k)) for k in range(NZ) for i in range(NX)])
    patch("frontAndBack", "empty",
          [(zface(i, j, 0), cid(i, j, 0)) for j in range(NY) for i in range(NX)]
          + [(zface(i, j, NZ), cid(i, j, NZ - 1)) for j in range(NY) for i in range(NX)])
    return np.array(pts), faces, owner, neigh, patches


def ascii_list(rows):
    return ("%d\n(\n" % len(rows) + "".join(r + "\n" for r in rows) + ")\n").encode()


def binary_list(array):
    data = np.ascontiguousarray(array).tobytes()
    return b"%d\n(" % (len(array)) + data + b")\n"


def num(v):
    return repr(float(v))


def group(vals):
    return "(" + " ".join(num(v) for v in vals) + ")"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_mesh(case, binary, label_bytes=4):
    pts, faces, owner, neigh, patches = mesh()
    fmt = "binary" if binary else "ascii"
    arch = "LSB;label=%d;scalar=64" % (8 * label_bytes)
    lab = np.int32 if label_bytes == 4 else np.int64
    d = os.path.join(case, "constant", "polyMesh")
    loc = "constant/polyMesh"
    body = "%d\n(\n" % len(patches)
    for name, ptype, n, start in patches:
        body += ("    %s\n    {\n        type            %s;\n        inGroups        List<word> 1(%s);\n"
                 "        nFaces          %d;\n        startFace       %d;\n    }\n" % (name, ptype, ptype, n, start))
    write(os.path.join(d, "boundary"), header(fmt, "polyBoundaryMesh", "boundary", loc, arch) + (body + ")\n").encode())
    if binary:
        write(os.path.join(d, "points"), header(fmt, "vectorField", "points", loc, arch) + binary_list(pts))
        offsets = np.cumsum([0] + [len(f) for f in faces]).astype(lab)
        flat = np.array([p for f in faces for p in f], dtype=lab)
        write(os.path.join(d, "faces"), header(fmt, "faceCompactList", "faces", loc, arch)
              + binary_list(offsets) + b"\n\n" + binary_list(flat))
        for name, vals in (("owner", owner), ("neighbour", neigh)):
            write(os.path.join(d, name), header(fmt, "labelList", name, loc, arch) + binary_list(np.array(vals, dtype=lab)))
    else:
        write(os.path.join(d, "points"), header(fmt, "vectorField", "points", loc, arch) + ascii_list([group(p) for p in pts]))
        write(os.path.join(d, "faces"), header(fmt, "faceList", "faces", loc, arch)
              + ascii_list(["%d(%s)" % (len(f), " ".join(map(str, f))) for f in faces]))
        for name, vals in (("owner", owner), ("neighbour", neigh)):
            write(os.path.join(d, name), header(fmt, "labelList", name, loc, arch) + ascii_list([str(v) for v in vals]))
    cpa = np.arange(NCELL, dtype=lab)[::-1].copy()
    write(os.path.join(d, "cellProcAddressing"),
          header(fmt, "labelList", "cellProcAddressing", loc, arch)
          + (binary_list(cpa) if binary else ascii_list([str(v) for v in cpa])))


def cell_values():
    g = np.arange(NCELL, dtype=float)
    return {
        "U": ("volVectorField", "vector", np.stack([g, 2 * g + 0.5, -g / 4], axis=1)),
        "p": ("volScalarField", "scalar", g / 8 - 3),
        "S": ("volSymmTensorField", "symmTensor", 6 * g[:, None] + np.arange(6)),
        "T": ("volTensorField", "tensor", 10 * g[:, None] + np.arange(9)),
    }


# A wall value whose raw bytes hold a line end, a closing brace and another line
# end: a binary reader that walks lines instead of bytes trips over it.
TRICKY = struct.unpack("<d", b"\n}\n\x00\x00\x00\x00\x40")[0]


def patch_values(width):
    vals = np.arange(NZ * NY * 2 + NZ * NX, dtype=float)[:, None] * 0.5 + np.arange(width)
    vals[0, 0] = TRICKY
    return vals if width > 1 else vals[:, 0]


def field_text(name, cls, vtype, values, binary):
    fmt = "binary" if binary else "ascii"
    out = header(fmt, cls, name, "0")
    out += b"dimensions      [0 1 -1 0 0 0 0];\n\n"
    width = 1 if values.ndim == 1 else values.shape[1]

    def nonuniform(keyword, vals, indent):
        head = ("%s%s nonuniform List<%s> " % (indent, keyword, vtype)).encode()
        if binary:
            return head + b"\n" + binary_list(vals.astype(np.float64))[:-1] + b";\n"
        rows = [num(v) for v in vals] if width == 1 else [group(v) for v in vals]
        return head + b"\n" + ascii_list(rows)[:-1] + b";\n"

    out += nonuniform("internalField", values, "") + b"\n"
    moving = "1" if width == 1 else "(" + " ".join(["1"] + ["0"] * (width - 1)) + ")"
    out += b"boundaryField\n{\n"
    out += ("    movingWall\n    {\n        type            fixedValue;\n        value           uniform %s;\n    }\n"
            % moving).encode()
    out += b"    fixedWalls\n    {\n        type            fixedValue;\n"
    out += nonuniform("value", patch_values(width), "        ")
    out += b"        gradient        uniform 0.5;\n    }\n"
    out += b"    frontAndBack\n    {\n        type            empty;\n    }\n"
    out += b"}\n\n// ************************************************************************* //\n"
    return out


def write_fields(case, binary):
    for name, (cls, vtype, vals) in cell_values().items():
        write(os.path.join(case, "0", name), field_text(name, cls, vtype, vals, binary))


def small(fmt_line, body, cls="volScalarField"):
    return (BANNER + "FoamFile\n{\n    version     2.0;\n" + fmt_line + "    class       %s;\n" % cls
            + "    object      f;\n}\n\n" + body).encode()


def write_small_cases():
    d = os.path.join(HERE, "small")
    write(os.path.join(d, "uniform_scalar"), small("    format      ascii;\n",
          "internalField   uniform 0.25;\n\nboundaryField\n{\n}\n"))
    write(os.path.join(d, "uniform_vector"), small("    format      ascii;\n",
          "internalField   uniform (1 2 3);\n", cls="volVectorField"))
    write(os.path.join(d, "no_boundary"), small("    format      ascii;\n", "internalField   uniform 4;\n"))
    write(os.path.join(d, "no_internal"), small("    format      ascii;\n", "dimensions [0 0 0 0 0 0 0];\n"))
    # OpenFOAM writes short lists on the entry's own line.
    write(os.path.join(d, "one_line_lists"), small("    format      ascii;\n",
          "internalField   nonuniform List<scalar> 3(1.5 -2 3e-05);\n\nboundaryField\n{\n"
          "    inlet\n    {\n        type fixedValue;\n        value nonuniform List<vector> 2((1 0 0) (0 1 0));\n    }\n"
          "    outlet\n    {\n        type zeroGradient;\n        value nonuniform List<scalar> 0();\n    }\n}\n"))
    # Patch names that are parts of one another.
    write(os.path.join(d, "similar_names"), small("    format      ascii;\n",
          "internalField   uniform 1;\n\nboundaryField\n{\n"
          "    wall\n    {\n        value uniform 1;\n    }\n"
          "    wallLeft\n    {\n        value uniform 2;\n    }\n}\n"))
    # A stray Latin-1 byte in a patch name and between list values.
    write(os.path.join(d, "undecodable"), small("    format      ascii;\n",
          "internalField   nonuniform List<scalar>\n2\n(\n1 \xe9\n2\n)\n;\n\nboundaryField\n{\n"
          "    caf\xe9Wall\n    {\n        value uniform 3;\n    }\n}\n").replace(b"\xc3\xa9", b"\xe9"))


def write_bad():
    d = os.path.join(HERE, "bad")
    shutil.rmtree(d, ignore_errors=True)
    g = np.arange(6, dtype=float)
    vec = np.stack([g, g + 1, g + 2], axis=1)

    def ascii_u(count, rows, tail=")\n;\n"):
        return small("    format      ascii;\n", "internalField   nonuniform List<vector>\n%d\n(\n" % count
                     + "".join(group(r) + "\n" for r in rows) + tail, cls="volVectorField")

    def binary_u(count, data, arch="LSB;label=32;scalar=64", cls="volVectorField"):
        return small("    format      binary;\n    arch        \"%s\";\n" % arch,
                     "", cls=cls) + b"internalField   nonuniform List<vector>\n%d\n(" % count + data

    write(os.path.join(d, "truncated_ascii"), ascii_u(6, vec[:4], tail=""))
    write(os.path.join(d, "count_too_high"), ascii_u(7, vec))
    write(os.path.join(d, "count_too_low"), ascii_u(5, vec))
    write(os.path.join(d, "short_group"), ascii_u(2, [vec[0], vec[1][:2]]))
    write(os.path.join(d, "huge_count"), ascii_u(10 ** 15, vec[:1]))
    write(os.path.join(d, "bad_number"), small("    format      ascii;\n",
          "internalField   nonuniform List<scalar>\n3\n(\n1\n2x\n3\n)\n;\n"))
    write(os.path.join(d, "binary_short"), binary_u(6, vec[:5].tobytes() + b")\n;\n"))
    write(os.path.join(d, "binary_truncated"), binary_u(6, vec.tobytes()[:100]))
    write(os.path.join(d, "binary_count_low"), binary_u(5, vec.tobytes() + b")\n;\n"))
    write(os.path.join(d, "scalar32"), binary_u(6, vec.astype(np.float32).tobytes() + b")\n;\n",
                                                arch="LSB;label=32;scalar=32"))
    write(os.path.join(d, "label16"), binary_u(6, vec.tobytes() + b")\n;\n", arch="LSB;label=16;scalar=64"))
    write(os.path.join(d, "unknown_class"), small("    format      ascii;\n",
          "internalField   uniform 1;\n", cls="volFooField"))
    write(os.path.join(d, "unknown_list_type"), small("    format      ascii;\n",
          "internalField   nonuniform List<quaternion>\n1\n(\n(1 2 3 4)\n)\n;\n"))
    # Meshes: the good ASCII mesh with one file missing or broken.
    good = os.path.join(HERE, "ascii", "constant", "polyMesh")
    for case, change in (("missing_points", None), ("owner_out_of_range", "owner"), ("patch_beyond_faces", "boundary")):
        m = os.path.join(d, case, "constant", "polyMesh")
        os.makedirs(m)
        for f in ("boundary", "points", "faces", "owner", "neighbour"):
            if case == "missing_points" and f == "points":
                continue
            shutil.copy(os.path.join(good, f), os.path.join(m, f))
        if change == "owner":
            text = open(os.path.join(m, "owner"), "rb").read().replace(b"\n0\n", b"\n4000000000\n", 1)
            write(os.path.join(m, "owner"), text)
        if change == "boundary":
            text = open(os.path.join(m, "boundary"), "rb").read().replace(b"nFaces          32;", b"nFaces          3200;", 1)
            write(os.path.join(m, "boundary"), text)


def main():
    for case, binary in (("ascii", False), ("binary", True)):
        shutil.rmtree(os.path.join(HERE, case), ignore_errors=True)
        write_mesh(os.path.join(HERE, case), binary)
        write_fields(os.path.join(HERE, case), binary)
    shutil.rmtree(os.path.join(HERE, "binary64"), ignore_errors=True)
    write_mesh(os.path.join(HERE, "binary64"), True, label_bytes=8)
    write_small_cases()
    write_bad()


if __name__ == "__main__":
    main()
