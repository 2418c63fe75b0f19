// Means over axes whose bins differ in width weight each bin by its widths
// along the averaged axes (a volume mean), in every path a mean takes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "graded_reader.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/numerics.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::BinEdges;
using qvtest::MDLayout;
using qvtest::TempDir;

namespace {
const MDLayout kLayout{4, 5, 3, 2, 2.0, 5.0, 4.0};
constexpr long kRecords = 6;
// x and z uneven, y even.
const BinEdges kEdges{std::vector<double>{0.0, 0.1, 0.4, 1.0, 2.0}, {}, std::vector<double>{0.0, 1.0, 1.5, 4.0}};

// Cells whose index sum is a multiple of 4 are left out (NaN) when masked.
bool left_out(long i, long j, long k) { return (i + j + k) % 4 == 0; }

double value(long i, long j, long k, long r, long c) { return 50.0 * std::sin(1.1 * i + 0.6 * j * j + 2.3 * k + 0.4 * r + c) + i * k; }
double masked_value(long i, long j, long k, long r, long c) {
    return left_out(i, j, k) ? std::numeric_limits<double>::quiet_NaN() : value(i, j, k, r, c);
}

double width(std::size_t axis, long i) {
    return kEdges[axis].empty() ? 1.0 : kEdges[axis][static_cast<std::size_t>(i + 1)] - kEdges[axis][static_cast<std::size_t>(i)];
}

// The mean over `axes` of records first..last by its definition: each value
// weighted by the widths of its bins along the averaged spatial axes (or 1
// each when `weighted` is false), NaN values left out when `masked`.
Array brute_mean(const std::vector<int>& axes, long first, long last, bool weighted, bool masked,
                 const BinLimits& limits = {}) {
    std::array<long, 5> lo{0, 0, 0, first, 0}, hi{kLayout.nx, kLayout.ny, kLayout.nz, last + 1, kLayout.nperbin};
    for (std::size_t a = 0; a < 3; ++a) if (limits[a]) lo[a] = limits[a]->first, hi[a] = limits[a]->second;
    std::array<bool, 5> averaged{};
    for (int a : axes) averaged[static_cast<std::size_t>(a)] = true;
    std::vector<std::size_t> shape;
    std::array<std::size_t, 5> stride{};
    std::size_t n = 1;
    for (std::size_t a = 0; a < 5; ++a) {
        if (averaged[a]) continue;
        shape.push_back(static_cast<std::size_t>(hi[a] - lo[a]));
        stride[a] = n;
        n *= shape.back();
    }
    Array num = array_zeros(shape), den = array_zeros(shape);
    std::array<long, 5> at{};
    for (at[4] = lo[4]; at[4] < hi[4]; ++at[4])
        for (at[3] = lo[3]; at[3] < hi[3]; ++at[3])
            for (at[2] = lo[2]; at[2] < hi[2]; ++at[2])
                for (at[1] = lo[1]; at[1] < hi[1]; ++at[1])
                    for (at[0] = lo[0]; at[0] < hi[0]; ++at[0]) {
                        const double v = (masked ? masked_value : value)(at[0], at[1], at[2], at[3], at[4]);
                        if (masked && std::isnan(v)) continue;
                        double w = 1;
                        std::size_t out = 0;
                        for (std::size_t a = 0; a < 5; ++a) {
                            if (!averaged[a]) out += stride[a] * static_cast<std::size_t>(at[a] - lo[a]);
                            else if (weighted && a < 3) w *= width(a, at[a]);
                        }
                        num.data()[out] += w * v;
                        den.data()[out] += w;
                    }
    for (std::size_t i = 0; i < num.size(); ++i) num.data()[i] /= den.data()[i];
    return num;
}

void expect_close(const Array& got, const Array& want, const std::string& what) {
    ASSERT_EQ(got.shape(), want.shape()) << what;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got.data()[i], want.data()[i], 1e-12 * (1 + std::abs(want.data()[i]))) << what << ", entry " << i;
}

double largest_difference(const Array& a, const Array& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a.data()[i] - b.data()[i]));
    return d;
}

struct GradedField {
    explicit GradedField(bool masked) {
        qvtest::write_header(dir.path(), kLayout);
        qvtest::write_records(dir.path(), "vbins", kLayout, kRecords, masked ? masked_value : value, true);
        field = std::make_shared<Field>(std::make_shared<qvtest::GradedReader>(dir.path(), kLayout.nperbin, kEdges, masked));
    }
    TempDir dir;
    std::shared_ptr<Field> field;
};
}  // namespace

TEST(GradedMeans, EveryPathOfAMeanWeightsTheUnevenAxes) {
    struct Case {
        std::vector<int> axes;
        long first, last;
        bool masked;
        std::size_t chunk_bytes;
        bool weighting_shows;  // false: every averaged axis is even
    };
    const std::vector<Case> cases{
        {{0, 2, 3}, 0, 5, false, std::size_t{1} << 30, true},  // a profile along y, in one piece
        {{0, 2, 3}, 1, 4, false, 1, true},                     // record by record
        {{0, 1, 2, 3}, 0, 5, false, 500, true},
        {{2, 3}, 2, 5, false, 1, true},  // a contour of x and y
        {{1, 3}, 0, 5, false, 1, false},  // y even: the plain mean
        {{0, 2}, 1, 3, false, 1, true},   // in memory (the records kept)
        {{0, 2, 3}, 0, 5, true, 1, true},  // masked cells: streamed, then taken again from memory
        {{0, 2}, 2, 2, true, 1, true},
    };
    GradedField plain(false), masked(true);
    for (const auto& c : cases) {
        const std::string what = "axes of size " + std::to_string(c.axes.size()) + ", masked " + std::to_string(c.masked) +
                                 ", chunk " + std::to_string(c.chunk_bytes);
        Field& f = *(c.masked ? masked : plain).field;
        f.chunk_bytes = c.chunk_bytes;
        const Array want = brute_mean(c.axes, c.first, c.last, true, c.masked);
        expect_close(f.averaged_data(c.first, c.last, c.axes), want, what);
        const Array unweighted = brute_mean(c.axes, c.first, c.last, false, c.masked);
        EXPECT_EQ(largest_difference(want, unweighted) > 1e-3, c.weighting_shows) << what;
        if (c.masked) continue;
        const Field::Summed s = f.summed_data(c.first, c.last, c.axes);
        Array ratio = s.sum / s.count;
        expect_close(ratio, want, what + ", summed");
    }
}

// The spatial means of each record are blocked: the mean is the weighted mean.
TEST(GradedMeans, ErrorsAreOfTheWeightedMeans) {
    GradedField f(false);
    for (std::size_t budget : {std::size_t{1}, std::size_t{1} << 30}) {
        f.field->chunk_bytes = budget;
        for (const std::vector<int>& axes : {std::vector<int>{0, 2, 3}, std::vector<int>{1, 2, 3}}) {
            const Field::WithErrors w = f.field->averaged_with_errors(0, kRecords - 1, axes);
            expect_close(w.mean, brute_mean(axes, 0, kRecords - 1, true, false), "errors, chunk " + std::to_string(budget));
        }
    }
}

// Bin limits cut the weights with the data.
TEST(GradedMeans, BinLimitsCutTheWeights) {
    GradedField f(false);
    const std::vector<BinLimits> table{
        {BinRange{1, 4}, std::nullopt, std::nullopt},
        {std::nullopt, BinRange{1, 3}, BinRange{1, 3}},
        {BinRange{0, 2}, BinRange{2, 5}, BinRange{0, 1}},
    };
    for (const auto& limits : table) {
        ReadOptions options;
        options.binlimits = limits;
        for (const std::vector<int>& axes : {std::vector<int>{0, 2, 3}, std::vector<int>{0, 2}}) {
            const std::string what = limits_text(limits) + ", " + std::to_string(axes.size()) + " axes";
            expect_close(f.field->averaged_data(1, 4, axes, options), brute_mean(axes, 1, 4, true, false, limits), what);
        }
    }
}

// The weights scaled to a mean of 1 (so a sum still counts its bins), cut by the limits.
TEST(GradedMeans, BinWeightsAreTheWidthsScaledToAMeanOfOne) {
    GradedField f(false);
    ReadOptions options;
    options.binlimits = BinLimits{BinRange{1, 3}, std::nullopt, std::nullopt};
    const auto w = f.field->bin_weights(options);
    ASSERT_EQ(w[0].size(), 2u);
    EXPECT_NEAR(w[0][0], 2 * 0.3 / 0.9, 1e-15);
    EXPECT_NEAR(w[0][1], 2 * 0.6 / 0.9, 1e-15);
    EXPECT_TRUE(w[1].empty());
    ASSERT_EQ(w[2].size(), 3u);
    EXPECT_NEAR(w[2][2], 3 * 2.5 / 4.0, 1e-15);
}

TEST(Numerics, WeightedMeanSkipsNaNWithItsWeight) {
    Array a = array_zeros({2, 3});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    a(0, 0) = 1, a(0, 1) = 2, a(0, 2) = nan, a(1, 0) = nan, a(1, 1) = nan, a(1, 2) = nan;
    const std::vector<std::vector<double>> weights{{}, {1.0, 3.0, 5.0}};
    const Array kept = numerics::weighted_mean(a, {1}, weights, true);
    EXPECT_DOUBLE_EQ(kept(0), (1 * 1.0 + 3 * 2.0) / 4.0);
    EXPECT_TRUE(std::isnan(kept(1)));  // nothing there
    const Array spoilt = numerics::weighted_mean(a, {1}, weights, false);
    EXPECT_TRUE(std::isnan(spoilt(0)));
    EXPECT_THROW(numerics::weighted_mean(a, {1}, {{}, {1.0, 2.0}}, false), DataMismatch);
}
