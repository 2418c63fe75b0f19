/*
 * Tests the standard errors that fields attach to averages, which come from block averaging over
 * records. Records are written to a temporary directory through the qvtest helpers and read back
 * through MD_RawData, MD_vField or MD_dField. The expected errors come either from theory for
 * AR(1) noise or from the test's own BlockAverager, fed the same record means or sums in record
 * order. The last test covers windows too short for a plateau, how the warning reaches a
 * MessageCapture and a MessageTap, and the requests that are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/numerics_blocking.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
using numerics::BlockAverager;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;

namespace {

// Header lines setting the averaging intervals; the tests that open the mass and velocity readers
// write them into the header.
const std::string mass_and_velocity_intervals = "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 10\n";

// AR(1) noise of unit variance, one series per (bin, component), component c
// correlated with φ = phis[c].
struct AR1Series {
    // The series of bin b and component c is seeded with 1000 b + c + 1, so each series is
    // reproducible and distinct from the others. It starts from a unit-variance draw, and each
    // innovation has variance 1 − φ², which keeps the variance at 1 from the first record on.
    AR1Series(long nbins, long nrecs, const std::vector<double>& phis) : n(nrecs), x(nbins * phis.size() * nrecs) {
        for (long b = 0; b < nbins; ++b)
            for (std::size_t c = 0; c < phis.size(); ++c) {
                std::mt19937_64 gen(1000 * b + c + 1);
                std::normal_distribution<double> noise(0.0, std::sqrt(1 - phis[c] * phis[c]));
                double v = std::normal_distribution<double>(0.0, 1.0)(gen);
                for (long r = 0; r < nrecs; ++r) {
                    if (r) v = phis[c] * v + noise(gen);
                    // Stored bin first, then component, then record: index (b · ncomp + c) · n +
                    // r.
                    x[(b * phis.size() + c) * nrecs + r] = v;
                }
            }
        // Set after the loop, which uses phis.size() directly; operator() relies on it.
        ncomp = static_cast<long>(phis.size());
    }
    double operator()(long bin, long r, long c) const { return x[(bin * ncomp + c) * n + r]; }
    long n, ncomp = 0;
    std::vector<double> x;
};

double wave(long i, long j, long k, long r, long c) {
    // Deterministic and different along every index, with a small rise of 0.01 per record.
    return std::sin(1.3 * i + 2.1 * j + 0.7 * k + 0.37 * r + 1.9 * c + 0.123 * i * j) + 0.01 * r;
}

}  // namespace

// 32 bins along x, each its own AR(1) series per component: the profile's
// errors, averaged over the bins, against σ/√N · √((1+φ)/(1−φ)).
TEST(FieldErrors, AR1RecordsGiveTheKnownStandardError) {
    const std::vector<double> phis{0.0, 0.5, 0.9};
    const long nbins = 32, N = 1024;
    const AR1Series series(nbins, N, phis);
    TempDir dir;
    // 32 bins of width 1 along x, one bin along y and z, and three values per bin, one per φ.
    const MDLayout m{nbins, 1, 1, 3, 32.0, 1.0, 1.0};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "vbins", m, N, [&](long i, long, long, long r, long c) { return series(i, r, c); });
    Field f(std::make_shared<MD_RawData>(dir.path(), "vbins", "d", 3));
    // Errors of the x profile over all 1024 records; the plain profile is read alongside to check
    // the mean.
    auto [x, mean, error] = f.profile_with_errors(0);
    auto [x_plain, plain] = f.profile(0);
    ASSERT_EQ(error.shape(), plain.shape());
    std::printf("%6s %12s %12s %10s\n", "phi", "true", "estimated", "rel.diff");
    for (std::size_t c = 0; c < phis.size(); ++c) {
        // With σ = 1, the truth for φ = 0.9 and N = 1024 is √19 / 32 ≈ 0.136, and for φ = 0 it is
        // 1/32.
        const double truth = 1.0 / std::sqrt(double(N)) * std::sqrt((1 + phis[c]) / (1 - phis[c]));
        double sum = 0;
        for (long b = 0; b < nbins; ++b) {
            sum += error(b, c);
            EXPECT_NEAR(mean(b, c), plain(b, c), 1e-12);
        }
        const double estimated = sum / nbins;
        std::printf("%6.2f %12.6f %12.6f %+9.1f%%\n", phis[c], truth, estimated, 100 * (estimated / truth - 1));
        // Each bin's estimate is itself noisy; averaging the 32 estimates and allowing 15% keeps
        // the check from failing by chance.
        EXPECT_NEAR(estimated, truth, 0.15 * truth) << "phi = " << phis[c];
    }
}

// The per-record sums reach the blocking in record order whatever the file
// layout and the chunking: the errors equal those of the record means the
// test forms itself, and the mean is the plain profile's.
TEST(FieldErrors, ProfileAndContourErrorsFollowTheRecordMeans) {
    const MDLayout m{5, 3, 4, 2, 1.0, 1.0, 1.0};
    const long nrecs = 40;
    for (bool per_record : {false, true}) {
        // A budget of one byte splits the reading into as many chunks as possible, while 1 GiB
        // lets it read everything at once.
        for (std::size_t budget : {std::size_t{1}, std::size_t{1} << 30}) {
            SCOPED_TRACE(std::string(per_record ? "a file per record" : "one file") + ", budget " + std::to_string(budget));
            TempDir dir;
            qvtest::write_header(dir.path(), m);
            qvtest::write_records(dir.path(), "vbins", m, nrecs, wave, per_record);
            Field f(std::make_shared<MD_RawData>(dir.path(), "vbins", "d", 2));
            f.chunk_bytes = budget;
            MessageCapture quiet;

            // The y profile over records 3 to 38 inclusive, which is 36 records.
            auto [y, mean, error] = f.profile_with_errors(1, 3, 38);
            auto [y_plain, plain] = f.profile(1, 3, 38);
            // Six series, one per (component, y bin), stored at index c · 3 + j.
            BlockAverager along_y(3 * 2);
            for (long r = 3; r <= 38; ++r) {
                double means[6]{};
                for (long c = 0; c < 2; ++c)
                    for (long j = 0; j < 3; ++j) {
                        // Each record's mean over the 5 × 4 = 20 x-z bins of that y row.
                        for (long i = 0; i < 5; ++i)
                            for (long k = 0; k < 4; ++k) means[c * 3 + j] += wave(i, j, k, r, c) / 20.0;
                    }
                along_y.add(means);
            }
            for (long c = 0; c < 2; ++c)
                for (long j = 0; j < 3; ++j) {
                    EXPECT_NEAR(mean(j, c), plain(j, c), 1e-12);
                    EXPECT_NEAR(error(j, c), along_y.estimate(c * 3 + j).error, 1e-12);
                }

            // Averaged over y and all 40 records, keeping x and z.
            auto [X, Z, cmean, cerror] = f.contour_with_errors({0, 2});
            ASSERT_EQ(cerror.shape(), (std::vector<std::size_t>{5, 4, 2}));
            BlockAverager one_cell(1);  // x = 4, z = 1, component 1
            for (long r = 0; r < nrecs; ++r) {
                double v = 0;
                // The mean of this cell over the 3 y bins in one record.
                for (long j = 0; j < 3; ++j) v += wave(4, j, 1, r, 1) / 3.0;
                one_cell.add(&v);
            }
            EXPECT_NEAR(cerror(4, 1, 1), one_cell.estimate(0).error, 1e-12);
            EXPECT_NEAR(cmean(4, 1, 1), one_cell.mean(0), 1e-12);
        }
    }
}

// Velocity Σmv/Σm: the blocks' values are ratios of block sums, not means of
// per-record ratios.
TEST(FieldErrors, SumFirstRatioBlocksTheRatiosOfBlockSums) {
    TempDir dir;
    const MDLayout m{4, 2, 1, 1, 4.0, 2.0, 1.0};
    qvtest::write_header(dir.path(), m, mass_and_velocity_intervals);
    const long nrecs = 64;
    // The mass cycles through 0 to 4, so some bins hold no mass in some records.
    auto count = [](long i, long j, long r) { return static_cast<double>((i + 3 * j + r) % 5); };
    // The momentum is mass × (1 + wave), so the velocity Σmv/Σm stays near 1 + wave.
    auto momentum = [&](long i, long j, long r, long c) { return count(i, j, r) * (1.0 + wave(i, j, 0, r, c)); };
    MDLayout mm = m, mv = m;
    mv.nperbin = 3;
    qvtest::write_records(dir.path(), "mbins", mm, nrecs, [&](long i, long j, long, long r, long) { return count(i, j, r); });
    qvtest::write_records(dir.path(), "vbins", mv, nrecs, [&](long i, long j, long, long r, long c) { return momentum(i, j, r, c); });
    MD_vField v(dir.path());
    v.chunk_bytes = 200;  // a few records per chunk
    MessageCapture quiet;
    auto [y, u, error] = v.profile_with_errors(1);
    auto [y_plain, u_plain] = v.profile(1);

    // The test's own blocking on the ratios of block sums, level by level.
    for (long j = 0; j < 2; ++j)
        for (long c = 0; c < 3; ++c) {
            std::vector<double> p(nrecs), mass(nrecs);
            // Per record, summed over the 4 x bins of row j.
            for (long r = 0; r < nrecs; ++r)
                for (long i = 0; i < 4; ++i) p[r] += momentum(i, j, r, c), mass[r] += count(i, j, r);
            // Fed with the numerator and denominator sums; only the block size of its estimate is
            // used below.
            BlockAverager peer(1, true);
            for (long r = 0; r < nrecs; ++r) peer.add(&p[r], &mass[r]);
            const auto e = peer.estimate(0);
            // the level the estimate comes from, formed here from the block sums
            const std::size_t B = e.block_size, nb = nrecs / B;
            std::vector<double> ratios;
            for (std::size_t b = 0; b < nb; ++b) {
                double sp = 0, sm = 0;
                for (std::size_t r = b * B; r < (b + 1) * B; ++r) sp += p[r], sm += mass[r];
                ratios.push_back(sp / sm);
            }
            double mu = 0, ss = 0;
            for (double x : ratios) mu += x / nb;
            for (double x : ratios) ss += (x - mu) * (x - mu);
            // The standard error of the mean of nb block ratios, using the n − 1 variance.
            const double direct = std::sqrt(ss / (nb - 1) / nb);
            EXPECT_NEAR(error(j, c), direct, 1e-12 * (1 + direct)) << "y " << j << " component " << c;
            EXPECT_NEAR(u(j, c), u_plain(j, c), 1e-12);
        }
}

TEST(FieldErrors, ShortWindowsAndRequestsWithoutAnError) {
    TempDir dir;
    const MDLayout m{2, 2, 1, 1, 2.0, 2.0, 1.0};
    qvtest::write_header(dir.path(), m, mass_and_velocity_intervals);
    qvtest::write_records(dir.path(), "mbins", m, 4, [](long i, long j, long, long r, long) { return 1.0 + i + j * r + 0.5 * r * r; });
    Field f(std::make_shared<MD_RawData>(dir.path(), "mbins", "d", 1));
    {
        MessageCapture out;
        // Averaging x, z and records 0 to 2 leaves 2 y bins × 1 component = 2 values, and neither
        // reaches a plateau.
        const auto r = f.averaged_with_errors(0, 2, {0, 2, 3});
        EXPECT_EQ(r.no_plateau, 2u);
        // Both values are reported on one summary line.
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_NE(out.lines[0].find("2 of 2 values reach no plateau"), std::string::npos) << out.lines[0];
        // A tap (the viewer's status line) keeps the line and still hands it to the sink in force.
        {
            MessageTap tap;
            f.averaged_with_errors(0, 2, {0, 2, 3});
            EXPECT_EQ(tap.lines(), std::vector<std::string>{out.lines[0]});
        }
        // The capture received the line from both calls, including the second one made while the
        // tap also held it.
        EXPECT_EQ(out.lines, (std::vector<std::string>{out.lines[0], out.lines[0]}));
        // After the tap ends, say still reaches the capture.
        say("after the tap");
        EXPECT_EQ(out.lines.back(), "after the tap");
    }
    EXPECT_THROW(f.averaged_with_errors(0, 3, {0, 1, 2}), FormatError);      // the records are not averaged
    EXPECT_THROW(f.averaged_with_errors(0, 3, {0, 1, 2, 3, 4}), FormatError);  // nor may the components be
    MD_dField density(dir.path());
    EXPECT_THROW(density.profile_with_errors(1), DataNotAvailable);  // averaged otherwise than a plain mean
}
