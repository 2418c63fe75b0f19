/*
 * Tests what a Field writes and how it moves cell-centred values elsewhere: OpenDX volume files,
 * vertex and face values, a grid interpolator, mapping y profiles between an even and a cosine
 * grid, ASCII dumps, and writing records back through the reader. Each test builds a FieldFixture,
 * which writes a header and "vbins" records from a value function into a temporary directory and
 * opens a Field on them. The written files are read back as text and checked against values worked
 * out from the same function, which pins down line layout, number format and index order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "kestory/core/numerics_interp.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;

namespace {

// Members are destroyed in reverse order, so the Field and its reader go before the temporary
// directory they read from. dir is constructed before the constructor body runs, so its path is
// ready there.
struct FieldFixture {
    FieldFixture(MDLayout m, long nrecs, const qvtest::ValueFn& fn) : layout(m) {
        qvtest::write_header(dir.path(), m);
        qvtest::write_records(dir.path(), "vbins", m, nrecs, fn);
        field = std::make_shared<Field>(std::make_shared<MD_RawData>(dir.path(), "vbins", "d", m.nperbin));
    }
    TempDir dir;
    MDLayout layout;
    std::shared_ptr<Field> field;
};

// A file that cannot be opened gives an empty vector rather than an error, which the size checks
// that follow then catch.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// One value formatted through a printf format, because DX lines are compared with such strings
// character for character.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The vertex values of a DX file in file order.
std::vector<double> dx_values(const std::vector<std::string>& lines) {
    std::vector<double> v;
    for (std::size_t n = 7; n + 1 < lines.size(); ++n) {
        std::istringstream in(lines[n]);
        for (double x; in >> x;) v.push_back(x);
    }
    return v;
}

// One record and one component of a five-index array, copied out as an x-y-z block so that two
// arrays can be compared with ==.
Array3 block_of(const FieldArray& data, std::size_t rec = 0, std::size_t comp = 0) {
    Array3 b = xt::zeros<double>({data.shape(0), data.shape(1), data.shape(2)});
    for (std::size_t i = 0; i < b.shape(0); ++i)
        for (std::size_t j = 0; j < b.shape(1); ++j)
            for (std::size_t k = 0; k < b.shape(2); ++k) b(i, j, k) = data(i, j, k, rec, comp);
    return b;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted because the order of directory iteration is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// --- OpenDX volumes ------------------------------------------------------------------------

TEST(WriteDX, ThirtyTwoBySixteenByOneBinsGiveFullLinesOnly) {
    // Values depend on the x index only: with x slowest, the first 34 values
    // (one x plane of 17 x 2 vertices) are the first plane's.
    FieldFixture f({32, 16, 1, 1, 32.0, 8.0, 2.0}, 1, [](long i, long, long, long, long) { return double(i); });
    const std::string out = f.dir / "vol";
    std::filesystem::create_directory(out);
    f.field->write_dx_file(0, 1, out);
    const auto lines = read_lines(out + "/DATA0.dx");
    // 33 × 17 × 2 = 1122 vertices at three per line make 374 full lines, between the 7 header
    // lines and one closing line.
    ASSERT_EQ(lines.size(), 7u + 374u + 1u);
    EXPECT_EQ(lines[0], "object 1 class gridpositions counts      33      17       2");
    // The origin is the first bin centre: −16 + 1/2 in x and −4 + 0.5/2 in y, for domains of 32
    // and 8 split into 32 and 16 bins.
    EXPECT_EQ(lines[1], "origin           -15.5           -3.75               0");
    EXPECT_EQ(lines[2], "delta                1 0 0");
    EXPECT_EQ(lines[3], "delta 0              0.5 0");
    // One bin in z: its width is the reader's bin width.
    EXPECT_EQ(lines[4], "delta 0 0                2");
    EXPECT_EQ(lines[5], "object 2 class gridconnections counts      33      17       2");
    EXPECT_EQ(lines[6], "object 3 class array type double rank 0 items    1122 data follows");
    for (std::size_t n = 7; n < 7 + 374; ++n) {
        // Three %16E fields and a trailing blank make 49 characters.
        ASSERT_EQ(lines[n].size(), 49u) << "line " << n;
        ASSERT_EQ(lines[n].back(), ' ') << "line " << n;
    }
    EXPECT_EQ(lines.back(), "object \"field\" class field ");
    EXPECT_EQ(lines[7], fmt("%16E", 0.0) + fmt("%16E", 0.0) + fmt("%16E", 0.0) + " ");

    const auto v = dx_values(lines);
    ASSERT_EQ(v.size(), 1122u);
    // The 33 vertex planes are spaced evenly between the first bin's value 0 and the last bin's
    // 31, so plane I = 16 holds 15.5.
    for (std::size_t I = 0; I < 33; ++I)
        for (std::size_t n = 0; n < 34; ++n) ASSERT_NEAR(v[I * 34 + n], I * 31.0 / 32.0, 1e-6) << I << " " << n;
}

TEST(WriteDX, ThreeCubedBinsEndWithAShortLine) {
    FieldFixture f({3, 3, 3, 1, 3.0, 3.0, 3.0}, 1,
                   [](long i, long j, long k, long, long) { return 1.0 * i + 10.0 * j + 100.0 * k; });
    const std::string out = f.dir / "vol/";
    std::filesystem::create_directory(out);
    f.field->write_dx_file(0, 1, out);
    const auto lines = read_lines(out + "DATA0.dx");
    // 4 × 4 × 4 = 64 vertices fill 21 full lines and a last line holding one value.
    ASSERT_EQ(lines.size(), 7u + 22u + 1u);
    EXPECT_EQ(lines[0], "object 1 class gridpositions counts       4       4       4");
    EXPECT_EQ(lines[6], "object 3 class array type double rank 0 items      64 data follows");
    for (std::size_t n = 7; n < 7 + 21; ++n) EXPECT_EQ(lines[n].size(), 49u);
    // 64 = 21 * 3 + 1: the last vertex (3, 3, 3) alone, then 11 blanks.
    EXPECT_EQ(lines[28], fmt("%16E", 2.0 + 20.0 + 200.0) + "           ");
    const auto v = dx_values(lines);
    ASSERT_EQ(v.size(), 64u);
    // Bin values 0 to 2 along each axis stretch over vertices 0 to 3, so vertex (3, 3, 3) holds
    // 222. %16E keeps six decimals of the mantissa, which for values up to 222 rounds by at most
    // 5e-5, well inside the 2e-4 margin.
    for (int I = 0; I < 4; ++I)
        for (int J = 0; J < 4; ++J)
            for (int K = 0; K < 4; ++K)
                EXPECT_NEAR(v[(I * 4 + J) * 4 + K], (I + 10.0 * J + 100.0 * K) * 2.0 / 3.0, 2e-4) << I << J << K;
}

TEST(WriteDX, WritesEachRecordOfTheHalfOpenRangeAndReturnsMeanExtremes) {
    // Record r holds 100 r + i along x (4 bins), so its extremes are 100 r and 100 r + 3.
    FieldFixture f({4, 2, 2, 1, 4.0, 2.0, 2.0}, 5, [](long i, long, long, long r, long) { return 100.0 * r + i; });
    const std::string out = f.dir / "dx";  // no trailing slash
    std::filesystem::create_directory(out);
    // Records 3 and 4 of the half-open range 3 to 5.
    const auto [lo, hi] = f.field->write_dx_file(3, 5, out);
    EXPECT_EQ(listing(out), (std::vector<std::string>{"DATA3.dx", "DATA4.dx"}));
    // The extremes are means over the written records: (300 + 400) / 2 = 350 and (303 + 403) / 2 =
    // 353.
    EXPECT_DOUBLE_EQ(lo, 350.0);
    EXPECT_DOUBLE_EQ(hi, 353.0);

    // Past the last record (4): the earlier records are written, then the read fails.
    const std::string more = f.dir / "more";
    std::filesystem::create_directory(more);
    EXPECT_THROW(f.field->write_dx_file(3, 6, more), OutsideRecRange);
    EXPECT_EQ(listing(more), (std::vector<std::string>{"DATA3.dx", "DATA4.dx"}));

    // Default directory: the field's own vmd/vol_data/.
    std::filesystem::create_directories(f.dir / "vmd/vol_data");
    f.field->write_dx_file(1, 2);
    EXPECT_EQ(listing(f.dir / "vmd/vol_data"), (std::vector<std::string>{"DATA1.dx"}));
}

TEST(WriteDX, NormalisesVaryingRecordsAndLeavesUniformOnesAlone) {
    struct Case {
        const char* name;
        qvtest::ValueFn fn;
        double lo, hi;  // expected extremes of the written component
    };
    const std::vector<Case> cases{
        {"uniform", [](long, long, long, long, long c) { return c == 1 ? 7.0 : -1.0; }, 7.0, 7.0},
        {"zero", [](long, long, long, long, long) { return 0.0; }, 0.0, 0.0},
        {"varying", [](long i, long j, long, long, long c) { return c == 1 ? 5.0 + 2.0 * i - j : 0.0; }, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        // 3 × 2 × 2 bins, two components and one record.
        FieldFixture f({3, 2, 2, 2, 3.0, 2.0, 2.0}, 1, c.fn);
        std::filesystem::create_directory(f.dir / "o");
        // The fourth argument picks component 1, and the fifth asks for normalising: a constant
        // record keeps its value (7 or 0), and a varying one is stretched to run from 0 to 1.
        const auto [lo, hi] = f.field->write_dx_file(0, 1, f.dir / "o", 1, true);
        EXPECT_DOUBLE_EQ(lo, c.lo) << c.name;
        EXPECT_DOUBLE_EQ(hi, c.hi) << c.name;
        const auto v = dx_values(read_lines(f.dir / "o/DATA0.dx"));
        // 4 × 3 × 3 vertices for 3 × 2 × 2 bins.
        ASSERT_EQ(v.size(), 4u * 3u * 3u) << c.name;
        for (double x : v) {
            // No NaN appears, even for records whose range is zero.
            ASSERT_FALSE(std::isnan(x)) << c.name;
            ASSERT_GE(x, c.lo - 1e-6) << c.name;
            ASSERT_LE(x, c.hi + 1e-6) << c.name;
        }
        EXPECT_NEAR(*std::min_element(v.begin(), v.end()), c.lo, 1e-6) << c.name;
        EXPECT_NEAR(*std::max_element(v.begin(), v.end()), c.hi, 1e-6) << c.name;
    }
}

TEST(WriteDX, OriginAndFailures) {
    FieldFixture f({2, 2, 2, 1, 2.0, 2.0, 2.0}, 2, [](long i, long, long, long, long) { return double(i); });
    std::filesystem::create_directory(f.dir / "o");
    // The sixth argument sets the origin directly, in place of the first bin centre.
    f.field->write_dx_file(0, 1, f.dir / "o", 0, false, std::vector<double>{1.0, 2.5, -3.0});
    const auto lines = read_lines(f.dir / "o/DATA0.dx");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "origin               1             2.5              -3");

    // An origin needs exactly three values.
    EXPECT_THROW(f.field->write_dx_file(0, 1, f.dir / "o", 0, false, std::vector<double>{1.0, 2.0}), FormatError);
    EXPECT_THROW(f.field->write_dx_file(0, 1, f.dir / "o", 1), FormatError);  // one component only
    EXPECT_THROW(f.field->write_dx_file(1, 1, f.dir / "o"), FormatError);     // empty range
    // A missing directory fails on the file creation and leaves nothing behind.
    EXPECT_THROW(f.field->write_dx_file(0, 1, f.dir / "absent"), FileError);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "absent"));
}

// --- vertices and faces -----------------------------------------------------------------------

TEST(CellCentres, InterpolatedVerticesExtendHalfABinBeyondTheCentres) {
    // A field linear in the coordinates is reproduced exactly at the vertices,
    // which lie half a bin outside the outer centres; the single z bin uses the
    // reader's width (vertices at z = -1 and 1 for a domain of 2).
    FieldFixture f({4, 3, 1, 1, 4.0, 6.0, 2.0}, 1, [](long, long, long, long, long) { return 0.0; });
    const Grid& g = f.field->grid;
    Array3 cells = xt::zeros<double>({std::size_t{4}, std::size_t{3}, std::size_t{1}});
    // Linear in the centre coordinates, so each vertex must hold the same linear function at its
    // own position.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 3; ++j) cells(i, j, 0) = 1.0 + 2.0 * g[0](i) - 0.5 * g[1](j);
    const Array3 v = f.field->cellcentre2vertex(cells, "interp");
    ASSERT_EQ(v.shape(0), 5u);
    ASSERT_EQ(v.shape(1), 4u);
    ASSERT_EQ(v.shape(2), 2u);
    for (std::size_t I = 0; I < 5; ++I)
        for (std::size_t J = 0; J < 4; ++J)
            for (std::size_t K = 0; K < 2; ++K) {
                // Vertices run from −2 to 2 in x (four bins of width 1) and from −3 to 3 in y
                // (three bins of width 2).
                const double x = -2.0 + 1.0 * I, y = -3.0 + 2.0 * J;
                EXPECT_NEAR(v(I, J, K), 1.0 + 2.0 * x - 0.5 * y, 1e-12) << I << J << K;
            }
}

TEST(CellCentres, FacesAreNeighbourMeansInsideAndExtrapolatedOnTheBoundary) {
    FieldFixture f({4, 3, 2, 1, 4.0, 3.0, 2.0}, 1, [](long, long, long, long, long) { return 0.0; });
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> U(-1, 1);
    Array3 c = xt::zeros<double>({std::size_t{4}, std::size_t{3}, std::size_t{2}});
    for (double& x : c) x = U(rng);
    // Face a is the lower face along axis a, and face a + 3 the upper one.
    const Array4 faces = f.field->cellcentre2surface(c);
    ASSERT_EQ(faces.shape(0), 4u);
    ASSERT_EQ(faces.shape(3), 6u);
    const std::array<std::size_t, 3> n{4, 3, 2};
    for (std::size_t a = 0; a < 3; ++a) {
        // The unit step along axis a.
        const std::array<std::size_t, 3> e{a == 0 ? 1u : 0u, a == 1 ? 1u : 0u, a == 2 ? 1u : 0u};
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                for (std::size_t k = 0; k < 2; ++k) {
                    // The cell's index along axis a, which decides whether it has a neighbour on
                    // each side.
                    const std::size_t m = std::array<std::size_t, 3>{i, j, k}[a];
                    auto at = [&](long step) { return c(i + step * e[0], j + step * e[1], k + step * e[2]); };
                    // At the domain edge, the face value is the line through the two nearest
                    // centres, carried half a cell outwards: centres 1 and 3 give 1.5 − 1.5 = 0.
                    const double lower = m > 0 ? 0.5 * (at(-1) + at(0)) : 1.5 * at(0) - 0.5 * at(1);
                    const double upper = m + 1 < n[a] ? 0.5 * (at(0) + at(1)) : 1.5 * at(0) - 0.5 * at(-1);
                    EXPECT_NEAR(faces(i, j, k, a), lower, 1e-12) << "axis " << a << " cell " << i << j << k;
                    EXPECT_NEAR(faces(i, j, k, a + 3), upper, 1e-12) << "axis " << a << " cell " << i << j << k;
                }
    }
}

TEST(CellCentres, FieldLinearInXHasFaceDifferencesOfSlopeTimesWidth) {
    // Five bins of width 0.4 in x, a single bin in y (faces there equal the cell).
    FieldFixture f({5, 1, 2, 1, 2.0, 1.0, 2.0}, 1, [](long, long, long, long, long) { return 0.0; });
    const double slope = -3.0;
    Array3 c = xt::zeros<double>({std::size_t{5}, std::size_t{1}, std::size_t{2}});
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t k = 0; k < 2; ++k) c(i, 0, k) = slope * f.field->grid[0](i) + 10.0 * k;
    const Array4 faces = f.field->cellcentre2surface(c, "interp");
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t k = 0; k < 2; ++k) {
            // The upper and lower x faces are one bin apart, so their difference is slope × 0.4 =
            // −1.2. Faces 1 and 4 are the y faces, and they equal the cell because y has one bin.
            EXPECT_NEAR(faces(i, 0, k, 3) - faces(i, 0, k, 0), slope * 0.4, 1e-12) << i << k;
            EXPECT_NEAR(faces(i, 0, k, 1), c(i, 0, k), 1e-12);
            EXPECT_NEAR(faces(i, 0, k, 4), c(i, 0, k), 1e-12);
        }
}

TEST(CellCentres, UnknownMethodsAndMismatchedBlocksAreErrors) {
    FieldFixture f({3, 2, 2, 1, 3.0, 2.0, 2.0}, 1, [](long, long, long, long, long) { return 0.0; });
    const Array3 good = xt::zeros<double>({std::size_t{3}, std::size_t{2}, std::size_t{2}});
    const Array3 bad = xt::zeros<double>({std::size_t{2}, std::size_t{2}, std::size_t{2}});
    // Names must match exactly: vertices refuse "nearest" and "Zoom", faces refuse "zoom", and
    // each refusal carries the message "Unknown method".
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { f.field->cellcentre2vertex(good, "nearest"); },
             [&] { f.field->cellcentre2vertex(good, "Zoom"); },
             [&] { f.field->cellcentre2surface(good, "zoom"); },
         }) {
        try {
            call();
            ADD_FAILURE() << "no error for an unknown method";
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "Unknown method");
        }
    }
    // A 2 × 2 × 2 block on a 3 × 2 × 2 grid is refused by all three conversions.
    EXPECT_THROW(f.field->cellcentre2vertex(bad, "interp"), FormatError);
    EXPECT_THROW(f.field->cellcentre2surface(bad), FormatError);
    EXPECT_THROW(f.field->field_interpolator(bad), FormatError);
}

TEST(CellCentres, InterpolatorAndGridEvaluation) {
    FieldFixture f({3, 2, 1, 1, 3.0, 2.0, 1.0}, 1, [](long, long, long, long, long) { return 0.0; });
    Array3 c = xt::zeros<double>({std::size_t{3}, std::size_t{2}, std::size_t{1}});
    const Grid& g = f.field->grid;  // x: -1, 0, 1; y: -0.5, 0.5
    // c = x² + 4y, interpolated linearly between centres and extrapolated beyond them.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) c(i, j, 0) = g[0](i) * g[0](i) + 4.0 * g[1](j);
    const GridInterpolator fn = f.field->field_interpolator(c);
    EXPECT_DOUBLE_EQ(fn(-0.5, 0.0, 0.0), 0.5);   // between x = -1 (1) and 0 (0)
    EXPECT_DOUBLE_EQ(fn(2.0, 0.0, 0.0), 2.0);    // beyond x = 1 along the last cell's slope
    EXPECT_DOUBLE_EQ(fn(0.0, 1.5, 9.0), 6.0);    // beyond y; z has a single bin
    Axis1D x = xt::zeros<double>({std::size_t{2}}), y = xt::zeros<double>({std::size_t{3}}),
           z = xt::zeros<double>({std::size_t{1}});
    x(0) = -1;
    x(1) = 2;
    y(0) = -0.5;
    y(1) = 0;
    y(2) = 0.5;
    // Evaluates the interpolator at every (x, y, z) taken from the three axes, so the shape
    // follows the axes' lengths.
    const Array3 all = Field::interp_3Darrays(fn, x, y, z);
    ASSERT_EQ(all.shape(0), 2u);
    ASSERT_EQ(all.shape(1), 3u);
    ASSERT_EQ(all.shape(2), 1u);
    // x = −1, y = −0.5: 1 − 2 = −1.
    EXPECT_DOUBLE_EQ(all(0, 0, 0), -1.0);
    // x = 2 extrapolates to 2 as above, and y = 0.5 adds 4 · 0.5 = 2.
    EXPECT_DOUBLE_EQ(all(1, 2, 0), 2.0 + 2.0);
    // y = 0 lies midway between −0.5 and 0.5, where 4y averages to 0, so only the x part 2
    // remains.
    EXPECT_DOUBLE_EQ(all(1, 1, 0), 2.0);
}

// --- profiles between the even and the cosine grid ------------------------------------------

TEST(ProfileMapping, StraightLinesLandOnTheOtherGridsPoints) {
    // Nine points on [−1, 2] in each grid.
    const long Ny = 9;
    const double a = -1, b = 2;
    const Axis1D even = linspace(a, b, Ny), cosine = numerics::cosine_grid(Ny, a, b);
    const Axis1D on_even = 3.0 * even - 1.0, on_cosine = 3.0 * cosine - 1.0;
    // Data linear in position is carried exactly between the grids, so 3y − 1 sampled on one grid
    // becomes 3y − 1 at the other grid's points.
    const Axis1D to_cosine = Field::map_data_lineartocosine(on_even, Ny, a, b);
    const Axis1D to_even = Field::map_data_cosinetolinear(on_cosine, Ny, a, b);
    for (long k = 0; k < Ny; ++k) {
        EXPECT_NEAR(to_cosine(k), on_cosine(k), 1e-12) << k;
        EXPECT_NEAR(to_even(k), on_even(k), 1e-12) << k;
    }
}

TEST(ProfileMapping, RoundTripOfASmoothProfileReturnsCloseToTheInput) {
    const long Ny = 33;
    const double a = -1, b = 1;
    const Axis1D y = numerics::cosine_grid(Ny, a, b);
    Axis1D u = xt::zeros<double>({std::size_t(Ny)});
    for (long k = 0; k < Ny; ++k) u(k) = std::sin(1.3 * y(k)) + y(k) * y(k);
    const Axis1D back = Field::map_data_lineartocosine(Field::map_data_cosinetolinear(u, Ny, a, b), Ny, a, b);
    // The interior stays within 1e-3 of the input, and both end points come back exactly.
    for (long k = 2; k < Ny - 2; ++k) EXPECT_NEAR(back(k), u(k), 1e-3) << k;
    EXPECT_DOUBLE_EQ(back(0), u(0));
    EXPECT_DOUBLE_EQ(back(Ny - 1), u(Ny - 1));
}

TEST(ProfileMapping, WrongLengthsAreErrors) {
    const Axis1D v = linspace(0, 1, 5);
    // The data has 5 points, so an Ny of 6 or 4 is refused.
    EXPECT_THROW(Field::map_data_lineartocosine(v, 6, 0, 1), FormatError);
    EXPECT_THROW(Field::map_data_cosinetolinear(v, 4, 0, 1), FormatError);
    EXPECT_THROW(Field::map_data_cosinetolinear(v, 5, 1, 1), FormatError);  // all points coincide
}

TEST(Map3D, MapsEveryYProfileAndNamesTheIndices) {
    // Each y profile is linear in the cosine-grid position with its own slope,
    // so it lands on the even grid exactly.
    const long Ny = 6;
    // Two x bins, six y bins and three z bins with two components; the data below holds two
    // records built by hand.
    FieldFixture f({2, Ny, 3, 2, 2.0, 6.0, 3.0}, 1, [](long, long, long, long, long) { return 0.0; });
    const Axis1D yc = numerics::cosine_grid(Ny, 0.0, 1.0), ye = linspace(0.0, 1.0, Ny);
    FieldArray data = xt::zeros<double>({std::size_t{2}, std::size_t(Ny), std::size_t{3}, std::size_t{2}, std::size_t{2}});
    // Each (i, k, r, c) gets its own slope, so any mix-up between profiles would show.
    auto slope = [](std::size_t i, std::size_t k, std::size_t r, std::size_t c) { return 1.0 + i + 2.0 * k + 5.0 * r - 3.0 * c; };
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < std::size_t(Ny); ++j)
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t r = 0; r < 2; ++r)
                    for (std::size_t c = 0; c < 2; ++c) data(i, j, k, r, c) = slope(i, k, r, c) * yc(j) + 0.5 * c;
    MessageCapture said;
    // Only the y flag is set, and the cosine grid has the data's six y points on [0, 1].
    const FieldArray out = f.field->map_3Ddata_cosinetolinear(data, {false, true, false}, CosineGrid{Ny, 0.0, 1.0});
    ASSERT_EQ(out.shape(), data.shape());
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < std::size_t(Ny); ++j)
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t r = 0; r < 2; ++r)
                    for (std::size_t c = 0; c < 2; ++c)
                        EXPECT_NEAR(out(i, j, k, r, c), slope(i, k, r, c) * ye(j) + 0.5 * c, 1e-12);
    // One message per mapped profile, 2 × 3 × 2 × 2 = 12 in all, naming (i, k, r, c) with the
    // component running fastest and x slowest.
    ASSERT_EQ(said.lines.size(), 2u * 3u * 2u * 2u);
    EXPECT_EQ(said.lines.front(), "(0, 0, 0, 0)");
    EXPECT_EQ(said.lines[1], "(0, 0, 0, 1)");
    EXPECT_EQ(said.lines.back(), "(1, 2, 1, 1)");
}

TEST(Map3D, NeedsACosineGridOfTheDataYSizeAndOnlyTheYFlag) {
    FieldFixture f({2, 4, 1, 1, 2.0, 4.0, 1.0}, 1, [](long, long, long, long, long) { return 0.0; });
    // Records 0 to 0, so one record.
    const FieldArray data = f.field->read(0, 0);
    try {
        // The defaults give no cosine grid, and the message must name both the field's directory
        // and the missing Ny, a and b.
        f.field->map_3Ddata_cosinetolinear(data);
        ADD_FAILURE() << "no error without a cosine grid";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(f.dir.path()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Ny, a and b"), std::string::npos) << e.what();
    }
    // Ny 5 does not match the data's four y bins.
    EXPECT_THROW(f.field->map_3Ddata_cosinetolinear(data, {false, true, false}, CosineGrid{5, 0, 1}), FormatError);
    // A flag on any axis other than y is refused, whether alone or together with y.
    EXPECT_THROW(f.field->map_3Ddata_cosinetolinear(data, {true, true, false}, CosineGrid{4, 0, 1}), FormatError);
    EXPECT_THROW(f.field->map_3Ddata_cosinetolinear(data, {false, false, true}, CosineGrid{4, 0, 1}), FormatError);
    MessageCapture quiet;
    // With no axis flagged the call succeeds; quiet takes any messages it gives.
    EXPECT_NO_THROW(f.field->map_3Ddata_cosinetolinear(data, {false, false, false}, CosineGrid{4, 0, 1}));
}

// --- ASCII fields -----------------------------------------------------------------------------

TEST(WriteAscii, WalksXYZThenComponentsWithFlaggedAxesReversed) {
    // Value 100 i + 10 j + c + 0.1 + 1000 r tells every index apart.
    FieldFixture f({2, 3, 1, 2, 2.0, 3.0, 1.0}, 3,
                   [](long i, long j, long, long r, long c) { return 100.0 * i + 10.0 * j + c + 0.1 + 1000.0 * r; });
    const std::string out = f.dir / "asc";  // no trailing slash
    std::filesystem::create_directory(out);
    // Records 1 and 2 of the half-open range, one file each; false leaves the y profiles on the
    // even grid.
    const auto paths = f.field->write_asciifield(1, 3, out, false);
    EXPECT_EQ(paths, (std::vector<std::string>{out + "/u1.asc", out + "/u2.asc"}));
    EXPECT_EQ(listing(out), (std::vector<std::string>{"u1.asc", "u2.asc"}));

    const auto lines = read_lines(out + "/u1.asc");
    const std::vector<std::array<int, 3>> order{  // (i, j, c) in file order, y walked downwards
        {0, 2, 0}, {0, 2, 1}, {0, 1, 0}, {0, 1, 1}, {0, 0, 0}, {0, 0, 1},
        {1, 2, 0}, {1, 2, 1}, {1, 1, 0}, {1, 1, 1}, {1, 0, 0}, {1, 0, 1}};
    ASSERT_EQ(lines.size(), order.size());
    for (std::size_t n = 0; n < order.size(); ++n) {
        const auto [i, j, c] = order[n];
        // Record 1 adds 1000, so the first line, (0, 2, 0), holds 1020.1.
        EXPECT_EQ(std::strtod(lines[n].c_str(), nullptr), 100.0 * i + 10.0 * j + c + 0.1 + 1000.0) << n;
    }
    const auto second = read_lines(out + "/u2.asc");
    ASSERT_EQ(second.size(), order.size());
    EXPECT_EQ(second[4], "2000.0999999999999");  // %.17g of 2000.1

    // Flipping x as well, into the field's own directory by default.
    const auto own = f.field->write_asciifield(1, 2, std::nullopt, false, {true, true, false});
    // Without a directory, the field's own directory path is used as it stands; path() already
    // ends in a separator, as the plain concatenation shows.
    ASSERT_EQ(own, (std::vector<std::string>{f.dir.path() + "u1.asc"}));
    const auto flipped = read_lines(own[0]);
    ASSERT_EQ(flipped.size(), order.size());
    // With x flipped as well, the first line is i = 1, j = 2, c = 0 of record 1: 100 + 20 + 0.1 +
    // 1000.
    EXPECT_EQ(std::strtod(flipped[0].c_str(), nullptr), 100.0 + 20.0 + 0.1 + 1000.0);
}

TEST(WriteAscii, MapsProfilesOntoTheCosineGridWhenAsked) {
    const long Ny = 5;
    FieldFixture f({1, Ny, 1, 1, 1.0, 5.0, 1.0}, 1, [](long, long j, long, long, long) { return 2.0 * j; });
    // Even-grid values 2 j on [0, 4] are the line y -> 2 y, so the cosine grid's values are 2 y_k.
    const auto paths = f.field->write_asciifield(0, 1, std::nullopt, true, {false, false, false}, CosineGrid{Ny, 0.0, 4.0});
    // at() throws if no path came back.
    const auto lines = read_lines(paths.at(0));
    const Axis1D yc = numerics::cosine_grid(Ny, 0.0, 4.0);
    ASSERT_EQ(lines.size(), std::size_t(Ny));
    for (long k = 0; k < Ny; ++k) EXPECT_NEAR(std::strtod(lines[k].c_str(), nullptr), 2.0 * yc(k), 1e-12) << k;
    // The even grid's value at j = 1 is 2, and the cosine point there is not at y = 1.
    EXPECT_NE(lines[1], "2");  // moved off the even grid

    // Without a grid (or with one of another size) nothing is written.
    const std::string out = f.dir / "none";
    std::filesystem::create_directory(out);
    EXPECT_THROW(f.field->write_asciifield(0, 1, out), FormatError);
    EXPECT_THROW(f.field->write_asciifield(0, 1, out, true, {false, true, false}, CosineGrid{4, 0.0, 4.0}), FormatError);
    // Both refusals happen before any file is created.
    EXPECT_TRUE(listing(out).empty());
}

// --- binned record files -------------------------------------------------------------------

TEST(FieldWrite, WritesThroughTheReaderInItsFormAndReadsBack) {
    FieldFixture f({3, 2, 2, 2, 3.0, 2.0, 2.0}, 3, [](long i, long j, long k, long r, long c) {
        return i + 10.0 * j + 100.0 * k + 1000.0 * r + 0.5 * c;
    });
    // Records 0 to 2 with both ends included, as data(r + 1) for r up to 1 below shows.
    const FieldArray data = f.field->read(0, 2);
    TempDir out;
    // The output directory needs the same header before it can hold records.
    qvtest::write_header(out.path(), f.layout);
    WriteOptions o;
    // With startrec 1, data's record 1 is written first: the copy's records 0 and 1 are data's
    // records 1 and 2.
    o.startrec = 1;
    f.field->write(data, out.path(), "copy", o);
    // The MD reader writes in the form it was opened on: one file of all records.
    ASSERT_TRUE(std::filesystem::is_regular_file(out / "copy"));
    MD_RawData back(out.path(), "copy", "d", 2);
    const FieldArray again = back.read(0, 1);
    ASSERT_EQ(again.shape(3), 2u);
    // Only component 1 is compared, record by record.
    for (std::size_t r = 0; r < 2; ++r)
        EXPECT_EQ(block_of(again, r, 1), block_of(data, r + 1, 1));
}
