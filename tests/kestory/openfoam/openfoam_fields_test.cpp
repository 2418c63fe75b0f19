/*
 * Checks the OpenFOAM post-processing front end and its derived fields against case directories in
 * the test data. OpenFOAM_PostProc decides between a serial and a decomposed run, picks the first
 * written time directory from controlDict's write settings, and lists the volume fields it finds
 * there. The field classes then read records, derive momentum, viscous stress and gradients, and
 * map records to times. Tests that change a case first copy it into a TempDir and rewrite
 * controlDict or the velocity file, so the shared cases stay untouched. MessageCapture collects
 * the printed messages that the tests then look for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/openfoam/openfoam_fields.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/openfoam/openfoam_postproc.hpp"
#include "kestory/core/postproc.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MessageCapture;
using qvtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Root of the shared OpenFOAM cases; it ends with a slash so a case name can be appended directly.
const std::string cases = std::string(QV_TEST_DATA) + "/openfoam/";
// The uniform block that write_vector_field fills: 8 x 12 x 4 = 384 cells of size DX by DY by DZ.
// NU is the viscosity the stress test multiplies the exact gradient by, so it must agree with the
// copied case's own setting.
constexpr long NX = 8, NY = 12, NZ = 4;
constexpr double DX = 0.1, DY = 0.06, DZ = 0.05, NU = 0.01;

// A copy of the serial ASCII case to change.
std::string copy_case(const TempDir& d, const std::string& name = "ascii") {
    // The copy goes into a fresh subdirectory of the temporary directory, so it is removed
    // together with d. The recursive copy brings the time, constant and system directories along.
    const std::string to = d.path() + "case/";
    fs::copy(cases + name, to, fs::copy_options::recursive);
    return to;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    // Parent directories are made first, so a time directory that does not exist yet can be
    // written into. The temporary ofstream flushes and closes at the end of the statement.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Replaces the value of a top-level entry of the case's controlDict.
void set_control(const std::string& dir, const std::string& key, const std::string& value) {
    const std::string path = dir + "system/controlDict";
    std::istringstream in(read_text(path));
    std::string line, out;
    while (std::getline(in, line)) {
        // rfind(key, 0) matches only when key starts the line at column zero, so indented entries
        // inside sub-dictionaries keep their values. The whole matching line is replaced by "key
        // value;".
        if (line.rfind(key, 0) == 0) line = key + " " + value + ";";
        out += line + "\n";
    }
    write_text(path, out);
}

// A volVectorField file with one value per cell, given as a function of the cell centre.
void write_vector_field(const std::string& path, const std::function<std::array<double, 3>(double, double, double)>& u) {
    std::ostringstream s;
    // Seventeen significant digits let each double reach the parser unchanged, so the differences
    // of a linear field come out exact to 1e-12.
    s.precision(17);
    s << "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       volVectorField;\n"
         "    object      U;\n}\n\ndimensions      [0 1 -1 0 0 0 0];\n\n"
      << "internalField   nonuniform List<vector> \n" << NX * NY * NZ << "\n(\n";
    // Cells are written x fastest, then y, then z, each at its centre. Cell (0, 0, 0) is evaluated
    // at (0.05, 0.03, 0.025).
    for (long k = 0; k < NZ; ++k)
        for (long j = 0; j < NY; ++j)
            for (long i = 0; i < NX; ++i) {
                const auto v = u((i + 0.5) * DX, (j + 0.5) * DY, (k + 0.5) * DZ);
                s << "(" << v[0] << " " << v[1] << " " << v[2] << ")\n";
            }
    // The boundaryField text is fixed; only internalField depends on u.
    s << ")\n;\n\nboundaryField\n{\n    movingWall\n    {\n        type            fixedValue;\n"
         "        value           uniform (1 0 0.25);\n    }\n    fixedWalls\n    {\n        type            noSlip;\n"
         "    }\n}\n";
    write_text(path, s.str());
}

}  // namespace

TEST(OpenFOAM_PostProc, SerialCaseOffersItsVolumeFieldsFromTheFirstWrittenTime) {
    MessageCapture messages;
    OpenFOAM_PostProc p(cases + "ascii/");
    EXPECT_FALSE(p.parallel_run);
    EXPECT_EQ(p.first_record_dir, "0.005/");  // writeInterval 5 time steps of 0.001
    EXPECT_EQ(p.plotlist.keys(), (std::vector<std::string>{"U", "p"}));
    auto* U = dynamic_cast<OpenFOAM_VectorField*>(p.plotlist.at("U").get());
    auto* P = dynamic_cast<OpenFOAM_ScalarField*>(p.plotlist.at("p").get());
    ASSERT_NE(U, nullptr);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(U->labels, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(P->labels, std::vector<std::string>{"scalar"});
    EXPECT_EQ(U->family(), "openfoamfields");
    // maxrec is the last record index: the times 0, 0.005, 0.01 and 0.015 are records 0 to 3.
    EXPECT_EQ(U->maxrec, 3);
    EXPECT_EQ(U->plotfreq, 1);
    // The settings line is matched literally, including the double spaces after each "=".
    EXPECT_TRUE(messages.saw("parallel_run =  False writeInterval =  0.005 writecontrol =  timeStep"));
}

TEST(OpenFOAM_PostProc, DecomposedCaseIsFoundByItsProcessorDirectories) {
    MessageCapture messages;
    OpenFOAM_PostProc p(cases + "decomposed/");
    EXPECT_TRUE(p.parallel_run);
    EXPECT_EQ(p.first_record_dir, "processor0/0.005/");
    EXPECT_TRUE(messages.saw("Assuming parallel run as processor folder found in " + cases + "decomposed/"));
    ASSERT_TRUE(p.plotlist.contains("U"));
    // The decomposed run reads as the serial one does.
    OpenFOAM_PostProc serial(cases + "ascii/");
    // Records 1 to 3 of the decomposed run are compared element by element with the serial read,
    // within 1e-5.
    const FieldArray a = p.plotlist.at("U")->read(1, 3);
    const FieldArray b = serial.plotlist.at("U")->read(1, 3);
    ASSERT_EQ(a.shape(), b.shape());
    for (std::size_t n = 0; n < a.size(); ++n) EXPECT_NEAR(a.data()[n], b.data()[n], 1e-5);
}

TEST(OpenFOAM_PostProc, FirstRecordDirectoryFromTheWriteSettings) {
    struct Case {
        std::string control, interval, deltaT;
        std::vector<std::string> dirs;  // time directories made besides 0
        std::string expected;
        bool reverted;
    };
    // Each row gives writeControl, writeInterval, deltaT, the extra time directories, the expected
    // first record and whether the fallback message appears. timeStep 20 with deltaT 0.005 gives
    // 20 x 0.005 = 0.1. runTime 3 names a time with no directory, so the constructor falls back to
    // 0/.
    const std::vector<Case> table{
        {"runTime", "2", "0.001", {"2"}, "2/", false},           // "2.0" first, then "2"
        {"adjustableRunTime", "0.5", "0.001", {"0.5"}, "0.5/", false},
        {"timeStep", "20", "0.005", {"0.1"}, "0.1/", false},
        {"runTime", "3", "0.001", {}, "0/", true},               // nothing written at 3
    };
    for (const Case& c : table) {
        TempDir d;
        const std::string dir = copy_case(d);
        // The copied case's three written times are removed, so only 0 and the row's directories
        // are left to be found.
        for (const char* t : {"0.005", "0.01", "0.015"}) fs::remove_all(dir + t);
        for (const auto& t : c.dirs) fs::copy(cases + "ascii/0.005", dir + t, fs::copy_options::recursive);
        set_control(dir, "writeControl", c.control);
        set_control(dir, "writeInterval", c.interval);
        set_control(dir, "deltaT", c.deltaT);
        MessageCapture messages;
        OpenFOAM_PostProc p(dir);
        EXPECT_EQ(p.first_record_dir, c.expected) << c.control << " " << c.interval;
        EXPECT_EQ(messages.saw("Cannot find first record at " + dir + "3 Reverting to 0"), c.reverted);
    }
}

TEST(OpenFOAM_PostProc, MarkersAndWriteControlErrors) {
    TempDir empty;
    // An existing but empty directory and a missing directory must raise different exceptions.
    EXPECT_THROW(OpenFOAM_PostProc(empty.path()), NoResultsInDir);
    EXPECT_THROW(OpenFOAM_PostProc(empty.path() + "absent/"), FileNotFound);

    TempDir d;
    const std::string dir = copy_case(d);
    // With clockTime no written time is derived; the FileError must name the keyword and the
    // controlDict path.
    set_control(dir, "writeControl", "clockTime");
    try {
        OpenFOAM_PostProc p(dir);
        FAIL() << "clockTime gives no written times";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Writecontrol keyword not found in controlDict"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(dir + "system/controlDict"), std::string::npos);
    }
}

TEST(OpenFOAM_PostProc, OnlyTopLevelWriteSettingsCountAndSurfaceFieldsAreSkipped) {
    TempDir d;
    const std::string dir = copy_case(d);
    // A function object with its own write settings after the top-level ones.
    std::string control = read_text(dir + "system/controlDict");
    // The function object's indented writeControl runTime and writeInterval 7 come after the
    // top-level entries. first_record_dir staying 0.005/ shows that they are ignored.
    control += "\nfunctions\n{\n    probes\n    {\n        writeControl    runTime;\n        writeInterval   7;\n    }\n}\n";
    write_text(dir + "system/controlDict", control);
    // A surfaceScalarField and a file with no header are placed in the record directory. Both must
    // stay out of plotlist, and the surface field is reported in a message.
    write_text(dir + "0.005/phi",
               "FoamFile\n{\n    format      ascii;\n    class       surfaceScalarField;\n    object      phi;\n}\n"
               "internalField nonuniform List<scalar> 0();\n");
    write_text(dir + "0.005/notes", "no field here\n");
    MessageCapture messages;
    OpenFOAM_PostProc p(dir);
    EXPECT_EQ(p.first_record_dir, "0.005/");
    EXPECT_EQ(p.plotlist.keys(), (std::vector<std::string>{"U", "p"}));
    EXPECT_TRUE(messages.saw(dir + "0.005/phi is a surfaceScalarField"));
}

TEST(All_PostProc, FindsAnOpenFOAMCase) {
    All_PostProc all(cases + "ascii/");
    EXPECT_EQ(all.plotlist.keys(), (std::vector<std::string>{"U", "p"}));
}

TEST(OpenFOAMFields, MomentumIsPointEightTimesTheVelocityInTheWindowAsked) {
    OpenFOAM_vField v(cases + "ascii/");
    OpenFOAM_momField mom(cases + "ascii/");
    EXPECT_EQ(mom.labels, (std::vector<std::string>{"u", "v", "w"}));
    ReadOptions window;
    // Only y bins 2 to 5 are asked for. Both fields read the same window, so their shapes and
    // values can be compared one to one.
    window.binlimits = BinLimits{std::nullopt, BinRange{2, 5}, std::nullopt};
    MessageCapture messages;
    const FieldArray m = mom.read(1, 2, window);
    const FieldArray u = v.read(1, 2, window);
    ASSERT_EQ(m.shape(1), 3u);
    ASSERT_EQ(m.shape(), u.shape());
    // 0.8 is the density the momentum field assumes when rho is not set, as the warning says.
    for (std::size_t n = 0; n < m.size(); ++n) EXPECT_DOUBLE_EQ(m.data()[n], 0.8 * u.data()[n]);
    EXPECT_TRUE(messages.saw("WARNING FROM OpenFOAM_momField, NEEDS RHO, ASSUMING 0.8"));
}

// A linear velocity has exact differences everywhere, the first and last cells
// included, also inside a window one cell wide.
TEST(OpenFOAMFields, ViscousStressOfALinearVelocity) {
    TempDir d;
    const std::string dir = copy_case(d);
    // For u = (2y + 0.5z, -3x, 4z + x): du/dy = 2, du/dz = 0.5, dv/dx = -3, dw/dx = 1, dw/dz = 4,
    // and every other derivative is 0.
    write_vector_field(dir + "0.005/U", [](double x, double y, double z) {
        return std::array<double, 3>{2 * y + 0.5 * z, -3 * x, 4 * z + x};
    });
    // d u_i / d x_j, value 3i + j.
    const std::array<double, 9> grad{0, 2, 0.5, -3, 0, 0, 1, 0, 4};
    OpenFOAM_mugradvField f(dir);
    EXPECT_EQ(f.nperbin, 9);
    ASSERT_EQ(f.labels.size(), 9u);
    // The same object is read first without rho, giving NU times the gradient, then after
    // set_rho(2.0), giving 2 x NU times the gradient. The two warnings must appear only in the
    // first pass.
    for (const bool with_rho : {false, true}) {
        MessageCapture messages;
        if (with_rho) f.set_rho(2.0);
        ReadOptions one_cell;
        // A window one x bin wide at the high end, so shape(0) becomes 1 instead of NX, and the
        // last cell's differences are checked too.
        one_cell.binlimits = BinLimits{BinRange{7, 8}, std::nullopt, std::nullopt};
        for (const ReadOptions& options : {ReadOptions{}, one_cell}) {
            const FieldArray s = f.read(1, 1, options);
            ASSERT_EQ(s.shape(0), options.binlimits ? 1u : static_cast<std::size_t>(NX));
            // Each of the nine components occupies one contiguous block of size()/9 values, with
            // component c at offset c x block.
            const std::size_t block = s.size() / 9;
            for (std::size_t c = 0; c < 9; ++c)
                for (std::size_t n = 0; n < block; ++n)
                    ASSERT_NEAR(s.data()[c * block + n], (with_rho ? 2.0 : 1.0) * NU * grad[c], 1e-12) << "value " << c;
        }
        EXPECT_EQ(messages.saw("Rho not set, returning nugradv"), !with_rho);
        EXPECT_EQ(messages.saw("OpenFOAM_mugradvField requires rho, set by OpenFOAM_mugradvField.set_rho(rho)."), !with_rho);
    }
}

// On cavityGrade's graded grid a linear velocity still differentiates exactly
// when the steps are the centres' own, and far from it with one even step:
// both the viscous stress and a field's gradient. The velocity is written at
// OpenFOAM's own cell centres (6 digits), hence the tolerance.
TEST(OpenFOAMFields, DerivativesOnAGradedGridUseTheCellCentres) {
    TempDir d;
    const std::string dir = copy_case(d, "tutorials/cavityGrade");
    // oracle/C holds OpenFOAM's own cell centres for the graded mesh. Lines are skipped up to the
    // "(" that opens the list, then each "(x y z)" line is read after dropping its parenthesis.
    std::istringstream centres(read_text(dir + "oracle/C"));
    std::ostringstream u;
    u.precision(17);
    u << "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       volVectorField;\n    object      U;\n}\n"
         "internalField   nonuniform List<vector> \n400\n(\n";
    std::string line;
    while (std::getline(centres, line) && line != "(") {}
    // The mesh has 400 cells. u = (2y, -3x, x + y) gives du/dy = 2, dv/dx = -3 and dw/dx = dw/dy =
    // 1.
    for (int cell = 0; cell < 400 && std::getline(centres, line); ++cell) {
        double x = 0, y = 0;
        std::istringstream(line.substr(1)) >> x >> y;
        u << "(" << 2 * y << " " << -3 * x << " " << x + y << ")\n";
    }
    u << ")\n;\nboundaryField\n{\n}\n";
    // The velocity of time directory 0.0025 is replaced, with an empty boundaryField.
    write_text(dir + "0.0025/U", u.str());
    // d u_i / d x_j, value 3i + j.
    const std::array<double, 9> grad{0, 2, 0, -3, 0, 0, 1, 1, 0};

    OpenFOAM_mugradvField stress(dir);
    // With rho 1.0 the stress is nu times the gradient. nu is taken from the field's reader, so
    // the expectation follows the case's own viscosity.
    stress.set_rho(1.0);
    const double nu = stress.reader().nu;
    OpenFOAM_vField v(dir);
    const FieldArray s = stress.read(1, 1);
    // The gradient tolerance is absolute (1e-3), while the stress tolerance scales with nu.
    const FieldArray g = v.grad(v.read(1, 1));
    ASSERT_EQ(s.shape(4), 9u);
    ASSERT_EQ(g.shape(4), 9u);
    const std::size_t block = s.size() / 9;
    for (std::size_t c = 0; c < 9; ++c)
        for (std::size_t n = 0; n < block; ++n) {
            ASSERT_NEAR(s.data()[c * block + n], nu * grad[c], 1e-3 * nu) << "value " << c << " bin " << n;
            ASSERT_NEAR(g.data()[c * block + n], grad[c], 1e-3) << "value " << c << " bin " << n;
        }
}

// --- record times ------------------------------------------------------------------------------

// A record's time is its time directory's name as the solver wrote it, in
// every kind of case and for the derived stress as for the velocity.
TEST(OpenFOAMFields, RecordTimesAreTheTimeDirectoryNames) {
    // The spellings under which the solver named the time directories, in record order.
    const std::vector<std::string> written{"0", "0.005", "0.01", "0.015"};
    for (const char* name : {"ascii", "binary", "decomposed"}) {
        SCOPED_TRACE(name);
        MessageCapture quiet;
        OpenFOAM_PostProc p(cases + name + "/");
        OpenFOAM_mugradvField stress(cases + name + "/");
        // The velocity, the pressure and the derived stress must all report the same times.
        for (const Field* f : std::initializer_list<const Field*>{p.plotlist.at("U").get(), p.plotlist.at("p").get(), &stress}) {
            for (long rec = 0; rec < 4; ++rec) {
                const auto t = f->record_time(rec);
                ASSERT_TRUE(t);
                EXPECT_EQ(t->kind, RecordTime::Kind::time);
                EXPECT_EQ(t->text, written[static_cast<std::size_t>(rec)]);
                EXPECT_DOUBLE_EQ(t->value, std::stod(written[static_cast<std::size_t>(rec)]));
            }
            EXPECT_EQ(f->record_time(1)->label(), "Time: 0.005");
            // Indices past the last record, and negative ones, give no time.
            EXPECT_FALSE(f->record_time(4));
            EXPECT_FALSE(f->record_time(-1));
        }
    }
}

// Records follow the numeric order of their times and keep the directory's spelling.
TEST(OpenFOAMFields, RecordTimesKeepTheSpellingOfTheirDirectory) {
    TempDir d;
    const std::string dir = copy_case(d);
    // 1e-03 is another spelling of 0.001. The copy adds a record that sorts between 0 and 0.005 by
    // value, while its text keeps the directory's name.
    fs::copy(dir + "0.005", dir + "1e-03", fs::copy_options::recursive);
    OpenFOAM_vField v(dir);
    std::vector<std::string> texts;
    for (long rec = 0; rec <= static_cast<long>(v.maxrec); ++rec) texts.push_back(v.record_time(rec)->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "1e-03", "0.005", "0.01", "0.015"}));
    EXPECT_DOUBLE_EQ(v.record_time(1)->value, 0.001);
}

// A record is found by its time when the time asked is one of the records' to
// within a relative millionth; any other time finds none.
TEST(OpenFOAMFields, RecordAtTimeMatchesARecordsTimeOnly) {
    OpenFOAM_vField v(cases + "ascii/");
    struct Case {
        double wanted;
        std::optional<long> rec;
    };
    // 0.01 x (1 + 5e-7) is within a millionth of record 2, but 0.01 x (1 + 5e-6) is not. 1e-9 does
    // not match time 0, so the tolerance is relative to the time and not absolute.
    for (const Case c : {Case{0.0, 0}, Case{0.005, 1}, Case{1e-2, 2}, Case{0.015, 3}, Case{0.01 * (1 + 5e-7), 2},
                         Case{0.01 * (1 + 5e-6), std::nullopt}, Case{0.007, std::nullopt}, Case{0.02, std::nullopt},
                         Case{-0.005, std::nullopt}, Case{1e-9, std::nullopt}}) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(record_at_time(v, c.wanted), c.rec);
    }
}
