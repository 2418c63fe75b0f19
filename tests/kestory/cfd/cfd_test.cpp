// The CFD solver source: layout and edge cases on small directories written
// here (values that encode their cell, component and record), the physics on
// directories of tools/cfd_sample against the start-up series, and the
// broken directories of tests/data/cfd/bad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "couette_startup.hpp"
#include "growing.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/cfd/cfd_fields.hpp"
#include "kestory/cfd/cfd_postproc.hpp"
#include "kestory/cfd/cfd_rawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MessageCapture;
using qvtest::TempDir;
using qvtest::write_text;

namespace {

// --- a small writer of CFD directories --------------------------------------------------------

struct CFDLayout {
    // The defaults give nrx x nry x nrz = 32 x 18 x 4 cells, with a spacing of 1 on every axis, as
    // GridFromReportLines expects.
    long nx = 35, ny = 19, nz = 7;  // grid points as the report gives them
    double xL = 32, yL = 16, zL = 4;
    // Values per cell: 13 gives the full set of fields in the catalogue test, and fewer than 4
    // gives no pressure.
    long npercell = 13;
    // The suffixes of the subdomain files. The reader leaves out counter position 0, the initial
    // state, so the default gives two records.
    std::vector<long> counters{0, 10, 20};
    // When set, each file holds one more x and one more z layer, filled with -1.
    bool extra_layers = false;
    long nrx() const { return nx - 3; }
    long nry() const { return ny - 1; }
    long nrz() const { return nz - 3; }
};

// Each value says where it belongs: record position p (of the counters), component c, cell x, y, z.
double encoded(long p, long c, long x, long y, long z) {
    // The value is made of decimal digit groups. For example p 2, c 1, x 3, y 4, z 0 gives
    // 200000000 + 1000000 + 400 + 3 = 201000403. Each coordinate below 100 keeps the groups apart,
    // and every value stays exact in a double.
    return static_cast<double>(x) + 100.0 * y + 1e4 * z + 1e6 * c + 1e8 * p;
}

// The values of the subdomain file at position p of the counters, in file order.
std::vector<double> subdomain_values(const CFDLayout& L, long p) {
    // px and pz count the extra layer when extra_layers is set.
    const long px = L.nrx() + (L.extra_layers ? 1 : 0), pz = L.nrz() + (L.extra_layers ? 1 : 0);
    std::vector<double> v;
    // The file order has the component outermost, then y, then x, with z innermost. Cells past nrx
    // or nrz are the extra layer and get -1.
    for (long c = 0; c < L.npercell; ++c)
        for (long y = 0; y < L.nry(); ++y)
            for (long x = 0; x < px; ++x)
                for (long z = 0; z < pz; ++z) v.push_back(x < L.nrx() && z < L.nrz() ? encoded(p, c, x, y, z) : -1.0);
    return v;
}

std::string subdomain_name(long counter) { return "flowSubDom_dble." + std::to_string(counter); }

void write_cfd_dir(const std::string& dir, const CFDLayout& L) {
    write_text(dir + "report", "CFD solver report\n\nGrid\nnx " + std::to_string(L.nx) + " | ny " + std::to_string(L.ny) +
                                   " | nz " + std::to_string(L.nz) + "\nxL " + std::to_string(L.xL) + " | yL " +
                                   std::to_string(L.yL) + " | zL " + std::to_string(L.zL) + "\nsolver quill | version 3\n");
    // The reader takes Re from the line ending in "Re", and GridFromReportLines expects nu = 1/Re.
    write_text(dir + "input", "grid and lengths as in report\n250.0 Re\n");
    for (std::size_t p = 0; p < L.counters.size(); ++p) {
        const auto v = subdomain_values(L, static_cast<long>(p));
        // The values are written as raw doubles in native byte order, with no header.
        std::ofstream(dir + subdomain_name(L.counters[p]), std::ios::binary)
            .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
    }
}

// Runs tools/cfd_sample into `dir` with `args`.
void run_sample(const std::string& dir, const std::string& args) {
    // The tool's standard output is dropped. A nonzero exit status fails the assertion and prints
    // the command.
    const std::string cmd = std::string(QV_CFD_SAMPLE) + " " + dir + " " + args + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The indices are in the order x, y, z, record, component.
double at(const FieldArray& a, long x, long y, long z, long r, long c) {
    return a(static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z),
             static_cast<std::size_t>(r), static_cast<std::size_t>(c));
}

// --- grid, records and layout -----------------------------------------------------------------

struct GridCase {
    CFDLayout layout;
    long nrx, nry, nrz;
    double dx, dy, dz, ylow, yhigh;
};

TEST(CFDReader, GridFromReportLines) {
    CFDLayout odd;
    odd.nx = 7, odd.ny = 6, odd.nz = 4, odd.xL = 3, odd.yL = 1.5, odd.zL = 2;
    // dx = xL/nrx and dz = zL/nrz, but dy = yL/(ny-3) while nry = ny-1, so the y axis has one cell
    // past each wall. For the odd layout nrx = 4 and dx = 3/4 = 0.75, dy = 1.5/3 = 0.5, and the y
    // centres run from -0.25 to 1.75.
    const std::vector<GridCase> cases{
        {CFDLayout{}, 32, 18, 4, 1.0, 1.0, 1.0, -0.5, 16.5},
        {odd, 4, 5, 1, 0.75, 0.5, 2.0, -0.25, 1.75},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_cfd_dir(dir.path(), c.layout);
        CFD_RawData raw(dir.path());
        SCOPED_TRACE("nx " + std::to_string(c.layout.nx));
        EXPECT_EQ(raw.nrx, c.nrx);
        EXPECT_EQ(raw.nry, c.nry);
        EXPECT_EQ(raw.nrz, c.nrz);
        EXPECT_DOUBLE_EQ(raw.dx, c.dx);
        EXPECT_DOUBLE_EQ(raw.dy, c.dy);
        EXPECT_DOUBLE_EQ(raw.dz, c.dz);
        // The y axis holds one coordinate per cell, nry in all.
        ASSERT_EQ(raw.grid[1].size(), static_cast<std::size_t>(c.nry));
        EXPECT_DOUBLE_EQ(raw.grid[1](0), c.ylow);
        EXPECT_DOUBLE_EQ(raw.grid[1](raw.grid[1].size() - 1), c.yhigh);
        EXPECT_DOUBLE_EQ(raw.grid[0](0), c.dx / 2);
        EXPECT_DOUBLE_EQ(raw.grid[2](raw.grid[2].size() - 1), c.layout.zL - c.dz / 2);
        EXPECT_EQ(raw.report.at("solver"), "quill");  // other names of lines 4-6 are kept as text
        EXPECT_DOUBLE_EQ(raw.Re, 250.0);
        EXPECT_DOUBLE_EQ(raw.nu, 1.0 / 250.0);
    }
}

TEST(CFDReader, RecordsInCounterOrderWithoutTheInitialState) {
    struct Case {
        std::vector<long> counters;
        std::vector<std::string> records;
    };
    // "10" sorts before "9" as text: the counters must compare as numbers.
    const std::vector<Case> cases{
        {{0, 10, 20}, {"flowSubDom_dble.10", "flowSubDom_dble.20"}},
        {{10, 0, 9}, {"flowSubDom_dble.9", "flowSubDom_dble.10"}},
    };
    // In both cases counter 0 is dropped, so two records remain whatever order the files were
    // written in.
    for (const auto& c : cases) {
        TempDir dir;
        CFDLayout L;
        L.counters = c.counters;
        write_cfd_dir(dir.path(), L);
        CFD_RawData raw(dir.path());
        EXPECT_EQ(raw.subdomlist, c.records);
        // maxrec is the index of the last record, so two records give 1.
        EXPECT_EQ(raw.maxrec, 1.0);
        EXPECT_EQ(raw.npercell, 13);
    }
}

TEST(CFDReader, EachValueLandsInItsCellComponentAndRecord) {
    TempDir dir;
    CFDLayout L;
    L.nx = 6, L.ny = 5, L.nz = 5;  // 3 x 4 x 2 cells: no two axes alike
    // Four counters give three records, numbered 0 to 2.
    L.counters = {0, 10, 20, 30};
    write_cfd_dir(dir.path(), L);
    CFD_RawData raw(dir.path());
    // Records 1..2 go to positions 0..1 of the output; record r is counter position r + 1.
    const FieldArray a = raw.read(1, 2);
    // 6 x 5 x 5 grid points give nrx = 3, nry = 4 and nrz = 2, followed by 2 records of 13
    // components.
    ASSERT_EQ(a.shape(0), 3u);
    ASSERT_EQ(a.shape(1), 4u);
    ASSERT_EQ(a.shape(2), 2u);
    ASSERT_EQ(a.shape(3), 2u);
    ASSERT_EQ(a.shape(4), 13u);
    // ASSERT stops at the first wrong value instead of reporting every cell.
    for (long r = 0; r < 2; ++r)
        for (long c = 0; c < 13; ++c)
            for (long x = 0; x < 3; ++x)
                for (long y = 0; y < 4; ++y)
                    for (long z = 0; z < 2; ++z) ASSERT_EQ(at(a, x, y, z, r, c), encoded(r + 2, c, x, y, z));
    // Only records 0 to 2 exist, so a read that reaches record 3 must throw.
    EXPECT_THROW(raw.read(2, 3), OutsideRecRange);
}

TEST(CFDReader, BinLimitsCutTheSameValuesAsTheWholeRead) {
    TempDir dir;
    CFDLayout L;
    L.nx = 9, L.ny = 8, L.nz = 6;
    write_cfd_dir(dir.path(), L);
    CFD_RawData raw(dir.path());
    ReadOptions o;
    // With 9 x 8 x 6 points there are 6 x 7 x 3 cells. The window cuts x and y and keeps all of z.
    o.binlimits = BinLimits{BinRange{1, 4}, BinRange{2, 3}, std::nullopt};
    const FieldArray whole = raw.read(0, 1);
    const FieldArray cut = raw.read(0, 1, o);
    // Reading only the window must give exactly the values of a whole read trimmed afterwards.
    EXPECT_EQ(cut, trim_binlimits(*o.binlimits, whole));
    // nry = 8 - 1 = 7, so a y range reaching 8 lies past the cells and must be refused.
    o.binlimits = BinLimits{std::nullopt, BinRange{0, 8}, std::nullopt};  // past the 7 y cells
    EXPECT_THROW(raw.read(0, 0, o), FormatError);
}

TEST(CFDReader, ExtraXAndZLayerIsDroppedWithAMessage) {
    TempDir plain_dir, extra_dir;
    CFDLayout L;
    write_cfd_dir(plain_dir.path(), L);
    L.extra_layers = true;  // the extra layers hold -1: any of them read shows
    write_cfd_dir(extra_dir.path(), L);
    CFD_RawData plain(plain_dir.path()), extra(extra_dir.path());
    EXPECT_EQ(extra.npercell, 13);
    MessageCapture messages;
    // The equal reads show that the -1 layers were dropped. npercell staying 13 shows the extra
    // values were not taken for more components.
    EXPECT_EQ(extra.read(0, 1), plain.read(0, 1));
    EXPECT_TRUE(messages.saw("Data in CFD file seems wrong -- maybe it includes halos? "));
    EXPECT_TRUE(messages.saw("Attempting to correct"));
}

// --- fields by values per cell -------------------------------------------------------------------

TEST(CFDCatalogue, EntriesFollowTheValuesPerCell) {
    struct Case {
        long npercell;
        std::vector<std::string> keys;
    };
    // With 3 values per cell there is no pressure or solver stress, only the velocity and the
    // fields derived from it.
    const std::vector<Case> cases{
        {13, {"CFD Velocity", "CFD Pressure", "CFD mugradv", "CFD Stress", "CFD Strain", "CFD Vorticity", "CFD Dissipation"}},
        {3, {"CFD Velocity", "CFD mugradv", "CFD Strain", "CFD Vorticity", "CFD Dissipation"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CFDLayout L;
        L.npercell = c.npercell;
        write_cfd_dir(dir.path(), L);
        CFD_PostProc catalogue(dir.path());
        EXPECT_EQ(catalogue.plotlist.keys(), c.keys) << c.npercell << " values per cell";
        // Pressure is value 3, so a cell needs at least 4 values for the pressure field to open.
        if (c.npercell < 4) {
            EXPECT_THROW(CFD_PField{dir.path()}, TooFewValuesPerCell);
        }
    }
}

TEST(CFDFields, EachPrimaryFieldReadsItsOwnValues) {
    TempDir dir;
    CFDLayout L;
    L.nx = 5, L.ny = 5, L.nz = 5;
    write_cfd_dir(dir.path(), L);
    struct Case {
        std::shared_ptr<Field> field;
        long first, count;
    };
    // The 13 values per cell are laid out as velocity 0 to 2, pressure 3 and stress 4 to 12.
    const std::vector<Case> cases{
        {std::make_shared<CFD_vField>(dir.path()), 0, 3},
        {std::make_shared<CFD_PField>(dir.path()), 3, 1},
        {std::make_shared<CFD_StressField>(dir.path()), 4, 9},
    };
    for (const auto& c : cases) {
        const FieldArray a = c.field->read(1, 1);
        ASSERT_EQ(a.shape(4), static_cast<std::size_t>(c.count));
        EXPECT_EQ(c.field->nperbin, c.count);
        EXPECT_EQ(c.field->labels.size(), static_cast<std::size_t>(c.count));
        // Record 1 is counter position 2, and cell (1,3,0) must hold the value at the field's own
        // offset.
        for (long k = 0; k < c.count; ++k) EXPECT_EQ(at(a, 1, 3, 0, 0, k), encoded(2, c.first + k, 1, 3, 0));
    }
}

// A one-cell window must still see the neighbours' values in its derivative.
TEST(CFDFields, DerivativesOfAWindowAreThoseOfTheWholeDomain) {
    TempDir dir;
    CFDLayout L;
    L.nx = 7, L.ny = 8, L.nz = 6;
    write_cfd_dir(dir.path(), L);
    ReadOptions window;
    // The 4 x 7 x 3 cells give the window cell (1,3,1) a neighbour on every side.
    window.binlimits = BinLimits{BinRange{1, 2}, BinRange{3, 4}, BinRange{1, 2}};
    const std::vector<std::shared_ptr<Field>> fields{
        std::make_shared<CFD_strainField>(dir.path()), std::make_shared<CFD_vortField>(dir.path()),
        std::make_shared<CFD_dissipField>(dir.path()), std::make_shared<CFD_mugradvField>(dir.path())};
    MessageCapture quiet;
    for (const auto& f : fields) {
        const FieldArray whole = f->read(0, 1);
        const FieldArray cut = f->read(0, 1, window);
        EXPECT_EQ(cut, trim_binlimits(*window.binlimits, whole));
        double largest = 0;
        // An all-zero cut would also match an all-zero whole read. A nonzero value shows the
        // comparison checked real derivatives.
        for (double v : cut) largest = std::max(largest, std::abs(v));
        EXPECT_GT(largest, 0.0) << f->labels[0];
    }
}

TEST(CFDFields, MugradvSaysWhenRhoIsUnset) {
    TempDir dir;
    write_cfd_dir(dir.path(), CFDLayout{});
    CFD_mugradvField f(dir.path());
    FieldArray nugradv, mugradv;
    {
        MessageCapture messages;
        nugradv = f.read(0, 0);
        // Without rho the field reports this and returns nu times the gradient.
        EXPECT_TRUE(messages.saw("Rho not set, returning nugradv"));
    }
    // Once rho is set, every value must be rho times the nugradv value, here 3 times.
    f.set_rho(3.0);
    MessageCapture messages;
    mugradv = f.read(0, 0);
    EXPECT_FALSE(messages.saw("Rho not set, returning nugradv"));
    ASSERT_EQ(mugradv.shape(), nugradv.shape());
    // The tolerance is relative, at 1e-12 of each value.
    for (std::size_t i = 0; i < mugradv.size(); ++i) ASSERT_NEAR(mugradv.data()[i], 3.0 * nugradv.data()[i], 1e-12 * std::abs(mugradv.data()[i]));
}

// --- physics: the start-up of plane Couette flow from tools/cfd_sample ---------------------------

struct SampleCase {
    std::string args;
    // The initialisers give U, L and nu in that order. For the second case that is wall speed 0.5,
    // L = yL = 2 and nu = 1/4 = 0.25.
    couette_startup::Flow flow;  // U, L = yL, nu = 1/Re as given to the tool
    double interval;
    double rho;
};

// |D u - u'| <= h^2/6 max|u'''| for the central difference D. From the series,
// |u'''| <= sum 2U/(n pi) (n pi/L)^3 exp(-n^2 a) = 2U pi^2/L^3 sum n^2 exp(-n^2 a),
// a = pi^2 nu t / L^2; the halo values continue the series, so the bound holds
// at the cells next to the walls too. Plus rounding of values near U over 2h.
double central_difference_bound(const couette_startup::Flow& f, double t, double h) {
    // Terms are summed until they fall below 1e-30 after n = 10. At small t, a is small and the
    // terms shrink slowly, so many are needed.
    const double a = std::numbers::pi * std::numbers::pi * f.nu * t / (f.L * f.L);
    double sum = 0;
    for (int n = 1; n < 100000; ++n) {
        const double term = n * n * std::exp(-a * n * n);
        sum += term;
        if (n > 10 && term < 1e-30) break;
    }
    const double u3 = 2 * f.U * std::numbers::pi * std::numbers::pi / (f.L * f.L * f.L) * sum;
    // The first term is the central-difference truncation bound. The second allows for rounding of
    // values near U divided over 2h.
    return h * h / 6 * u3 + 1e-12 * f.U / h;
}

void PrintTo(const SampleCase& s, std::ostream* os) { *os << "cfd_sample " << s.args; }

class CFDPhysics : public ::testing::TestWithParam<SampleCase> {};

TEST_P(CFDPhysics, FieldsFollowTheSeriesAtEachRecordsTime) {
    const SampleCase& s = GetParam();
    TempDir dir;
    run_sample(dir.path(), s.args);
    MessageCapture quiet;
    CFD_vField v(dir.path());
    CFD_PField p(dir.path());
    CFD_StressField stress(dir.path());
    CFD_strainField strain(dir.path());
    CFD_vortField vort(dir.path());
    CFD_dissipField dissip(dir.path());
    CFD_mugradvField mugradv(dir.path());
    mugradv.set_rho(s.rho);
    // maxrec is the index of the last record, so reading 0 to last takes every record.
    const long last = static_cast<long>(v.maxrec);
    ASSERT_GE(last, 1);
    const FieldArray U = v.read(0, last), P = p.read(0, last), S = stress.read(0, last), G = strain.read(0, last),
                     W = vort.read(0, last), D = dissip.read(0, last), M = mugradv.read(0, last);
    const CFD_RawData& raw = v.reader();
    const double nu = raw.nu;
    const long nx = raw.nrx, ny = raw.nry, nz = raw.nrz;
    for (long r = 0; r <= last; ++r) {
        const double t = static_cast<double>(r + 1) * s.interval;  // output 0 is the initial state
        // With interval 5, record 0 is at t = 5 and record 1 at t = 10.
        const double bound = central_difference_bound(s.flow, t, raw.dy);
        SCOPED_TRACE("record " + std::to_string(r) + ", t = " + std::to_string(t));
        for (long x = 0; x < nx; ++x)
            for (long z = 0; z < nz; ++z)
                for (long y = 1; y + 1 < ny; ++y) {  // the cells inside; the halo layers hold ghost values
                    const double yc = raw.grid[1](static_cast<std::size_t>(y));
                    const double u = couette_startup::velocity(s.flow, yc, t);
                    const double dudy = couette_startup::shear_rate(s.flow, yc, t);
                    // The stored velocity, pressure and stress must match the series within
                    // rounding. Fields the reader derives by central differences only need to hold
                    // within bound.
                    ASSERT_NEAR(at(U, x, y, z, r, 0), u, 1e-12);
                    ASSERT_EQ(at(U, x, y, z, r, 1), 0.0);
                    ASSERT_EQ(at(U, x, y, z, r, 2), 0.0);
                    // The pressure falls linearly along x, as 1 - 0.1 x at each cell centre.
                    ASSERT_NEAR(at(P, x, y, z, r, 0), 1 - 0.1 * raw.grid[0](static_cast<std::size_t>(x)), 1e-12);
                    // Value 1 of the stress is xy and equals rho nu du/dy. Value 3, yx, must be
                    // exactly zero.
                    ASSERT_NEAR(at(S, x, y, z, r, 1), s.rho * nu * dudy, 1e-12);  // xy
                    ASSERT_EQ(at(S, x, y, z, r, 3), 0.0);                         // yx
                    ASSERT_NEAR(at(G, x, y, z, r, 1), dudy, bound);
                    // Since u depends on y alone, only the xy strain is nonzero. Every other
                    // component must be exactly zero.
                    for (long k : {0, 2, 3, 4, 5, 6, 7, 8}) ASSERT_EQ(at(G, x, y, z, r, k), 0.0) << k;
                    // The z vorticity is -du/dy, and the x vorticity is zero.
                    ASSERT_NEAR(at(W, x, y, z, r, 2), -dudy, bound);
                    ASSERT_EQ(at(W, x, y, z, r, 0), 0.0);
                    // With D = a^2 and the exact value b^2, |a^2 - b^2| = |a - b| |a + b| <= bound
                    // (2|du/dy| + bound).
                    ASSERT_NEAR(at(D, x, y, z, r, 0), dudy * dudy, bound * (2 * std::abs(dudy) + bound));
                    ASSERT_NEAR(at(M, x, y, z, r, 1), s.rho * nu * dudy, s.rho * nu * bound);
                    // The solver's stress and the one from the velocity agree to the same error.
                    ASSERT_NEAR(at(M, x, y, z, r, 1), at(S, x, y, z, r, 1), s.rho * nu * bound);
                }
        // The halo layers average to the walls' speeds.
        EXPECT_NEAR(at(U, 0, 0, 0, r, 0) + at(U, 0, 1, 0, r, 0), 0.0, 1e-12);
        // The top pair averages to the moving wall's speed U, just as the bottom pair averages to
        // the resting wall's 0.
        EXPECT_NEAR(at(U, 0, ny - 1, 0, r, 0) + at(U, 0, ny - 2, 0, r, 0), 2 * s.flow.U, 1e-12);
    }
}

// The cases are the tool's defaults, a grid with other sizes together with another Re, wall speed,
// rho and counter step, and a grid with extra halos.
INSTANTIATE_TEST_SUITE_P(
    Startup, CFDPhysics,
    ::testing::Values(SampleCase{"--records 4 --interval 5", {1.0, 16.0, 1.0}, 5.0, 1.0},
                      SampleCase{"--grid 11 35 5 --lengths 4 2 1 --Re 4 --wall-speed 0.5 --rho 1.3 --interval 0.1 "
                                 "--records 4 --counter-step 10 --npercell 13",
                                 {0.5, 2.0, 0.25}, 0.1, 1.3},
                      SampleCase{"--grid 8 21 4 --lengths 2 1 1 --Re 0.5 --interval 0.02 --records 3 --extra-halos",
                                 {1.0, 1.0, 2.0}, 0.02, 1.0}));

// --- the catalogue and the detection -------------------------------------------------------------

TEST(CFDCatalogue, MarkerAndDetection) {
    TempDir dir;
    // An empty directory gives NoResultsInDir, and a missing one gives FileNotFound.
    EXPECT_THROW(CFD_PostProc{dir.path()}, NoResultsInDir);
    EXPECT_THROW(CFD_PostProc{dir / "absent/"}, FileNotFound);
    // With a report and an input but no subdomain files, the catalogue must fail with
    // DataNotAvailable, and the message must mention "SubDom".
    write_text(dir / "report", "CFD solver report\n\nGrid\nnx 5 | ny 5 | nz 5\nxL 1 | yL 1 | zL 1\nngx 2 | ngy 2 | ngz 2\n");
    write_text(dir / "input", "1.0 Re\n");
    try {
        CFD_PostProc{dir.path()};
        ADD_FAILURE() << "a report without subdomain files built a catalogue";
    } catch (const DataNotAvailable& e) {
        EXPECT_NE(std::string(e.what()).find("SubDom"), std::string::npos) << e.what();
    }
    // Once the tool has written records, the combined catalogue must list the CFD fields first,
    // and the records it wrote must give a maxrec of 1.
    run_sample(dir.path(), "--grid 5 5 5 --records 2");
    MessageCapture quiet;
    All_PostProc all(dir.path());
    EXPECT_EQ(all.plotlist.keys().front(), "CFD Velocity");
    EXPECT_EQ(all.plotlist.at("CFD Dissipation")->maxrec, 1.0);
}

// --- counting again while the solver writes -------------------------------------------------

// The solver writing bytes from ... upto of the subdomain file at counter position p (record p - 1).
void write_subdomain_part(const std::string& dir, const CFDLayout& L, long p, std::size_t from, std::size_t upto) {
    // The bytes are appended to the file, so calls over consecutive ranges build the whole file
    // step by step.
    const auto v = subdomain_values(L, p);
    const auto* bytes = reinterpret_cast<const char*>(v.data());
    qvtest::append_bytes(dir + subdomain_name(L.counters[static_cast<std::size_t>(p)]), bytes + from, upto - from);
}

// The size of one whole file, which includes the extra layers when they are set.
std::size_t subdomain_bytes(const CFDLayout& L) { return subdomain_values(L, 0).size() * sizeof(double); }

struct GrowCase {
    const char* name;
    bool extra_layers;
};

class CFDRefresh : public ::testing::TestWithParam<GrowCase> {
protected:
    void SetUp() override {
        // The cells come to 4 x 4 x 3 = 48, and with the layers 5 x 4 x 4 = 80, so 320 values.
        L.nx = 7, L.ny = 5, L.nz = 6, L.npercell = 4;  // 80 cells with the extra layers: no multiple of the 48
        L.extra_layers = GetParam().extra_layers;
        L.counters = {0, 10, 20};
        write_cfd_dir(dir.path(), L);
        // Counter 30 is added only after the directory is written, so its file is absent until a
        // test writes it at position 3.
        L.counters.push_back(30);
    }
    CFDLayout L;
    MessageCapture quiet;
    TempDir dir;
};

TEST_P(CFDRefresh, ANewFileCountsOnceItHoldsAWholeRecord) {
    CFD_vField velocity(dir.path());
    ASSERT_EQ(velocity.maxrec, 1.0);
    const std::size_t whole = subdomain_bytes(L);
    const std::size_t half = qvtest::piece_range(whole, 0, 2).second;  // ends mid-value
    write_subdomain_part(dir.path(), L, 3, 0, half);
    // A file still short of a whole record must leave maxrec at 1.
    EXPECT_EQ(velocity.refresh(), 1.0) << "a half-written file counted";
    EXPECT_THROW(velocity.read(2, 2), OutsideRecRange);
    write_subdomain_part(dir.path(), L, 3, half, whole);
    // Once the file is whole it becomes record 2.
    ASSERT_EQ(velocity.refresh(), 2.0);
    const FieldArray added = velocity.read(2, 2);
    for (long c = 0; c < 3; ++c)
        for (long z = 0; z < L.nrz(); ++z)
            for (long y = 0; y < L.nry(); ++y)
                for (long x = 0; x < L.nrx(); ++x)
                    ASSERT_EQ(at(added, x, y, z, 0, c), encoded(3, c, x, y, z)) << "cell " << x << " " << y << " " << z << ", component " << c;
}

// Fields derived from the velocity read it through a field of their own: that one counts again too.
TEST_P(CFDRefresh, DerivedFieldsReadTheNewRecordAsAFreshOpenDoes) {
    // Each field is made twice: once before the new file exists, to be refreshed, and again
    // afterwards as a fresh open to compare against.
    const std::vector<std::function<std::shared_ptr<Field>(const std::string&)>> makers{
        [](const std::string& d) { return std::make_shared<CFD_strainField>(d); },
        [](const std::string& d) { return std::make_shared<CFD_vortField>(d); },
        [](const std::string& d) { return std::make_shared<CFD_dissipField>(d); },
        [](const std::string& d) { return std::make_shared<CFD_mugradvField>(d); }};
    std::vector<std::shared_ptr<Field>> opened;
    for (const auto& make : makers) opened.push_back(make(dir.path()));
    write_subdomain_part(dir.path(), L, 3, 0, subdomain_bytes(L));
    for (std::size_t i = 0; i < makers.size(); ++i) {
        ASSERT_EQ(opened[i]->refresh(), 2.0) << opened[i]->labels[0];
        // After refresh, records 1 and 2 must read exactly as a field opened after the write reads
        // them.
        EXPECT_EQ(opened[i]->read(1, 2), makers[i](dir.path())->read(1, 2)) << opened[i]->labels[0];
    }
}

TEST_P(CFDRefresh, AFileCutShortAfterItCountedStaysCountedAndFailsWhenRead) {
    write_subdomain_part(dir.path(), L, 3, 0, subdomain_bytes(L));
    CFD_RawData raw(dir.path());
    ASSERT_EQ(raw.refresh(), 2.0);
    // The file is cut to half its size after it was counted.
    std::filesystem::resize_file(dir / subdomain_name(30), subdomain_bytes(L) / 2);
    // Refresh must not take back a record it has already counted.
    EXPECT_EQ(raw.refresh(), 2.0);
    EXPECT_THROW(raw.read(2, 2), FormatError);
}

// A file being written when the directory was opened is not counted once the reader looks again.
TEST_P(CFDRefresh, AFileHalfWrittenAtOpeningIsLeftOutUntilWhole) {
    const std::size_t whole = subdomain_bytes(L);
    // A third of the file exists when the reader opens the directory.
    write_subdomain_part(dir.path(), L, 3, 0, whole / 3);
    CFD_RawData raw(dir.path());
    EXPECT_EQ(raw.refresh(), 1.0);
    write_subdomain_part(dir.path(), L, 3, whole / 3, whole);
    EXPECT_EQ(raw.refresh(), 2.0);
    EXPECT_EQ(raw.subdomlist.back(), subdomain_name(30));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CFDRefresh,
                         ::testing::Values(GrowCase{"plain", false}, GrowCase{"extra_x_and_z_layer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- broken directories ----------------------------------------------------------------------------

struct BadCase {
    std::string dir;
    std::function<void(const std::string&)> action;
    std::vector<std::string> says;  // the file first
};

// build_reader catches errors raised on opening. read_record_1 catches those found only when a
// record's file is read.
void build_reader(const std::string& d) { CFD_RawData raw(d); }
void read_record_1(const std::string& d) { CFD_RawData(d).read(1, 1); }

TEST(CFDBadInput, EachBrokenDirectoryIsAFormatErrorNamingTheFile) {
    const std::string bad = std::string(QV_TEST_DATA) + "/cfd/bad/";
    // Each broken directory is expected to raise a FormatError whose message holds the listed
    // pieces.
    const std::vector<BadCase> cases{
        {"report_without_grid", build_reader, {"report", "3 lines", "lines 4 to 6"}},
        {"report_not_a_number", build_reader, {"report", "ny \"four\" is not an integer"}},
        {"report_piece_without_value", build_reader, {"report", "line 4", "\"nz\""}},
        {"input_without_re", build_reader, {"input", "no \"Re\""}},
        {"input_re_not_a_number", build_reader, {"input", "\"fast\""}},
        {"record_fewer_values", read_record_1, {"SubDom.2", "8 values", "9"}},
        {"record0_fits_no_layout", build_reader, {"SubDom.1", "10 values"}},
        {"subdom_without_dot", build_reader, {"SubDom_dble", "exactly one \".\""}},
        {"subdom_two_dots", build_reader, {"SubDom.dble.2", "exactly one \".\""}},
    };
    for (const auto& c : cases) {
        const std::string dir = bad + c.dir + "/";
        try {
            c.action(dir);
            ADD_FAILURE() << c.dir << ": no error";
        } catch (const FormatError& e) {
            const std::string what = e.what();
            // The first piece must appear after the directory path, so the message names the file
            // by its full path.
            EXPECT_NE(what.find(dir + c.says[0]), std::string::npos) << c.dir << ": " << what;
            for (const auto& piece : c.says) EXPECT_NE(what.find(piece), std::string::npos) << c.dir << ": " << what;
        }
    }
}

TEST(CFDBadInput, MissingFilesAndUnusableEntries) {
    TempDir dir;
    EXPECT_THROW(CFD_RawData{dir.path()}, DataNotAvailable);  // no report
    write_cfd_dir(dir.path(), CFDLayout{});
    std::filesystem::remove(dir / "input");
    EXPECT_THROW(CFD_RawData{dir.path()}, FileNotFound);
    write_text(dir / "input", "1 Re\n");
    // For each kind of unusable file in place of counter 20, reading record 1 must throw a
    // FileError with exactly the text make_unusable returned.
    for (const auto& kind : qvtest::unusable_kinds) {
        TempDir d2;
        write_cfd_dir(d2.path(), CFDLayout{});
        std::filesystem::remove(d2 / "flowSubDom_dble.20");
        const std::string expected = qvtest::make_unusable(d2 / "flowSubDom_dble.20", kind);
        CFD_RawData raw(d2.path());
        try {
            raw.read(1, 1);
            ADD_FAILURE() << kind << ": no error";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
    // With only counter 0 left there is no record, and the error must name the initial-state file.
    std::filesystem::remove(dir / "flowSubDom_dble.10");
    std::filesystem::remove(dir / "flowSubDom_dble.20");
    try {
        CFD_RawData raw(dir.path());
        ADD_FAILURE() << "only the initial state gave a reader";
    } catch (const DataNotAvailable& e) {
        EXPECT_NE(std::string(e.what()).find("flowSubDom_dble.0"), std::string::npos) << e.what();
    }
}

}  // namespace
