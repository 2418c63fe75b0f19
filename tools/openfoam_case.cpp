// openfoam_case: writes an OpenFOAM case of one block of NX x NY x NZ hex
// cells (the mesh blockMesh makes of it, in its numbering) with a velocity U
// in several time directories, ASCII or binary, for the benchmarks of the
// OpenFOAM reader. Run `openfoam_case --help` for the files and the flow.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "md_sample_output.hpp"
#include "sample_cli.hpp"

namespace fs = std::filesystem;

namespace {

// Printed verbatim by --help; it restates the numbering, the velocity formula and the defaults
// that the code below produces.
constexpr const char* kUsage = R"(Usage: openfoam_case OUTDIR [options]

Writes an OpenFOAM case into OUTDIR (created when missing): one block of
NX x NY x NZ hex cells over [0, LX] x [0, LY] x [0, LZ], numbered as blockMesh
numbers it (points and cells x fastest, then y, then z; internal faces in
upper-triangular order, then the patches xmin, xmax, ymin, ymax, zmin, zmax,
each patch's faces x fastest; points with 10 significant digits),
with system/controlDict, blockMeshDict, fvSchemes, fvSolution, constant/transportProperties,
constant/polyMesh/{points,faces,owner,neighbour,boundary} and U in the time
directories 0, 0.1, 0.2, ... (one per record).

Velocity of record r at the cell centre (x, y, z):
  U = (4 y (LY - y)/LY^2 (1 + 0.1 r) + 0.01 sin(2 pi x/LX),
       0.001 r + 0.01 cos(2 pi z/LZ),
       0.1 x/LX)
ASCII values are written with 6 significant digits (OpenFOAM's default
writePrecision); binary ones as the doubles themselves.

Options:
  --cells NX NY NZ      cells (default 100 100 100)
  --lengths LX LY LZ    domain lengths (default 1 1 1)
  --records N           time directories (default 5)
  --format ascii|binary file format (default ascii)
  --label 32|64         label width in the header's arch entry and in binary
                        label lists (default 32)
  -h, --help            this text
)";

// Filled by parse(): n and length are indexed by axis (0 x, 1 y, 2 z), and after parse label_bits
// is 32 or 64.
struct Options {
    std::string outdir;
    std::array<long, 3> n{100, 100, 100};
    std::array<double, 3> length{1, 1, 1};
    long records = 5;
    bool binary = false;
    int label_bits = 32;
};

Options parse(int argc, char** argv) {
    using namespace sample_cli;
    Options o;
    for (int i = 1; i < argc;) {
        const std::string a = argv[i++];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--cells") {
            // Each of the three values must lie in 1..2000, read in x, y, z order.
            for (auto& v : o.n) v = parse_long(a, next_value(argc, argv, i, a), 1, 2000);
        } else if (a == "--lengths") {
            for (auto& v : o.length) v = positive(a, next_value(argc, argv, i, a));
        } else if (a == "--records") {
            o.records = parse_long(a, next_value(argc, argv, i, a), 1, 10000);
        } else if (a == "--format") {
            const std::string f = next_value(argc, argv, i, a);
            if (f != "ascii" && f != "binary") throw UsageError(a + ": '" + f + "' is neither ascii nor binary");
            o.binary = f == "binary";
        } else if (a == "--label") {
            // The range check admits 32..64; the next line narrows it to the two widths.
            o.label_bits = static_cast<int>(parse_long(a, next_value(argc, argv, i, a), 32, 64));
            if (o.label_bits != 32 && o.label_bits != 64) throw UsageError(a + ": the label width is 32 or 64");
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else if (o.outdir.empty()) {
            o.outdir = a;
        } else {
            throw UsageError("one output directory only");
        }
    }
    if (o.outdir.empty()) throw UsageError("no output directory given");
    // The product is computed in double so it cannot overflow, and the 2e9 cap keeps every point
    // index below 2^31, the range of a signed 32-bit label.
    const double points = static_cast<double>(o.n[0] + 1) * static_cast<double>(o.n[1] + 1) * static_cast<double>(o.n[2] + 1);
    if (points > 2e9) throw UsageError("--cells: more than 2e9 points");
    return o;
}

// A file written in pieces through one buffer, staged until commit.
class Writer {
public:
    // The file is opened in the staging area at construction, and nothing reaches it until the
    // buffer passes 1 MiB or flush() is called. No destructor flushes, so every writer must end
    // with flush() before commit, or the tail of its buffer never reaches the file.
    Writer(md_sample::StagedFiles& files, const std::string& name) : files_(files), handle_(files.open(name)) {}
    Writer& text(std::string_view s) {
        buf_.append(s);
        return spill();
    }
    Writer& number(double v, int digits = 6) {
        char tmp[32];
        // digits counts significant digits: 6 matches the ASCII writePrecision, and points use 10.
        const auto end = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, digits).ptr;
        buf_.append(tmp, end);
        return spill();
    }
    Writer& integer(long v) {
        char tmp[24];
        buf_.append(tmp, std::to_chars(tmp, tmp + sizeof tmp, v).ptr);
        return spill();
    }
    template <class T>
    Writer& raw(T v) {
        // Copies the value's in-memory bytes, for the binary lists.
        buf_.append(reinterpret_cast<const char*>(&v), sizeof v);
        return spill();
    }
    void flush() {
        if (!buf_.empty()) files_.append(handle_, buf_.data(), buf_.size());
        buf_.clear();
    }

private:
    Writer& spill() {
        // Flushes only past 1 MiB (1 << 20 bytes), so appends to the staged file stay few and
        // large.
        if (buf_.size() > (1u << 20)) flush();
        return *this;
    }
    md_sample::StagedFiles& files_;
    std::size_t handle_;
    std::string buf_;
};

// Holds the cell counts and maps (i, j, k) to blockMesh's numbering, x fastest. Example with 2 x 2
// x 2 cells: point(1, 1, 1) = 1 + 3·(1 + 3·1) = 13 and cell(1, 1, 1) = 1 + 2·(1 + 2·1) = 7.
struct Case {
    const Options& o;
    long nx, ny, nz;
    long point(long i, long j, long k) const { return i + (nx + 1) * (j + (ny + 1) * k); }
    long cell(long i, long j, long k) const { return i + nx * (j + ny * k); }
    // index is a double so that cell centres can be asked for at i + 0.5.
    double coordinate(int a, double index) const { return o.length[a] * index / static_cast<double>(o.n[a]); }
};

using Face = std::array<long, 4>;

// Faces of cell (i, j, k) on its upper x, y, z side, each pointing along +x, +y, +z.
Face upper_face(const Case& c, int axis, long i, long j, long k) {
    // The corners run counter-clockwise seen from the +axis side; for x, the path goes first along
    // y, then along z, so by the right-hand rule the normal points along +x.
    if (axis == 0) return {c.point(i + 1, j, k), c.point(i + 1, j + 1, k), c.point(i + 1, j + 1, k + 1), c.point(i + 1, j, k + 1)};
    if (axis == 1) return {c.point(i, j + 1, k), c.point(i, j + 1, k + 1), c.point(i + 1, j + 1, k + 1), c.point(i + 1, j + 1, k)};
    return {c.point(i, j, k + 1), c.point(i + 1, j, k + 1), c.point(i + 1, j + 1, k + 1), c.point(i, j + 1, k + 1)};
}

// The face on the lower side, pointing out of the cell (against the axis).
Face lower_face(const Case& c, int axis, long i, long j, long k) {
    // The upper face of the cell one step down the axis is this cell's lower face. An index of −1
    // works here because upper_face adds 1 back on that axis.
    const std::array<long, 3> below{i - (axis == 0), j - (axis == 1), k - (axis == 2)};
    const Face f = upper_face(c, axis, below[0], below[1], below[2]);
    // Keeping the first corner and reversing the other three flips the normal to point against the
    // axis.
    return {f[0], f[3], f[2], f[1]};
}

struct FaceRecord {
    Face points;
    long owner, neighbour;  // neighbour -1 on a patch
};

// Every face in OpenFOAM's order, handed to `emit` one by one.
template <class Emit>
void each_face(const Case& c, Emit&& emit) {
    // Internal faces come first, visited cell by cell with each cell's +x, +y and +z faces. The
    // owner is the lower cell number, and the neighbours of one owner rise (+1, +nx, +nx·ny),
    // which gives the upper-triangular order.
    for (long k = 0; k < c.nz; ++k)
        for (long j = 0; j < c.ny; ++j)
            for (long i = 0; i < c.nx; ++i) {
                const long own = c.cell(i, j, k);
                if (i + 1 < c.nx) emit(FaceRecord{upper_face(c, 0, i, j, k), own, c.cell(i + 1, j, k)});
                if (j + 1 < c.ny) emit(FaceRecord{upper_face(c, 1, i, j, k), own, c.cell(i, j + 1, k)});
                if (k + 1 < c.nz) emit(FaceRecord{upper_face(c, 2, i, j, k), own, c.cell(i, j, k + 1)});
            }
    // The six patches follow in patch_names order: axis 0 lower and upper give xmin and xmax, and
    // so on. Each pass walks every cell and keeps those on that side, so each patch's faces come x
    // fastest.
    for (int axis = 0; axis < 3; ++axis)
        for (int upper = 0; upper < 2; ++upper)
            for (long k = 0; k < c.nz; ++k)
                for (long j = 0; j < c.ny; ++j)
                    for (long i = 0; i < c.nx; ++i) {
                        const std::array<long, 3> ijk{i, j, k};
                        if (ijk[axis] != (upper ? c.o.n[axis] - 1 : 0)) continue;
                        // Boundary faces point out of the domain, with the boundary cell as owner
                        // and −1 as neighbour.
                        const Face f = upper ? upper_face(c, axis, i, j, k) : lower_face(c, axis, i, j, k);
                        emit(FaceRecord{f, c.cell(i, j, k), -1});
                    }
}

std::string banner() {
    return "/*--------------------------------*- C++ -*----------------------------------*\\\n"
           "  written by Quorvex's tools/openfoam_case\n"
           "\\*---------------------------------------------------------------------------*/\n";
}

std::string header(const Options& o, const std::string& cls, const std::string& location, const std::string& object,
                   const std::string& note = "") {
    // The arch entry reports the chosen label width; scalars are always declared as 64 bits.
    std::string h = banner() + "FoamFile\n{\n    version     2.0;\n    format      " + (o.binary ? "binary" : "ascii") +
                    ";\n    class       " + cls + ";\n    arch        \"LSB;label=" + std::to_string(o.label_bits) +
                    ";scalar=64\";\n";
    // The note is added only when one is given; owner and neighbour carry the mesh sizes in it.
    if (!note.empty()) h += "    note        \"" + note + "\";\n";
    return h + "    location    \"" + location + "\";\n    object      " + object + ";\n}\n\n";
}

void write_label(Writer& w, const Options& o, long v) {
    if (o.label_bits == 64) w.raw(static_cast<std::int64_t>(v));
    else w.raw(static_cast<std::int32_t>(v));
}

void write_points(md_sample::StagedFiles& files, const Case& c) {
    Writer w(files, "points");
    const long n = (c.nx + 1) * (c.ny + 1) * (c.nz + 1);
    // Binary lists put their data straight after '(', and ASCII ones start on a new line.
    w.text(header(c.o, "vectorField", "constant/polyMesh", "points")).text("\n").integer(n).text("\n(");
    if (!c.o.binary) w.text("\n");
    for (long k = 0; k <= c.nz; ++k)
        for (long j = 0; j <= c.ny; ++j)
            for (long i = 0; i <= c.nx; ++i) {
                const std::array<double, 3> p{c.coordinate(0, i), c.coordinate(1, j), c.coordinate(2, k)};
                if (c.o.binary) {
                    for (double v : p) w.raw(v);
                    continue;
                }
                w.text("(").number(p[0], 10).text(" ").number(p[1], 10).text(" ").number(p[2], 10).text(")\n");
            }
    w.text(")\n").flush();
}

// ASCII: a faceList of "4(a b c d)"; binary: a faceCompactList, the offsets
// then the point indices.
void write_faces(md_sample::StagedFiles& files, const Case& c, long nfaces) {
    Writer w(files, "faces");
    if (!c.o.binary) {
        w.text(header(c.o, "faceList", "constant/polyMesh", "faces")).text("\n").integer(nfaces).text("\n(\n");
        each_face(c, [&](const FaceRecord& f) {
            w.text("4(").integer(f.points[0]).text(" ").integer(f.points[1]).text(" ").integer(f.points[2]).text(" ");
            w.integer(f.points[3]).text(")\n");
        });
        w.text(")\n").flush();
        return;
    }
    w.text(header(c.o, "faceCompactList", "constant/polyMesh", "faces")).text("\n").integer(nfaces + 1).text("\n(");
    // A faceCompactList gives nfaces + 1 offsets 0, 4, 8, ..., since each face has four points.
    // Example: 36 faces give 37 offsets ending at 144, then 144 point labels.
    for (long f = 0; f <= nfaces; ++f) write_label(w, c.o, 4 * f);
    w.text(")\n\n").integer(4 * nfaces).text("\n(");
    each_face(c, [&](const FaceRecord& f) {
        for (long p : f.points) write_label(w, c.o, p);
    });
    w.text(")\n").flush();
}

void write_cells_of_faces(md_sample::StagedFiles& files, const Case& c, const std::string& name, long count,
                          const std::string& note) {
    Writer w(files, name);
    w.text(header(c.o, "labelList", "constant/polyMesh", name, note)).text("\n").integer(count).text("\n(");
    if (!c.o.binary) w.text("\n");
    long written = 0;
    each_face(c, [&](const FaceRecord& f) {
        // owner lists every face, but neighbour lists only the first count faces. These are the
        // internal ones, which each_face emits first.
        const long cell = name == "owner" ? f.owner : f.neighbour;
        // Faces past count are skipped, but each_face still visits all of them.
        if (written++ >= count) return;
        if (c.o.binary) write_label(w, c.o, cell);
        else w.integer(cell).text("\n");
    });
    w.text(")\n").flush();
}

const std::array<const char*, 6> patch_names{"xmin", "xmax", "ymin", "ymax", "zmin", "zmax"};

void write_boundary(md_sample::StagedFiles& files, const Case& c, long ninternal) {
    std::string text = header(c.o, "polyBoundaryMesh", "constant/polyMesh", "boundary");
    text += "6\n(\n";
    // Patch faces start right after the internal ones, in each_face's patch order. Example with 2
    // x 3 x 4 cells: there are 46 internal faces, so xmin starts at 46 with 3·4 = 12 faces, xmax
    // at 58, ymin at 70 with 8, ymax at 78, zmin at 86 with 6 and zmax at 92, ending at 98 =
    // nfaces.
    long start = ninternal;
    for (int p = 0; p < 6; ++p) {
        const int axis = p / 2;
        // A patch normal to an axis has as many faces as there are cells across the other two
        // axes.
        const long nfaces = c.o.n[(axis + 1) % 3] * c.o.n[(axis + 2) % 3];
        // The y patches are walls in the wall group and the rest plain patches, as in
        // blockMeshDict.
        text += std::string("    ") + patch_names[p] + "\n    {\n        type            " + (axis == 1 ? "wall" : "patch") +
                ";\n" + (axis == 1 ? "        inGroups        List<word> 1(wall);\n" : "") +
                "        nFaces          " + std::to_string(nfaces) + ";\n        startFace       " + std::to_string(start) +
                ";\n    }\n";
        start += nfaces;
    }
    text += ")\n";
    files.write("boundary", text.data(), text.size());
}

std::array<double, 3> velocity(const Options& o, long r, const std::array<double, 3>& x) {
    const double pi = 3.14159265358979323846;
    const double ly = o.length[1];
    // The x component is a parabola in y that is zero on both y walls and reaches 1 + 0.1 r at y =
    // LY/2, before its sin term is added.
    return {4 * x[1] * (ly - x[1]) / (ly * ly) * (1 + 0.1 * static_cast<double>(r)) + 0.01 * std::sin(2 * pi * x[0] / o.length[0]),
            0.001 * static_cast<double>(r) + 0.01 * std::cos(2 * pi * x[2] / o.length[2]), 0.1 * x[0] / o.length[0]};
}

std::string time_name(long r) {
    char tmp[32];
    // Six significant digits round away the binary error of 0.1·r: r = 3 gives
    // 0.30000000000000004, written 0.3, and r = 0 gives 0. The same name serves as directory,
    // location and endTime.
    return std::string(tmp, std::to_chars(tmp, tmp + sizeof tmp, 0.1 * static_cast<double>(r), std::chars_format::general, 6).ptr);
}

void write_velocity(md_sample::StagedFiles& files, const Case& c, long r) {
    Writer w(files, "U");
    const long n = c.nx * c.ny * c.nz;
    std::string h = header(c.o, "volVectorField", time_name(r), "U");
    w.text(h).text("dimensions      [0 1 -1 0 0 0 0];\n\ninternalField   nonuniform List<vector> \n").integer(n).text("\n(");
    if (!c.o.binary) w.text("\n");
    for (long k = 0; k < c.nz; ++k)
        for (long j = 0; j < c.ny; ++j)
            for (long i = 0; i < c.nx; ++i) {
                // Velocities are taken at cell centres, index + 0.5 on each axis.
                const auto u = velocity(c.o, r, {c.coordinate(0, i + 0.5), c.coordinate(1, j + 0.5), c.coordinate(2, k + 0.5)});
                if (c.o.binary) {
                    for (double v : u) w.raw(v);
                    continue;
                }
                w.text("(").number(u[0]).text(" ").number(u[1]).text(" ").number(u[2]).text(")\n");
            }
    w.text(")\n;\n\nboundaryField\n{\n");
    // Each patch gets a zeroGradient boundary, in patch_names order.
    for (const char* p : patch_names) w.text("    ").text(p).text("\n    {\n        type            zeroGradient;\n    }\n");
    w.text("}\n").flush();
}

std::string dictionary(const std::string& location, const std::string& object, const std::string& body) {
    return banner() + "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       dictionary;\n    location    \"" +
           location + "\";\n    object      " + object + ";\n}\n\n" + body;
}

void write_dictionaries(const Options& o) {
    // There is one staging per directory, because each StagedFiles renames within its own
    // directory.
    md_sample::StagedFiles system(o.outdir + "/system"), constant(o.outdir + "/constant");
    const std::string end = time_name(o.records - 1);
    // A deltaT of 0.001 times a writeInterval of 100 gives 0.1, the spacing of the time
    // directories, and endTime is the last directory's name.
    const std::string control = dictionary("system", "controlDict",
        "application     icoFoam;\n\nstartFrom       startTime;\n\nstartTime       0;\n\nstopAt          endTime;\n\n"
        "endTime         " + end + ";\n\ndeltaT          0.001;\n\nwriteControl    timeStep;\n\nwriteInterval   100;\n\n"
        "purgeWrite      0;\n\nwriteFormat     " + std::string(o.binary ? "binary" : "ascii") + ";\n\nwritePrecision  6;\n\n"
        "writeCompression off;\n\ntimeFormat      general;\n\ntimePrecision   6;\n\nrunTimeModifiable true;\n");
    system.write("controlDict", control.data(), control.size());
    const auto num = [](double v) {
        char tmp[32];
        return std::string(tmp, std::to_chars(tmp, tmp + sizeof tmp, v).ptr);
    };
    const std::string lx = num(o.length[0]), ly = num(o.length[1]), lz = num(o.length[2]);
    // Vertices 0..7 are the box corners, the z = 0 face first, and the patch faces name these
    // vertices.
    const std::string block = dictionary("system", "blockMeshDict",
        "convertToMeters 1;\n\nvertices\n(\n    (0 0 0)\n    (" + lx + " 0 0)\n    (" + lx + " " + ly + " 0)\n    (0 " + ly +
        " 0)\n    (0 0 " + lz + ")\n    (" + lx + " 0 " + lz + ")\n    (" + lx + " " + ly + " " + lz + ")\n    (0 " + ly + " " + lz +
        ")\n);\n\nblocks\n(\n    hex (0 1 2 3 4 5 6 7) (" + std::to_string(o.n[0]) + " " + std::to_string(o.n[1]) + " " +
        std::to_string(o.n[2]) + ") simpleGrading (1 1 1)\n);\n\nedges\n(\n);\n\n"
        "boundary\n(\n    xmin { type patch; faces ((0 4 7 3)); }\n    xmax { type patch; faces ((2 6 5 1)); }\n"
        "    ymin { type wall; faces ((1 5 4 0)); }\n    ymax { type wall; faces ((3 7 6 2)); }\n"
        "    zmin { type patch; faces ((0 3 2 1)); }\n    zmax { type patch; faces ((4 5 6 7)); }\n);\n");
    system.write("blockMeshDict", block.data(), block.size());
    // OpenFOAM's own tools (checkMesh) open a case only with these two.
    const std::string schemes = dictionary("system", "fvSchemes",
        "ddtSchemes { default Euler; }\ngradSchemes { default Gauss linear; }\ndivSchemes { default none; div(phi,U) Gauss linear; }\n"
        "laplacianSchemes { default Gauss linear orthogonal; }\ninterpolationSchemes { default linear; }\n"
        "snGradSchemes { default orthogonal; }\n");
    system.write("fvSchemes", schemes.data(), schemes.size());
    const std::string solution = dictionary("system", "fvSolution",
        "solvers { U { solver smoothSolver; smoother symGaussSeidel; tolerance 1e-05; relTol 0; } }\n"
        "PISO { nCorrectors 2; nNonOrthogonalCorrectors 0; }\n");
    system.write("fvSolution", solution.data(), solution.size());
    const std::string transport = dictionary("constant", "transportProperties", "nu              [0 2 -1 0 0 0 0] 0.01;\n");
    constant.write("transportProperties", transport.data(), transport.size());
    // system is committed before constant, so a failure in the second commit leaves the system
    // files in place.
    system.commit();
    constant.commit();
}

int run(const Options& o) {
    const Case c{o, o.n[0], o.n[1], o.n[2]};
    const long ncells = c.nx * c.ny * c.nz;
    // Example with 2 x 2 x 2 cells: 12 internal faces and 2·(4 + 4 + 4) = 24 boundary faces, 36 in
    // all.
    const long ninternal = (c.nx - 1) * c.ny * c.nz + c.nx * (c.ny - 1) * c.nz + c.nx * c.ny * (c.nz - 1);
    const long nfaces = ninternal + 2 * (c.ny * c.nz + c.nx * c.nz + c.nx * c.ny);
    const long npoints = (c.nx + 1) * (c.ny + 1) * (c.nz + 1);
    // The directories must exist first, because StagedFiles creates its temporaries inside them.
    for (const char* dir : {"system", "constant/polyMesh"}) fs::create_directories(o.outdir + "/" + dir);
    write_dictionaries(o);
    {
        // The scope ends the mesh staging before the time directories are written, so on an
        // exception its temporaries are removed first.
        md_sample::StagedFiles mesh(o.outdir + "/constant/polyMesh");
        const std::string note = "nPoints:" + std::to_string(npoints) + "  nCells:" + std::to_string(ncells) +
                                 "  nFaces:" + std::to_string(nfaces) + "  nInternalFaces:" + std::to_string(ninternal);
        write_points(mesh, c);
        write_faces(mesh, c, nfaces);
        write_cells_of_faces(mesh, c, "owner", nfaces, note);
        write_cells_of_faces(mesh, c, "neighbour", ninternal, note);
        write_boundary(mesh, c, ninternal);
        mesh.commit();
    }
    for (long r = 0; r < o.records; ++r) {
        const std::string dir = o.outdir + "/" + time_name(r);
        fs::create_directories(dir);
        // Each time directory is committed on its own, so records already written stay if a later
        // one fails.
        md_sample::StagedFiles record(dir);
        write_velocity(record, c, r);
        record.commit();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return sample_cli::main_of("openfoam_case", argc, argv, parse, run); }
