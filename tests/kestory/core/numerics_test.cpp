/*
 * Checks the array helpers of kestory::numerics against values worked by hand or by brute force:
 * sums and NaN-skipping means over any set of axes, finite-difference gradients on even and uneven
 * spacing, centroids and volumes of polyhedral cells given as points, faces, owners and
 * neighbours, a Hann window and an FFT over chosen axes. Random inputs come from a seeded
 * generator, so each run sees the same numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/numerics.hpp"

using namespace kestory;
using namespace kestory::numerics;

namespace {
// Fills an array of the given shape with values drawn uniformly from (-1, 1); the same seed gives
// the same array on every run.
Array random_array(const std::vector<std::size_t>& shape, unsigned seed) {
    Array a = xt::zeros<double>(shape);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    for (auto& v : a) v = d(gen);
    return a;
}

// Reference sum with explicit multi-indices.
double brute_sum(const Array& a, const std::vector<bool>& reduce, const std::vector<std::size_t>& keep_index) {
    double s = 0;
    std::vector<std::size_t> idx(a.dimension(), 0);
    // Each flat position is decoded into a multi-index with axis 0 varying fastest: for shape {3,
    // 4}, n = 5 gives 5 % 3 = 2, then 1 % 4 = 1, so idx is {2, 1}.
    for (std::size_t n = 0; n < a.size(); ++n) {
        std::size_t rest = n;
        for (std::size_t d = 0; d < a.dimension(); ++d) {
            idx[d] = rest % a.shape(d);
            rest /= a.shape(d);
        }
        // keep_index lists the wanted index of each non-reduced axis in axis order, and an element
        // counts only if every kept axis matches; with all axes reduced nothing is compared and
        // the whole array is summed.
        bool match = true;
        std::size_t kept = 0;
        for (std::size_t d = 0; d < a.dimension(); ++d) {
            if (reduce[d]) continue;
            match = match && idx[d] == keep_index[kept++];
        }
        if (match) s += a.data()[n];
    }
    return s;
}
}  // namespace

TEST(Numerics, SumOverAnySetOfAxes) {
    const std::vector<std::size_t> shape{3, 4, 2, 5, 2};
    Array a = random_array(shape, 7);
    // The 32 masks are every subset of the five axes, from no reduction (mask 0, where the sum is
    // the array itself) to all of them (mask 31, a zero-dimensional result of size 1).
    for (unsigned mask = 0; mask < 32; ++mask) {
        std::vector<std::size_t> axes;
        std::vector<bool> reduce(5);
        for (std::size_t d = 0; d < 5; ++d) {
            reduce[d] = mask & (1u << d);
            if (reduce[d]) axes.push_back(d);
        }
        Array s = sum_over_axes(a, axes);
        ASSERT_EQ(s.dimension(), 5 - axes.size());
        // check a few kept positions: first, last and a middle one
        std::vector<std::size_t> kept_shape(s.shape().begin(), s.shape().end());
        // For a zero-dimensional result all three positions are 0 and kept_shape is empty, so ki
        // stays empty; kept indices are decoded in the same axis-0-fastest order that brute_sum
        // uses.
        for (std::size_t flat : {std::size_t{0}, s.size() / 2, s.size() - 1}) {
            std::vector<std::size_t> ki;
            std::size_t rest = flat;
            for (auto n : kept_shape) {
                ki.push_back(rest % n);
                rest /= n;
            }
            EXPECT_NEAR(s.data()[flat], brute_sum(a, reduce, ki), 1e-12) << mask;
        }
        // With the third argument true the reduced axes stay as length-one axes, so the rank is
        // still 5 and the element count equals that of the plain sum.
        Array kept = sum_over_axes(a, axes, true);
        EXPECT_EQ(kept.dimension(), 5u);
        EXPECT_EQ(kept.size(), s.size());
    }
}

TEST(Numerics, GradientIsExactForQuadraticsInside) {
    Array a = xt::zeros<double>({std::size_t{6}, std::size_t{2}});
    // Both columns hold 0.25 x^2 at x = 0.5 i, whose derivative is 0.5 x; a central difference is
    // exact for a quadratic, so the inner rows match to rounding.
    for (std::size_t i = 0; i < 6; ++i) a(i, 0) = a(i, 1) = 0.25 * (i * 0.5) * (i * 0.5);
    Array g = gradient(a, 0, 0.5);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_NEAR(g(i, 1), 0.5 * i * 0.5, 1e-14);
    // The end rows use one-sided differences, which are not exact for the quadratic: at row 0 this
    // is (0.0625 - 0) / 0.5 = 0.125.
    EXPECT_NEAR(g(0, 0), (a(1, 0) - a(0, 0)) / 0.5, 1e-14);
    EXPECT_NEAR(g(5, 0), (a(5, 0) - a(4, 0)) / 0.5, 1e-14);
    // Along axis 1 the two columns are equal, so the difference across them is zero.
    EXPECT_EQ(gradient(a, 1, 1.0)(3, 0), 0.0);
}

TEST(Numerics, GradientOnUnevenPositionsIsExactForParabolasAndMatchesTheEvenOne) {
    const Axis1D x = {0.0, 0.1, 0.35, 0.4, 1.0};
    Array a = xt::zeros<double>({std::size_t{5}, std::size_t{2}});
    for (std::size_t i = 0; i < 5; ++i) a(i, 0) = a(i, 1) = 3.0 * x(i) - 2.0;
    const Array g = gradient(a, 0, x);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(g(i, 1), 3.0, 1e-12) << i;
    // Inside, exact for a parabola on uneven steps (second order, as numpy's
    // gradient with coordinates); the ends one-sided.
    for (std::size_t i = 0; i < 5; ++i) a(i, 0) = x(i) * x(i);
    const Array p = gradient(a, 0, x);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_NEAR(p(i, 0), 2.0 * x(i), 1e-12) << i;
    // The first end is the forward difference (0.01 - 0) / 0.1 = 0.1, and the last is the backward
    // one over the step of 0.6 from 0.4 to 1.0.
    EXPECT_NEAR(p(0, 0), 0.1, 1e-12);
    EXPECT_NEAR(p(4, 0), (1.0 - 0.16) / 0.6, 1e-12);
    const Array even = random_array({6, 3}, 7);
    // Positions evenly 0.5 apart must give the same result as passing the spacing 0.5 itself.
    const Array by_positions = gradient(even, 0, Axis1D{0.0, 0.5, 1.0, 1.5, 2.0, 2.5});
    const Array by_spacing = gradient(even, 0, 0.5);
    for (std::size_t i = 0; i < even.size(); ++i) EXPECT_NEAR(by_positions.data()[i], by_spacing.data()[i], 1e-12);
    // Two positions for an axis of length 6 is a FormatError.
    EXPECT_THROW(gradient(even, 0, Axis1D{0.0, 1.0}), FormatError);
}

// Cells given as OpenFOAM gives them: points, faces as point loops, the owner
// of every face and the neighbour of the inner ones (listed first).
struct PolyMeshCase {
    const char* name;
    std::vector<std::array<double, 3>> points;
    // Each face is a loop of point indices; owner has one cell per face, and neighbour has one per
    // inner face.
    std::vector<std::vector<std::int64_t>> faces;
    std::vector<std::int64_t> owner, neighbour;
    // Expected centroid and volume of each cell; the number of volumes is also the cell count
    // passed to polyhedral_cells.
    std::vector<std::array<double, 3>> centres;
    std::vector<double> volumes;
};

// Copies the points into an N x 3 array, one row per point.
Array points_array(const std::vector<std::array<double, 3>>& pts) {
    Array a = xt::zeros<double>({pts.size(), std::size_t{3}});
    for (std::size_t p = 0; p < pts.size(); ++p)
        for (std::size_t c = 0; c < 3; ++c) a(p, c) = pts[p][c];
    return a;
}

TEST(Numerics, PolyhedralCellsHaveTheirCentroidsAndVolumes) {
    // Two boxes 0.5 x 2 x 3 and 1.5 x 2 x 3 side by side from (1, -1, 2): the
    // shared face counts once for each with opposite signs.
    const std::vector<std::array<double, 3>> box_points = {
        {1, -1, 2}, {1.5, -1, 2}, {3, -1, 2}, {1, 1, 2}, {1.5, 1, 2}, {3, 1, 2},
        {1, -1, 5}, {1.5, -1, 5}, {3, -1, 5}, {1, 1, 5}, {1.5, 1, 5}, {3, 1, 5}};
    // A square pyramid on the unit square, apex at height 1: its centroid is a
    // quarter up, where the mean of its vertices (a fifth up) is not.
    const std::vector<std::array<double, 3>> pyramid_points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
    // A tetrahedron with no two edges alike: centroid the mean of its vertices, volume |det| / 6.
    const std::vector<std::array<double, 3>> tet_points = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}};
    // Expected values: the boxes have volumes 0.5 x 2 x 3 = 3 and 1.5 x 2 x 3 = 9, centred at x =
    // 1.25 and 2.25; the pyramid has base times height over 3 = 1/3; the tetrahedron has |2 * 3 *
    // 4| / 6 = 4, at the mean (0.5, 0.75, 1) of its vertices.
    const std::vector<PolyMeshCase> cases = {
        {"two boxes", box_points,
         {{1, 4, 10, 7}, {0, 6, 9, 3}, {0, 1, 7, 6}, {3, 9, 10, 4}, {0, 3, 4, 1}, {6, 7, 10, 9},
          {2, 5, 11, 8}, {1, 2, 8, 7}, {4, 10, 11, 5}, {1, 4, 5, 2}, {7, 8, 11, 10}},
         {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1},
         {1},
         {{1.25, 0, 3.5}, {2.25, 0, 3.5}},
         {3.0, 9.0}},
        {"pyramid", pyramid_points, {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}, {0, 0, 0, 0, 0}, {},
         {{0.5, 0.5, 0.25}}, {1.0 / 3.0}},
        {"tetrahedron", tet_points, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, {0, 0, 0, 0}, {},
         {{0.5, 0.75, 1.0}}, {4.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count of inner faces is the length of the neighbour list (one for the boxes, none
        // for the single cells), and the count of cells is the number of expected volumes.
        const CellGeometry g = polyhedral_cells(points_array(c.points), c.faces, c.owner, c.neighbour, c.neighbour.size(), c.volumes.size());
        ASSERT_EQ(g.centres.size(), c.centres.size());
        for (std::size_t cell = 0; cell < c.centres.size(); ++cell) {
            for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(g.centres[cell][a], c.centres[cell][a], 1e-12) << cell << " " << a;
            EXPECT_NEAR(g.volumes[cell], c.volumes[cell], 1e-12) << cell;
        }
    }
}

// Grid cells outside a resampled mesh are NaN: their mean skips them, and is
// NaN only where nothing else is left; the plain mean keeps a NaN, so a broken
// value shows.
TEST(Numerics, MeansSkipNaNValuesOnlyWhenAsked) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Array a = xt::zeros<double>({std::size_t{3}, std::size_t{2}});
    a(0, 0) = 1, a(1, 0) = 3, a(2, 0) = nan;
    a(0, 1) = nan, a(1, 1) = nan, a(2, 1) = nan;
    // Column 0 holds {1, 3, NaN}, so its mean over rows is 2; column 1 is all NaN, so its mean
    // stays NaN.
    const Array over_rows = mean_skipping_nan(a, {0});
    EXPECT_DOUBLE_EQ(over_rows(0), 2.0);
    EXPECT_TRUE(std::isnan(over_rows(1)));
    // Over columns, row 0 {1, NaN} gives 1, row 1 gives 3, and row 2 has only NaN.
    const Array over_columns = mean_skipping_nan(a, {1});
    EXPECT_DOUBLE_EQ(over_columns(0), 1.0);
    EXPECT_DOUBLE_EQ(over_columns(1), 3.0);
    EXPECT_TRUE(std::isnan(over_columns(2)));
    // Over both axes only the 1 and the 3 remain, giving a mean of 2 in a zero-dimensional result.
    EXPECT_DOUBLE_EQ(mean_skipping_nan(a, {0, 1})(), 2.0);
    EXPECT_EQ(mean_skipping_nan(a, {0}, true).dimension(), 2u);
    // The plain mean lets a single NaN through: column 0 has one, and the whole array has four.
    EXPECT_TRUE(std::isnan(mean_over_axes(a, {0})(0)));
    EXPECT_TRUE(std::isnan(mean_over_axes(a, {0, 1})()));
}

TEST(Numerics, HannWindowIsSymmetricAndZeroAtTheEnds) {
    auto w = hann(5);
    // For five points the window is 0, 0.5, 1, 0.5, 0: both ends are zero, the peak is in the
    // middle, and the values are symmetric about it.
    EXPECT_NEAR(w[0], 0.0, 1e-15);
    EXPECT_NEAR(w[2], 1.0, 1e-15);
    EXPECT_NEAR(w[1], w[3], 1e-15);
    EXPECT_NEAR(w[1], 0.5, 1e-15);
    // A window of length one is the single value 1.
    EXPECT_EQ(hann(1), std::vector<double>{1.0});
}

TEST(Numerics, FFTOverChosenAxesMatchesADirectSum) {
    Array a = random_array({4, 3, 5}, 11);
    CArray c(a);
    CArray X = fft_axes(c, {0, 2});
    // Spot checks a few output positions against the direct double sum over axes 0 and 2 with the
    // kernel exp(-2 pi i (k0 n0 / 4 + k2 n2 / 5)); axis 1 is not transformed, so j picks the same
    // slice in input and output.
    for (std::size_t k0 : {0u, 1u, 3u})
        for (std::size_t j : {0u, 2u})
            for (std::size_t k2 : {0u, 4u}) {
                std::complex<double> s = 0;
                for (std::size_t n0 = 0; n0 < 4; ++n0)
                    for (std::size_t n2 = 0; n2 < 5; ++n2)
                        s += a(n0, j, n2) * std::exp(std::complex<double>(0, -2 * M_PI * (double(k0 * n0) / 4 + double(k2 * n2) / 5)));
                EXPECT_NEAR(std::abs(X(k0, j, k2) - s), 0.0, 1e-12);
            }
    // With no axes the input comes back unchanged.
    EXPECT_EQ(fft_axes(c, {}), c);
}
