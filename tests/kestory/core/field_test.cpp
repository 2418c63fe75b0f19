/*
 * These tests check Field's reductions against brute-force loops over the same noise values. Each
 * test builds a FieldFixture, which writes a header and records into a temporary directory and
 * wraps an MD_RawData reader of "vbins" in a Field. The tests then call profile, averaged_data,
 * contour, quiver, read, power_spectrum or grad on it. Some tests also change chunk_bytes or pass
 * ReadOptions first, and each expected value is recomputed from noise over exactly the cells and
 * records the call should cover.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <xtensor/xview.hpp>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;

namespace {
// A deterministic, irregular value per element so that every reduction is exercised.
double noise(long i, long j, long k, long r, long c) {
    // The 0.123*i*j cross term keeps the value from splitting into per-axis parts. The 3.0*r term
    // shifts every record, so a mean that drops or repeats a record gives a different answer.
    const double x = std::sin(1.3 * i + 2.1 * j + 0.7 * k + 0.37 * r + 1.9 * c + 0.123 * i * j);
    return 1000.0 * x + 3.0 * r;
}

struct FieldFixture {
    // The header must exist before the records are written and before MD_RawData opens "vbins".
    // per_record is handed to write_records, and the SkippedRecords test relies on it producing
    // one file per record.
    explicit FieldFixture(MDLayout m, long nrecs, bool per_record = false) : layout(m) {
        qvtest::write_header(dir.path(), m);
        qvtest::write_records(dir.path(), "vbins", m, nrecs, noise, per_record);
        field = std::make_shared<Field>(std::make_shared<MD_RawData>(dir.path(), "vbins", "d", m.nperbin));
    }
    TempDir dir;
    MDLayout layout;
    std::shared_ptr<Field> field;
};
}  // namespace

TEST(Field, ProfileAveragesTheOtherAxesAndRecords) {
    // Each (y, component) entry is a mean of 4 x-cells times 2 z-cells times 10 records, which is
    // the 80 used below.
    FieldFixture f({4, 8, 2, 3, 4.0, 8.0, 2.0}, 10);
    auto [coords, data] = f.field->profile(1);
    ASSERT_EQ(coords.size(), 8u);
    // Ly = 8 over 8 bins gives width 1, so the first centre is -4 + 0.5 = -3.5.
    EXPECT_NEAR(coords(0), -3.5, 1e-15);
    ASSERT_EQ(data.dimension(), 2u);
    ASSERT_EQ(data.shape(0), 8u);
    ASSERT_EQ(data.shape(1), 3u);
    for (long j = 0; j < 8; ++j)
        for (long c = 0; c < 3; ++c) {
            double sum = 0;
            for (long i = 0; i < 4; ++i)
                for (long k = 0; k < 2; ++k)
                    for (long r = 0; r < 10; ++r) sum += noise(i, j, k, r, c);
            EXPECT_NEAR(data(j, c), sum / 80.0, 1e-12 * std::abs(sum));
        }
}

TEST(Field, StreamingInChunksEqualsTheWholeWindow) {
    for (bool per_record : {false, true}) {
        // The layout is 5x3x4 cells with 2 components. Averaging x, z and records 2..12 leaves a
        // (y, component) array of shape (3, 2).
        FieldFixture f({5, 3, 4, 2, 1, 1, 1}, 13, per_record);
        Array whole = f.field->averaged_data(2, 12, {0, 2, 3});
        // The three budgets are a one-byte budget forcing the smallest pieces, a mid-sized one,
        // and one far above the 13 records. Every chunking must reproduce the single-pass result.
        for (std::size_t budget : {std::size_t{1}, std::size_t{3 * 480}, std::size_t{1} << 30}) {
            f.field->chunk_bytes = budget;
            Array chunked = f.field->averaged_data(2, 12, {0, 2, 3});
            ASSERT_EQ(chunked.shape(), whole.shape());
            for (std::size_t n = 0; n < whole.size(); ++n) {
                EXPECT_NEAR(chunked.data()[n], whole.data()[n], 1e-12 * std::abs(whole.data()[n])) << budget;
            }
        }
        // Brute force for one entry: y = 1, component 1.
        double sum = 0;
        for (long i = 0; i < 5; ++i)
            for (long k = 0; k < 4; ++k)
                for (long r = 2; r <= 12; ++r) sum += noise(i, 1, k, r, 1);
        // Records 2..12 inclusive are 11 records, so the divisor is 5 * 4 * 11 = 220.
        EXPECT_NEAR(whole(1, 1), sum / (5 * 4 * 11), 1e-12 * std::abs(sum));
    }
}

TEST(Field, SkippedRecordsDoNotCountInTheMean) {
    FieldFixture f({2, 2, 1, 1, 1, 1, 1}, 6, true);
    // With per-record files, this deletes record 3's file only.
    std::filesystem::remove(f.dir / "vbins.0000003");
    // A one-byte budget makes the stream meet the missing file by itself.
    f.field->chunk_bytes = 1;
    ReadOptions skip;
    skip.missingrec = MissingRec::skip;
    MessageCapture quiet;
    Array a = f.field->averaged_data(1, 5, {0, 1, 2, 3}, skip);
    double sum = 0;
    for (long r : {1, 2, 4, 5})
        for (long i = 0; i < 2; ++i)
            for (long j = 0; j < 2; ++j) sum += noise(i, j, 0, r, 0);
    // Four records (1, 2, 4, 5) times 2x2 cells give 16 values. The skipped record adds to neither
    // the sum nor the count.
    EXPECT_NEAR(a(0), sum / 16, 1e-12);
}

TEST(Field, ContourAndQuiverPlanes) {
    FieldFixture f({4, 3, 2, 3, 4.0, 3.0, 2.0}, 2);
    // The plane is x against z. X varies along the first index, and Y takes the z centres, which
    // are -0.5 and 0.5 for Lz = 2, nz = 2.
    auto [X, Y, data] = f.field->contour({0, 2});
    ASSERT_EQ(X.shape(0), 4u);
    ASSERT_EQ(X.shape(1), 2u);
    EXPECT_EQ(data.shape(2), 3u);
    EXPECT_NEAR(X(3, 0), 1.5, 1e-15);
    EXPECT_NEAR(X(3, 1), 1.5, 1e-15);
    EXPECT_NEAR(Y(0, 1), 0.5, 1e-15);
    EXPECT_NEAR(Y(2, 0), -0.5, 1e-15);
    double sum = 0;
    for (long j = 0; j < 3; ++j)
        for (long r = 0; r < 2; ++r) sum += noise(2, j, 1, r, 2);
    // The entry at x=2, z=1 and component 2 averages y (3 cells) and the 2 records, hence the
    // divisor 6.
    EXPECT_NEAR(data(2, 1, 2), sum / 6, 1e-12);

    auto [QX, QY, q] = f.field->quiver({0, 1});
    ASSERT_EQ(q.shape(2), 2u);
    auto [CX, CY, c] = f.field->contour({0, 1});
    // By default quiver's second output component matches contour's component 1.
    EXPECT_EQ(xt::view(q, xt::all(), xt::all(), 1), xt::view(c, xt::all(), xt::all(), 1));
    auto [RX, RY, reversed] = f.field->quiver({0, 1}, std::vector<int>{2, 0});
    // With the component list {2, 0}, quiver's first output is contour's component 2.
    EXPECT_EQ(xt::view(reversed, xt::all(), xt::all(), 0), xt::view(c, xt::all(), xt::all(), 2));
    // A contour plane whose axes are not in ascending order is refused.
    EXPECT_THROW(f.field->contour({2, 0}), FormatError);
}

TEST(Field, ReadsPastMaxrecAreRefused) {
    FieldFixture f({2, 2, 2, 3, 1, 1, 1}, 4);
    MessageCapture messages;
    // Four records are numbered 0..3, so record 3 is the last one that can be read.
    EXPECT_NO_THROW(f.field->read(0, 3));
    EXPECT_THROW(f.field->read(0, 4), OutsideRecRange);
    // With a single record file the maximum is reported as "3.0". With per-record files below it
    // is reported as "2".
    EXPECT_TRUE(messages.saw("Record 4 is greater than the maximum available (3.0)."));
    EXPECT_THROW(f.field->profile(0, 0, 4), OutsideRecRange);

    FieldFixture per({2, 2, 2, 1, 1, 1, 1}, 3, true);
    EXPECT_THROW(per.field->read(1, 3), OutsideRecRange);
    EXPECT_TRUE(messages.saw("Record 3 is greater than the maximum available (2)."));
}

TEST(AxisManager, TracksRemovedAxes) {
    Field::AxisManager m;
    // Removing axes 0 and 3 shifts each later axis down by the number of removed axes below it.
    // For example, axis 4 has two removed axes below it, so it becomes 2.
    m.reduce_axes({0, 3});
    EXPECT_EQ(m.nreduced, 2);
    EXPECT_EQ(m.current_axis_number(1), 0);
    EXPECT_EQ(m.current_axis_number(2), 1);
    EXPECT_EQ(m.current_axis_number(4), 2);
    EXPECT_FALSE(m.current_axis_number(0).has_value());
    EXPECT_FALSE(m.current_axis_number(3).has_value());
}

TEST(PowerSpectrum, FoldsNegativeFrequencies) {
    FieldFixture f({1, 1, 1, 1, 1, 1, 1}, 1);
    // Lengths 8, 7, 2 and 1 cover an even length with a separate Nyquist bin, an odd length with
    // none, and the smallest cases.
    for (std::size_t n : {8u, 7u, 2u, 1u}) {
        FieldArray data = xt::zeros<double>({n, std::size_t{1}, std::size_t{1}, std::size_t{1}, std::size_t{1}});
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) data(i, 0, 0, 0, 0) = x[i] = std::cos(0.9 * i) + 0.3 * i * i;
        std::vector<double> E(n);  // |X_k|^2 / n by a direct DFT
        for (std::size_t k = 0; k < n; ++k) {
            std::complex<double> s = 0;
            for (std::size_t i = 0; i < n; ++i) s += x[i] * std::exp(std::complex<double>(0, -2 * M_PI * k * i / n));
            E[k] = std::norm(s) / n;
        }
        std::vector<double> expected{E[0]};
        // Even n keeps E[n/2] alone after pairing k with n-k for k below n/2, so n = 8 gives 5
        // bins. Odd n pairs up to (n-1)/2, so n = 7 gives 4 bins and n = 1 gives E[0] only.
        if (n % 2 == 0) {
            for (std::size_t k = 1; k < n / 2; ++k) expected.push_back(E[k] + E[n - k]);
            if (n > 1) expected.push_back(E[n / 2]);
        } else {
            for (std::size_t k = 1; k <= (n - 1) / 2; ++k) expected.push_back(E[k] + E[n - k]);
        }
        Field::SpectrumRequest req;
        // The spectrum is taken of req.data, so the fixture's records play no part in this test.
        req.data = data;
        req.fftaxes = {0};
        req.verify_Parseval = false;
        Array spec = f.field->power_spectrum(req);
        ASSERT_EQ(spec.shape(0), expected.size()) << n;
        for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(spec(k, 0, 0, 0, 0), expected[k], 1e-10) << n << " " << k;
    }
}

TEST(PowerSpectrum, ParsevalLineAndAveraging) {
    FieldFixture f({8, 6, 1, 2, 8, 6, 1}, 5);
    MessageCapture messages;
    Field::SpectrumRequest req;
    req.preavgaxes = {2};
    req.fftaxes = {0, 1};
    req.postavgaxes = {3};
    // The pipeline pre-averages z, transforms x and y, then averages records. Folding x (8) gives
    // 5 bins and y (6) gives 4, with 2 components left, which is the shape (5, 4, 2) checked
    // below.
    Array spec = f.field->power_spectrum(req);
    EXPECT_TRUE(messages.saw("Parseval thm (discounting window): 100.000000%"));
    ASSERT_EQ(spec.dimension(), 3u);
    EXPECT_EQ(spec.shape(0), 5u);
    EXPECT_EQ(spec.shape(1), 4u);
    EXPECT_EQ(spec.shape(2), 2u);

    // Windowing divides by the window's mean square; the Parseval line then no longer reads 100.
    req.windowaxis = 0;
    Array windowed = f.field->power_spectrum(req);
    EXPECT_EQ(windowed.shape(), spec.shape());
}

TEST(PowerSpectrum, InvalidRequestsEndTheProgramBeforeReading) {
    FieldFixture f({2, 2, 2, 1, 1, 1, 1}, 1);
    // With the record file gone, any read would fail. Each case must therefore be rejected before
    // data is touched.
    std::filesystem::remove(f.dir / "vbins");
    struct Case { std::vector<int> pre, fft, post; std::optional<int> window; const char* message; };
    const Case cases[] = {
        {{}, {4}, {}, {}, "WARNING: you're asking me to average or fft over each component of the field. I don't know how to deal with this right now. Aborting."},
        {{-1}, {0}, {}, {}, "WARNING: you're asking me to average or fft over each component of the field. I don't know how to deal with this right now. Aborting."},
        {{1}, {1}, {}, 1, "Warning: you're asking me to window over an axis that you're eventually going to average over. Aborting."},
        {{}, {1}, {}, 0, "Warning: you're asking me to window over an axis that won't be Fourier transformed. This makes no sense. Aborting."},
    };
    for (const auto& c : cases) {
        Field::SpectrumRequest req;
        req.preavgaxes = c.pre;
        req.fftaxes = c.fft;
        req.postavgaxes = c.post;
        req.windowaxis = c.window;
        try {
            f.field->power_spectrum(req);
            FAIL() << c.message;
        } catch (const ProgramExit& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    Field::AxisManager m;
    m.reduce_axes({1});
    // Axis 1 has already been reduced in m, so averaging over it again ends the program.
    EXPECT_THROW(f.field->managed_mean(m, xt::zeros<double>({2, 2}), {1}), ProgramExit);
}

TEST(Grad, DerivativeOfAxisAGoesToSlot3cPlusA) {
    FieldFixture f({8, 8, 1, 3, 4.0, 2.0, 1.0}, 1);
    // component c: (c+1) x + (c-2) y^2 on the grid centres
    FieldArray data = xt::zeros<double>({8, 8, 1, 2, 3});
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 8; ++j)
            for (std::size_t r = 0; r < 2; ++r)
                for (std::size_t c = 0; c < 3; ++c) {
                    const double x = f.field->grid[0](i), y = f.field->grid[1](j);
                    data(i, j, 0, r, c) = (c + 1.0) * x + (c - 2.0) * y * y;
                }
    FieldArray g = f.field->grad(data);
    // Three components times three spatial axes give 9 gradient slots.
    ASSERT_EQ(g.shape(4), 9u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(g(0, 3, 0, 1, 3 * c), c + 1.0, 1e-12);
        // The edge cells i=0 and i=7 must still return the exact slope c+1 of the linear x term.
        EXPECT_NEAR(g(7, 3, 0, 0, 3 * c), c + 1.0, 1e-12);
        const double y = f.field->grid[1](3);
        // The y^2 term's derivative at an interior cell is 2(c-2)y exactly. With nz = 1, the z
        // slot is exactly zero.
        EXPECT_NEAR(g(2, 3, 0, 0, 3 * c + 1), 2 * (c - 2.0) * y, 1e-12);
        EXPECT_EQ(g(2, 3, 0, 0, 3 * c + 2), 0.0);
    }
    // A profile along y alone: the y derivative stays in the y slot.
    FieldFixture column({1, 6, 1, 1, 1, 3.0, 1}, 1);
    FieldArray line = xt::zeros<double>({1, 6, 1, 1, 1});
    for (std::size_t j = 0; j < 6; ++j) line(0, j, 0, 0, 0) = 4.0 * column.field->grid[1](j);
    FieldArray gl = column.field->grad(line);
    // Even with one component and a single x cell, the output keeps all three slots. The slope 4
    // of the y line lands in slot 1.
    EXPECT_EQ(gl(0, 2, 0, 0, 0), 0.0);
    EXPECT_NEAR(gl(0, 2, 0, 0, 1), 4.0, 1e-12);
    EXPECT_EQ(gl(0, 2, 0, 0, 2), 0.0);
}

TEST(Grad, PreAveragingKeepsTheAxis) {
    FieldFixture f({4, 5, 3, 1, 1, 1, 1}, 1);
    FieldArray data = xt::zeros<double>({4, 5, 3, 1, 1});
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 5; ++j)
            for (std::size_t k = 0; k < 3; ++k) data(i, j, k, 0, 0) = 2.0 * j + (k == 1 ? 6.0 : 0.0) + i * i;
    // The x and z axes are pre-averaged but kept at length 1. The i*i and k terms do not vary with
    // j, so the y slot checked below comes from the 2j term.
    FieldArray g = f.field->grad(data, std::nullopt, 0.5, std::nullopt, {0, 2});
    ASSERT_EQ(g.shape(0), 1u);
    ASSERT_EQ(g.shape(2), 1u);
    EXPECT_NEAR(g(0, 2, 0, 0, 1), 4.0, 1e-12);
}

// A source's own read options: one value per type, a default-made one when
// unset, replaced by a second set and carried by copies.
TEST(ReadOptionsSourceSlot, ValuesAreKeptPerType) {
    struct FirstSource { int level = 7; };
    struct SecondSource { std::string mode = "plain"; };
    ReadOptions options;
    // A type never set returns a default-made value, so the member's initialiser of 7 shows.
    EXPECT_EQ(options.get<FirstSource>().level, 7);
    options.set(FirstSource{1});
    options.set(SecondSource{"fast"});
    options.set(FirstSource{2});
    const ReadOptions copy = options;
    // The second set of FirstSource replaced the first, and the const copy still carries both
    // types' values.
    EXPECT_EQ(copy.get<FirstSource>().level, 2);
    EXPECT_EQ(copy.get<SecondSource>().mode, "fast");
}
