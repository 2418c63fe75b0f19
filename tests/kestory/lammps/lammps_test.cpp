/*
 * Tests the LAMMPS chunk-file reader, the fields built on it, the post-processing catalogue and
 * the refreshing of a file that is still growing. Most tests check the library against
 * plain_parse, a separate and simple reading of the same chunk file, or against small_chunks,
 * whose every value can be worked out by hand. Bins are located by each chunk line's coordinates,
 * found among the sorted distinct coordinates of record 0. The real couette run gives the physical
 * checks. Temporary directories give the edge cases, and the files under bad/ give the error
 * messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/lammps/lammps_fields.hpp"
#include "kestory/lammps/lammps_postproc.hpp"
#include "growing.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MessageCapture;
using qvtest::TempDir;
using qvtest::write_text;

namespace {

// Ends in a slash because directory and file names are joined by plain string concatenation.
const std::string data = std::string(QV_TEST_DATA) + "/lammps/";
const std::string couette = data + "couette/";

// --- an independent reading of a chunk file, as plain as possible ----------------------------

struct PlainChunks {
    // Holds Chunk, Coord1, Coord2 and Coord3 followed by the value columns, so value column c is
    // word 4 + c of a data line.
    std::vector<std::string> columns;               // line 3 without "#"
    std::vector<long> steps;
    // Word 0 of a line is the chunk number and words 1 to 3 are its coordinates.
    std::vector<std::vector<std::vector<double>>> records;  // record -> line -> words
};

PlainChunks plain_parse(const std::string& path) {
    PlainChunks out;
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        // Skips the leading "#" word.
        if (n == 3) out.columns.assign(w.begin() + 1, w.end());
        if (n <= 3) continue;
        // A record header is "step chunks total", as in small_chunks' "1000 8 8"; data lines
        // always have more words.
        if (w.size() == 3) {
            out.steps.push_back(std::stol(w[0]));
            out.records.emplace_back();
            continue;
        }
        std::vector<double> values;
        for (const auto& s : w) values.push_back(std::stod(s));
        out.records.back().push_back(values);
    }
    return out;
}

// Takes the coordinates from record 0 only, so every record must use the same bins. Word 1, 2 or 3
// selects the x, y or z axis. For small_chunks, word 1 gives {0.5, 1.5}.
std::vector<double> sorted_distinct(const PlainChunks& p, std::size_t word) {
    std::vector<double> v;
    for (const auto& l : p.records[0]) v.push_back(l[word]);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Exact comparison works because the axis and v come from the same parsed text. A value that is
// absent gives axis.size().
std::size_t position(const std::vector<double>& axis, double v) {
    return static_cast<std::size_t>(std::find(axis.begin(), axis.end(), v) - axis.begin());
}

// A chunk file of 2 x 2 x 2 bins, columns Ncount vx vy vz; record r's line i
// (from 0) holds Ncount = i % 3, vx = 10 r + i, vy = -i, vz = 0.5.
std::string small_chunks(const std::vector<long>& steps, const std::string& tail = "") {
    // Only the third header line matters to the parsers: it names the columns.
    std::string text = "# Chunk-averaged data for fix profile1 and group all\n"
                       "# Timestep Number-of-chunks Total-count\n"
                       "# Chunk Coord1 Coord2 Coord3 Ncount vx vy vz\n";
    for (std::size_t r = 0; r < steps.size(); ++r) {
        text += std::to_string(steps[r]) + " 8 8\n";
        for (int i = 0; i < 8; ++i) {
            std::ostringstream l;
            l << "  " << i + 1 << " " << (i / 4 ? 1.5 : 0.5) << " " << ((i / 2) % 2 ? 0.75 : 0.25) << " "
              << (i % 2 ? 3 : 1) << " " << i % 3 << " " << 10 * r + i << " " << -i << " 0.5\n";
            text += l.str();
        }
    }
    // tail lets a test append a broken or partial record.
    return text + tail;
}

}  // namespace

// --- the real run ---------------------------------------------------------------------------

TEST(LAMMPS_RawData, EveryColumnOfTheRealRunAgreesWithAPlainParse) {
    // Every value column of the real run is read through the library and compared bin by bin with
    // the plain parse.
    const PlainChunks plain = plain_parse(couette + "couette.chunk");
    // Drops Chunk and the three coordinate columns.
    const std::vector<std::string> values(plain.columns.begin() + 4, plain.columns.end());
    LAMMPS_RawData raw(couette, "couette.chunk", values);

    // maxrec is the index of the last record, so it is the record count minus one.
    EXPECT_EQ(raw.maxrec, static_cast<double>(plain.records.size()) - 1);
    EXPECT_EQ(raw.record_steps(), plain.steps);
    // plotfreq is the first record's step.
    EXPECT_EQ(raw.plotfreq, plain.steps[0]);
    for (std::size_t r = 0; r < plain.steps.size(); ++r)  // what the viewer shows beside the record
        EXPECT_EQ(raw.record_time(static_cast<long>(r)).value().label(), "Step: " + std::to_string(plain.steps[r]));
    // One past the last record has no time.
    EXPECT_FALSE(raw.record_time(static_cast<long>(plain.steps.size())).has_value());
    std::array<std::vector<double>, 3> axes;
    for (std::size_t a = 0; a < 3; ++a) {
        axes[a] = sorted_distinct(plain, a + 1);
        ASSERT_EQ(raw.grid[a].size(), axes[a].size());
        for (std::size_t i = 0; i < axes[a].size(); ++i) EXPECT_EQ(raw.grid[a](i), axes[a][i]);
        // In this run each axis's domain equals its largest bin coordinate.
        EXPECT_EQ(raw.domain[a], axes[a].back());
    }
    EXPECT_EQ(raw.nbins, (std::array<long, 3>{4, 10, 2}));  // a different count on each axis

    // Indexed as (x bin, y bin, z bin, record, column).
    const FieldArray got = raw.read(0, static_cast<long>(raw.maxrec));
    for (std::size_t r = 0; r < plain.records.size(); ++r) {
        for (const auto& line : plain.records[r]) {
            const std::size_t ix = position(axes[0], line[1]), iy = position(axes[1], line[2]), iz = position(axes[2], line[3]);
            for (std::size_t c = 0; c < values.size(); ++c) {
                // ASSERT stops at the first mismatch, so one misplaced bin does not flood the
                // output.
                ASSERT_EQ(got(ix, iy, iz, r, c), line[4 + c]) << values[c] << " record " << r << " chunk " << line[0];
            }
        }
    }
}

// profile(1, ...) averages along y, and column 0 is vx.
TEST(LAMMPS_Fields, CouetteProfileRunsFromTheWallAtRestToTheMovingWall) {
    LAMMPS_pField v(couette, "couette.chunk");
    auto [y, profile] = v.profile(1, 0, static_cast<long>(v.maxrec));
    const std::size_t ny = y.size();
    ASSERT_EQ(ny, 10u);
    auto vx = [&](std::size_t j) { return profile(j, 0); };
    EXPECT_NEAR(vx(0), 0.0, 1e-3);       // bin of the wall at rest
    EXPECT_NEAR(vx(ny - 1), 1.0, 1e-5);  // bin of the moving wall
    // Between them the fluid shears linearly: increasing, and close to its straight-line fit.
    double sy = 0, sv = 0, syy = 0, syv = 0, n = 0;
    // Only the bins between the walls go into the fit. The monotonic check still compares bin 1
    // with the wall bin 0.
    for (std::size_t j = 1; j + 1 < ny; ++j) {
        EXPECT_GT(vx(j), vx(j - 1));
        sy += y(j), sv += vx(j), syy += y(j) * y(j), syv += y(j) * vx(j), n += 1;
    }
    // Least squares: slope = (n Σyv − Σy Σv) / (n Σy² − (Σy)²) and intercept = (Σv − slope Σy) /
    // n.
    const double slope = (n * syv - sy * sv) / (n * syy - sy * sy), intercept = (sv - slope * sy) / n;
    for (std::size_t j = 1; j + 1 < ny; ++j) EXPECT_NEAR(vx(j), intercept + slope * y(j), 0.06) << "bin " << j;
    EXPECT_GT(slope, 0.0);
}

// Density is Ncount / V, velocity is vx / Ncount (0 when Ncount is 0), momentum is vx / V and
// total energy is c_myKE + c_eng.
TEST(LAMMPS_Fields, DerivedFieldsApplyTheirArithmeticToThePlainColumns) {
    const PlainChunks plain = plain_parse(couette + "couette.chunk");
    auto col = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(plain.columns.begin(), plain.columns.end(), name) - plain.columns.begin());
    };
    const std::size_t nc = col("Ncount"), vx = col("vx"), ke = col("c_myKE"), pe = col("c_eng");
    std::array<std::vector<double>, 3> axes;
    for (std::size_t a = 0; a < 3; ++a) axes[a] = sorted_distinct(plain, a + 1);
    // The bin volume comes from the spacing of the first two coordinates on each axis, which
    // assumes evenly spaced bins.
    const double V = (axes[0][1] - axes[0][0]) * (axes[1][1] - axes[1][0]) * (axes[2][1] - axes[2][0]);
    const long last = static_cast<long>(plain.records.size()) - 1;

    LAMMPS_dField density(couette, "couette.chunk");
    LAMMPS_vField velocity(couette, "couette.chunk");
    LAMMPS_momField momentum(couette, "couette.chunk");
    LAMMPS_TotalEnergyField energy(couette, "couette.chunk");
    const FieldArray d = density.read(0, last), u = velocity.read(0, last), p = momentum.read(0, last), e = energy.read(0, last);
    // Profiles along y: sums over x, z and the records, divided once.
    std::vector<double> sum_n(axes[1].size()), sum_vx(axes[1].size());
    for (std::size_t r = 0; r < plain.records.size(); ++r) {
        for (const auto& l : plain.records[r]) {
            const std::size_t ix = position(axes[0], l[1]), iy = position(axes[1], l[2]), iz = position(axes[2], l[3]);
            EXPECT_DOUBLE_EQ(d(ix, iy, iz, r, 0), l[nc] / V);
            EXPECT_DOUBLE_EQ(u(ix, iy, iz, r, 0), l[nc] == 0 ? 0.0 : l[vx] / l[nc]);
            EXPECT_DOUBLE_EQ(p(ix, iy, iz, r, 0), l[vx] / V);
            EXPECT_DOUBLE_EQ(e(ix, iy, iz, r, 0), l[ke] + l[pe]);
            sum_n[iy] += l[nc];
            sum_vx[iy] += l[vx];
        }
    }
    // The number of cells that each y bin averages over: nx · nz · records.
    const double per_y = static_cast<double>(axes[0].size() * axes[2].size() * plain.records.size());
    const auto [y1, dprof] = density.profile(1, 0, last);
    const auto [y2, uprof] = velocity.profile(1, 0, last);
    const auto [y3, pprof] = momentum.profile(1, 0, last);
    for (std::size_t j = 0; j < axes[1].size(); ++j) {
        // Density is compared with a tolerance relative to the count sum, because its size depends
        // on V.
        EXPECT_NEAR(dprof(j, 0), sum_n[j] / (V * per_y), 1e-12 * std::abs(sum_n[j]));
        // The velocity profile is a ratio of sums, not a mean of per-bin ratios.
        EXPECT_NEAR(uprof(j, 0), sum_vx[j] / sum_n[j], 1e-12);
        EXPECT_NEAR(pprof(j, 0), sum_vx[j] / (V * per_y), 1e-12);
    }
    // Each field reports the columns it reads, and for energy only the first is listed.
    EXPECT_EQ(density.labels, std::vector<std::string>{"Ncount"});
    EXPECT_EQ(velocity.labels, (std::vector<std::string>{"vx", "vy", "vz"}));
    EXPECT_EQ(energy.labels, std::vector<std::string>{"c_myKE"});
    // The couette run writes a record every 22000 steps.
    EXPECT_EQ(energy.plotfreq, 22000);
}

// --- the catalogue ------------------------------------------------------------------------------

TEST(LAMMPS_PostProc, TheRealRunsLogNamesItsFileAndColumnsDecideTheEntries) {
    // Collects the library's messages so the test can check which path was taken.
    MessageCapture messages;
    LAMMPS_PostProc pp(couette);
    EXPECT_EQ(pp.fname, "couette.chunk");  // the word after "file", not after "profile1"
    // Keys are compared in order, so the order of the catalogue is part of what is tested.
    EXPECT_EQ(pp.plotlist.keys(), (std::vector<std::string>{"vsum", "nsum", "Density", "Velocity", "Momentum", "Temperature",
                                                            "Pressure", "Shear Stess", "Kinetic Energy", "Potential Energy",
                                                            "Total Energy"}));
    EXPECT_FALSE(messages.saw("fname not defined, trying 3dgrid"));
    EXPECT_TRUE(messages.saw("vsum LAMMPS_pField " + couette + " couette.chunk"));
    // maxrec 3 means four records.
    EXPECT_EQ(pp.plotlist.at("Temperature")->maxrec, 3);
}

TEST(LAMMPS_PostProc, WithoutALogTheFileIs3dgridAndMissingColumnsLeaveEntriesOut) {
    MessageCapture messages;
    // With no log the reader falls back to 3dgrid. Its columns cover only the five entries below.
    LAMMPS_PostProc pp(data + "nolog/");
    EXPECT_TRUE(messages.saw("fname not defined, trying 3dgrid"));
    EXPECT_EQ(pp.plotlist.keys(), (std::vector<std::string>{"vsum", "nsum", "Density", "Velocity", "Momentum"}));
}

// Each case writes a log and checks the output name found in it, or that none is found.
TEST(LAMMPS_PostProc, LogLinesThatNameTheOutput) {
    struct Case {
        const char* what;
        std::string log;
        std::optional<std::string> name;
    };
    const std::string chunk = "compute cc1 all chunk/atom bin/3d x lower 0.5 y lower 0.5 z lower 0.5\n";
    const std::vector<Case> cases{
        {"word after file", chunk + "fix profile1 all ave/chunk 1 1 1 cc1 vx file out.chunk\n", "out.chunk"},
        {"a later match wins", chunk + "fix a all ave/chunk 1 1 1 cc1 vx file one\n" + chunk + "fix b all ave/chunk 1 1 1 cc1 vx file two\n", "two"},
        {"cfdbccompute is skipped", "compute cfdbccompute all chunk/atom bin/3d x lower 1\nfix a all ave/chunk 1 1 1 cc1 vx file no\n", std::nullopt},
        {"next line not ave/chunk", chunk + "run 100\nfix a all ave/chunk 1 1 1 cc1 vx file no\n", std::nullopt},
        {"no word file", chunk + "fix profile1 all ave/chunk 1 1 1 cc1 vx\n", std::nullopt},
        {"log ends after the chunk line", chunk, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir d;
        MessageCapture messages;
        write_text(d / "log.lammps", c.log);
        EXPECT_EQ(lammps_output_name(d / "log.lammps"), c.name) << c.what;
        // Only a matching fix line without the word "file" is reported as a corrupted log.
        const bool corrupted = messages.saw("logfile " + d / "log.lammps" + " appears to be corrupted so cannot determine output filename");
        EXPECT_EQ(corrupted, std::string(c.what) == "no word file") << c.what;
    }
}

// The log names lammps/3dgrid, but the file is looked up directly in d.
TEST(LAMMPS_PostProc, FieldsOpenTheNameLessLammpsDirsInTheResultsDirectoryWhateverTheWorkingDirectory) {
    TempDir d;
    write_text(d / "log.lammps", "compute cc1 all chunk/atom bin/3d x lower 0.5\n"
                                 "fix profile1 all ave/chunk 1 1 1 cc1 vx vy vz file lammps/3dgrid\n");
    write_text(d / "3dgrid", small_chunks({1000}));
    LAMMPS_PostProc pp(d.path());  // the test runs in the build directory, not in d
    EXPECT_EQ(pp.fname, "lammps/3dgrid");
    EXPECT_EQ(pp.path, d / "3dgrid");
    EXPECT_TRUE(pp.plotlist.contains("Velocity"));
}

// An empty directory and an empty 3dgrid both give NoResultsInDir, and the second error names the
// file. A directory that does not exist gives FileNotFound instead.
TEST(LAMMPS_PostProc, NothingToOfferIsNoResultsInDir) {
    TempDir d;
    MessageCapture messages;
    EXPECT_THROW(LAMMPS_PostProc pp(d.path()), NoResultsInDir);
    EXPECT_TRUE(messages.saw("fname not defined, trying 3dgrid"));
    write_text(d / "3dgrid", "");
    try {
        LAMMPS_PostProc pp(d.path());
        FAIL() << "an empty 3dgrid offers nothing";
    } catch (const NoResultsInDir& e) {
        EXPECT_NE(std::string(e.what()).find(d / "3dgrid"), std::string::npos) << e.what();
    }
    EXPECT_THROW(LAMMPS_PostProc pp(d / "absent/"), FileNotFound);
}

// All_PostProc recognises the couette directory as a LAMMPS run and offers its entries.
TEST(All_PostProc, ALammpsRunIsFoundWithItsFields) {
    All_PostProc all(couette);
    EXPECT_EQ(all.plotlist.keys().front(), "vsum");
    EXPECT_TRUE(all.plotlist.contains("Shear Stess"));
}

// --- small fixtures ---------------------------------------------------------------------------------

TEST(LAMMPS_RawData, RecordsStepsGridAndBinOrderOfASmallFile) {
    TempDir d;
    write_text(d / "3dgrid", small_chunks({1000, 2000, 3000}));
    LAMMPS_RawData raw(d.path(), "3dgrid", {"vx", "vy", "Ncount"});
    EXPECT_EQ(raw.maxrec, 2);
    EXPECT_EQ(raw.plotfreq, 1000);
    // These are the header positions of the requested columns, in the order asked for: vx is word
    // 5, vy word 6 and Ncount word 4.
    EXPECT_EQ(raw.readindices, (std::vector<long>{5, 6, 4}));
    EXPECT_EQ(raw.nbins, (std::array<long, 3>{2, 2, 2}));
    const FieldArray a = raw.read(1, 2);
    // Line 5 of a record (from 0) lands at [1, 0, 1]: z fastest, x slowest.
    EXPECT_EQ(a(1, 0, 1, 0, 0), 15);
    // Record index 0 of a is record 1 because the read starts at 1, so index 1 is record 2: vx =
    // 10 · 2 + 5.
    EXPECT_EQ(a(1, 0, 1, 1, 0), 25);
    EXPECT_EQ(a(1, 0, 1, 0, 1), -5);
    EXPECT_EQ(a(0, 1, 0, 0, 1), -2);
    EXPECT_EQ(a(1, 0, 1, 0, 2), 2);
    ReadOptions upper_y;
    // Keeps only y bin 1. The cut array renumbers it as 0.
    upper_y.binlimits = BinLimits{std::nullopt, BinRange{1, 2}, std::nullopt};
    const FieldArray cut = raw.read(0, 2, upper_y);
    ASSERT_EQ(cut.shape(1), 1u);
    EXPECT_EQ(cut(1, 0, 1, 2, 0), 20 + 7);
}

// Every MissingRec mode gives the plain result, and a record past the end still throws.
TEST(LAMMPS_RawData, MissingrecIsAcceptedAndChangesNothing) {
    TempDir d;
    write_text(d / "3dgrid", small_chunks({10, 20}));
    LAMMPS_RawData raw(d.path(), "3dgrid", {"vx"});
    const FieldArray plain = raw.read(0, 1);
    for (auto mode : {MissingRec::raise, MissingRec::returnzeros, MissingRec::skip}) {
        ReadOptions o;
        o.missingrec = mode;
        EXPECT_EQ(raw.read(0, 1, o), plain);
        EXPECT_THROW(raw.read(0, 2, o), OutsideRecRange);
    }
}

TEST(LAMMPS_Fields, ZeroCountAndZeroVelocityGiveZeroVelocity) {
    TempDir d;
    write_text(d / "3dgrid", small_chunks({10}));
    LAMMPS_vField v(d.path());
    const FieldArray u = v.read(0, 0);
    // Ncount 0 gives 0 rather than 0 / 0.
    EXPECT_EQ(u(0, 0, 0, 0, 1), 0.0);  // line 0: Ncount 0, vy 0
    EXPECT_EQ(u(0, 0, 1, 0, 0), 1.0);  // line 1: vx 1 / Ncount 1
}

// Dropping the last 60 bytes leaves record 1 incomplete, so only record 0 counts. Once the whole
// file is written, a new reader counts both.
TEST(LAMMPS_RawData, ALiveRunsPartialLastRecordIsNotCountedUntilItIsComplete) {
    TempDir d;
    const std::string whole = small_chunks({1000, 2000});
    const std::string cut = whole.substr(0, whole.size() - 60);
    write_text(d / "3dgrid", cut);
    LAMMPS_RawData growing(d.path(), "3dgrid", {"vx"});
    EXPECT_EQ(growing.maxrec, 0);
    EXPECT_EQ(growing.record_steps(), std::vector<long>{1000});
    EXPECT_THROW(growing.read(0, 1), OutsideRecRange);
    write_text(d / "3dgrid", whole);
    LAMMPS_RawData grown(d.path(), "3dgrid", {"vx"});
    EXPECT_EQ(grown.maxrec, 1);
    EXPECT_EQ(grown.read(1, 1)(1, 1, 1, 0, 0), 17);
}

TEST(LAMMPS_RawData, ReadersOfOneFileShareOneScan) {
    TempDir d;
    write_text(d / "3dgrid", small_chunks({1, 2}));
    LAMMPS_pField p(d.path());
    LAMMPS_mField m(d.path());
    // Two fields of one file share the same index object, while a file in another directory has
    // its own.
    EXPECT_EQ(&p.reader().index(), &m.reader().index());
    TempDir other;
    write_text(other / "3dgrid", small_chunks({1, 2}));
    EXPECT_NE(&LAMMPS_mField(other.path()).reader().index(), &m.reader().index());
}

// x and y have one bin each, so no bin width and no volume can be derived. Only the entries that
// need no volume remain.
TEST(LAMMPS_RawData, ASingleBinAxisReadsButHasNoVolume) {
    TempDir d;
    // The first two header lines may hold anything.
    write_text(d / "3dgrid", "#\n#\n# Chunk Coord1 Coord2 Coord3 Ncount vx vy vz\n"
                             "5 2 4\n 1 0.5 0.5 0.25 2 1 0 0\n 2 0.5 0.5 0.75 2 3 0 0\n");
    LAMMPS_RawData raw(d.path(), "3dgrid", {"vx"});
    EXPECT_EQ(raw.nbins, (std::array<long, 3>{1, 1, 2}));
    EXPECT_EQ(raw.read(0, 0)(0, 0, 1, 0, 0), 3);
    try {
        raw.get_gridvolumes();
        FAIL() << "no volume without a bin width";
    } catch (const DataNotAvailable& e) {
        EXPECT_NE(std::string(e.what()).find("one bin along x"), std::string::npos) << e.what();
    }
    LAMMPS_PostProc pp(d.path());
    EXPECT_EQ(pp.plotlist.keys(), (std::vector<std::string>{"vsum", "nsum", "Velocity"}));
}

TEST(LAMMPS_RawData, AColumnTheHeaderLacksIsColumnNotFound) {
    TempDir d;
    write_text(d / "3dgrid", small_chunks({1}));
    EXPECT_THROW(LAMMPS_RawData(d.path(), "3dgrid", {"temp"}), ColumnNotFound);
    // An unknown column gives ColumnNotFound, and a missing file gives FileNotFound.
    EXPECT_THROW(LAMMPS_RawData(d.path(), "absent", {"vx"}), FileNotFound);
}

// --- counting again while LAMMPS writes --------------------------------------------------------

// The file grows by a third record in uneven pieces (cuts inside a header, a
// number and a line): it counts once all the record's lines are there.
TEST(LAMMPS_Refresh, ARecordCountsOnceAllItsLinesAreWritten) {
    TempDir d;
    const std::string two = small_chunks({1000, 2000});
    const std::string three = small_chunks({1000, 2000, 3000});
    write_text(d / "3dgrid", two);
    LAMMPS_RawData raw(d.path(), "3dgrid", {"Ncount", "vx", "vy"});
    LAMMPS_vField velocity(d.path());
    ASSERT_EQ(raw.maxrec, 1.0);
    // The bytes of the third record alone.
    const std::string added = three.substr(two.size());
    constexpr long pieces = 7;
    for (long piece = 0; piece < pieces; ++piece) {
        // piece_range cuts at uneven places, so pieces end inside the header, a number or a line.
        const auto [from, size] = qvtest::piece_range(added.size(), piece, pieces);
        qvtest::append_bytes(d / "3dgrid", added.data() + from, size);
        // After the last piece the count must change, and that is checked after the loop.
        if (piece + 1 == pieces) break;
        // Both the raw reader and the field must keep the old count while the record is partial.
        EXPECT_EQ(raw.refresh(), 1.0) << "counted after piece " << piece << " of " << pieces;
        EXPECT_EQ(velocity.refresh(), 1.0) << "counted after piece " << piece << " of " << pieces;
    }
    ASSERT_EQ(raw.refresh(), 2.0);
    EXPECT_EQ(raw.record_steps(), (std::vector<long>{1000, 2000, 3000}));
    ASSERT_TRUE(raw.record_time(2));
    EXPECT_EQ(raw.record_time(2)->value, 3000.0);
    // Each value as a plain parse of the whole file has it.
    const PlainChunks plain = plain_parse(d / "3dgrid");
    const FieldArray last = raw.read(2, 2);
    const auto x = sorted_distinct(plain, 1), y = sorted_distinct(plain, 2), z = sorted_distinct(plain, 3);
    for (const auto& line : plain.records[2])
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(last(position(x, line[1]), position(y, line[2]), position(z, line[3]), 0, k), line[4 + k]);
    // A field of two columns counts both again; it reads as one opened now.
    ASSERT_EQ(velocity.refresh(), 2.0);
    // After a refresh the field must read exactly like one opened now.
    EXPECT_EQ(velocity.read(2, 2), LAMMPS_vField(d.path()).read(2, 2));
}

TEST(LAMMPS_Refresh, AFileCutShortKeepsItsCountAndAChangedHeaderIsAFormatError) {
    TempDir d;
    write_text(d / "3dgrid", small_chunks({1000, 2000}));
    LAMMPS_RawData raw(d.path(), "3dgrid", {"vx"});
    // The file is cut to one record plus 40 bytes. refresh keeps the earlier count, but reading
    // record 1 finds it broken.
    std::filesystem::resize_file(d / "3dgrid", small_chunks({1000}).size() + 40);
    EXPECT_EQ(raw.refresh(), 1.0);
    EXPECT_THROW(raw.read(1, 1), FormatError);
    std::string other = small_chunks({1000, 2000, 3000});
    // Renames the second value column. Nine characters replace "Ncount vx".
    other.replace(other.find("Ncount vx"), 9, "Ncount ux");
    write_text(d / "3dgrid", other);
    try {
        raw.refresh();
        ADD_FAILURE() << "a changed column header was taken";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(d / "3dgrid"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("column header changed"), std::string::npos) << e.what();
    }
}

// --- broken files -------------------------------------------------------------------------------------

TEST(LAMMPS_RawData, BrokenFilesGiveACleanErrorNamingTheFile) {
    // Each file in bad/ must raise the expected kind of error, naming its path and containing the
    // quoted text.
    enum Kind { not_available, format };
    struct Case {
        const char* file;
        Kind kind;
        const char* says;
    };
    const std::vector<Case> cases{
        {"empty", not_available, "is empty"},
        {"no_chunk_header", not_available, "Chunk Coord1 Coord2 Coord3"},
        {"only_record_cut", not_available, "record at line 4 has 6 of its data lines"},
        {"count_below_lines", format, "line 4: record 0 (step 1000) announces 7 data lines but 8 follow"},
        {"count_above_lines", format, "line 4: record 0 (step 1000) announces 9 data lines but 8 follow"},
        {"last_record_extra_line", format, "line 13: record 1 (step 2000) announces 8 data lines but 9 follow before the end"},
        {"huge_count", not_available, "record at line 4 has 1 of its data lines"},
        {"too_few_words", format, "line 17 (record 1): 7 words on a data line, the column header names 8"},
        {"not_a_number", format, "line 17 (record 1): word 6 (vx) \"0.4x\" is not a number"},
        {"header_not_a_count", format, "line 4: a line of three words is a record header"},
        {"chunks_out_of_order", format, "line 6: chunks out of order"},
    };
    for (const auto& c : cases) {
        MessageCapture messages;
        const std::string dir = data + "bad/";
        try {
            // The error may come from the constructor or from read, and both are inside the try.
            LAMMPS_RawData raw(dir, c.file, {"Ncount", "vx"});
            raw.read(0, static_cast<long>(raw.maxrec));
            ADD_FAILURE() << c.file << " was read without an error";
        } catch (const DataNotAvailable& e) {
            EXPECT_EQ(c.kind, not_available) << c.file << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(dir + c.file), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        } catch (const FormatError& e) {
            EXPECT_EQ(c.kind, format) << c.file << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(dir + c.file), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // This file must also log that its chunk coordinate header was missing.
        if (std::string(c.file) == "no_chunk_header") {
            EXPECT_TRUE(messages.saw("Couldn't find Chunk coordinate info in no_chunk_header"));
        }
    }
}
