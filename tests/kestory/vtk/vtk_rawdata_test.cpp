// The VTK series reader against the files VTK's writer made (tests/data/vtk,
// written by tools/vtk_series): values and grid from the closed formulas the
// files were written with, in every encoding, and the broken files of bad/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/vtk/vtk_fields.hpp"
#include "kestory/vtk/vtk_rawdata.hpp"
#include "growing.hpp"
#include "testdirs.hpp"

using namespace kestory;
namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(QV_TEST_DATA) + "/vtk/";
// Cells per axis in every generated series: 4 x 3 x 2. Each axis therefore has kCells + 1 points
// and kCells centres.
constexpr long kCells[3] = {4, 3, 2};

// The generator's point i of n + 1 along an axis (tools/README.md).
double point(int axis, long i, long n) {
    // s runs from 0 at i = 0 to 1 at i = n. The stretch term s*(s-1) is zero at both ends, so the
    // end points are origin and origin + length. For example, x with n = 4 and i = 2 gives s = 0.5
    // and 2*(0.5 + 0.5*0.5*(-0.5)) = 0.75.
    const double s = static_cast<double>(i) / static_cast<double>(n);
    const double length[] = {2.0, 3.0, 5.0}, stretch[] = {0.5, -0.3, 0.8}, origin[] = {0.0, -1.0, 10.0};
    return origin[axis] + length[axis] * (s + stretch[axis] * s * (s - 1.0));
}
// The midpoint of a cell's two bounding points. For x cell 0: point 1 is 2*(0.25 - 0.09375) =
// 0.3125, so the centre is 0.15625.
double centre(int axis, long i) { return 0.5 * (point(axis, i, kCells[axis]) + point(axis, i + 1, kCells[axis])); }

// The step term in each formula except the vector's component 1 lets the records of one series be
// told apart by their values. Component c is ignored for "Scalar".
double expected(const std::string& key, long c, double x, double y, double z, long step) {
    if (key == "Scalar") return 1.0 + x + 10.0 * y * y - 0.5 * z + 0.001 * step;
    if (c == 0) return x * y + 0.01 * step;
    if (c == 1) return std::sin(y) - z;
    return 3.0 * z - 0.002 * step * x;
}

struct Encoding {
    const char* dir;
    std::vector<long> steps;
    double tolerance;  // float arrays carry 7 digits
};

// Each entry gives a directory, the steps of its files and the tolerance its number type allows.
// The step gaps (50, 100, 10) fix the plotfreq each series must report.
const Encoding kEncodings[] = {
    {"default", {0, 50, 100}, 1e-12},  // appended, base64, zlib
    {"ascii", {200, 300, 400}, 1e-12},
    {"binary", {0, 10}, 1e-5},         // inline base64, zlib, float
    {"raw", {0, 10}, 1e-12},
    {"raw-zlib", {0, 10}, 1e-12},
    {"base64", {0, 10}, 1e-12},
};

TEST(VTKRawData, EveryEncodingGivesTheFormulasOnTheirGrid) {
    for (const Encoding& e : kEncodings) {
        for (const std::string series : {"rho", "vel"}) {
            SCOPED_TRACE(std::string(e.dir) + "/" + series);
            // The reader takes the directory and the series prefix of the file names. rho carries
            // the "Scalar" array and vel the three-component "Vector".
            VTK_RawData raw(kData + e.dir, series);
            const std::string key = series == "rho" ? "Scalar" : "Vector";
            EXPECT_EQ(raw.key, key);
            EXPECT_EQ(raw.nperbin, key == "Scalar" ? 1 : 3);
            EXPECT_EQ(raw.steps, e.steps);
            // plotfreq is checked as the gap between the first two steps. maxrec is the record
            // count minus one, and get_maxrecNo is the step of the last file.
            EXPECT_EQ(raw.plotfreq, e.steps[1] - e.steps[0]);
            EXPECT_EQ(raw.get_maxrec(), static_cast<double>(e.steps.size() - 1));
            EXPECT_EQ(raw.get_maxrecNo(), e.steps.back());
            for (int a = 0; a < 3; ++a) {
                ASSERT_EQ(raw.grid[a].size(), static_cast<std::size_t>(kCells[a]));
                for (long i = 0; i < kCells[a]; ++i) EXPECT_NEAR(raw.grid[a](i), centre(a, i), e.tolerance);
                // domain is compared with the upper end point of each axis, not with its length.
                // For y that is -1 + 3 = 2.0; for z it is 10 + 5 = 15.0.
                EXPECT_NEAR(raw.domain[a], point(a, kCells[a], kCells[a]), e.tolerance);
            }
            // The stretch makes cells unequal, so dx and dz are pinned to the distance between the
            // first two centres only.
            EXPECT_NEAR(raw.dx, centre(0, 1) - centre(0, 0), e.tolerance);
            EXPECT_NEAR(raw.dz, centre(2, 1) - centre(2, 0), e.tolerance);

            // Records 0 to maxrec inclusive. The array is indexed (i, j, k, record, component), as
            // in the loops below.
            const FieldArray data = raw.read(0, static_cast<long>(raw.maxrec));
            ASSERT_EQ(data.shape(3), e.steps.size());
            ASSERT_EQ(data.shape(4), static_cast<std::size_t>(raw.nperbin));
            for (std::size_t r = 0; r < e.steps.size(); ++r)
                for (long c = 0; c < raw.nperbin; ++c)
                    for (long k = 0; k < kCells[2]; ++k)
                        for (long j = 0; j < kCells[1]; ++j)
                            for (long i = 0; i < kCells[0]; ++i) {
                                const double want = expected(key, c, centre(0, i), centre(1, j), centre(2, k), e.steps[r]);
                                // The tolerance is scaled by 1 + |want|, so that the 7-digit float
                                // encoding also passes on values much larger than one.
                                ASSERT_NEAR(data(i, j, k, r, c), want, e.tolerance * (1 + std::abs(want)))
                                    << "cell " << i << " " << j << " " << k << " record " << r << " component " << c;
                            }
        }
    }
}

TEST(VTKRawData, ARecordIsTheFileOfItsPlaceInStepOrderAndBinLimitsCutIt) {
    // The series starts at step 200: record 1 is step 300's file.
    VTK_RawData raw(kData + "ascii", "rho");
    // Record times are looked up by place in step order: record 0 is step 200 and record 1 is step
    // 300.
    const auto time = raw.record_time(1);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->label(), "Step: 300");
    // Three records exist (0 to 2), so record 3 has no time rather than throwing.
    EXPECT_FALSE(raw.record_time(3).has_value());
    ReadOptions options;
    // With BinRange{1, 3} on x, the expected shape keeps 2 cells (1 and 2); nullopt keeps all 3 in
    // y; BinRange{1, 2} keeps cell 1 in z. This gives the shape {2, 3, 1, 1, 1} and the offsets i
    // + 1 and centre(2, 1) below.
    options.binlimits = BinLimits{BinRange{1, 3}, std::nullopt, BinRange{1, 2}};
    const FieldArray data = raw.read(1, 1, options);
    ASSERT_EQ(std::vector<std::size_t>(data.shape().begin(), data.shape().end()), (std::vector<std::size_t>{2, 3, 1, 1, 1}));
    for (long i = 0; i < 2; ++i)
        for (long j = 0; j < 3; ++j)
            EXPECT_NEAR(data(i, j, 0, 0, 0), expected("Scalar", 0, centre(0, i + 1), centre(1, j), centre(2, 1), 300), 1e-12);
    // Reading up to record 3 goes past maxrec 2 and throws instead of returning fewer records.
    EXPECT_THROW(raw.read(1, 3), OutsideRecRange);
}

TEST(VTKRawData, OneFileWithSingleCellAxesTakesTheirWidthsFromTheirPoints) {
    // Points x = 0, 1, 2, 3; y = 0, 2; z = 4, 5.5; the only file is step 7.
    VTK_RawData raw(kData + "single", "cube");
    // Only x has several cells. y and z have one cell each, so their width, centre and end come
    // from their two points: y gives dy 2 and centre 1, z gives dz 1.5 and centre 4.75.
    EXPECT_EQ(raw.nbins, (std::array<long, 3>{3, 1, 1}));
    EXPECT_EQ(std::vector<double>(raw.grid[0].begin(), raw.grid[0].end()), (std::vector<double>{0.5, 1.5, 2.5}));
    EXPECT_EQ(raw.grid[1](0), 1.0);
    EXPECT_EQ(raw.grid[2](0), 4.75);
    EXPECT_EQ((std::array<double, 3>{raw.dx, raw.dy, raw.dz}), (std::array<double, 3>{1.0, 2.0, 1.5}));
    EXPECT_EQ(raw.domain, (std::array<double, 3>{3.0, 2.0, 5.5}));
    EXPECT_EQ(raw.maxrec, 0);
    // With a single file there is no step gap, and plotfreq is 1, not 0.
    EXPECT_EQ(raw.plotfreq, 1);
    EXPECT_EQ(raw.get_maxrecNo(), 7);
    const Volumes volumes = raw.get_gridvolumes();
    ASSERT_EQ(volumes.size(), 3u);
    // Every cell is 1 x 2 x 1.5 = 3.0, and there are three of them.
    for (double v : volumes) EXPECT_EQ(v, 3.0);
    EXPECT_NEAR(raw.read(0, 0)(2, 0, 0, 0, 0), expected("Scalar", 0, 2.5, 1.0, 4.75, 7), 1e-12);
}

TEST(VTKRawData, FieldLabelsFollowTheArray) {
    const VTKField vector(kData + "default", "vel");
    const VTKField scalar(kData + "default", "rho");
    // A three-component array is labelled x, y, z; a single-component array has the one label
    // "component". The plotfreq of 50 and maxrec of 2 come from the default steps 0, 50, 100.
    EXPECT_EQ(vector.labels, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(vector.nperbin, 3);
    EXPECT_EQ(scalar.labels, (std::vector<std::string>{"component"}));
    EXPECT_EQ(scalar.nperbin, 1);
    EXPECT_EQ(vector.plotfreq, 50);
    EXPECT_EQ(vector.maxrec, 2);
}

// A copy of the default "Vector" series whose record 1 is removed after the reader lists it.
struct SeriesMissingRecord1 {
    qvtest::TempDir dir;
    // Record 1 is the step 50 file, between the two that remain.
    std::string missing = dir / "vel.00000050.vtr";
    SeriesMissingRecord1() {
        for (const char* f : {"vel.00000000.vtr", "vel.00000050.vtr", "vel.00000100.vtr"}) fs::copy(kData + "default/" + f, dir / f);
    }
};

TEST(VTKRawData, MissingRecordModes) {
    struct Case {
        MissingRec mode;
        std::vector<long> steps;  // of the records returned; -1: zeros
    };
    // skip drops the lost record and returns steps 0 and 100. returnzeros keeps three records with
    // a zero-filled middle one, marked -1.
    for (const Case& c : {Case{MissingRec::skip, {0, 100}}, Case{MissingRec::returnzeros, {0, -1, 100}}}) {
        SeriesMissingRecord1 series;
        VTK_RawData raw(series.dir.path(), "vel");
        // The file is removed after construction, so the reader's file list still names it and the
        // loss only shows up at read time.
        fs::remove(series.missing);
        qvtest::MessageCapture messages;
        ReadOptions options;
        options.missingrec = c.mode;
        const FieldArray data = raw.read(0, 2, options);
        ASSERT_EQ(data.shape(3), c.steps.size());
        for (std::size_t r = 0; r < c.steps.size(); ++r) {
            // Cell (3, 2, 1), component 2, depends on the step through -0.002*step*x, so a shifted
            // or swapped record would give a different value.
            const double want = c.steps[r] < 0 ? 0.0 : expected("Vector", 2, centre(0, 3), centre(1, 2), centre(2, 1), c.steps[r]);
            EXPECT_NEAR(data(3, 2, 1, r, 2), want, 1e-12) << "record " << r;
        }
        // In either mode the loss is reported exactly once, by a message that names the missing
        // path.
        EXPECT_EQ(messages.lines.size(), 1u);
        EXPECT_NE(messages.lines.at(0).find("Unable to find file " + series.missing), std::string::npos);
    }
    SeriesMissingRecord1 series;
    VTK_RawData raw(series.dir.path(), "vel");
    fs::remove(series.missing);
    qvtest::MessageCapture quiet;
    try {
        // Without options, a missing record throws DataNotAvailable, and its text must name the
        // lost file.
        raw.read(0, 2);
        ADD_FAILURE() << "no DataNotAvailable";
    } catch (const DataNotAvailable& e) {
        EXPECT_NE(std::string(e.what()).find(series.missing), std::string::npos) << e.what();
    }
}

// --- broken inputs (tests/data/vtk/bad/README.md) ------------------------------------------

struct BadSeries {
    const char* series;
    const char* says;  // part of the error text
};

// Each says text must appear as a substring of the error, which gives the cause found in that
// series' second file.
const BadSeries kBadSeries[] = {
    {"cut", "not a readable VTK rectilinear grid"},
    {"cutxml", "not a readable VTK rectilinear grid"},
    {"blocks", "the compressed array at byte 1140 claims 2147483647 blocks, more than the file holds"},
    {"empty", "empty file"},
    {"renamed", "no cell array \"Scalar\" (the file holds \"Pressure\")"},
    {"regrid", "its grid of 5 x 3 x 2 cells differs from the series' 4 x 3 x 2"},
    {"moved", "its x point 1 is at 0.5"},
    {"short", "not a readable VTK rectilinear grid"},
    {"twocomp", "has 2 values per cell, the series 3"},
};

TEST(VTKRawData, ABrokenRecordIsAFormatErrorNamingFileAndRecordAndVtkStaysQuiet) {
    for (const BadSeries& b : kBadSeries) {
        SCOPED_TRACE(b.series);
        VTK_RawData raw(kData + "bad", b.series);
        // Record 0 is sound in every bad series, so reading it alone returns one record; only
        // record 1 fails.
        EXPECT_EQ(raw.read(0, 0).shape(3), 1u);  // the sound first file
        // Both streams are captured so the test can check that the failing read prints nothing
        // through the VTK library.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        try {
            raw.read(0, 1);
            ADD_FAILURE() << "no FormatError";
        } catch (const FormatError& e) {
            const std::string text = e.what();
            // rfind with position 0 is a prefix test: the message must begin with record 1's path
            // followed by a colon.
            EXPECT_EQ(text.rfind(raw.filelist[1] + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(b.says), std::string::npos) << text;
            EXPECT_NE(text.find("(record 1)"), std::string::npos) << text;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(VTKRawData, AFirstFileOfAnotherArrayFailsConstruction) {
    try {
        // The series' first file is checked when the reader is built, so a wrong array there makes
        // the constructor itself throw FileError.
        VTK_RawData raw(kData + "bad", "other");
        ADD_FAILURE() << "no FileError";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find(kData + "bad/other.00000000.vtr: VTK format is not Scalar or Vector"), std::string::npos)
            << e.what();
    }
}

TEST(VTKRawData, FileNamesOfTheSeries) {
    qvtest::TempDir dir;
    const std::string sound = kData + "default/rho.00000000.vtr";
    fs::copy(sound, dir / "rho.00000000.vtr");
    fs::copy(sound, dir / "rho.backup.vtr");  // no step: not part of the series
    fs::copy(sound, dir / "rhoA.00000005.vtr");  // another series
    {
        qvtest::MessageCapture messages;
        VTK_RawData raw(dir.path(), "rho");
        // Only the file with a step is in the series. The backup file is mentioned in the one
        // message, and rhoA is a different series, not part of rho.
        EXPECT_EQ(raw.filelist, std::vector<std::string>{dir / "rho.00000000.vtr"});
        ASSERT_EQ(messages.lines.size(), 1u);
        EXPECT_NE(messages.lines[0].find(dir / "rho.backup.vtr"), std::string::npos);
    }
    // The backup file adds no series name; rho and rhoA come back in this order.
    EXPECT_EQ(vtk_series_names(dir.path()), (std::vector<std::string>{"rho", "rhoA"}));
    // No vel files exist in this directory, so building that reader throws DataNotAvailable.
    EXPECT_THROW(VTK_RawData(dir.path(), "vel"), DataNotAvailable);
    // Two files of one step: which is the record cannot be told.
    fs::copy(sound, dir / "rho.0.vtr");
    // Suppresses any message the refused construction prints, so the test only checks the
    // FormatError.
    qvtest::MessageCapture quiet;
    EXPECT_THROW(VTK_RawData(dir.path(), "rho"), FormatError);
}

// A series still being written: the newest file arrives in pieces (the last
// cut inside the closing tag) and counts once its closing tag is there.
TEST(VTKRawData, RefreshCountsANewFileOnceItEndsWithItsClosingTag) {
    // Covers the appended, ascii and raw encodings: indices 0, 1 and 3 of kEncodings.
    const Encoding kGrowing[] = {kEncodings[0], kEncodings[1], kEncodings[3]};  // default, ascii, raw
    for (const Encoding& e : kGrowing) {
        for (const std::string series : {"rho", "vel"}) {
            SCOPED_TRACE(std::string(e.dir) + "/" + series);
            qvtest::TempDir dir;
            VTK_RawData whole(kData + e.dir, series);
            // Every file except the last is copied first, so the field starts with maxrec equal to
            // last - 1.
            const long last = static_cast<long>(whole.filelist.size()) - 1;
            auto in_dir = [&](const std::string& path) { return dir / fs::path(path).filename().string(); };
            for (long r = 0; r < last; ++r) fs::copy_file(whole.filelist[static_cast<std::size_t>(r)], in_dir(whole.filelist[static_cast<std::size_t>(r)]));
            VTKField field(dir.path(), series);
            ASSERT_EQ(field.maxrec, static_cast<double>(last - 1));
            std::ifstream in(whole.filelist.back(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            const std::string target = in_dir(whole.filelist.back());
            // The new file is written in three pieces: a third of it, then all but its last 4
            // bytes, then the rest. Only after the final piece, which completes the closing tag,
            // may refresh count it.
            const std::size_t cuts[] = {bytes.size() / 3, bytes.size() - 4, bytes.size()};
            std::size_t written = 0;
            for (const std::size_t cut : cuts) {
                qvtest::append_bytes(target, bytes.data() + written, cut - written);
                written = cut;
                // The full write ends the loop before any refresh. The first refresh that sees the
                // complete file is therefore the one after the loop, which must return last.
                if (cut == bytes.size()) break;
                EXPECT_EQ(field.refresh(), static_cast<double>(last - 1)) << "counted at " << cut << " of " << bytes.size() << " bytes";
            }
            ASSERT_EQ(field.refresh(), static_cast<double>(last));
            // Raw is the reader behind the field, downcast here so that the step of its new last
            // file can be checked.
            const auto& raw = static_cast<const VTK_RawData&>(*field.Raw);
            EXPECT_EQ(raw.get_maxrecNo(), e.steps.back());
            // Reading only the new record puts it at index 0 in the record dimension.
            const FieldArray data = field.read(last, last);
            for (long c = 0; c < raw.nperbin; ++c)
                for (long k = 0; k < kCells[2]; ++k)
                    for (long j = 0; j < kCells[1]; ++j)
                        for (long i = 0; i < kCells[0]; ++i) {
                            const double want = expected(raw.key, c, centre(0, i), centre(1, j), centre(2, k), e.steps.back());
                            ASSERT_NEAR(data(i, j, k, 0, c), want, e.tolerance * (1 + std::abs(want)))
                                << "cell " << i << " " << j << " " << k << " component " << c;
                        }
        }
    }
}

TEST(VTKRawData, ARecordThatIsAFifoIsRefusedNotWaitedOn) {
    qvtest::TempDir dir;
    fs::copy(kData + "default/rho.00000000.vtr", dir / "rho.00000000.vtr");
    // A named pipe takes the place of record 1 (step 50). The read must end with a FileError
    // naming FIFO, without blocking on an open that has no writer.
    ASSERT_EQ(::mkfifo((dir / "rho.00000050.vtr").c_str(), 0600), 0);
    VTK_RawData raw(dir.path(), "rho");
    try {
        raw.read(1, 1);
        ADD_FAILURE() << "no FileError";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("FIFO"), std::string::npos) << e.what();
    }
}

}  // namespace
