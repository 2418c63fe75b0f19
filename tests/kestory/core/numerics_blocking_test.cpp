#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "kestory/core/numerics_blocking.hpp"

using kestory::numerics::BlockAverager;

namespace {

// Blocking done the plain way on the whole series: at each level the ratio of
// block sums of num and den (den = 1 per record for a plain series), their
// standard deviation over sqrt(blocks).
std::vector<double> direct_level_errors(const std::vector<double>& num, const std::vector<double>& den) {
    std::vector<double> out;
    for (std::size_t B = 1; num.size() / B >= 2; B *= 2) {
        const std::size_t nb = num.size() / B;
        std::vector<double> v(nb);
        for (std::size_t b = 0; b < nb; ++b) {
            const double sn = std::accumulate(num.begin() + b * B, num.begin() + (b + 1) * B, 0.0);
            const double sd = std::accumulate(den.begin() + b * B, den.begin() + (b + 1) * B, 0.0);
            v[b] = sd == 0 && sn == 0 ? 0.0 : sn / sd;
        }
        const double m = std::accumulate(v.begin(), v.end(), 0.0) / nb;
        double ss = 0;
        for (double x : v) ss += (x - m) * (x - m);
        out.push_back(std::sqrt(ss / (nb - 1) / nb));
    }
    return out;
}

std::vector<double> ar1(double phi, std::size_t n, unsigned seed, double sigma = 1.0) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma * std::sqrt(1 - phi * phi));
    std::normal_distribution<double> start(0.0, sigma);
    std::vector<double> x(n);
    x[0] = start(gen);
    for (std::size_t t = 1; t < n; ++t) x[t] = phi * x[t - 1] + noise(gen);
    return x;
}

BlockAverager plain_blocking(const std::vector<double>& x) {
    BlockAverager b(1);
    for (double v : x) b.add(&v);
    return b;
}

}  // namespace

TEST(Blocking, StreamedLevelsMatchBlockingTheWholeSeries) {
    struct Case { const char* what; std::size_t n; bool ratio; };
    for (const Case c : {Case{"plain, 1000 records", 1000, false}, Case{"plain, 37 records", 37, false},
                         Case{"ratio, 1000 records", 1000, true}, Case{"ratio, 5 records", 5, true}}) {
        SCOPED_TRACE(c.what);
        // two series side by side: AR(1) noise about an offset, and its negative
        const auto a = ar1(0.7, c.n, 11);
        std::vector<double> num0(c.n), num1(c.n), den(c.n, 1.0);
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> mass(0.5, 2.0);
        for (std::size_t t = 0; t < c.n; ++t) {
            if (c.ratio) den[t] = mass(gen);
            num0[t] = (3.0 + a[t]) * den[t];
            num1[t] = -a[t] * den[t] * 0.5;
        }
        BlockAverager b(2, c.ratio);
        for (std::size_t t = 0; t < c.n; ++t) {
            const double num[2]{num0[t], num1[t]};
            const double dens[2]{den[t], den[t]};
            if (c.ratio) b.add(num, dens);
            else b.add(num);
        }
        const auto e0 = direct_level_errors(num0, den), e1 = direct_level_errors(num1, den);
        ASSERT_EQ(b.records(), c.n);
        ASSERT_GE(b.levels(), e0.size());
        for (std::size_t k = 0; k < e0.size(); ++k) {
            EXPECT_NEAR(b.level_error(k, 0), e0[k], 1e-12 * (1 + e0[k])) << "level " << k;
            EXPECT_NEAR(b.level_error(k, 1), e1[k], 1e-12 * (1 + e1[k])) << "level " << k;
        }
        const double total0 = std::accumulate(num0.begin(), num0.end(), 0.0);
        const double dtotal = std::accumulate(den.begin(), den.end(), 0.0);
        EXPECT_NEAR(b.mean(0), total0 / dtotal, 1e-12 * std::abs(total0 / dtotal));
    }
}

// The standard error of the mean of N records of AR(1) noise of variance σ²
// is σ/√N · √((1+φ)/(1−φ)) for large N. One seed's estimate scatters by about
// 1/√(2·blocks) (27 % at φ = 0.9, where the plateau has 8 blocks), so the
// estimator's accuracy is judged on the mean over a fixed set of seeds.
TEST(Blocking, AR1ErrorWithinFifteenPercentOfTheTruth) {
    const std::size_t N = 1024;
    const double sigma = 2.0;
    std::printf("%6s %12s %12s %10s\n", "phi", "true", "estimated", "rel.diff");
    for (double phi : {0.0, 0.5, 0.9}) {
        SCOPED_TRACE("phi = " + std::to_string(phi));
        const double truth = sigma / std::sqrt(double(N)) * std::sqrt((1 + phi) / (1 - phi));
        double sum = 0;
        const unsigned seeds = 32;
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            const auto e = plain_blocking(ar1(phi, N, seed, sigma)).estimate(0);
            EXPECT_TRUE(e.plateau) << "seed " << seed;
            sum += e.error;
        }
        const double estimated = sum / seeds;
        std::printf("%6.2f %12.6f %12.6f %+9.1f%%\n", phi, truth, estimated, 100 * (estimated / truth - 1));
        EXPECT_NEAR(estimated, truth, 0.15 * truth);
    }
}

TEST(Blocking, TooShortAWindowIsReportedAsNoPlateau) {
    std::vector<double> ramp(64);
    std::iota(ramp.begin(), ramp.end(), 0.0);  // correlated over the whole window
    const std::vector<double> three = ar1(0.0, 3, 2);
    struct Case { const char* what; std::vector<double> x; };
    for (const Case& c : {Case{"ramp of 64 records", ramp}, Case{"three uncorrelated records", three}}) {
        SCOPED_TRACE(c.what);
        const auto b = plain_blocking(c.x);
        const auto e = b.estimate(0);
        EXPECT_FALSE(e.plateau);
        // what the caller gets: the estimate of the largest level with two blocks
        const auto direct = direct_level_errors(c.x, std::vector<double>(c.x.size(), 1.0));
        EXPECT_DOUBLE_EQ(e.error, direct.back());
        EXPECT_EQ(e.block_size, std::size_t{1} << (direct.size() - 1));
    }
    const auto one = plain_blocking({4.0}).estimate(0);
    EXPECT_FALSE(one.plateau);
    EXPECT_TRUE(std::isnan(one.error));
}

TEST(Blocking, ConstantSeriesHasNoError) {
    const auto e = plain_blocking(std::vector<double>(50, 1.25)).estimate(0);
    EXPECT_TRUE(e.plateau);
    EXPECT_EQ(e.error, 0.0);
}

namespace {
// Two series side by side, plain or numerator and denominator per record.
struct Series {
    bool ratio;
    std::vector<double> num, den;  // record t: num[2t], num[2t + 1]
    std::size_t records() const { return num.size() / 2; }
    void add_to(BlockAverager& b, std::size_t t) const {
        if (ratio) b.add(&num[2 * t], &den[2 * t]);
        else b.add(&num[2 * t]);
    }
};

Series two_series(std::size_t n, bool ratio) {
    const auto a = ar1(0.6, n, 3);
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> mass(0.5, 2.0);
    Series s{ratio, std::vector<double>(2 * n), std::vector<double>(2 * n, 1.0)};
    for (std::size_t t = 0; t < n; ++t) {
        const double m = ratio ? mass(gen) : 1.0;
        s.den[2 * t] = s.den[2 * t + 1] = m;
        s.num[2 * t] = (2.0 + a[t]) * m;
        s.num[2 * t + 1] = -0.3 * a[t] * m + 0.01 * t;
    }
    return s;
}

// The series cut before each of `cuts` (ascending, repeats make empty shares),
// each share streamed apart and the shares joined in order.
BlockAverager joined_shares(const Series& s, const std::vector<std::size_t>& cuts) {
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(s.records());
    std::vector<std::vector<double>> states;
    for (std::size_t p = 0; p + 1 < bounds.size(); ++p) {
        auto share = BlockAverager::share(2, s.ratio, bounds[p], s.records());
        for (std::size_t t = bounds[p]; t < bounds[p + 1]; ++t) s.add_to(share, t);
        states.push_back(share.share_state());
        EXPECT_EQ(states.back().size(), BlockAverager::state_size(2, s.ratio, s.records()));
    }
    std::vector<const double*> in_order;
    for (const auto& st : states) in_order.push_back(st.data());
    return BlockAverager::joined(2, s.ratio, s.records(), in_order);
}

void expect_same_blocking(const BlockAverager& got, const BlockAverager& want) {
    ASSERT_EQ(got.records(), want.records());
    ASSERT_EQ(got.levels(), want.levels());
    for (std::size_t v = 0; v < 2; ++v) {
        EXPECT_NEAR(got.mean(v), want.mean(v), 1e-12 * std::abs(want.mean(v))) << "value " << v;
        for (std::size_t k = 0; k < want.levels(); ++k) {
            ASSERT_EQ(got.blocks(k), want.blocks(k)) << "level " << k;
            if (want.blocks(k) < 2) continue;
            const double e = want.level_error(k, v);
            EXPECT_NEAR(got.level_error(k, v), e, 1e-12 * e) << "level " << k << ", value " << v;
        }
        const auto eg = got.estimate(v), ew = want.estimate(v);
        EXPECT_EQ(eg.plateau, ew.plateau) << "value " << v;
        EXPECT_EQ(eg.block_size, ew.block_size) << "value " << v;
        if (!std::isnan(ew.error)) {
            EXPECT_NEAR(eg.error, ew.error, 1e-12 * ew.error) << "value " << v;
        }
    }
}
}  // namespace

// Shares cut anywhere in the window (mid-block at every level, one record
// each, empty, aligned) join into the blocking of the whole window.
TEST(Blocking, SharesOfAWindowJoinIntoItsBlocking) {
    struct Case { std::size_t n; std::vector<std::size_t> cuts; };
    std::vector<Case> cases{
        {37, {1, 2, 3, 30}},      // one record per share, then a long one
        {64, {16, 32, 48}},       // cuts on blocks of 16
        {100, {0, 0, 50, 100}},   // empty shares at both ends
        {45, {7, 9, 22, 23, 41}}, // odd offsets and lengths
        {2, {1}},
        {1, {0, 1}},
    };
    // Processes as the distributed reductions split them: blocks of sizes differing by one.
    for (std::size_t n : {3UL, 13UL, 64UL, 99UL})
        for (std::size_t parts = 2; parts <= 5; ++parts) {
            std::vector<std::size_t> cuts;
            for (std::size_t p = 1; p < parts; ++p) cuts.push_back(n * p / parts);
            cases.push_back({n, cuts});
        }
    for (bool ratio : {false, true})
        for (const Case& c : cases) {
            std::string where = std::string(ratio ? "ratio" : "plain") + ", " + std::to_string(c.n) + " records cut at";
            for (auto x : c.cuts) where += " " + std::to_string(x);
            SCOPED_TRACE(where);
            const Series s = two_series(c.n, ratio);
            BlockAverager whole(2, ratio);
            for (std::size_t t = 0; t < c.n; ++t) s.add_to(whole, t);
            expect_same_blocking(joined_shares(s, c.cuts), whole);
        }
}
