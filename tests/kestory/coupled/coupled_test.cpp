// Coupled runs: steady plane Couette flow u = G (y - LY/2) written by
// tools/coupled_sample as an MD part below and a serial Couette part above,
// checked against that line; the geometry of the two grids; an OpenFOAM case
// of tests/data with an MD side beside it; the catalogue's pairs; the broken
// coupler headers of tests/data/coupled/bad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <xtensor/xview.hpp>

#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/coupled/kov_fields.hpp"
#include "kestory/coupled/kov_postproc.hpp"
#include "kestory/lammps/lammps_fields.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/openfoam/openfoam_fields.hpp"
#include "kestory/serial_cfd/serial_cfd_fields.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MessageCapture;
using qvtest::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kMD = "zentrim/results/", kSerial = "couette_serial/results/";

// The generator's geometry (its --help): MD domain 10 x LY x 5 in 8 x 16 x 4
// bins, continuum cells of 2.5 x DY x 5, NY of them in y, the overlap the
// lowest OVERLAP of them, the constraint cells JMIN ... JMAX; u = G (y - LY/2).
struct CouetteRun {
    double G = 0.1, LY = 20, DY = 2.5;
    long NY = 8, overlap = 3, jmin = 2, jmax = 2, records = 5;
    std::string extra;
    double line(double y) const { return G * (y - LY / 2); }
    double cfd_origin() const { return LY - static_cast<double>(overlap) * DY; }
    std::string args() const {
        return "--shear " + std::to_string(G) + " --md-domain 10 " + std::to_string(LY) + " 5 --cell-height " +
               std::to_string(DY) + " --cells 4 " + std::to_string(NY) + " --overlap " + std::to_string(overlap) +
               " --constrained " + std::to_string(jmin) + " " + std::to_string(jmax) + " --records " +
               std::to_string(records) + " " + extra;
    }
};

void run_tool(const std::string& tool, const std::string& dir, const std::string& args) {
    const std::string cmd = "'" + tool + "' '" + dir + "' " + args + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void generate(const TempDir& dir, const CouetteRun& run) { run_tool(QV_COUPLED_SAMPLE, dir.path(), run.args()); }

KOV_vField velocity(const TempDir& dir) {
    return KOV_vField(dir.path(), md_velocity_type(), cfd_field_type<Serial_CFD_vField>("Serial_CFD_vField"), "kov/",
                      kMD, kSerial);
}

// Replaces `name`'s value in a header file.
void set_header_value(const std::string& path, const std::string& name, const std::string& value) {
    std::ifstream in(path);
    std::string text, line;
    while (std::getline(in, line)) {
        const auto at = line.find(" " + name + " ;");
        if (at != std::string::npos) line = line.substr(0, line.rfind(';') + 1) + " " + value;
        text += line + "\n";
    }
    qvtest::write_text(path, text);
}

// Overlap and constraint over all 8 x 4 cells of the OpenFOAM case in x and z,
// cells 1-2 and 1-1 in y.
const std::string kValidHeader =
    "a ; icmin_olap ; 1\na ; icmax_olap ; 8\na ; jcmin_olap ; 1\na ; jcmax_olap ; 2\n"
    "a ; kcmin_olap ; 1\na ; kcmax_olap ; 4\na ; icmin_cnst ; 1\na ; icmax_cnst ; 8\n"
    "a ; jcmin_cnst ; 1\na ; jcmax_cnst ; 1\na ; kcmin_cnst ; 1\na ; kcmax_cnst ; 4\n"
    "a ; density_cfd ; 2.5\n";

// Mean over x, z and the records of component 0: one value per y cell.
std::vector<double> y_profile(const FieldArray& a) {
    std::vector<double> out(a.shape(1), 0.0);
    const double n = static_cast<double>(a.shape(0) * a.shape(2) * a.shape(3));
    for (std::size_t j = 0; j < a.shape(1); ++j)
        for (std::size_t i = 0; i < a.shape(0); ++i)
            for (std::size_t k = 0; k < a.shape(2); ++k)
                for (std::size_t r = 0; r < a.shape(3); ++r) out[j] += a(i, j, k, r, 0) / n;
    return out;
}

// Each y cell's mean over 8 x 4 bins and 5 records of about 150 molecules
// each, of unit temperature, differs from the line by a few thousandths;
// a cell off by a bin or a wrong shift is off by G times a bin or more.
constexpr double kMDNoise = 0.03;

}  // namespace

// --- geometry --------------------------------------------------------------------------------

struct GeometryCase {
    const char* name;
    CouetteRun run;
};

class CoupledGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(CoupledGeometry, GridsShiftSoThatTheOverlapSitsOnTheMDTop) {
    const CouetteRun& run = GetParam().run;
    TempDir dir;
    generate(dir, run);
    KOV_vField f = velocity(dir);
    const long md_cells_y = std::lround(run.LY / run.DY);
    EXPECT_EQ(f.md_cfdcells[1], md_cells_y);
    EXPECT_EQ(f.cfd_halos, (std::array<long, 3>{0, 1, 0}));
    EXPECT_EQ(f.olap_cells[1], run.overlap);
    EXPECT_EQ(f.kov_cells[1], md_cells_y + run.NY + 2 - run.overlap - 1);
    // MD: the lower edge at 0; continuum: its own origin (its first cell's lower face) at LY - overlap height.
    EXPECT_DOUBLE_EQ(f.md_grid[1](0), run.LY / 32);  // half of one of 16 bins
    EXPECT_DOUBLE_EQ(f.cfd_grid[1](1) - run.DY / 2, run.cfd_origin());
    EXPECT_EQ(f.md_field->grid[1], f.md_grid[1]);
    EXPECT_EQ(f.cfd_field->grid[1], f.cfd_grid[1]);
    // One continuum cell in z: its size is the continuum's z length.
    EXPECT_TRUE(f.CFD_2d[2]);
    EXPECT_DOUBLE_EQ(f.cfd_dxyz[2], 5.0);
    const FieldArray merged = f.read(0, 1);
    EXPECT_EQ(merged.shape(1), static_cast<std::size_t>(f.kov_cells[1]));
    EXPECT_EQ(merged.shape(1), f.grid[1].size());
    EXPECT_DOUBLE_EQ(f.grid[1](f.grid[1].size() - 1), (static_cast<double>(f.kov_cells[1]) - 0.5) * run.DY);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CoupledGeometry,
    ::testing::Values(GeometryCase{"ThreeOverlapCells", CouetteRun{}},
                      GeometryCase{"OneOverlapCell", CouetteRun{.overlap = 1, .jmin = 1, .jmax = 1, .extra = {}}},
                      GeometryCase{"CellsOfFourBins", CouetteRun{.LY = 20, .DY = 5, .NY = 4, .overlap = 2, .jmin = 1, .jmax = 2, .extra = {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoupledGeometry, HalvesOfACellRoundToTheEvenCount) {
    // The MD height of 2.5 continuum cells counts as 2 cells, 3.5 as 4.
    struct Case {
        double ly, dy;
        long cells;
    };
    for (const Case& c : {Case{25.0, 12.5, 2}, Case{35.0, 8.75, 4}}) {
        TempDir dir;
        generate(dir, CouetteRun{.LY = c.ly, .DY = c.dy, .NY = 4, .overlap = 1, .jmin = 1, .jmax = 1, .extra = {}});
        // The continuum's header says cells of 10: the MD height is 2.5 or 3.5 of them.
        set_header_value(dir / (kSerial + "continuum_header"), "ly", "40");
        EXPECT_EQ(velocity(dir).md_cfdcells[1], c.cells) << "MD height " << c.ly;
    }
}

// --- physics -----------------------------------------------------------------------------------

class CoupledCouette : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        generate(*dir_, CouetteRun{});
    }
    static void TearDownTestSuite() { delete dir_; }
    static TempDir* dir_;
    CouetteRun run;
};
TempDir* CoupledCouette::dir_ = nullptr;

TEST_F(CoupledCouette, MergedVelocityIsOneStraightLineAcrossTheJoin) {
    KOV_vField f = velocity(*dir_);
    const std::vector<double> u = y_profile(f.read(0, static_cast<long>(f.maxrec)));
    const long md_rows = f.md_cfdcells[1] - 1;
    ASSERT_EQ(u.size(), f.grid[1].size());
    for (std::size_t j = 0; j < u.size(); ++j) {
        const double want = run.line(f.grid[1](j));
        EXPECT_NEAR(u[j], want, static_cast<long>(j) < md_rows ? kMDNoise : 1e-9) << "cell " << j;
    }
    // The step across the join is one cell's rise of the line.
    EXPECT_NEAR(u[md_rows] - u[md_rows - 1], run.G * run.DY, kMDNoise);
}

TEST_F(CoupledCouette, BothProfilesLieOnTheLineAtTheirOwnPositions) {
    KOV_vField f = velocity(*dir_);
    const auto p = f.profile_both(1);
    ASSERT_EQ(p.md_pos.size(), 16u);
    ASSERT_EQ(p.cfd_pos.size(), static_cast<std::size_t>(run.NY + 2));
    for (std::size_t j = 0; j < p.md_pos.size(); ++j) EXPECT_NEAR(p.md_profile(j, 0), run.line(p.md_pos(j)), 0.06);
    for (std::size_t j = 0; j < p.cfd_pos.size(); ++j) EXPECT_NEAR(p.cfd_profile(j, 0), run.line(p.cfd_pos(j)), 1e-9);
}

TEST_F(CoupledCouette, ConstrainedPointsAreTheMDBinsInsideTheHeadersCells) {
    KOV_vField f = velocity(*dir_);
    const auto c = f.profile_both_cnstinfo(1);
    // Constraint cells 2 ... 2 of the continuum: y0 + DY ... y0 + 2 DY, two MD bins of 1.25.
    const double bottom = run.cfd_origin() + run.DY, top = run.cfd_origin() + 2 * run.DY;
    ASSERT_EQ(c.md_cnst_pos.size(), 2u);
    for (std::size_t i = 0; i < c.md_cnst_pos.size(); ++i) {
        EXPECT_GT(c.md_cnst_pos(i), bottom);
        EXPECT_LT(c.md_cnst_pos(i), top);
        EXPECT_NEAR(c.md_cnst_profile(i, 0), run.line(c.md_cnst_pos(i)), 0.06);
    }
}

TEST_F(CoupledCouette, BoundaryPointsAreTheContinuumHaloCells) {
    KOV_vField f = velocity(*dir_);
    const auto c = f.profile_both_cnstinfo(1);
    const FieldArray halo_rec = f.cfd_field->read(0, 0);
    const double top_wall = run.cfd_origin() + static_cast<double>(run.NY) * run.DY;
    ASSERT_EQ(c.cfd_bc_pos.size(), 2u);
    EXPECT_DOUBLE_EQ(c.cfd_bc_pos(0), run.cfd_origin() - run.DY / 2);
    EXPECT_DOUBLE_EQ(c.cfd_bc_pos(1), top_wall + run.DY / 2);
    EXPECT_DOUBLE_EQ(c.cfd_bc_values(0, 0), halo_rec(0, 0, 0, 0, 0));
    EXPECT_DOUBLE_EQ(c.cfd_bc_values(1, 0), halo_rec(0, halo_rec.shape(1) - 1, 0, 0, 0));
    // A halo and its neighbour average to the wall's speed, which is on the line.
    EXPECT_NEAR((c.cfd_bc_values(0, 0) + c.both.cfd_profile(1, 0)) / 2, run.line(run.cfd_origin()), 1e-9);
}

TEST_F(CoupledCouette, AlongXAndZTheBoundaryMarkersAreEmpty) {
    KOV_vField f = velocity(*dir_);
    const auto c = f.profile_both_cnstinfo(0);
    ASSERT_EQ(c.cfd_bc_pos.size(), 2u);
    EXPECT_TRUE(std::isnan(c.cfd_bc_pos(0)) && std::isnan(c.cfd_bc_pos(1)));
    ASSERT_EQ(c.cfd_bc_values.shape(1), 3u);
    EXPECT_TRUE(std::all_of(c.cfd_bc_values.begin(), c.cfd_bc_values.end(), [](double v) { return std::isnan(v); }));
    // Both sides span x from 0 to 10 and all x cells are constrained, so every
    // MD x bin is a constrained point.
    EXPECT_DOUBLE_EQ(c.both.md_pos(0), 10.0 / 16);
    EXPECT_DOUBLE_EQ(c.both.cfd_pos(0), 2.5 / 2);
    EXPECT_EQ(c.md_cnst_pos.size(), c.both.md_pos.size());
    EXPECT_THROW(f.profile_both_cnstinfo(3), FormatError);
}

TEST_F(CoupledCouette, AlongZTheSingleContinuumCellHoldsEveryMDBin) {
    KOV_vField f = velocity(*dir_);
    const auto c = f.profile_both_cnstinfo(2);
    ASSERT_EQ(c.both.cfd_pos.size(), 1u);
    EXPECT_EQ(c.md_cnst_pos.size(), 4u);  // the MD's four z bins, all inside the cell of the continuum's 5
    EXPECT_TRUE(std::isnan(c.cfd_bc_pos(0)));
}

TEST_F(CoupledCouette, BinLimitsCutTheMergedRead) {
    KOV_vField f = velocity(*dir_);
    ReadOptions cut;
    cut.binlimits = BinLimits{std::nullopt, BinRange{6, 9}, std::nullopt};
    const FieldArray whole = f.read(1, 2), part = f.read(1, 2, cut);
    ASSERT_EQ(part.shape(1), 3u);
    EXPECT_EQ(FieldArray(xt::view(whole, xt::all(), xt::range(6, 9), xt::all(), xt::all(), xt::all())), part);
}

TEST_F(CoupledCouette, StressSidesOfDifferentLayoutsAreADataMismatch) {
    // The MD pressure tensor has 9 values per bin, the serial solver's face stress 4.
    KOV_stressField f(dir_->path(), md_stress_type(), cfd_field_type<Serial_CFD_StressField>("Serial_CFD_StressField"),
                      "kov/", kMD, kSerial);
    EXPECT_THROW(f.read(0, 0), DataMismatch);
    EXPECT_THROW(f.profile_both(1), DataMismatch);
}

// --- sides that do not match ------------------------------------------------------------------

TEST(CoupledSides, TheShorterSideSetsMaxrecAndAReadPastItIsOutsideRecRange) {
    TempDir dir;
    generate(dir, CouetteRun{.records = 5, .extra = "--cfd-records 3"});
    KOV_vField f = velocity(dir);
    EXPECT_EQ(f.maxrec, 2);
    EXPECT_NO_THROW(f.read(0, 2));
    try {
        f.read(0, 3);
        FAIL() << "read past the continuum's last record";
    } catch (const OutsideRecRange& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path() + kSerial), std::string::npos) << e.what();
    }
    EXPECT_THROW(f.profile_both(1, 0, 4), OutsideRecRange);
}

TEST(CoupledSides, ContinuumCellsThatDoNotSplitTheMDWidthAreADataMismatch) {
    TempDir dir;
    generate(dir, CouetteRun{});
    // Continuum cells of 5 along x: the MD width of 10 is 2 of them, the continuum has 4.
    set_header_value(dir / (kSerial + "continuum_header"), "lx", "20");
    KOV_vField f = velocity(dir);
    EXPECT_THROW(f.read(0, 0), DataMismatch);
}

TEST(CoupledSides, AnMDDomainBelowHalfAContinuumCellIsTheZeroCellsError) {
    TempDir dir;
    generate(dir, CouetteRun{});
    set_header_value(dir / (kSerial + "continuum_header"), "lx", "100");  // cells of 25 along x
    try {
        velocity(dir);
        FAIL() << "no error";
    } catch (const DataMismatch& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("KOVField Error - md_cfdcells is zero\nMD domain= (10.0, 20.0, 5.0)\nCFD cell= (25.0, 2.5, 5.0)", 0), 0u)
            << text;
    }
}

// --- broken coupler headers ---------------------------------------------------------------------

struct BadHeader {
    const char* file;
    const char* named;  // the text the error must hold beside the header's path
};

class CoupledBadHeader : public ::testing::TestWithParam<BadHeader> {};

TEST_P(CoupledBadHeader, IsAFormatErrorNamingTheHeaderAndTheCatalogueGoesOn) {
    TempDir dir;
    generate(dir, CouetteRun{});
    const std::string header = dir / "kov/coupler_header";
    fs::copy_file(std::string(QV_TEST_DATA) + "/coupled/bad/" + GetParam().file, header,
                  fs::copy_options::overwrite_existing);
    try {
        velocity(dir);
        FAIL() << "no error";
    } catch (const FormatError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(header), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().named), std::string::npos) << text;
    }
    MessageCapture messages;
    KOV_PostProc catalogue(dir.path());
    EXPECT_TRUE(catalogue.plotlist.empty());
    // Each attempt is printed; the three of the pair whose directories exist with the header's error.
    const auto attempts = std::count_if(messages.lines.begin(), messages.lines.end(), [](const std::string& l) {
        return l.rfind("Attempting to construct ", 0) == 0;
    });
    EXPECT_EQ(attempts, 12);
    const auto header_errors = std::count_if(messages.lines.begin(), messages.lines.end(),
                                             [&](const std::string& l) { return l.find(header) != std::string::npos; });
    EXPECT_GE(header_errors, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CoupledBadHeader,
    ::testing::Values(BadHeader{"no_jcmax_cnst", "jcmax_cnst"}, BadHeader{"no_kcmin_olap", "kcmin_olap"},
                      BadHeader{"cnst_outside_grid", "jcmax_cnst = 9"}, BadHeader{"olap_outside_grid", "icmax_olap = 5"},
                      BadHeader{"olap_not_integer", "2.5"}, BadHeader{"cnst_reversed", "jcmin_cnst = 3"},
                      BadHeader{"cell_zero", "kcmin_olap = 0"}, BadHeader{"line_without_value", "line 6"},
                      BadHeader{"density_negative", "density_cfd"}),
    [](const auto& info) {
        std::string name = info.param.file;
        std::erase(name, '_');
        return name;
    });

// --- catalogue ------------------------------------------------------------------------------------

TEST(KOV_PostProc, MarkerAndDirectory) {
    TempDir dir;
    EXPECT_THROW(KOV_PostProc(dir / "none"), FileNotFound);
    EXPECT_THROW(KOV_PostProc(dir.path()), NoResultsInDir);
    // The header alone: every attempt is printed and fails, and the list stays empty.
    fs::create_directories(dir / "kov");
    qvtest::write_text(dir / "kov/coupler_header", kValidHeader);
    MessageCapture messages;
    EXPECT_TRUE(KOV_PostProc(dir.path()).plotlist.empty());
    EXPECT_TRUE(messages.saw("Attempting to construct KOV_vField for zentrim and serialcouette"));
    EXPECT_TRUE(messages.saw("Attempting to construct KOV_stressField for lammps and openfoam"));
}

TEST(KOV_PostProc, AGeneratedRunGivesTheThreeNamesInOrderAndComesFirstInTheDetection) {
    TempDir dir;
    generate(dir, CouetteRun{});
    KOV_PostProc catalogue(dir.path());
    EXPECT_EQ(catalogue.plotlist.keys(), (std::vector<std::string>{"KOV Velocity", "KOV Momentum", "KOV Stress"}));
    auto* v = dynamic_cast<KOVField*>(catalogue.plotlist.at("KOV Velocity").get());
    ASSERT_NE(v, nullptr);
    EXPECT_NE(dynamic_cast<MD_vField*>(v->md_field.get()), nullptr);
    EXPECT_NE(dynamic_cast<Serial_CFD_vField*>(v->cfd_field.get()), nullptr);
    EXPECT_EQ(source_catalogues().front().name, "KOV_PostProc");
    All_PostProc all(dir.path());
    EXPECT_EQ(all.plotlist.keys().front(), "KOV Velocity");
}

// --- OpenFOAM continuum side -------------------------------------------------------------------

// The OpenFOAM case of tests/data (8 x 12 x 4 cells of 0.1 x 0.06 x 0.05, four
// time directories) under openfoam/, with an MD side of the same width and
// depth, 0.36 high (six cells), beside it, and two overlap cells.
class CoupledOpenFOAM : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(std::string(QV_TEST_DATA) + "/openfoam/ascii", dir / "openfoam", fs::copy_options::recursive);
        run_tool(QV_MD_SAMPLE, dir / "zentrim/results",
                 "--nbins 8 12 4 --domain 0.8 0.36 0.2 --density 100000 --records 4 --only mbins,vbins,pVA");
        fs::create_directories(dir / "kov");
        qvtest::write_text(dir / "kov/coupler_header", kValidHeader);
    }
    template <class KOV>
    KOV build() {
        return KOV(dir.path(), md_velocity_type(), cfd_field_type<OpenFOAM_vField>("OpenFOAM_vField"), "kov/", kMD,
                   "openfoam/");
    }
    TempDir dir;
};

TEST_F(CoupledOpenFOAM, GridsShiftAndTheMergedShapeIsTheKOVGrid) {
    auto f = build<KOV_vField>();
    EXPECT_EQ(f.cfd_halos, (std::array<long, 3>{0, 0, 0}));
    EXPECT_EQ(f.md_cfdcells, (std::array<long, 3>{8, 6, 4}));
    // The case's first y centre (0.03) raised by 0.36 - 2 * 0.06.
    EXPECT_NEAR(f.cfd_grid[1](0), 0.03 + 0.24, 1e-12);
    EXPECT_EQ(f.kov_cells, (std::array<long, 3>{8, 6 + 12 - 2, 4}));
    const FieldArray merged = f.read(0, 3);
    EXPECT_EQ(std::vector<std::size_t>(merged.shape().begin(), merged.shape().end()),
              (std::vector<std::size_t>{8, 16, 4, 4, 3}));
    // The continuum part is the case's cells from the top overlap cell on.
    const FieldArray of = f.cfd_field->read(3, 3);
    EXPECT_EQ(merged(2, 5, 1, 3, 0), of(2, 1, 1, 0, 0));
    EXPECT_EQ(merged(7, 15, 3, 3, 2), of(7, 11, 3, 0, 2));
}

TEST_F(CoupledOpenFOAM, MomentumTakesTheHeadersDensityWithoutTheFallbackWarning) {
    MessageCapture messages;
    KOV_momField f(dir.path(), md_field_type<MD_momField>("MD_momField"),
                   cfd_field_type<OpenFOAM_momField>("OpenFOAM_momField"), "kov/", kMD, "openfoam/");
    OpenFOAM_vField v(dir / "openfoam/");
    const FieldArray mom = f.cfd_field->read(2, 2), vel = v.read(2, 2);
    ASSERT_EQ(mom.shape(), vel.shape());
    for (std::size_t n = 0; n < mom.size(); ++n) EXPECT_DOUBLE_EQ(mom.data()[n], 2.5 * vel.data()[n]);
    EXPECT_FALSE(messages.saw("WARNING FROM OpenFOAM_momField, NEEDS RHO, ASSUMING 0.8"));
}

TEST_F(CoupledOpenFOAM, CouplerInputIsFoundInTheRunNotTheWorkingDirectory) {
    qvtest::write_text(dir / "kov/COUPLER.in", "TIMESTEP_RATIO\n7\n");
    TempDir elsewhere;
    fs::create_directories(elsewhere / "kov");
    qvtest::write_text(elsewhere / "kov/COUPLER.in", "TIMESTEP_RATIO\n3\n");
    const auto cwd = fs::current_path();
    fs::current_path(elsewhere.path());
    auto f = build<KOV_vField>();
    fs::current_path(cwd);
    EXPECT_EQ(f.cfd_field->plotfreq, 7);
}

TEST_F(CoupledOpenFOAM, LaterPairsReplaceEarlierOnes) {
    // zentrim with openfoam works; lammps with openfoam comes later and wins the
    // two names it has, and stress stays with the zentrim pair.
    fs::create_directories(dir / "lammps");
    fs::copy_file(std::string(QV_TEST_DATA) + "/lammps/nolog/3dgrid", dir / "lammps/3dgrid");
    KOV_PostProc catalogue(dir.path());
    ASSERT_TRUE(catalogue.plotlist.contains("KOV Velocity"));
    auto* v = dynamic_cast<KOVField*>(catalogue.plotlist.at("KOV Velocity").get());
    EXPECT_NE(dynamic_cast<LAMMPS_vField*>(v->md_field.get()), nullptr);
    auto* s = dynamic_cast<KOVField*>(catalogue.plotlist.at("KOV Stress").get());
    EXPECT_NE(dynamic_cast<MD_stressField*>(s->md_field.get()), nullptr);
    EXPECT_NE(dynamic_cast<OpenFOAM_mugradvField*>(s->cfd_field.get()), nullptr);
}
