#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <xtensor/xmath.hpp>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/numerics_interp.hpp"

using namespace kestory;
using numerics::Block3;
using numerics::CubicSpline;

namespace {
Axis1D axis(std::initializer_list<double> v) {
    Axis1D out = xt::zeros<double>({v.size()});
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}
Axis1D axis(const std::vector<double>& v) {
    Axis1D out = xt::zeros<double>({v.size()});
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}
}  // namespace

// --- 1-D cubic spline ----------------------------------------------------------------

TEST(CubicSpline, ReproducesStraightLinesFromPointsInAnyOrder) {
    // A natural cubic spline through collinear points is that line; the points
    // arrive shuffled and unevenly spaced, so a spline built without sorting
    // them (or pairing values with the wrong positions) misses.
    const std::vector<double> x{2.5, -1.0, 0.0, 4.0, 1.2, 3.1};
    std::vector<double> y;
    for (double v : x) y.push_back(3.0 * v - 2.0);
    const CubicSpline s(x, y);
    for (double q : {-0.9, -0.3, 0.6, 1.9, 2.8, 3.9}) EXPECT_NEAR(s(q), 3.0 * q - 2.0, 1e-12) << q;
}

TEST(CubicSpline, IsCubicAccurateOnASmoothFunction) {
    // sin on 20 points: linear interpolation would be off by about 1.4e-2
    // between the knots, a cubic spline by well under 1e-3.
    const int n = 20;
    std::vector<double> x, y;
    for (int i = 0; i < n; ++i) {
        x.push_back(2 * std::numbers::pi * i / (n - 1));
        y.push_back(std::sin(x.back()));
    }
    const CubicSpline s(x, y);
    double worst = 0;
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(s(x[i]), y[i]);
    for (int i = 0; i + 1 < n; ++i) {
        const double mid = 0.5 * (x[i] + x[i + 1]);
        worst = std::max(worst, std::abs(s(mid) - std::sin(mid)));
    }
    EXPECT_LT(worst, 1e-3);
}

TEST(CubicSpline, OutsideTheRangeTakesTheNearerEndValue) {
    struct Case {
        const char* name;
        std::vector<double> x, y;
        double below, above;  // the values expected left and right of the points
    };
    const std::vector<Case> cases{
        {"ascending", {0, 1, 2, 3}, {5, 7, 6, 9}, 5, 9},
        {"descending input", {3, 2, 1, 0}, {9, 6, 7, 5}, 5, 9},
        {"two points", {1, 0}, {4, 2}, 2, 4},
        {"one point", {0.5}, {8}, 8, 8},
    };
    for (const auto& c : cases) {
        const CubicSpline s(c.x, c.y);
        EXPECT_EQ(s(-10.0), c.below) << c.name;
        EXPECT_EQ(s(10.0), c.above) << c.name;
    }
}

TEST(CubicSpline, FewPointsFallBackToLinearAndConstant) {
    const CubicSpline two({1.0, 3.0}, {10.0, 20.0});
    EXPECT_DOUBLE_EQ(two(1.5), 12.5);
    EXPECT_DOUBLE_EQ(two(2.0), 15.0);
    const CubicSpline one({2.0}, {-4.0});
    EXPECT_EQ(one(2.0), -4.0);
    EXPECT_EQ(one(2.1), -4.0);
}

TEST(CubicSpline, RejectsPointsItCannotInterpolate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(CubicSpline({}, {}), FormatError);
    EXPECT_THROW(CubicSpline({0, 1, 2}, {1, 2}), FormatError);
    EXPECT_THROW(CubicSpline({0, 1, 1, 2}, {1, 2, 3, 4}), FormatError);
    EXPECT_THROW(CubicSpline({0, nan, 2}, {1, 2, 3}), FormatError);
    EXPECT_THROW(CubicSpline({-1e308, 0, 1e308}, {1, 2, 3}), FormatError);
}

// --- zoom onto vertices ----------------------------------------------------------------------

TEST(ZoomOneMore, WalksEachAxisWithItsOwnSpline) {
    // An additive field g(i) + h(j) + q(k) zooms to the sum of the three 1-D
    // splines (the spline is linear in the data and keeps constants), so every
    // axis, its stride and its output positions j (N - 1) / N are checked.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(-5, 5);
    const std::array<std::size_t, 3> n{3, 4, 5};
    std::array<std::vector<double>, 3> parts;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t i = 0; i < n[a]; ++i) parts[a].push_back(U(rng));
    Block3 block = xt::zeros<double>({n[0], n[1], n[2]});
    for (std::size_t i = 0; i < n[0]; ++i)
        for (std::size_t j = 0; j < n[1]; ++j)
            for (std::size_t k = 0; k < n[2]; ++k) block(i, j, k) = parts[0][i] + parts[1][j] + parts[2][k];

    const Block3 out = numerics::zoom_one_more(block);
    ASSERT_EQ(out.shape(0), 4u);
    ASSERT_EQ(out.shape(1), 5u);
    ASSERT_EQ(out.shape(2), 6u);
    std::array<std::vector<double>, 3> zoomed;
    for (std::size_t a = 0; a < 3; ++a) {
        std::vector<double> pos;
        for (std::size_t i = 0; i < n[a]; ++i) pos.push_back(static_cast<double>(i));
        const CubicSpline s(pos, parts[a]);
        for (std::size_t j = 0; j <= n[a]; ++j) zoomed[a].push_back(s(static_cast<double>(j) * (n[a] - 1) / n[a]));
    }
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 5; ++j)
            for (std::size_t k = 0; k < 6; ++k)
                EXPECT_NEAR(out(i, j, k), zoomed[0][i] + zoomed[1][j] + zoomed[2][k], 1e-12) << i << j << k;
    // Corner-aligned: the corners are the input's corners.
    EXPECT_NEAR(out(0, 0, 0), block(0, 0, 0), 1e-12);
    EXPECT_NEAR(out(3, 4, 5), block(2, 3, 4), 1e-12);
}

TEST(ZoomOneMore, OneAndTwoPointAxes) {
    // 1 x 2 x 1: the single points are replicated, the pair is interpolated linearly.
    Block3 block = xt::zeros<double>({std::size_t{1}, std::size_t{2}, std::size_t{1}});
    block(0, 0, 0) = 2.0;
    block(0, 1, 0) = 8.0;
    const Block3 out = numerics::zoom_one_more(block);
    ASSERT_EQ(out.shape(0), 2u);
    ASSERT_EQ(out.shape(1), 3u);
    ASSERT_EQ(out.shape(2), 2u);
    const double expected[3] = {2.0, 5.0, 8.0};
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(out(i, j, k), expected[j]);

    const Block3 empty(Block3::shape_type{2, 0, 2});
    EXPECT_THROW(numerics::zoom_one_more(empty), FormatError);
}

// --- linear interpolation on a regular grid --------------------------------------------------

TEST(InterpLinear3D, UsesTheBracketingCellAndExtrapolatesFromTheOuterOnes) {
    // Values i^2-like on an uneven x axis: each cell has its own slope, so a
    // wrong cell gives a wrong answer. y and z have one point each (constant).
    struct Layout {
        const char* name;
        Axis1D x, v;
    };
    const std::vector<Layout> layouts{
        {"ascending", axis({0, 1, 3, 4}), axis({0, 1, 9, 16})},
        {"descending", axis({4, 3, 1, 0}), axis({16, 9, 1, 0})},
    };
    const std::vector<std::pair<double, double>> expect{
        {2.0, 5.0}, {0.5, 0.5}, {3.5, 12.5}, {1.0, 1.0}, {-1.0, -1.0}, {5.0, 23.0}};
    for (const auto& L : layouts) {
        Grid g{L.x, axis({0.5}), axis({-2})};
        Block3 v = xt::zeros<double>({std::size_t{4}, std::size_t{1}, std::size_t{1}});
        for (std::size_t i = 0; i < 4; ++i) v(i, 0, 0) = L.v(i);
        for (auto [x, want] : expect) {
            EXPECT_NEAR(numerics::interp_linear_3d(g, v, x, 0.5, -2), want, 1e-12) << L.name << " x=" << x;
            EXPECT_NEAR(numerics::interp_linear_3d(g, v, x, 7.0, 3.0), want, 1e-12) << L.name << " off the single points";
        }
    }
}

TEST(InterpLinear3D, IsExactForMultilinearFieldsInsideAndOutside) {
    const Grid g{axis({0, 0.5, 2}), axis({-1, 1}), axis({0, 1, 2, 4})};
    auto f = [](double x, double y, double z) { return 1 + 2 * x - 3 * y + 0.5 * z + 0.25 * x * y * z; };
    Block3 v = xt::zeros<double>({std::size_t{3}, std::size_t{2}, std::size_t{4}});
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j)
            for (std::size_t k = 0; k < 4; ++k) v(i, j, k) = f(g[0](i), g[1](j), g[2](k));
    for (auto [x, y, z] : std::vector<std::array<double, 3>>{{0.2, 0.3, 1.5}, {1.7, -0.9, 3.2}, {-1, 2, -1}, {3, -4, 6}})
        EXPECT_NEAR(numerics::interp_linear_3d(g, v, x, y, z), f(x, y, z), 1e-12) << x << " " << y << " " << z;
}

TEST(InterpLinear3D, GridCheckRejectsUnusableGrids) {
    Block3 v = xt::zeros<double>({std::size_t{3}, std::size_t{1}, std::size_t{1}});
    EXPECT_NO_THROW(numerics::check_regular_grid({axis({0, 1, 2}), axis({0}), axis({0})}, v, "t"));
    EXPECT_THROW(numerics::check_regular_grid({axis({0, 2, 1}), axis({0}), axis({0})}, v, "t"), FormatError);
    EXPECT_THROW(numerics::check_regular_grid({axis({0, 1, 1}), axis({0}), axis({0})}, v, "t"), FormatError);
    EXPECT_THROW(numerics::check_regular_grid({axis({0, 1}), axis({0}), axis({0})}, v, "t"), FormatError);
    EXPECT_THROW(numerics::check_regular_grid({axis({0, 1, 2}), axis({}), axis({0})}, v, "t"), FormatError);
}

// --- cosine grid --------------------------------------------------------------------------------

TEST(CosineGrid, RunsMonotonicallyFromAToBClusteredAtBothEnds) {
    struct Case {
        long Ny;
        double a, b;
    };
    for (const auto& c : std::vector<Case>{{5, 0, 1}, {33, -1, 1}, {8, 2, -3}, {2, 1, 4}}) {
        const Axis1D g = numerics::cosine_grid(c.Ny, c.a, c.b);
        ASSERT_EQ(g.size(), static_cast<std::size_t>(c.Ny));
        EXPECT_EQ(g(0), c.a);
        EXPECT_EQ(g(c.Ny - 1), c.b);
        const double sign = c.b > c.a ? 1 : -1;
        for (long k = 1; k < c.Ny; ++k) EXPECT_GT(sign * (g(k) - g(k - 1)), 0) << c.Ny << " at " << k;
        // Symmetric about the middle, and the end steps are the shortest.
        for (long k = 0; k < c.Ny; ++k) EXPECT_NEAR(g(k) + g(c.Ny - 1 - k), c.a + c.b, 1e-12);
        if (c.Ny > 3) {
            EXPECT_LT(std::abs(g(1) - g(0)), std::abs(g(c.Ny / 2) - g(c.Ny / 2 - 1)));
        }
    }
    // Point k is (b + a)/2 - (b - a)/2 cos(k pi / (Ny - 1)).
    EXPECT_NEAR(numerics::cosine_grid(5, 0, 1)(1), 0.5 - 0.5 * std::cos(std::numbers::pi / 4), 1e-15);
    EXPECT_EQ(numerics::cosine_grid(1, 3, 7).size(), 1u);
    EXPECT_EQ(numerics::cosine_grid(1, 3, 7)(0), 3.0);
    EXPECT_THROW(numerics::cosine_grid(0, 0, 1), FormatError);
}

// --- linear resampling along an axis ------------------------------------------------------------

// Each line of a random block along the middle axis against xt::interp of that line, for grids
// that shrink, grow, hit the source points exactly, reach past both ends or have one point.
TEST(LinearAxisResampler, MatchesXtInterpOnEveryLine) {
    struct Case {
        std::vector<double> from, to;
    };
    const std::vector<Case> cases{
        {{0.25, 0.75, 1.25, 1.75}, {0.5, 1.5}},
        {{0.5, 1.5}, {0.25, 0.75, 1.25, 1.75}},
        {{0, 1, 2, 3}, {0, 1, 2.5, 3}},
        {{1, 2, 4}, {-1, 0.5, 3, 7}},
        {{2}, {0, 1, 5}},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1, 1);
    const std::size_t inner = 3, outer = 2;
    for (const auto& c : cases) {
        const numerics::LinearAxisResampler resampler(axis(c.from), axis(c.to));
        ASSERT_EQ(resampler.to_size(), c.to.size());
        std::vector<double> in(inner * c.from.size() * outer), out(inner * c.to.size() * outer, -99);
        for (double& v : in) v = value(rng);
        resampler.apply(in.data(), inner, outer, out.data());
        for (std::size_t o = 0; o < outer; ++o) {
            for (std::size_t i = 0; i < inner; ++i) {
                Axis1D line = xt::empty<double>({c.from.size()});
                for (std::size_t j = 0; j < c.from.size(); ++j) line(j) = in[(o * c.from.size() + j) * inner + i];
                const Axis1D want = c.from.size() == 1 ? Axis1D(xt::zeros<double>({c.to.size()}) + line(0))
                                                       : Axis1D(xt::interp(axis(c.to), axis(c.from), line));
                for (std::size_t j = 0; j < c.to.size(); ++j)
                    EXPECT_NEAR(out[(o * c.to.size() + j) * inner + i], want(j), 1e-15)
                        << "case from " << c.from.size() << " to " << c.to.size() << ", target " << j;
            }
        }
    }
    EXPECT_THROW(numerics::LinearAxisResampler(axis({}), axis({1})), FormatError);
}
