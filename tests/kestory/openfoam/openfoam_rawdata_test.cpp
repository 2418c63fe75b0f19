/*
 * Tests the reader that turns OpenFOAM case directories into arrays on a box grid. Each test
 * builds an OpenFOAM_RawData on a case and then checks one of three things: its grid attributes,
 * the arrays that read and read_halo return, or the exception it throws. The case is either a
 * shipped one (ascii, binary, decomposed, broken or tutorial) or a copy written into a temporary
 * directory. Expected values come from oracle text files, from formulas of the global cell index
 * that the tests write themselves, or from field files parsed here by hand apart from the
 * library's parsers. Every comparison maps global cell g to (g % NX, g / NX % NY, g / (NX * NY)),
 * x fastest.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/numerics.hpp"
#include "kestory/openfoam/openfoam_lists.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
namespace fs = std::filesystem;

namespace {

// Ends in a slash so that case names and file names append directly.
const std::string kCases = std::string(QV_TEST_DATA) + "/openfoam/";
// Cell counts of the shipped block cases, 8 * 12 * 4 = 384. For example, cell 100 is i = 100 % 8 =
// 4, j = 12 % 12 = 0, k = 100 / 96 = 1.
constexpr long NX = 8, NY = 12, NZ = 4, NCELL = NX * NY * NZ;

// One line of an oracle file: a global cell index, its centre C, its velocity U and its pressure
// p. The line's time only groups rows and is not kept.
struct OracleRow {
    long cell;
    double C[3];
    double U[3];
    double p;
};
// time index -> rows in global cell order.
std::vector<std::vector<OracleRow>> read_oracle(const std::string& name) {
    // A missing file reads no lines, so the result is empty and the callers' size assertions fail.
    std::ifstream in(kCases + "oracle_" + name + ".txt");
    std::vector<std::vector<OracleRow>> out;
    std::vector<double> times;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are not data.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        double t;
        OracleRow r{};
        s >> t >> r.cell >> r.C[0] >> r.C[1] >> r.C[2] >> r.U[0] >> r.U[1] >> r.U[2] >> r.p;
        // A new group opens whenever the time differs exactly from the previous row's time, so the
        // rows of one time must be contiguous. A time that comes back later would open a second
        // group.
        if (times.empty() || times.back() != t) {
            times.push_back(t);
            out.emplace_back();
        }
        out.back().push_back(r);
    }
    return out;
}

// The tolerance is relative plus an absolute floor. With the default abs of 0, a wanted 0 demands
// an exact 0. For example, want 2 with rel 1e-12 allows a difference of 2e-12.
bool close(double got, double want, double rel, double abs = 0) { return std::abs(got - want) <= rel * std::abs(want) + abs; }

// For the decomposed case this passes no flag, so the reader decides from what it finds. Every
// other case is forced serial.
std::optional<bool> parallel_flag_of(const std::string& name) {
    return name == "decomposed" ? std::nullopt : std::optional<bool>(false);
}

// --- the three real cases ------------------------------------------------------------

struct RealCase {
    std::string name;
    double rel;  // tolerance against the oracle
};
// Lets googletest print a parameter as its case name in failure messages.
void PrintTo(const RealCase& c, std::ostream* out) { *out << c.name; }

class RealCases : public ::testing::TestWithParam<RealCase> {};

// Every attribute that the constructor derives from the case is checked here, and is the same for
// all three storage kinds.
TEST_P(RealCases, GridAndAttributesMatchTheCase) {
    const auto& c = GetParam();
    OpenFOAM_RawData r(kCases + c.name, "U", 3, parallel_flag_of(c.name));
    EXPECT_EQ(r.fdir.back(), '/');
    // Time directories keep their written names with a trailing slash. maxrec is the index of the
    // last one, 4 - 1 = 3.
    EXPECT_EQ(r.reclist, (std::vector<std::string>{"0/", "0.005/", "0.01/", "0.015/"}));
    EXPECT_EQ(r.maxrec, 3);
    EXPECT_EQ((std::array<long, 3>{r.ncx, r.ncy, r.ncz}), (std::array<long, 3>{NX, NY, NZ}));
    // Grid points per axis are one more than cells per axis.
    EXPECT_EQ((std::array<long, 3>{r.ngx, r.ngy, r.ngz}), (std::array<long, 3>{NX + 1, NY + 1, NZ + 1}));
    // Spacing is the domain length over the cell count: 0.8 / 8 = 0.1, 0.72 / 12 = 0.06, 0.2 / 4 =
    // 0.05.
    EXPECT_NEAR(r.dx, 0.1, 1e-12);
    EXPECT_NEAR(r.dy, 0.06, 1e-12);
    EXPECT_NEAR(r.dz, 0.05, 1e-12);
    EXPECT_NEAR(r.xyzL[0], 0.8, 1e-12);
    EXPECT_NEAR(r.xyzL[1], 0.72, 1e-12);
    EXPECT_NEAR(r.xyzL[2], 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(r.nu, 0.01);
    EXPECT_EQ(r.delta_t, "0.001");
    EXPECT_EQ(r.Nave, 1);
    // With Nave 1, vmd_end and Nsteps both equal maxrec, 3.
    EXPECT_EQ(r.header->get("vmd_end"), "3");
    EXPECT_EQ(r.header->get("Nsteps"), "3");
    EXPECT_EQ(r.header->get("delta_t"), "0.001");
    // Both header pointers refer to one and the same object.
    EXPECT_EQ(r.header.get(), r.of_header.get());
    const bool decomposed = c.name == "decomposed";
    EXPECT_EQ(r.parallel_run, decomposed);
    EXPECT_EQ(r.procs, decomposed ? 4 : 1);
    // cellmap holds one list of global cells per processor when decomposed, and none for a serial
    // run.
    EXPECT_EQ(r.cellmap.size(), decomposed ? 4u : 0u);
    // Cell volumes of the uniform block, also in a window.
    const Volumes all = r.get_gridvolumes();
    // Volumes carry a trailing extent of 1 after the three axes.
    ASSERT_EQ(all.shape(), (Volumes::shape_type{NX, NY, NZ, 1}));
    // The last cell (7, 11, 3) of the uniform block has the volume 0.1 * 0.06 * 0.05 = 3e-4.
    EXPECT_NEAR(all(7, 11, 3, 0), 0.1 * 0.06 * 0.05, 1e-15);
    // An absent range keeps the whole axis. BinRange{2, 5} keeps 3 cells and BinRange{3, 4} keeps
    // 1, so ranges are half-open.
    const Volumes some = r.get_gridvolumes(BinLimits{std::nullopt, BinRange{2, 5}, BinRange{3, 4}});
    EXPECT_EQ(some.shape(), (Volumes::shape_type{NX, 3, 1, 1}));
    // An upper limit of NX + 1 lies past the 8 cells. get_gridvolumes refuses it, while read clips
    // such a range (see BinLimitsCutAndClip).
    EXPECT_THROW(r.get_gridvolumes(BinLimits{BinRange{0, NX + 1}, std::nullopt, std::nullopt}), FormatError);
    const auto oracle = read_oracle(c.name);
    ASSERT_EQ(oracle.size(), 4u);
    // The first record's cell centres must be the grid's axis coordinates at each cell's (i, j,
    // k).
    for (const auto& row : oracle[0]) {
        const long i = row.cell % NX, j = row.cell / NX % NY, k = row.cell / (NX * NY);
        ASSERT_NEAR(r.grid[0](i), row.C[0], 1e-9) << "cell " << row.cell;
        ASSERT_NEAR(r.grid[1](j), row.C[1], 1e-9) << "cell " << row.cell;
        ASSERT_NEAR(r.grid[2](k), row.C[2], 1e-9) << "cell " << row.cell;
    }
}

// Reads all four records of U and p and compares every cell and component against the oracle.
TEST_P(RealCases, EveryCellOfEveryRecordMatchesTheOracle) {
    const auto& c = GetParam();
    OpenFOAM_RawData u(kCases + c.name, "U", 3, parallel_flag_of(c.name));
    OpenFOAM_RawData p(kCases + c.name, "p", 1, parallel_flag_of(c.name));
    // Both record bounds are inclusive, so read(0, 3) returns 4 records. The axes are x, y, z,
    // record, component.
    const FieldArray U = u.read(0, 3);
    const FieldArray P = p.read(0, 3);
    ASSERT_EQ(U.shape(), (FieldArray::shape_type{NX, NY, NZ, 4, 3}));
    ASSERT_EQ(P.shape(), (FieldArray::shape_type{NX, NY, NZ, 4, 1}));
    const auto oracle = read_oracle(c.name);
    for (std::size_t t = 0; t < oracle.size(); ++t) {
        ASSERT_EQ(oracle[t].size(), static_cast<std::size_t>(NCELL));
        for (const auto& row : oracle[t]) {
            const long i = row.cell % NX, j = row.cell / NX % NY, k = row.cell / (NX * NY);
            for (int comp = 0; comp < 3; ++comp) {
                // The binary case is compared at a relative 1e-7 (see the instantiation) and the
                // others at 1e-12.
                ASSERT_TRUE(close(U(i, j, k, t, comp), row.U[comp], c.rel))
                    << c.name << " U cell " << row.cell << " time " << t << " comp " << comp << ": " << U(i, j, k, t, comp)
                    << " vs " << row.U[comp];
            }
            ASSERT_TRUE(close(P(i, j, k, t, 0), row.p, c.rel)) << c.name << " p cell " << row.cell << " time " << t;
        }
    }
}

// A halo read of the lid gives a plane one cell thick in y, with the patch's values over every (i,
// k).
TEST_P(RealCases, LidHaloHoldsTheLidVelocityInEveryRecord) {
    const auto& c = GetParam();
    OpenFOAM_RawData u(kCases + c.name, "U", 3, parallel_flag_of(c.name));
    const FieldArray h = u.read_halo(0, 3, "movingWall");
    ASSERT_EQ(h.shape(), (FieldArray::shape_type{NX, 1, NZ, 4, 3}));
    // The lid's velocity is compared exactly, because every face in every record holds these
    // written values.
    const double lid[3] = {1, 0, 0.25};
    for (long r = 0; r < 4; ++r)
        for (long k = 0; k < NZ; ++k)
            for (long i = 0; i < NX; ++i)
                for (int comp = 0; comp < 3; ++comp) ASSERT_EQ(h(i, 0, k, r, comp), lid[comp]) << i << " " << k << " rec " << r;
}

// The name generator turns each case name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(OpenFOAMCases, RealCases,
                         ::testing::Values(RealCase{"ascii", 1e-12}, RealCase{"binary", 1e-7}, RealCase{"decomposed", 1e-12}),
                         [](const auto& info) { return info.param.name; });

// The serial ascii case and the decomposed case are two runs of one problem, compared value by
// value over the whole flat array. This relies on identical shapes and layouts.
TEST(OpenFOAMRawData, DecomposedReadEqualsSerialRead) {
    for (const auto& [field, n] : std::vector<std::pair<std::string, long>>{{"U", 3}, {"p", 1}}) {
        const FieldArray serial = OpenFOAM_RawData(kCases + "ascii", field, n, false).read(0, 3);
        // No flag is given, so the reader finds the processor directories by itself.
        const FieldArray parallel = OpenFOAM_RawData(kCases + "decomposed", field, n).read(0, 3);
        ASSERT_EQ(serial.shape(), parallel.shape());
        double worst = 0;
        for (std::size_t i = 0; i < serial.size(); ++i) worst = std::max(worst, std::abs(serial.data()[i] - parallel.data()[i]));
        EXPECT_LE(worst, 4e-6) << field;  // the parallel run's own rounding (see the data's README)
        EXPECT_GT(worst, 0) << field;     // the two really are separate runs
    }
}

TEST(OpenFOAMRawData, ParallelRunFlagDecidesWhereRecordsComeFrom) {
    // A decomposeParDict without processor directories is a serial run, unless
    // a decomposed read is asked for.
    OpenFOAM_RawData undecided(kCases + "ascii", "U", 3);
    EXPECT_FALSE(undecided.parallel_run);
    // A serial reader reports one processor along each axis.
    EXPECT_EQ(undecided.procxyz, (std::array<long, 3>{1, 1, 1}));
    EXPECT_EQ(undecided.maxrec, 3);
    // Forcing a decomposed read where there are no processor directories throws FileNotFound.
    EXPECT_THROW(OpenFOAM_RawData(kCases + "ascii", "U", 3, true), FileNotFound);
    OpenFOAM_RawData serial(kCases + "decomposed", "U", 3, false);
    EXPECT_FALSE(serial.parallel_run);
    EXPECT_EQ(serial.procs, 1);
    // Forced serial, the decomposed case offers only its top-level 0/, since its later times exist
    // only under the processor directories. So maxrec is 0.
    EXPECT_EQ(serial.reclist, std::vector<std::string>{"0/"});
    EXPECT_EQ(serial.maxrec, 0);
    OpenFOAM_RawData forced(kCases + "decomposed", "U", 3, true);
    // Four processors, two along x and two along y.
    EXPECT_EQ(forced.procxyz, (std::array<long, 3>{2, 2, 1}));
    ASSERT_EQ(forced.cellmap.size(), 4u);
    // Processor 1 holds the upper half in x of the lower half in y.
    EXPECT_EQ(forced.cellmap[1].front(), 4);
}

// --- hand-made cases on the real mesh ------------------------------------------------

std::string field_file(const std::string& cls, const std::string& internal, const std::string& boundary = "") {
    // Builds a minimal ascii field file. It has a FoamFile header with the given class, fixed
    // dimensions, the internal text verbatim, and a boundaryField holding the boundary text, which
    // is empty braces by default.
    return "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       " + cls +
           ";\n    object      X;\n}\n\ndimensions      [0 1 -1 0 0 0 0];\n\n" + internal + "\n\nboundaryField\n{\n" + boundary + "}\n";
}

// The internal field as a nonuniform scalar list: the count, "(", one value f(g) per line, ")" and
// ";". For example, n = 2 with f(g) = g gives "2", "(", "0", "1", ")", ";".
std::string scalar_list(long n, const std::function<double(long)>& f) {
    std::ostringstream s;
    s << "internalField   nonuniform List<scalar> \n" << n << "\n(\n";
    for (long g = 0; g < n; ++g) s << f(g) << "\n";
    s << ")\n;";
    return s.str();
}

// A count followed by one "(a b c)" row per entry. It serves both internal lists and patch values.
std::string vector_entries(long n, const std::function<double(long, int)>& f) {
    std::ostringstream s;
    s << n << "\n(\n";
    for (long g = 0; g < n; ++g) s << "(" << f(g, 0) << " " << f(g, 1) << " " << f(g, 2) << ")\n";
    s << ")\n;";
    return s.str();
}

std::string vector_list(long n, const std::function<double(long, int)>& f) {
    return "internalField   nonuniform List<vector> \n" + vector_entries(n, f);
}

// The ascii case's mesh and dictionaries (without its decomposeParDict, so it
// is serial by default) and no time directories.
struct HandCase {
    qvtest::TempDir tmp;
    std::string dir;
    // dir is tmp/sub/ with a trailing slash. Removing decomposeParDict makes the reader treat the
    // copy as serial unless told otherwise.
    explicit HandCase(const std::string& sub = "case") : dir(tmp / (sub + "/")) {
        fs::create_directories(dir);
        fs::copy(kCases + "ascii/constant", dir + "constant", fs::copy_options::recursive);
        fs::copy(kCases + "ascii/system", dir + "system", fs::copy_options::recursive);
        fs::remove(dir + "system/decomposeParDict");
    }
    // Creates the time directory if needed, then writes the file into it.
    void write(const std::string& time, const std::string& name, const std::string& text) const {
        fs::create_directories(dir + time);
        qvtest::write_text(dir + time + "/" + name, text);
    }
    // Record r of the given list gets the values g + 1000 * r. r is the position in the list, not
    // the numeric time. For example, {"10", "0"} puts g in 10/ and g + 1000 in 0/.
    void scalar_records(const std::vector<std::string>& times) const {
        for (std::size_t r = 0; r < times.size(); ++r) {
            write(times[r], "p", field_file("volScalarField", scalar_list(NCELL, [&](long g) { return g + 1000.0 * r; })));
        }
    }
};

TEST(OpenFOAMRawData, RecordsAreTimeDirectoriesInNumericOrder) {
    HandCase c;
    // The times are written out of numeric order, and one is in exponent form.
    c.scalar_records({"10", "0", "2", "0.5", "1e-05"});
    // A directory whose name is not a number and a plain file with a numeric name are both not
    // records.
    fs::create_directories(c.dir + "0.orig");
    qvtest::write_text(c.dir + "5", "a file, not a time directory\n");
    OpenFOAM_RawData r(c.dir, "p", 1);
    // Sorted by numeric value (0 < 1e-05 < 0.5 < 2 < 10), while each entry keeps the name it was
    // written with.
    EXPECT_EQ(r.reclist, (std::vector<std::string>{"0/", "1e-05/", "0.5/", "2/", "10/"}));
    EXPECT_EQ(r.maxrec, 4);
    // With true, the listing lacks "0/".
    EXPECT_EQ(r.get_reclist(true), (std::vector<std::string>{"1e-05/", "0.5/", "2/", "10/"}));
    // Record 4 is the directory 10, written first above (no offset).
    EXPECT_EQ(r.read(4, 4)(3, 2, 1, 0, 0), 3 + 8 * 2 + 96 * 1);
    // Directory 0 was list position 1, so its cell 0 holds 0 + 1000.
    EXPECT_EQ(r.read(0, 0)(0, 0, 0, 0, 0), 1000.0);
}

TEST(OpenFOAMRawData, NoTimeDirectoryIsDataNotAvailable) {
    HandCase c;
    // Mesh and dictionaries alone, with no time directory, leave nothing to read.
    EXPECT_THROW(OpenFOAM_RawData(c.dir, "p", 1), DataNotAvailable);
}

struct Placement {
    std::string label;
    std::string cls;
    long npercell;
    std::string internal;
    // The value expected at global cell g and component c.
    std::function<double(long g, int c)> expected;
};

// Each entry checks how one kind of internalField text is placed. A uniform scalar read with three
// components fills all three, and a file with no internalField reads as zeros.
TEST(OpenFOAMRawData, InternalFieldsArePlacedOnTheGrid) {
    const std::vector<Placement> cases = {
        {"uniform vector", "volVectorField", 3, "internalField   uniform (1 0 0);", [](long, int c) { return c == 0 ? 1.0 : 0.0; }},
        {"uniform scalar", "volScalarField", 1, "internalField   uniform 0.5;", [](long, int) { return 0.5; }},
        {"uniform scalar read as vector", "volScalarField", 3, "internalField   uniform 0.5;", [](long, int) { return 0.5; }},
        {"scalar list", "volScalarField", 1, scalar_list(NCELL, [](long g) { return g * 1.0; }), [](long g, int) { return g * 1.0; }},
        {"vector list", "volVectorField", 3, vector_list(NCELL, [](long g, int c) { return g * (c + 1) - 7.0 * c; }),
         [](long g, int c) { return g * (c + 1) - 7.0 * c; }},
        {"no internal field", "volScalarField", 1, "", [](long, int) { return 0.0; }},
    };
    for (const auto& pc : cases) {
        // A fresh case per entry, so no entry sees another's file.
        HandCase c;
        c.write("0", "F", field_file(pc.cls, pc.internal));
        const FieldArray a = OpenFOAM_RawData(c.dir, "F", pc.npercell).read(0, 0);
        ASSERT_EQ(a.shape(), (FieldArray::shape_type{NX, NY, NZ, 1, static_cast<std::size_t>(pc.npercell)})) << pc.label;
        for (long k = 0; k < NZ; ++k)
            for (long j = 0; j < NY; ++j)
                for (long i = 0; i < NX; ++i)
                    for (int comp = 0; comp < pc.npercell; ++comp)
                        ASSERT_EQ(a(i, j, k, 0, comp), pc.expected(i + NX * j + NX * NY * k, comp)) << pc.label;
    }
}

// A list of 10 values against 384 cells must throw FormatError, and the message must include the
// file's full path.
TEST(OpenFOAMRawData, InternalFieldOfWrongSizeIsAnErrorNamingTheFile) {
    HandCase c;
    c.write("0", "p", field_file("volScalarField", scalar_list(10, [](long g) { return g; })));
    OpenFOAM_RawData r(c.dir, "p", 1);
    try {
        r.read(0, 0);
        FAIL() << "no error";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.dir + "0/p"), std::string::npos) << e.what();
    }
    // A vector list read as a scalar does not fit either.
    c.write("0", "U", field_file("volVectorField", vector_list(NCELL, [](long g, int) { return g; })));
    // 384 vectors read as one value per cell does not fit either.
    EXPECT_THROW(OpenFOAM_RawData(c.dir, "U", 1).read(0, 0), FormatError);
}

TEST(OpenFOAMRawData, BinLimitsCutAndClip) {
    HandCase c;
    c.scalar_records({"0", "1"});
    OpenFOAM_RawData r(c.dir, "p", 1);
    // Only y is limited, to the half-open cells 0 to 4.
    BinLimits limits{std::nullopt, BinRange{0, 5}, std::nullopt};
    ReadOptions limited;
    limited.binlimits = limits;
    const FieldArray a = r.read(0, 1, limited);
    ASSERT_EQ(a.shape(), (FieldArray::shape_type{NX, 5, NZ, 2, 1}));
    // Cell (7, 4, 3) is global 7 + 32 + 288 = 327, and record 1 adds 1000, giving 1327.
    EXPECT_EQ(a(7, 4, 3, 1, 0), 7 + 8 * 4 + 96 * 3 + 1000);
    // The x range 6 to 20 is clipped to the two cells 6 and 7. The z range keeps cell 1 only.
    BinLimits beyond{BinRange{6, 20}, std::nullopt, BinRange{1, 2}};
    ReadOptions clipped;
    clipped.binlimits = beyond;
    const FieldArray b = r.read(1, 1, clipped);
    ASSERT_EQ(b.shape(), (FieldArray::shape_type{2, NY, 1, 1, 1}));
    // Index 0 in x is cell 6, so the value is 6 + 24 + 96 (k = 1) + 1000 = 1126.
    EXPECT_EQ(b(0, 3, 0, 0, 0), 6 + 8 * 3 + 96 + 1000);
    qvtest::MessageCapture messages;
    limited.verbose = true;
    r.read(0, 0, limited);
    // The verbose message reports the uncut shape, 12 in y, although the returned array has 5.
    EXPECT_TRUE(messages.saw("odata.shape = (8, 12, 4, 1, 1)"));
}

// Two records, 0 and 1. An end past maxrec, a negative start, or a start after the end are each
// out of range.
TEST(OpenFOAMRawData, RecordsOutsideTheCaseAreOutsideRecRange) {
    HandCase c;
    c.scalar_records({"0", "1"});
    OpenFOAM_RawData r(c.dir, "p", 1);
    EXPECT_THROW(r.read(0, 2), OutsideRecRange);
    EXPECT_THROW(r.read(-1, 0), OutsideRecRange);
    EXPECT_THROW(r.read_halo(1, 0, "movingWall"), OutsideRecRange);
}

// Patch text for record rec. Each movingWall face f holds (f + 100 * rec, 1, 2), Wall has a type
// but no value, and fixedWalls is uniform (0 0 7).
std::string lid_patches(long rec) {
    return "    movingWall\n    {\n        type            fixedValue;\n        value           nonuniform List<vector> \n" +
           vector_entries(NX * NZ, [rec](long f, int c) { return c == 0 ? f + 100.0 * rec : c; }) +
           "\n    }\n    Wall\n    {\n        type            noSlip;\n    }\n"
           "    fixedWalls\n    {\n        type            fixedValue;\n        value           uniform (0 0 7);\n    }\n";
}

// The patch face above each column (i, k) of the plane, found from the faces'
// centres in the mesh files (blockMesh numbers a block's top faces z fastest).
std::vector<long> patch_face_of_column(const std::string& dir, const std::string& patch) {
    // The mesh is read here directly, so that face order is known apart from the reader.
    const FoamMesh mesh(dir, false);
    const Boundary* b = mesh.find_patch(patch);
    if (!b) throw std::runtime_error("no patch " + patch);
    // The mesh's bounding box, used to turn face centres into column indices.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t p = 0; p < mesh.points.shape(0); ++p)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], mesh.points(p, a)), hi[a] = std::max(hi[a], mesh.points(p, a));
    std::vector<long> face_of(static_cast<std::size_t>(NX * NZ), -1);
    for (long f = 0; f < b->num; ++f) {
        const auto face = mesh.faces[static_cast<std::size_t>(b->start + f)];
        double x = 0, z = 0;
        for (auto v : face) x += mesh.points(v, 0), z += mesh.points(v, 2);
        x /= face.size(), z /= face.size();
        // A face centre lies half a cell inside its column, so truncating lands on that column.
        // For example, x = 0.35 over a width of 0.8 with 8 columns gives 3.5, which becomes column
        // 3.
        const auto i = static_cast<long>((x - lo[0]) / (hi[0] - lo[0]) * NX);
        const auto k = static_cast<long>((z - lo[2]) / (hi[2] - lo[2]) * NZ);
        // Columns that no face reaches stay -1.
        face_of[static_cast<std::size_t>(i + NX * k)] = f;
    }
    return face_of;
}

TEST(OpenFOAMRawData, HaloIsReadByWholePatchNameOverRecords) {
    HandCase c;
    // Five records, 0 to 4, each with a different movingWall list.
    for (int rec = 0; rec < 5; ++rec) c.write(std::to_string(rec), "U", field_file("volVectorField", "internalField   uniform (0 0 0);", lid_patches(rec)));
    OpenFOAM_RawData r(c.dir, "U", 3);
    // Records 2 to 4 give three slots in the record axis.
    const FieldArray lid = r.read_halo(2, 4, "movingWall");
    ASSERT_EQ(lid.shape(), (FieldArray::shape_type{NX, 1, NZ, 3, 3}));
    const std::vector<long> face_of = patch_face_of_column(c.dir, "movingWall");
    // The lid's faces do not run x fastest: list order alone would misplace them.
    long out_of_list_order = 0;
    // Counts the columns whose face is not the face of the same list position. Only if some differ
    // does the check below show that faces are placed by geometry.
    for (long col = 0; col < NX * NZ; ++col) out_of_list_order += face_of[static_cast<std::size_t>(col)] != col;
    ASSERT_GT(out_of_list_order, 0);
    for (long rec = 0; rec < 3; ++rec)
        for (long k = 0; k < NZ; ++k)
            for (long i = 0; i < NX; ++i) {
                // Slot rec is file record rec + 2. For example, column (0, 0) in slot 0 holds its
                // face index plus 200.
                ASSERT_EQ(lid(i, 0, k, rec, 0), face_of[static_cast<std::size_t>(i + NX * k)] + 100.0 * (rec + 2));
                // Component 2 is 2 on every face in lid_patches.
                ASSERT_EQ(lid(i, 0, k, rec, 2), 2.0);
            }
    // "Wall" has no value of its own: neither movingWall's list nor fixedWalls' value.
    const FieldArray wall = r.read_halo(0, 0, "Wall");
    // A patch without a value reads as all zeros.
    for (std::size_t i = 0; i < wall.size(); ++i) ASSERT_EQ(wall.data()[i], 0.0);
    const FieldArray walls = r.read_halo(0, 0, "fixedWalls");
    // A uniform patch value reaches every column, here 7 in component 2.
    EXPECT_EQ(walls(3, 0, 2, 0, 2), 7.0);
    // Without a patch name, a halo read is refused as MissingOperation.
    EXPECT_THROW(r.read_halo(0, 0, ReadOptions{}), MissingOperation);
}

// Lists of values that make no halo, on cavityGrade3d's mesh (four graded
// blocks; movingWall is the top plane's 12 faces): each refused, naming the
// record file and the patch.
TEST(OpenFOAMRawData, PatchValuesThatMakeNoHaloAreRefused) {
    // One patch whose written values must be refused, and how.
    struct Refusal {
        const char* patch;
        long values;
        bool unsupported;  // MissingOperation, else FormatError
        const char* says;
    };
    // frontAndBack and fixedWalls are not y-normal top or bottom planes (MissingOperation). lid is
    // not a patch of the mesh, and movingWall has 11 values for its 12 faces (both FormatError).
    const std::vector<Refusal> refusals = {
        {"frontAndBack", 48, true, "patch frontAndBack is not a y-normal plane at the top or bottom of the grid (face "},
        {"fixedWalls", 28, true, "patch fixedWalls is not a y-normal plane at the top or bottom of the grid (face "},
        {"lid", 12, false, "patch lid has values but is no patch of "},
        {"movingWall", 11, false, "11 patch movingWall values, expected 12"},
    };
    qvtest::TempDir tmp;
    const std::string dir = tmp / "case/";
    fs::copy(kCases + "tutorials/cavityGrade3d", dir, fs::copy_options::recursive);
    std::string patches;
    for (const auto& r : refusals) {
        // All four patches go into one file, so each refusal is about its own entry alone.
        patches += "    " + std::string(r.patch) + "\n    {\n        type            fixedValue;\n        value           nonuniform List<vector> \n" +
                   vector_entries(r.values, [](long f, int c) { return f + 0.5 * c; }) + "\n    }\n";
    }
    qvtest::write_text(dir + "0/U", field_file("volVectorField", "internalField   uniform (0 0 0);", patches));
    OpenFOAM_RawData reader(dir, "U", 3);
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.patch);
        std::string message;
        bool unsupported = false;
        try {
            // If nothing is thrown, message stays empty and the prefix check below fails.
            reader.read_halo(0, 0, r.patch);
        } catch (const MissingOperation& e) {
            message = e.what(), unsupported = true;
        } catch (const FormatError& e) {
            message = e.what();
        }
        EXPECT_EQ(unsupported, r.unsupported);
        // rfind at position 0 tests that the message starts with the file path and ": ".
        EXPECT_EQ(message.rfind(dir + "0/U: ", 0), 0u) << message;
        EXPECT_NE(message.find(r.says), std::string::npos) << message;
    }
}

// --- decomposed hand-made cases -----------------------------------------------------

struct DecomposedCopy {
    qvtest::TempDir tmp;
    // Initialised after tmp, because members are initialised in declaration order and tmp is
    // declared first.
    std::string dir = tmp / "case/";
    DecomposedCopy() { fs::copy(kCases + "decomposed", dir, fs::copy_options::recursive); }
    // A path inside processor p's directory.
    std::string proc(int p, const std::string& rest) const { return dir + "processor" + std::to_string(p) + "/" + rest; }
};

// 95 entries against processor 1's 96 cells (384 over 4 processors). The message is captured
// before the constructor throws FileError.
TEST(OpenFOAMRawData, CellAddressingWithTheWrongCountIsAnIOError) {
    DecomposedCopy c;
    const std::string path = c.proc(1, "constant/polyMesh/cellProcAddressing");
    std::string text = "FoamFile\n{\n    format ascii;\n    class labelList;\n}\n\n95\n(\n";
    for (int i = 0; i < 95; ++i) text += std::to_string(i) + "\n";
    qvtest::write_text(path, text + ")\n");
    qvtest::MessageCapture messages;
    EXPECT_THROW(OpenFOAM_RawData(c.dir, "U", 3), FileError);
    EXPECT_TRUE(messages.saw("Entry for number of cells 96 not consistent with file " + path));
}

TEST(OpenFOAMRawData, CellAddressingOutsideTheMeshIsAnError) {
    DecomposedCopy c;
    std::string text = "FoamFile\n{\n    format ascii;\n}\n96(";
    // Entry 50 becomes 384, one past the last global cell 383.
    for (int i = 0; i < 96; ++i) text += (i ? " " : "") + std::to_string(i == 50 ? 384 : i);
    qvtest::write_text(c.proc(2, "constant/polyMesh/cellProcAddressing"), text + ")\n");
    try {
        OpenFOAM_RawData r(c.dir, "U", 3);
        FAIL() << "no error";
    } catch (const FormatError& e) {
        // The error names the processor whose addressing is out of the mesh.
        EXPECT_NE(std::string(e.what()).find("processor2"), std::string::npos) << e.what();
    }
}

// Record 2 is time 0.01. Only processor 3's file there is replaced by a uniform 0.5.
TEST(OpenFOAMRawData, DecomposedUniformFillsOnlyItsProcessor) {
    DecomposedCopy c;
    qvtest::write_text(c.proc(3, "0.01/p"), field_file("volScalarField", "internalField   uniform 0.5;"));
    OpenFOAM_RawData r(c.dir, "p", 1);
    const FieldArray a = r.read(2, 2);
    std::vector<bool> in3(NCELL, false);
    // Marks the global cells that processor 3 holds. Only these take 0.5, and every other cell
    // keeps its own written value.
    for (long g : r.cellmap[3]) in3[g] = true;
    for (long g = 0; g < NCELL; ++g) {
        const double v = a(g % NX, g / NX % NY, g / (NX * NY), 0, 0);
        if (in3[g]) ASSERT_EQ(v, 0.5);
        else ASSERT_NE(v, 0.5);
    }
}

TEST(OpenFOAMRawData, DecomposedBinaryRecordEndsTheProgram) {
    DecomposedCopy c;
    // A binary record from the serial binary case is put in place of processor 0's ascii one.
    fs::copy_file(kCases + "binary/0.005/U", c.proc(0, "0.005/U"), fs::copy_options::overwrite_existing);
    OpenFOAM_RawData r(c.dir, "U", 3);
    try {
        r.read(1, 1);
        FAIL() << "no exit";
    } catch (const ProgramExit& e) {
        // Reading binary in parallel exits the program with this exact text.
        EXPECT_STREQ(e.what(), "OpenFOAM Binary data cannot be read in parallel, use reconstructPar, delete processor* folders "
                               "and run Quorvex again.");
    }
}

TEST(OpenFOAMRawData, UndecodableBytesAreDropped) {
    DecomposedCopy c;
    const std::string path = c.proc(0, "0.005/U");
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // Inserts bytes that do not decode as text into a comment line before the header.
    text.insert(text.find("FoamFile"), "// caf\xe9 \xff\xfe\n");
    const auto at = text.find("(-0.00018717859");
    // One more such byte goes right after the opening parenthesis of a data row.
    text.insert(at + 1, "\xff");
    qvtest::write_text(path, text);
    const FieldArray damaged = OpenFOAM_RawData(c.dir, "U", 3).read(1, 1);
    const FieldArray clean = OpenFOAM_RawData(kCases + "decomposed", "U", 3).read(1, 1);
    ASSERT_EQ(damaged.shape(), clean.shape());
    // The damaged copy must read exactly as the clean case does.
    for (std::size_t i = 0; i < clean.size(); ++i) ASSERT_EQ(damaged.data()[i], clean.data()[i]);
    // Halo values of the damaged file are read as well. The lid's first component is 1.
    EXPECT_EQ(OpenFOAM_RawData(c.dir, "U", 3).read_halo(1, 1, "movingWall")(0, 0, 0, 0, 0), 1.0);
}

// --- missing files and missingrec -------------------------------------------------

TEST(OpenFOAMRawData, MissingPointsIsDataNotAvailable) {
    HandCase c;
    c.scalar_records({"0"});
    // Without the points file the constructor throws DataNotAvailable.
    fs::remove(c.dir + "constant/polyMesh/points");
    EXPECT_THROW(OpenFOAM_RawData(c.dir, "p", 1), DataNotAvailable);
}

// The mesh decides the grid: a blockMeshDict that is gone, or whose counts are
// not the mesh's (huge ones too: nothing is sized by them), gives the same grid
// and values as the dictionary that made the mesh.
TEST(OpenFOAMRawData, TheMeshNotTheBlockMeshDictDecidesTheGrid) {
    // An empty text means the dictionary is deleted. Otherwise the text replaces everything from
    // "(8 12 4)" to the end of its line.
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"no blockMeshDict", ""},
        {"counts not the mesh's", "(800000 1200000 4)"},
        {"counts the mesh's, graded", "(8 12 4) simpleGrading (1 2 1)"},
    };
    // The reference is an untouched copy in its own temporary directory.
    HandCase original("original");
    original.scalar_records({"0"});
    OpenFOAM_RawData expected(original.dir, "p", 1);
    for (const auto& [label, counts] : edits) {
        SCOPED_TRACE(label);
        HandCase c;
        c.scalar_records({"0"});
        const std::string dict = c.dir + "system/blockMeshDict";
        if (counts.empty()) {
            fs::remove(dict);
        } else {
            std::ifstream in(dict);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            in.close();
            const auto at = text.find("(8 12 4)");
            // The replaced span runs to the line's end, so anything after the counts on that line
            // is dropped unless the new text brings it back.
            text.replace(at, text.find('\n', at) - at, counts);
            qvtest::write_text(dict, text);
        }
        OpenFOAM_RawData r(c.dir, "p", 1);
        EXPECT_EQ((std::array<long, 3>{r.ncx, r.ncy, r.ncz}), (std::array<long, 3>{8, 12, 4}));
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t i = 0; i < r.grid[a].size(); ++i) EXPECT_NEAR(r.grid[a](i), expected.grid[a](i), 1e-12) << a << " " << i;
        EXPECT_NEAR(r.dx, expected.dx, 1e-12);
        EXPECT_NEAR(r.dy, expected.dy, 1e-12);
        EXPECT_NEAR(r.dz, expected.dz, 1e-12);
        // Whole arrays are compared, so the values must also land on the same cells.
        EXPECT_EQ(r.read(0, 0), expected.read(0, 0));
    }
}

TEST(OpenFOAMRawData, MissingSerialRecordFollowsMissingrec) {
    HandCase c;
    c.scalar_records({"0", "1", "2"});
    // Record 1 keeps its directory but loses its file.
    fs::remove(c.dir + "1/p");
    OpenFOAM_RawData r(c.dir, "p", 1);
    const std::string path = c.dir + "1/p";
    {
        qvtest::MessageCapture messages;
        try {
            // In the default mode, a missing record throws DataNotAvailable naming the file, after
            // a message.
            r.read(0, 2);
            FAIL() << "no error";
        } catch (const DataNotAvailable& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
        }
        EXPECT_TRUE(messages.saw("Unable to find file " + path));
    }
    {
        qvtest::MessageCapture messages;
        ReadOptions o;
        o.missingrec = MissingRec::returnzeros;
        const FieldArray a = r.read(0, 2, o);
        ASSERT_EQ(a.shape(3), 3u);
        // Cell (5, 1, 0) is global 13. Record 1 is zeros, and record 2 holds 13 + 2000.
        EXPECT_EQ(a(5, 1, 0, 0, 0), 13.0);
        EXPECT_EQ(a(5, 1, 0, 1, 0), 0.0);
        EXPECT_EQ(a(5, 1, 0, 2, 0), 2013.0);
        EXPECT_TRUE(messages.saw("Unable to find file " + path + " . Returning zeros"));
    }
    {
        qvtest::MessageCapture messages;
        ReadOptions o;
        o.missingrec = MissingRec::skip;
        const FieldArray a = r.read(0, 2, o);
        // Skip drops the missing record, so slot 1 now holds directory 2.
        ASSERT_EQ(a.shape(3), 2u);
        EXPECT_EQ(a(5, 1, 0, 1, 0), 2013.0);
        EXPECT_TRUE(messages.saw("Unable to find file " + path + " . Reducing returned records by one"));
        // Halo reads follow the same mode.
        EXPECT_EQ(r.read_halo(0, 2, "movingWall", o).shape(3), 2u);
    }
    // Without options, the halo read raises as the field read does.
    EXPECT_THROW(r.read_halo(0, 2, "movingWall"), DataNotAvailable);
}

// One read reuses the text buffer of its records and does not clear its array
// first: records of different sizes and kinds, each slot its own values, also
// when the memory handed out still holds an earlier read's numbers.
TEST(OpenFOAMRawData, EachRecordOfAReadHasItsOwnValues) {
    HandCase c;
    using Cell = std::function<double(long g, int comp)>;
    const Cell zeros = [](long, int) { return 0.0; };
    struct Record {
        // An empty internal text writes a file with a boundaryField only. The text "-" writes no
        // file.
        std::string time, internal;  // no internal text: no file at all
        Cell expected;
    };
    const Cell shorter = [](long g, int comp) { return static_cast<double>(g + comp); };
    const Cell longer = [](long g, int comp) { return g * 100.0 + 0.5 - comp; };
    const std::vector<Record> records = {
        {"0", vector_list(NCELL, shorter), shorter},
        {"1", vector_list(NCELL, longer), longer},
        {"2", "", zeros},  // boundaryField only
        {"3", "internalField   uniform (1 -2 3);", [](long, int comp) { return comp == 1 ? -2.0 : comp + 1.0; }},
        {"4", "-", zeros},  // missing: zeros as returnzeros says
        {"5", vector_list(NCELL, shorter), shorter},
    };
    for (const auto& rec : records)
        if (rec.internal != "-") c.write(rec.time, "U", field_file("volVectorField", rec.internal));
    // Record 4's directory exists but has no U, so returnzeros fills it.
    fs::create_directories(c.dir + "4");
    OpenFOAM_RawData r(c.dir, "U", 3);
    ReadOptions o;
    o.missingrec = MissingRec::returnzeros;
    qvtest::MessageCapture messages;
    // a holds records first to 5, record rec in slot rec - first. Every cell and component of
    // every slot is compared.
    const auto check = [&](const FieldArray& a, std::size_t first, const std::string& read) {
        // The array must hold exactly the records from first to the end.
        ASSERT_EQ(a.shape(3) + first, records.size()) << read;
        for (std::size_t rec = first; rec < records.size(); ++rec)
            for (long g = 0; g < NCELL; ++g)
                for (int comp = 0; comp < 3; ++comp)
                    ASSERT_EQ(a(g % NX, g / NX % NY, g / (NX * NY), rec - first, comp), records[rec].expected(g, comp))
                        << read << ": record " << rec << " cell " << g;
    };
    // Twice over, and from every first record: each read gets memory the one before left.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t first = 0; first < records.size(); ++first)
            check(r.read(static_cast<long>(first), static_cast<long>(records.size()) - 1, o), first,
                  "pass " + std::to_string(pass) + " from " + std::to_string(first));
}

TEST(OpenFOAMRawData, MissingProcessorRecordFollowsMissingrec) {
    DecomposedCopy c;
    // Processor 2 lacks time 0.01, which is record 2 of the case.
    fs::remove(c.proc(2, "0.01/U"));
    OpenFOAM_RawData r(c.dir, "U", 3);
    EXPECT_THROW(r.read(1, 3), DataNotAvailable);
    ReadOptions o;
    o.missingrec = MissingRec::skip;
    // Skip leaves records 1 and 3.
    EXPECT_EQ(r.read(1, 3, o).shape(3), 2u);
}

// --- averaging ratio ----------------------------------------------------------------

struct CouplerPlace {
    std::string label;
    // Where kov/COUPLER.in is written, relative to the case at tmp/run/openfoam/.
    std::string where;  // "case", "parent", "beyond", "cwd" or "none"
    long nave;
};

// Nave is TIMESTEP_RATIO from kov/COUPLER.in in the case or in the directory above it. Neither a
// file further up nor one in the working directory counts.
TEST(OpenFOAMRawData, AveragingRatioComesFromTheCoupledRunNotTheWorkingDirectory) {
    const std::vector<CouplerPlace> places = {
        {"in the case", "case", 50}, {"in the coupled run above", "parent", 50},
        {"only above the coupled run, whose kov/ has none", "beyond", 1}, {"only in the working directory", "cwd", 1},
        {"nowhere", "none", 1}};
    for (const auto& pl : places) {
        HandCase c("run/openfoam");
        c.scalar_records({"0", "1", "2", "3"});
        qvtest::TempDir cwd;
        // Picks the directory whose kov/ gets COUPLER.in. "none" leaves kov as cwd, but nothing is
        // written there.
        const std::string kov = pl.where == "case"     ? c.dir
                                : pl.where == "parent" ? c.tmp / "run/"
                                : pl.where == "beyond" ? c.tmp.path()
                                                       : cwd.path();
        // In "beyond", run/ has a kov/ without COUPLER.in, and the file lies only one level
        // higher. The expected ratio is 1.
        if (pl.where == "beyond") {
            fs::create_directories(c.tmp / "run/kov");
            qvtest::write_text(c.tmp / "run/kov/coupler_header", "");
        }
        if (pl.where != "none") {
            fs::create_directories(kov + "kov");
            qvtest::write_text(kov + "kov/COUPLER.in", "NSTEPS\n100\nTIMESTEP_RATIO\n50\n");
        }
        const auto old = fs::current_path();
        // Construction runs in an unrelated working directory. That directory is restored on both
        // paths, and the exception is rethrown.
        fs::current_path(cwd.path());
        std::optional<OpenFOAM_RawData> r;
        try {
            r.emplace(c.dir, "p", 1);
        } catch (...) {
            fs::current_path(old);
            throw;
        }
        fs::current_path(old);
        EXPECT_EQ(r->Nave, pl.nave) << pl.label;
        // vmd_end is maxrec times Nave. For example, 3 * 50 = 150.
        EXPECT_EQ(r->header->get("vmd_end"), std::to_string(3 * pl.nave)) << pl.label;
    }
}

TEST(OpenFOAMRawData, UnreadableTimestepRatioIsAnErrorNamingTheFile) {
    HandCase c;
    c.scalar_records({"0"});
    fs::create_directories(c.dir + "kov");
    // A word where the ratio's number should be.
    qvtest::write_text(c.dir + "kov/COUPLER.in", "TIMESTEP_RATIO\nfifty\n");
    try {
        OpenFOAM_RawData r(c.dir, "p", 1);
        FAIL() << "no error";
    } catch (const FormatError& e) {
        // The error names the file and the line, 2, of the unreadable value.
        EXPECT_NE(std::string(e.what()).find("kov/COUPLER.in:2"), std::string::npos) << e.what();
    }
}

// --- list helpers ---------------------------------------------------------------------

TEST(OpenFOAMLists, ListsOnOneLine) {
    // A count and its parenthesised rows on one line. Scalars give one-value rows, and a count of
    // 0 gives no rows.
    const std::vector<std::pair<std::string, ListRows>> cases = {
        {"internalField nonuniform List<scalar> 3(1 2 3);", {{1}, {2}, {3}}},
        {"value nonuniform List<vector> 2((1 0 0) (0 1 -2.5));", {{1, 0, 0}, {0, 1, -2.5}}},
        {"value nonuniform List<scalar> 0();", {}},
    };
    for (const auto& [line, rows] : cases) EXPECT_EQ(read_list_on_line(line), rows) << line;
}

TEST(OpenFOAMLists, NamedEntryMatchesWholeKeysOnly) {
    const TextFile f = TextFile::from_text(
        "boundaryField\n{\n    movingWall\n    {\n        type fixedValue;\n        value uniform (1 0 0);\n    }\n"
        "    wall\n    {\n        type zeroGradient;\n    }\n    inlet\n    {\n        value nonuniform List<scalar> 2(4 5);\n    }\n}\n");
    // "wall" is an entry with no value, so it is not taken from "movingWall". "Wall" is no entry,
    // so keys match whole and by case.
    EXPECT_TRUE(read_list_named_entry(f, "wall").rows.empty());
    EXPECT_TRUE(read_list_named_entry(f, "Wall").rows.empty());
    const auto lid = read_list_named_entry(f, "movingWall");
    // A uniform value is flagged, and its single row is returned once.
    EXPECT_TRUE(lid.uniform);
    EXPECT_EQ(lid.rows, (ListRows{{1, 0, 0}}));
    EXPECT_EQ(read_list_named_entry(f, "inlet").rows, (ListRows{{4}, {5}}));
    // A value is looked for only inside the entry's own braces.
    const TextFile tight = TextFile::from_text("    wall\n    {\n    }\n    inlet\n    {\n        value uniform 3;\n    }\n");
    EXPECT_TRUE(read_list_named_entry(tight, "wall").rows.empty());
    EXPECT_EQ(read_list_named_entry(tight, "inlet").rows, (ListRows{{3}}));
}

TEST(OpenFOAMLists, CountsBeyondTheFileAreErrorsNotAllocations) {
    // A count far beyond the two entries present is a FormatError rather than an allocation of
    // that size.
    const TextFile f = TextFile::from_text("internalField nonuniform List<scalar>\n2000000000000\n(\n1\n2\n)\n", "big");
    EXPECT_THROW(read_list_named_entry(f, "internalField"), FormatError);
    const TextFile cells = TextFile::from_text("header\n4(0 1 2 3)\n", "cells");
    // A count directly followed by its parenthesised cells on one line.
    EXPECT_EQ(read_cells(cells, 4), (std::vector<long>{0, 1, 2, 3}));
    // Three entries promised, with only two present and no closing parenthesis.
    const TextFile short_cells = TextFile::from_text("3\n(\n0\n1\n", "short");
    EXPECT_THROW(read_cells(short_cells, 3), FormatError);
}

TEST(OpenFOAMLists, PointListsTakeEveryParenthesisedLine) {
    // The header block is skipped, and each parenthesised line becomes one row.
    const TextFile f = TextFile::from_text("FoamFile\n{\n}\n3\n(\n(0 0 0)\n(0.1 0 0)\n(0.2 1e-3 -4)\n)\n");
    EXPECT_EQ(read_list(f), (ListRows{{0, 0, 0}, {0.1, 0, 0}, {0.2, 1e-3, -4}}));
}

}  // namespace

// Readers of one case alive together share one parsed mesh; a changed mesh is parsed again.
TEST(OpenFOAMRawData, ReadersOfACaseShareTheParsedMesh) {
    HandCase c;
    c.scalar_records({"0"});
    auto first = std::make_unique<OpenFOAM_RawData>(c.dir, "p", 1);
    // The same directory with an extra slash still shares the mesh of the first reader, which is
    // alive.
    OpenFOAM_RawData second(c.dir + "/", "p", 1);
    EXPECT_EQ(first->MeshObj.get(), second.MeshObj.get());
    // The points moved: a later reader sees the new mesh.
    const std::string points = c.dir + "constant/polyMesh/points";
    // Moving the points file's write time 5 s later marks the mesh as changed.
    fs::last_write_time(points, fs::last_write_time(points) + std::chrono::seconds(5));
    OpenFOAM_RawData third(c.dir, "p", 1);
    EXPECT_NE(third.MeshObj.get(), second.MeshObj.get());
    // A new mesh object, parsed from the same files, so the cell count stays the same.
    EXPECT_EQ(third.MeshObj->num_cell, second.MeshObj->num_cell);
}

// --- broken cases (tests/data/openfoam/bad, see its README) ----------------------------

struct BrokenCase {
    std::string name;     // directory under bad/
    std::string file;     // the file the error names, relative to the case
    std::string says;     // part of the message
    bool format = true;   // FormatError, else FileError
};
// Lets googletest print a broken case by its name.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

// Every missing-record mode: the modes are for absent records, not broken ones.
void expect_refused(const std::string& dir, const BrokenCase& c) {
    // The case must be refused in each missing-record mode. Failures use ADD_FAILURE, so the loop
    // still tries every mode.
    for (MissingRec mode : {MissingRec::raise, MissingRec::returnzeros, MissingRec::skip}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ReadOptions o;
        o.missingrec = mode;
        try {
            // Constructed inside the try, since some cases are refused already by the constructor.
            OpenFOAM_RawData r(dir, "U", 3);
            r.read(0, static_cast<long>(r.maxrec), o);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            const std::string what = e.what();
            // The flag demands exactly one of FormatError and FileError.
            EXPECT_EQ(dynamic_cast<const FormatError*>(&e) != nullptr, c.format) << what;
            EXPECT_EQ(dynamic_cast<const FileError*>(&e) != nullptr, !c.format) << what;
            // For duplicate_times and no_processor0, file is the message text that follows the
            // case directory rather than a file.
            EXPECT_NE(what.find(dir + c.file), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

class BrokenCases : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenCases, AreErrorsNamingTheFileInEveryMissingrecMode) {
    // The case directory ends in a slash, so the expected file appends directly.
    expect_refused(kCases + "bad/" + GetParam().name + "/", GetParam());
}

// Each broken case names the location and wording of its error. The location's suffix after the
// colon is a line number where one is given.
INSTANTIATE_TEST_SUITE_P(
    OpenFOAMRawData, BrokenCases,
    ::testing::Values(BrokenCase{"empty_record", "1/U", "neither internalField nor boundaryField"},
                      BrokenCase{"cut_record", "1/U", "neither internalField nor boundaryField"},
                      BrokenCase{"processor_count_short", "processor1/1/U:20", "list holds more entries than its count 3"},
                      BrokenCase{"swapped_block_counts", "system/blockMeshDict:26",
                                 "2 x 3 x 1 cells do not lay out the points of " + kCases + "bad/swapped_block_counts/constant/polyMesh/points"},
                      BrokenCase{"nan_point", "constant/polyMesh/points:15", "point 1 has a coordinate that is not a finite number"},
                      BrokenCase{"owner_beyond_cells", "constant/polyMesh/owner", "owner cell 6 of face 28 is outside the cells 0 ... 5"},
                      BrokenCase{"owner_beyond_cells_no_note", "constant/polyMesh/owner", "owner cell 6 of face 28 is outside the cells 0 ... 5"},
                      BrokenCase{"duplicate_times", "0.01/ and ", "0.010/ are time directories of the same time"},
                      BrokenCase{"no_processor0", ": decomposed (processor1/) but there is no ", "processor0/", false}),
    [](const auto& info) { return info.param.name; });

TEST(OpenFOAMRawData, ARecordThatIsADeviceIsRefusedNotRead) {
    qvtest::TempDir tmp;
    const std::string dir = tmp / "case/";
    fs::copy(kCases + "bad/empty_record", dir, fs::copy_options::recursive);
    fs::remove(dir + "1/U");
    // 1/U becomes a link to a character device. Reading it would give bytes without end, so it
    // must be refused as a FileError naming the file.
    fs::create_symlink("/dev/zero", dir + "1/U");
    expect_refused(dir, BrokenCase{"", "1/U", "is a character device", false});
}

// --- OpenFOAM's own tutorials (tests/data/openfoam/tutorials, see its README) ------------

namespace {

// The rows of the one list an OpenFOAM field file holds ("N", "(", N rows, ")"),
// each row's numbers with the brackets dropped; a uniform field gives its one
// row `ncells` times. Read here by hand, apart from the library's parsers.
std::vector<std::vector<double>> foam_rows(const std::string& path, std::size_t ncells) {
    // Reads the whole file into lines first, so that a count line can be checked against the line
    // after it.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Brackets and semicolons become spaces, and the rest is read as numbers. For example, "(1 -2
    // 0.5)" gives {1, -2, 0.5}.
    const auto numbers = [](std::string text) {
        for (char& ch : text)
            if (ch == '(' || ch == ')' || ch == ';') ch = ' ';
        std::istringstream s(text);
        std::vector<double> row;
        for (double v; s >> v;) row.push_back(v);
        return row;
    };
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // A uniform internal field's value follows " uniform", which is 8 characters. That one row
        // is repeated ncells times.
        if (lines[i].rfind("internalField", 0) == 0 && lines[i].find(" uniform") != std::string::npos) {
            return std::vector<std::vector<double>>(ncells, numbers(lines[i].substr(lines[i].find(" uniform") + 8)));
        }
        // A list starts at a line equal to the count, followed by a line that is just "(".
        if (lines[i] != std::to_string(ncells) || lines[i + 1] != "(") continue;
        std::vector<std::vector<double>> rows;
        // at throws if the file ends before ncells rows.
        for (std::size_t k = 0; k < ncells; ++k) rows.push_back(numbers(lines.at(i + 2 + k)));
        return rows;
    }
    // Records a failure and returns no rows, so the callers' size checks fail too.
    ADD_FAILURE() << path << ": no list of " << ncells;
    return {};
}

// Half a unit in the last of the 6 significant digits the tutorials write
// (and a rounding's worth for a value written as 0).
double half_last_digit(double written) {
    // Zero is taken as exact, within a rounding's worth.
    if (written == 0) return 1e-15;
    // Half of the sixth significant digit's unit, with a sliver of margin. For example, 0.0125 has
    // floor(log10) = -2, so the bound is 0.5e-7.
    return 0.5 * std::pow(10.0, std::floor(std::log10(std::abs(written))) - 5) * (1 + 1e-9);
}

std::size_t nearest_index(const Axis1D& axis, double x) {
    // Linear scan. A tie keeps the lower index, because only a strictly nearer point replaces it.
    std::size_t best = 0;
    for (std::size_t i = 1; i < axis.size(); ++i)
        if (std::abs(axis(i) - x) < std::abs(axis(best) - x)) best = i;
    return best;
}

}  // namespace

// cavity is one uniform block; cavityGrade's four graded blocks make a 20 x 20
// grid of uneven spacing whose cells blockMesh numbers block by block. Every
// OpenFOAM cell must land on the grid point of its own centre (to the 6 digits
// written), with its own volume and, in every record, its own U.
TEST(OpenFOAMRawData, TutorialGridsAreOpenFOAMsCellCentresAndValues) {
    const std::vector<std::pair<std::string, bool>> cases = {{"cavity", false}, {"cavityGrade", true}};
    for (const auto& [name, graded] : cases) {
        SCOPED_TRACE(name);
        const std::string dir = kCases + "tutorials/" + name + "/";
        OpenFOAM_RawData r(dir, "U", 3);
        EXPECT_EQ((std::array<long, 3>{r.ncx, r.ncy, r.ncz}), (std::array<long, 3>{20, 20, 1}));
        // The graded case is unevenly spaced along both x and y, and the uniform case along
        // neither.
        EXPECT_EQ(!r.evenly_spaced(0) && !r.evenly_spaced(1), graded);
        const std::size_t ncells = 400;
        const auto centres = foam_rows(dir + "oracle/C", ncells);
        const auto volumes = foam_rows(dir + "oracle/V", ncells);
        ASSERT_EQ(centres.size(), ncells);
        const Volumes vol = r.get_gridvolumes();
        const FieldArray u = r.read(0, static_cast<long>(r.maxrec));
        ASSERT_EQ(u.shape(3), 3u);
        // Each of the 400 cells must take a distinct grid point, so the mapping covers the 20 x 20
        // grid once.
        std::vector<bool> taken(ncells, false);
        for (std::size_t g = 0; g < ncells; ++g) {
            std::array<std::size_t, 3> ijk{};
            for (std::size_t a = 0; a < 3; ++a) {
                ijk[a] = nearest_index(r.grid[a], centres[g][a]);
                EXPECT_NEAR(r.grid[a](ijk[a]), centres[g][a], half_last_digit(centres[g][a])) << "cell " << g << " axis " << a;
            }
            // One layer in z, so x and y alone index the 400 points.
            const std::size_t index = ijk[0] + 20 * ijk[1];
            ASSERT_FALSE(taken[index]) << "cell " << g;
            taken[index] = true;
            EXPECT_NEAR(vol(ijk[0], ijk[1], ijk[2], 0), volumes[g][0], half_last_digit(volumes[g][0])) << "cell " << g;
            for (std::size_t rec = 0; rec < u.shape(3); ++rec) {
                // The record's file is parsed by hand for each cell. reclist entries end in "/",
                // so "U" appends directly.
                const auto values = foam_rows(dir + r.reclist[rec] + "U", ncells);
                for (std::size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(u(ijk[0], ijk[1], ijk[2], rec, c), values[g][c]) << "cell " << g << " record " << rec;
            }
        }
    }
}

// pitzDaily's cells are no grid of boxes: the reader samples them on a regular
// grid. Each grid point's value must be the U of the mesh cell that holds it,
// found here apart from VTK: cells whose bounding box holds the point, then the
// half-spaces of their (planar) faces. Points no cell holds are NaN; points on
// a face may take either side's value (or NaN on the mesh's outer boundary).
namespace {

using Point = std::array<double, 3>;

// A mesh cell as its bounding box and its face planes.
struct TestCell {
    Point lo{}, hi{};
    std::vector<std::pair<Point, Point>> planes;  // a point of each face, its outward normal
};

std::vector<TestCell> test_cells(const FoamMesh& m) {
    // Boxes start inverted, so that the first vertex sets them.
    std::vector<TestCell> cells(static_cast<std::size_t>(m.num_cell));
    for (auto& c : cells) c.lo = {1e300, 1e300, 1e300}, c.hi = {-1e300, -1e300, -1e300};
    const auto at = [&](Label p) { return Point{m.points(p, 0), m.points(p, 1), m.points(p, 2)}; };
    const auto add = [&](Label cell, std::span<const MeshLabel> face, double sign) {
        TestCell& c = cells[static_cast<std::size_t>(cell)];
        Point normal{};
        for (std::size_t k = 0; k < face.size(); ++k) {
            // Summing cross products of consecutive vertices gives a normal of twice the face
            // area, oriented by the vertex order.
            const Point a = at(face[k]), b = at(face[(k + 1) % face.size()]);
            normal[0] += a[1] * b[2] - a[2] * b[1];
            normal[1] += a[2] * b[0] - a[0] * b[2];
            normal[2] += a[0] * b[1] - a[1] * b[0];
            for (std::size_t d = 0; d < 3; ++d) c.lo[d] = std::min(c.lo[d], a[d]), c.hi[d] = std::max(c.hi[d], a[d]);
        }
        for (double& v : normal) v *= sign;
        c.planes.emplace_back(at(face[0]), normal);
    };
    // Every face joins its owner cell with its normal as computed. In OpenFOAM's convention, that
    // normal points out of the owner.
    for (std::size_t f = 0; f < m.owner.size(); ++f) add(m.owner[f], m.faces[f], 1.0);
    // Only the first num_inner_face faces have a neighbour, and for it the same face's normal is
    // flipped.
    for (std::size_t f = 0; f < static_cast<std::size_t>(m.num_inner_face); ++f) add(m.neighbour[f], m.faces[f], -1.0);
    return cells;
}

// The largest signed distance of x beyond the cell's faces: negative inside.
double beyond(const TestCell& c, const Point& x) {
    double worst = -1e300;
    for (const auto& [p, n] : c.planes) {
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Signed distance of x from the face plane, normalised by the normal's length. The maximum
        // is at most zero only inside every face's half-space, which describes a convex cell.
        worst = std::max(worst, ((x[0] - p[0]) * n[0] + (x[1] - p[1]) * n[1] + (x[2] - p[2]) * n[2]) / len);
    }
    return worst;
}

}  // namespace

TEST(OpenFOAMRawData, PitzDailyIsResampledToTheValueOfTheCellHoldingEachGridPoint) {
    const std::string dir = kCases + "tutorials/pitzDaily/";
    // Once with the reader's own resolution and once with a fixed 37 x 11 x 1.
    const std::vector<std::optional<std::array<long, 3>>> resolutions = {std::nullopt, std::array<long, 3>{37, 11, 1}};
    for (const auto& resolution : resolutions) {
        SCOPED_TRACE(resolution ? "37 x 11 x 1" : "default");
        // No parallel flag, so the reader decides. The fifth argument fixes the resampling
        // resolution when given.
        OpenFOAM_RawData r(dir, "U", 3, std::nullopt, resolution);
        const long ncells = r.MeshObj->num_cell;
        ASSERT_TRUE(r.resampled());
        if (resolution) {
            EXPECT_EQ((std::array<long, 3>{r.ncx, r.ncy, r.ncz}), *resolution);
        } else {
            // About as many cells as the mesh, in the box's proportions; one layer across the thin z.
            const double n = static_cast<double>(r.ncx * r.ncy * r.ncz);
            // The default grid has between 0.8 and 1.25 times the mesh's cell count, roughly
            // square cells in x and y, and one z layer.
            EXPECT_GT(n, 0.8 * ncells);
            EXPECT_LT(n, 1.25 * ncells);
            EXPECT_EQ(r.ncz, 1);
            EXPECT_NEAR(r.dx, r.dy, 0.05 * r.dx);
        }
        const auto cells = test_cells(*r.MeshObj);
        // Tolerance for "on a face", scaled to the domain's larger side.
        const double eps = 1e-9 * std::max(r.xL, r.yL);
        // Records 1 and 2, so slot rec is reclist[rec + 1].
        const FieldArray u = r.read(1, 2);
        long inside = 0, outside = 0;
        for (std::size_t rec = 0; rec < 2; ++rec) {
            const auto values = foam_rows(dir + r.reclist[rec + 1] + "U", static_cast<std::size_t>(ncells));
            for (std::size_t k = 0; k < r.grid[2].size(); ++k)
                for (std::size_t j = 0; j < r.grid[1].size(); ++j)
                    for (std::size_t i = 0; i < r.grid[0].size(); ++i) {
                        const Point x{r.grid[0](i), r.grid[1](j), r.grid[2](k)};
                        std::vector<std::size_t> holding;
                        bool strictly = false;
                        for (std::size_t c = 0; c < cells.size(); ++c) {
                            const TestCell& tc = cells[c];
                            // Cells whose box, widened by eps, misses the point are skipped before
                            // the plane test.
                            if (x[0] < tc.lo[0] - eps || x[0] > tc.hi[0] + eps || x[1] < tc.lo[1] - eps || x[1] > tc.hi[1] + eps ||
                                x[2] < tc.lo[2] - eps || x[2] > tc.hi[2] + eps)
                                continue;
                            const double d = beyond(tc, x);
                            // A cell holds the point if the point is within eps of its faces.
                            // strictly marks a point well inside some cell.
                            if (d <= eps) holding.push_back(c);
                            strictly = strictly || d < -eps;
                        }
                        const double got = u(i, j, k, rec, 0);
                        if (holding.empty()) {
                            ++outside;
                            ASSERT_TRUE(std::isnan(got)) << "grid point " << i << " " << j << " " << k << " lies in no cell";
                            for (std::size_t c = 1; c < 3; ++c) ASSERT_TRUE(std::isnan(u(i, j, k, rec, c)));
                            continue;
                        }
                        ++inside;
                        // NaN is accepted only where the point lies on faces and inside no cell
                        // strictly, which is the outer boundary.
                        if (std::isnan(got) && !strictly) continue;  // on the outer boundary
                        // The value must equal, in all three components, that of at least one cell
                        // holding the point.
                        const bool matches = std::any_of(holding.begin(), holding.end(), [&](std::size_t c) {
                            for (std::size_t comp = 0; comp < 3; ++comp)
                                if (u(i, j, k, rec, comp) != values[c][comp]) return false;
                            return true;
                        });
                        ASSERT_TRUE(matches) << "grid point " << i << " " << j << " " << k << ": " << got << ", cell " << holding[0]
                                             << " holds " << values[holding[0]][0];
                    }
        }
        // Both counts must be positive, so the grid has points both inside and outside the mesh.
        EXPECT_GT(inside, 0);
        EXPECT_GT(outside, 0);
    }
}

