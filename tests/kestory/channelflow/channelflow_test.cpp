/*
 * Checks the channelflow reader and its derived fields against CSV oracle tables and against
 * finite differences taken in the test on the same tables. It also covers how records are found,
 * named, ordered and refreshed as a file grows, the grid geometry and cell volumes, missing-record
 * modes, the fieldprops and ASCII fallbacks, broken inputs and the post-processing catalogue. The
 * oracle tables count y from the upper wall, while the reader's arrays have y rising, so every
 * comparison goes through from_top or an explicit ny-1-j flip. The helpers that build records
 * without geometry and set environment variables for one scope let a test run with only the file
 * contents or programs it arranges itself.
 */
#include <gtest/gtest.h>

#include <hdf5.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>

#include "kestory/allpostproc.hpp"
#include "kestory/channelflow/channelflow_fields.hpp"
#include "kestory/channelflow/channelflow_files.hpp"
#include "kestory/channelflow/channelflow_postproc.hpp"
#include "kestory/channelflow/channelflow_rawdata.hpp"
#include "kestory/core/exceptions.hpp"
#include "growing.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MessageCapture;
using qvtest::TempDir;
using qvtest::write_text;
namespace fs = std::filesystem;

namespace {

// Root of the test data, built from the QV_TEST_DATA macro. run is the directory holding u0.h5,
// u5.h5, u10.h5 and Ubase.asc.
const std::string data = std::string(QV_TEST_DATA) + "/channelflow/";
const std::string run = data + "run/";

// --- the oracle tables, read plainly -------------------------------------------------------------

std::vector<std::map<std::string, double>> csv_rows(const std::string& path) {
    // The first line gives the column names, and each later line is split on commas in that order.
    // A missing file yields no names and no rows, and std::stod throws on a cell that is not a
    // number.
    std::ifstream in(path);
    std::string line, cell;
    std::getline(in, line);
    std::vector<std::string> names;
    for (std::istringstream head(line); std::getline(head, cell, ',');) names.push_back(cell);
    std::vector<std::map<std::string, double>> rows;
    while (std::getline(in, line)) {
        std::map<std::string, double> row;
        std::istringstream cells(line);
        for (const auto& n : names) {
            std::getline(cells, cell, ',');
            // The axis column holds a letter, so its character code is kept, for example 'x'
            // becomes 120.0; the grid test casts it back to char.
            row[n] = n == "axis" ? static_cast<double>(cell[0]) : std::stod(cell);
        }
        rows.push_back(row);
    }
    return rows;
}

// The full velocity of an oracle table as v[c][i][j][k], j counted from the
// upper wall as in the table, and the table's points per axis.
struct OracleField {
    // Fixed at the run's 4 x 11 x 8 points, the same counts the grid test asserts for the reader.
    std::size_t nx = 4, ny = 11, nz = 8;
    std::vector<double> u[3];
    std::vector<double> x, y, z;
    // Row-major with k fastest: (i=1, j=2, k=3) lands at (1*11+2)*8+3 = 107.
    double at(int c, std::size_t i, std::size_t j, std::size_t k) const { return u[c][(i * ny + j) * nz + k]; }
};

// Arrays start zeroed, so any point the table lacks stays 0. Coordinates are rewritten on every
// row that shares an index, each time with that row's value.
OracleField oracle_field(const std::string& table) {
    OracleField f;
    for (auto& c : f.u) c.assign(f.nx * f.ny * f.nz, 0.0);
    f.x.assign(f.nx, 0);
    f.y.assign(f.ny, 0);
    f.z.assign(f.nz, 0);
    for (const auto& row : csv_rows(table)) {
        const auto i = static_cast<std::size_t>(row.at("i")), j = static_cast<std::size_t>(row.at("j")),
                   k = static_cast<std::size_t>(row.at("k"));
        const char* names[3] = {"u", "v", "w"};
        for (int c = 0; c < 3; ++c) f.u[c][(i * f.ny + j) * f.nz + k] = row.at(names[c]);
        f.x[i] = row.at("x");
        f.y[j] = row.at("y");
        f.z[k] = row.at("z");
    }
    return f;
}

// ∂v_c/∂x_axis at (i, j, k) of the oracle table, by the textbook differences
// on its own (unevenly spaced in y) points.
double oracle_derivative(const OracleField& f, int c, int axis, std::size_t i, std::size_t j, std::size_t k) {
    // Central difference in the interior and one-sided at either end of the axis, always divided
    // by the actual coordinate gap, so uneven y spacing is handled.
    const std::size_t n[3] = {f.nx, f.ny, f.nz};
    const std::vector<double>* pos[3] = {&f.x, &f.y, &f.z};
    std::size_t at[3] = {i, j, k};
    const std::size_t m = at[axis];
    // At m = 0 this gives lo = 0 and hi = 1, a forward difference. At m = n-1 it gives lo = n-2
    // and hi = n-1. In between, the step spans two cells, from m-1 to m+1.
    const std::size_t lo = m == 0 ? 0 : m - 1, hi = m + 1 == n[axis] ? m : m + 1;
    std::size_t a[3] = {i, j, k}, b[3] = {i, j, k};
    a[axis] = lo;
    b[axis] = hi;
    return (f.at(c, b[0], b[1], b[2]) - f.at(c, a[0], a[1], a[2])) / ((*pos[axis])[hi] - (*pos[axis])[lo]);
}

// An element of a Field array, y counted from the upper wall (the oracle's j).
double from_top(const FieldArray& a, std::size_t i, std::size_t j, std::size_t k, std::size_t rec, std::size_t c) {
    // Maps oracle j to the reader's rising-y index: with 11 points, oracle j = 0 (upper wall) is
    // reader j = 10. rec is the record's place within the block read, and c is the component.
    return a(i, a.shape(1) - 1 - j, k, rec, c);
}

// Overwrites so a test can copy a record onto a name that already exists.
void copy_file(const std::string& from, const std::string& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); }

// A copy of record file `from` holding only /data/u: no root attributes, no /geom.
void write_without_geometry(const std::string& from, const std::string& to) {
    // Reads /data/u as native doubles and writes it into a fresh file with the same 4-D dataspace.
    // The new file therefore has only the data group and its u dataset, and the reader must get
    // the geometry some other way.
    hid_t in = H5Fopen(from.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t ds = H5Dopen2(in, "/data/u", H5P_DEFAULT);
    hid_t space = H5Dget_space(ds);
    hsize_t dims[4];
    H5Sget_simple_extent_dims(space, dims, nullptr);
    std::vector<double> values(dims[0] * dims[1] * dims[2] * dims[3]);
    H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    hid_t out = H5Fcreate(to.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    hid_t group = H5Gcreate2(out, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // Stored as big-endian 64-bit floats. HDF5 converts from the native type on write, so the
    // values stay the same.
    hid_t copy = H5Dcreate2(group, "u", H5T_IEEE_F64BE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(copy, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    for (hid_t h : {copy}) H5Dclose(h);
    H5Gclose(group);
    H5Fclose(out);
    H5Sclose(space);
    H5Dclose(ds);
    H5Fclose(in);
}

// Adds a shell shebang and sets mode 0755 so the script can be run when found through PATH or the
// channelflow bin setting.
void write_script(const std::string& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// Sets an environment variable for the lifetime of the object.
class EnvSetting {
public:
    // Keeps a pointer to name rather than a copy, so name must outlive the object; the tests pass
    // literals and a named constant. Any earlier value is saved before overwriting.
    EnvSetting(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the saved value, or removes the variable if it had none before, so settings do not
    // leak between tests or loop iterations.
    ~EnvSetting() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Default read options with only the per-axis bin limits changed.
ReadOptions with_limits(BinLimits limits) {
    ReadOptions o;
    o.binlimits = limits;
    return o;
}

}  // namespace

// --- grid, velocity and profile against the oracle tables ----------------------------------------

TEST(ChannelflowReader, GridIsTheFilesPointsWithYRising) {
    Channelflow_RawData raw(run);
    std::map<char, std::vector<double>> oracle;
    // Groups the grid table by axis letter, keeping values in file order.
    for (const auto& row : csv_rows(data + "oracle/grid.csv")) oracle[static_cast<char>(row.at("axis"))].push_back(row.at("value"));
    ASSERT_EQ(raw.grid[0].size(), oracle['x'].size());
    ASSERT_EQ(raw.grid[1].size(), oracle['y'].size());
    ASSERT_EQ(raw.grid[2].size(), oracle['z'].size());
    for (std::size_t i = 0; i < oracle['x'].size(); ++i) EXPECT_NEAR(raw.grid[0](i), oracle['x'][i], 1e-14);
    for (std::size_t k = 0; k < oracle['z'].size(); ++k) EXPECT_NEAR(raw.grid[2](k), oracle['z'][k], 1e-14);
    const std::size_t ny = oracle['y'].size();
    // y is compared reversed because the table lists it from the upper wall; the next line checks
    // the reader's y is strictly rising.
    for (std::size_t j = 0; j < ny; ++j) EXPECT_NEAR(raw.grid[1](j), oracle['y'][ny - 1 - j], 1e-14);
    for (std::size_t j = 1; j < ny; ++j) EXPECT_GT(raw.grid[1](j), raw.grid[1](j - 1));
    EXPECT_EQ(raw.geometry_from, "attributes");
    EXPECT_EQ((std::array<long, 3>{raw.nx, raw.ny, raw.nz}), (std::array<long, 3>{4, 11, 8}));
}

TEST(ChannelflowReader, VelocityWithTheRunsBaseFlowMatchesTheOracle) {
    Channelflow_vField field(run);
    // Records 0 to 2 inclusive, so the record axis, shape(3), has length 3.
    const FieldArray all = field.read(0, 2);
    ASSERT_EQ(all.shape(3), 3u);
    // Record 1 is u5.h5 and record 2 is u10.h5, in the time order the records test asserts.
    const struct { long rec; const char* table; } cases[] = {{1, "expected_u5.csv"}, {2, "expected_u10.csv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const auto rows = csv_rows(data + "oracle/" + c.table);
        ASSERT_EQ(rows.size(), 4u * 11u * 8u);
        for (const auto& row : rows) {
            const auto i = static_cast<std::size_t>(row.at("i")), j = static_cast<std::size_t>(row.at("j")),
                       k = static_cast<std::size_t>(row.at("k"));
            // The u column is the full velocity; the stored part alone is the u_dev column,
            // checked in StoredFieldIsTheDeviation.
            EXPECT_NEAR(from_top(all, i, j, k, c.rec, 0), row.at("u"), 1e-12);
            EXPECT_NEAR(from_top(all, i, j, k, c.rec, 1), row.at("v"), 1e-12);
            EXPECT_NEAR(from_top(all, i, j, k, c.rec, 2), row.at("w"), 1e-12);
        }
    }
}

TEST(ChannelflowReader, MeanProfileMatchesTheOracle) {
    Channelflow_vField field(run);
    const struct { long rec; const char* table; } cases[] = {{1, "profile_u5.csv"}, {2, "profile_u10.csv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // A profile over the single record c.rec, returned as y positions and mean values.
        const auto [y, profile] = field.profile(1, c.rec, c.rec);
        const auto rows = csv_rows(data + "oracle/" + c.table);
        ASSERT_EQ(y.size(), rows.size());
        for (const auto& row : rows) {
            // The table counts j from the upper wall, so it is flipped onto the reader's rising y.
            const auto j = rows.size() - 1 - static_cast<std::size_t>(row.at("j"));
            EXPECT_NEAR(y(j), row.at("y"), 1e-14);
            EXPECT_NEAR(profile(j, 0), row.at("u_mean"), 1e-12);
        }
    }
}

TEST(ChannelflowReader, StoredFieldIsTheDeviation) {
    Channelflow_RawData raw(run);
    // read_h5field gives the file's contents without the base flow. 10 - j is ny-1-j for 11
    // points, and the last index is the component.
    const Array4 stored = raw.read_h5field(run + "u5.h5");
    for (const auto& row : csv_rows(data + "oracle/expected_u5.csv")) {
        const auto i = static_cast<std::size_t>(row.at("i")), j = static_cast<std::size_t>(row.at("j")),
                   k = static_cast<std::size_t>(row.at("k"));
        EXPECT_NEAR(stored(i, 10 - j, k, 0), row.at("u_dev"), 1e-12);
    }
}

// --- counting again while channelflow writes ----------------------------------------------------

// The run's last file lands in pieces (the last cut short of its end): it
// counts once it opens as HDF5 with the whole velocity, and reads as the
// oracle has it; a derived field counts its velocity again too.
TEST(ChannelflowRefresh, ANewFileCountsOnceItIsWholeAndReadsAsTheOracle) {
    // The fields start with u0 and u5 only, so the last record index is 1.
    TempDir dir;
    for (const char* name : {"Ubase.asc", "u0.h5", "u5.h5"}) fs::copy_file(run + name, dir / name);
    Channelflow_vField velocity(dir.path());
    Channelflow_vortField vorticity(dir.path());
    ASSERT_EQ(velocity.maxrec, 1.0);
    std::ifstream in(run + "u10.h5", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Cumulative end points, for example a 3000-byte file is appended as 1000, then 1900, then the
    // last 100 bytes.
    const std::size_t cuts[] = {bytes.size() / 3, bytes.size() - 100, bytes.size()};
    std::size_t written = 0;
    for (const std::size_t cut : cuts) {
        qvtest::append_bytes(dir / "u10.h5", bytes.data() + written, cut - written);
        written = cut;
        // Stops before refreshing on the complete file, so the single refresh that finds all of it
        // is the one asserted after the loop.
        if (cut == bytes.size()) break;
        // A partial file must not count as a record, for the velocity or for the derived
        // vorticity.
        EXPECT_EQ(velocity.refresh(), 1.0) << "counted at " << cut << " of " << bytes.size() << " bytes";
        EXPECT_EQ(vorticity.refresh(), 1.0) << "counted at " << cut << " of " << bytes.size() << " bytes";
    }
    ASSERT_EQ(velocity.refresh(), 2.0);
    ASSERT_TRUE(velocity.record_time(2));
    EXPECT_EQ(velocity.record_time(2)->label(), "Time: 10");
    const FieldArray added = velocity.read(2, 2);
    for (const auto& row : csv_rows(data + "oracle/expected_u10.csv")) {
        const auto i = static_cast<std::size_t>(row.at("i")), j = static_cast<std::size_t>(row.at("j")),
                   k = static_cast<std::size_t>(row.at("k"));
        EXPECT_NEAR(from_top(added, i, j, k, 0, 0), row.at("u"), 1e-12);
        EXPECT_NEAR(from_top(added, i, j, k, 0, 1), row.at("v"), 1e-12);
        EXPECT_NEAR(from_top(added, i, j, k, 0, 2), row.at("w"), 1e-12);
    }
    ASSERT_EQ(vorticity.refresh(), 2.0);
    // Once counted, the grown record's vorticity equals that of the untouched run, so the
    // derivatives come from the whole file.
    EXPECT_EQ(vorticity.read(1, 2), Channelflow_vortField(run).read(1, 2));
}

// --- records, names and times --------------------------------------------------------------------

TEST(ChannelflowRecords, OrderedByTimeWithPlotfreqTheFirstInterval) {
    Channelflow_RawData raw(run);
    // File names are ordered by the time in the name. The interval between the first two times, 5,
    // becomes plotfreq.
    EXPECT_EQ(raw.subdomlist, (std::vector<std::string>{"u0.h5", "u5.h5", "u10.h5"}));
    EXPECT_EQ(raw.get_subdomlist().second, 5.0);
    EXPECT_EQ(raw.maxrec, 2);
    Channelflow_vField field(run);
    EXPECT_EQ(field.plotfreq, 5);
    ASSERT_TRUE(raw.record_time(2));
    EXPECT_EQ(raw.record_time(2)->label(), "Time: 10");
    // No record 3 exists, so no time is returned past the last index.
    EXPECT_FALSE(raw.record_time(3));
}

TEST(ChannelflowRecords, ATimeWithDecimalsIsARecordAndOtherFilesAreNot) {
    TempDir dir;
    copy_file(run + "u0.h5", dir / "u0.h5");
    // A time with decimals is a record, and its text keeps the trailing zeros as written.
    copy_file(run + "u5.h5", dir / "u12.500.h5");
    copy_file(run + "u10.h5", dir / "u100.h5");
    copy_file(run + "Ubase.asc", dir / "Ubase.asc");
    // Neither the dump text nor energy.asc matches the record name pattern, so both are left out
    // of subdomlist.
    write_text(dir / "u0.h5dump.txt", "HDF5 \"u0.h5\" {\n}\n");
    write_text(dir / "energy.asc", "% energy\n0 1\n");
    Channelflow_RawData raw(dir.path());
    EXPECT_EQ(raw.subdomlist, (std::vector<std::string>{"u0.h5", "u12.500.h5", "u100.h5"}));
    // 12.5 is the gap between the first two times, 12.5 - 0.
    EXPECT_DOUBLE_EQ(raw.plotfreq, 12.5);
    const auto t = raw.record_time(1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, RecordTime::Kind::time);
    EXPECT_EQ(t->text, "12.500");
    EXPECT_DOUBLE_EQ(t->value, 12.5);
    // The u12.500.h5 copy reads as the u5.h5 it came from.
    const FieldArray a = raw.read(1, 1), b = Channelflow_RawData(run).read(1, 1);
    EXPECT_EQ(a, b);
}

TEST(ChannelflowRecords, NameParser) {
    // Rejected names cover no digits, an empty time, a doubled dot, the wrong letter, a sign, a
    // second extension, a missing extension and an exponent.
    const struct { const char* name; std::optional<double> time; } cases[] = {
        {"u0.h5", 0.0},         {"u100.h5", 100.0},   {"u12.500.h5", 12.5}, {"u1000.h5", 1000.0},
        {"unext.h5", {}},       {"u.h5", {}},         {"u12..5.h5", {}},    {"v10.h5", {}},
        {"u-5.h5", {}},         {"u12.h5.h5", {}},    {"u5.", {}},          {"u1e3.h5", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.time) {
            EXPECT_EQ(parse_channelflow_record_name("/d/", c.name).time, *c.time);
        } else {
            MessageCapture quiet;
            try {
                parse_channelflow_record_name("/d/", c.name);
                ADD_FAILURE() << "accepted";
            } catch (const DataNotAvailable& e) {
                // The rejection message joins the given directory and the name.
                EXPECT_NE(std::string(e.what()).find("Unrecognised fileno: /d/" + std::string(c.name)), std::string::npos);
            }
        }
    }
    EXPECT_TRUE(is_channelflow_record_file("u5.h5"));
    EXPECT_FALSE(is_channelflow_record_file("u0.h5dump.txt"));
    EXPECT_FALSE(is_channelflow_record_file(".h5"));
}

// Lexically, "u1000.h5" would come before "u200.h5". The numeric order puts it last, and the
// interval is 100 - 0.
TEST(ChannelflowRecords, SortedByNumberNotByName) {
    TempDir dir;
    for (const char* n : {"u0.h5", "u100.h5", "u200.h5", "u1000.h5"}) copy_file(run + "u0.h5", dir / n);
    Channelflow_RawData raw(dir.path());
    EXPECT_EQ(raw.subdomlist, (std::vector<std::string>{"u0.h5", "u100.h5", "u200.h5", "u1000.h5"}));
    EXPECT_EQ(raw.plotfreq, 100.0);
}

TEST(ChannelflowRecords, BrokenNeighboursOfTheRecordsNameTheirFile) {
    // Each case breaks one file beside two good records: a second name for time 5, a Ubase.asc
    // whose header promises 11 values but has two, and a Ubase.asc with a word for a value. The
    // FormatError must name that file.
    const struct { const char* what; std::function<void(const TempDir&)> make; const char* named; } cases[] = {
        {"two names of one time", [](const TempDir& d) { copy_file(run + "u5.h5", d / "u5.000.h5"); }, "u5.000.h5"},
        {"Ubase.asc short of a value", [](const TempDir& d) { write_text(d / "Ubase.asc", "% 11 -1 1 P\n0\n0.5\n"); }, "Ubase.asc"},
        {"Ubase.asc with a word", [](const TempDir& d) { write_text(d / "Ubase.asc", "% 11\n0\nhalf\n"); }, "Ubase.asc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        copy_file(run + "u0.h5", dir / "u0.h5");
        copy_file(run + "u5.h5", dir / "u5.h5");
        c.make(dir);
        try {
            Channelflow_RawData raw(dir.path());
            ADD_FAILURE() << "opened";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(dir / c.named), std::string::npos) << e.what();
        }
    }
}

// --- the geometry's edge cases -------------------------------------------------------------------

TEST(ChannelflowGeometry, CosineGrid) {
    // The expected points follow y_k = (a+b)/2 - (b-a)/2 * cos(k*pi/(n-1)). For [0, 2] with 3
    // points this gives 1-1 = 0, 1-cos(pi/2) = 1 and 1+1 = 2. With 2 points only the ends remain.
    const double c = std::cos(std::numbers::pi / 4);
    const struct { double a, b; long n; std::vector<double> expected; } cases[] = {
        {0, 2, 3, {0, 1, 2}},
        {0, 2, 5, {0, 1 - c, 1, 1 + c, 2}},
        {-1, 1, 2, {-1, 1}},
    };
    for (const auto& t : cases) {
        const Axis1D y = Channelflow_RawData::cosinegrid(t.a, t.b, t.n);
        ASSERT_EQ(y.size(), t.expected.size());
        for (std::size_t k = 0; k < y.size(); ++k) EXPECT_NEAR(y(k), t.expected[k], 1e-15) << t.n << " points, k " << k;
    }
}

TEST(ChannelflowGeometry, ZerosWithoutUbaseGiveCouetteFlowAndBinLimitsCutIt) {
    // Without Ubase.asc, the base flow is U(y) = y. So on a record of zeros, u at each point
    // equals that point's y, and v and w stay 0.
    Channelflow_RawData raw(data + "zeros/");
    EXPECT_EQ(raw.base_flow_from, "U(y) = y");
    const FieldArray whole = raw.read(0, 0);
    for (std::size_t j = 0; j < 11; ++j) {
        // The 11 y points run from -1 to 1. For example j = 5 gives -cos(pi/2), which is 0 within
        // the tolerance.
        const double y = -std::cos(static_cast<double>(j) * std::numbers::pi / 10);
        EXPECT_NEAR(whole(2, j, 3, 0, 0), y, 1e-15) << j;
        EXPECT_EQ(whole(2, j, 3, 0, 1), 0.0);
        EXPECT_EQ(whole(2, j, 3, 0, 2), 0.0);
    }
    // BinRange{4, 8} on y keeps 4 points starting at j = 4, so cut j maps to whole j + 4.
    const FieldArray cut = raw.read(0, 0, with_limits({std::nullopt, BinRange{4, 8}, std::nullopt}));
    ASSERT_EQ(cut.shape(1), 4u);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(cut(1, j, 5, 0, 0), whole(1, j + 4, 5, 0, 0));
}

TEST(ChannelflowGeometry, EachPointHasTheVolumeOfItsOwnCell) {
    Channelflow_RawData raw(run);
    const Volumes V = raw.get_gridvolumes();
    const auto& y = raw.grid[1];
    double total = 0;
    for (double v : V) total += v;
    // The domain is 4 x 2 x 2 = 16, with dx = 4/4 = 1 and dz = 2/8 = 0.25. The y weights telescope
    // to y(10) - y(0) = 2, so the volumes must sum to the whole box.
    EXPECT_NEAR(total, 4.0 * 2.0 * 2.0, 1e-12);
    const double dxdz = 1.0 * 0.25;
    EXPECT_NEAR(V(0, 0, 0, 0), dxdz * 0.5 * (y(1) - y(0)), 1e-15);           // the wall's half cell
    EXPECT_NEAR(V(3, 5, 7, 0), dxdz * 0.5 * (y(6) - y(4)), 1e-15);           // halfway to each neighbour
    // A window keeps each point's whole-domain volume: cut j = 1 is whole j = 5, not a new half
    // cell at the window's edge.
    const Volumes cut = raw.get_gridvolumes(BinLimits{std::nullopt, BinRange{4, 8}, std::nullopt});
    ASSERT_EQ(cut.shape(1), 4u);
    EXPECT_EQ(cut(0, 1, 0, 0), V(0, 5, 0, 0));
}

TEST(ChannelflowGeometry, WallNormalAxisMustMatchTheBaseFlow) {
    // ChannelflowReadOptions picks the wall-normal axis. Axis 0 has 4 points against the base
    // flow's 11 values, so it fails, while axis 1 reads the same as the default.
    Channelflow_RawData raw(run);
    ReadOptions o;
    o.set(ChannelflowReadOptions{0});
    EXPECT_THROW(raw.read(0, 0, o), FormatError);  // x has 4 points, the base flow 11
    o.set(ChannelflowReadOptions{1});
    EXPECT_EQ(raw.read(0, 0, o), raw.read(0, 0));
}

// --- derived fields against differences taken here on the oracle table ---------------------------

TEST(ChannelflowFields, DerivedFieldsMatchDifferencesOfTheOracle) {
    // For record 1 (u5), strain component 3c+ax is du_c/dx_ax and uu component 3c+ax is u_c*u_ax.
    // Vorticity is the curl of the field, and dissipation is the sum of the nine squared gradient
    // entries, hence its looser tolerance.
    const OracleField f = oracle_field(data + "oracle/expected_u5.csv");
    const FieldArray strain = Channelflow_strainField(run).read(1, 1);
    const FieldArray vort = Channelflow_vortField(run).read(1, 1);
    const FieldArray dissip = Channelflow_dissipField(run).read(1, 1);
    const FieldArray uu = Channelflow_uuField(run).read(1, 1);
    for (std::size_t i = 0; i < f.nx; ++i) {
        for (std::size_t j = 0; j < f.ny; ++j) {
            for (std::size_t k = 0; k < f.nz; ++k) {
                double g[3][3], sum = 0;
                for (int c = 0; c < 3; ++c) {
                    for (int ax = 0; ax < 3; ++ax) {
                        g[c][ax] = oracle_derivative(f, c, ax, i, j, k);
                        sum += g[c][ax] * g[c][ax];
                        EXPECT_NEAR(from_top(strain, i, j, k, 0, 3 * c + ax), g[c][ax], 1e-11);
                        EXPECT_NEAR(from_top(uu, i, j, k, 0, 3 * c + ax), f.at(c, i, j, k) * f.at(ax, i, j, k), 1e-12);
                    }
                }
                // The x, y and z components are dw/dy - dv/dz, du/dz - dw/dx and dv/dx - du/dy.
                EXPECT_NEAR(from_top(vort, i, j, k, 0, 0), g[2][1] - g[1][2], 1e-11);
                EXPECT_NEAR(from_top(vort, i, j, k, 0, 1), g[0][2] - g[2][0], 1e-11);
                EXPECT_NEAR(from_top(vort, i, j, k, 0, 2), g[1][0] - g[0][1], 1e-11);
                EXPECT_NEAR(from_top(dissip, i, j, k, 0, 0), sum, 1e-10);
            }
        }
    }
}

TEST(ChannelflowFields, AWindowKeepsTheDerivativesOfTheWholeDomain) {
    const struct { const char* name; std::shared_ptr<Field> field; } cases[] = {
        {"strain", std::make_shared<Channelflow_strainField>(run)},
        {"vorticity", std::make_shared<Channelflow_vortField>(run)},
        {"dissipation", std::make_shared<Channelflow_dissipField>(run)},
        {"uu", std::make_shared<Channelflow_uuField>(run)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldArray whole = c.field->read(2, 2);
        // A one-point window at i = 1, j = 5, k = 3. It must equal the whole-domain value there,
        // so the derivatives are taken before the cut, not on the single point.
        const FieldArray one = c.field->read(2, 2, with_limits({BinRange{1, 2}, BinRange{5, 6}, BinRange{3, 4}}));
        ASSERT_EQ(one.shape(4), whole.shape(4));
        double largest = 0;
        for (std::size_t comp = 0; comp < one.shape(4); ++comp) {
            EXPECT_EQ(one(0, 0, 0, 0, comp), whole(1, 5, 3, 0, comp));
            largest = std::max(largest, std::abs(one(0, 0, 0, 0, comp)));
        }
        // At least one component must be clearly nonzero, so the equality is not met by two zeros.
        EXPECT_GT(largest, 1e-3);
    }
}

TEST(ChannelflowFields, LabelsAndComponents) {
    const struct { std::shared_ptr<Field> field; std::vector<std::string> labels; } cases[] = {
        {std::make_shared<Channelflow_vField>(run), {"u", "v", "w"}},
        {std::make_shared<Channelflow_strainField>(run), {"dudx", "dudy", "dudz", "dvdx", "dvdy", "dvdz", "dwdx", "dwdy", "dwdz"}},
        {std::make_shared<Channelflow_uuField>(run), {"uu", "uv", "uw", "vu", "vv", "vw", "wu", "wv", "ww"}},
        {std::make_shared<Channelflow_vortField>(run), {"x", "y", "z"}},
        {std::make_shared<Channelflow_dissipField>(run), {"mag"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.field->labels, c.labels);
        // nperbin equals the number of labels, and each read has that many components.
        EXPECT_EQ(c.field->nperbin, static_cast<long>(c.labels.size()));
        EXPECT_EQ(c.field->read(0, 0).shape(4), c.labels.size());
        EXPECT_EQ(c.field->plotfreq, 5);
    }
}

// --- missing records ----------------------------------------------------------------------------

TEST(ChannelflowReader, MissingRecordModes) {
    TempDir dir;
    for (const char* n : {"u0.h5", "u5.h5", "u10.h5"}) copy_file(run + n, dir / n);
    // The reader is built while u5.h5 exists and the file is removed afterwards, so the record
    // list still names it.
    Channelflow_RawData raw(dir.path());
    fs::remove(dir / "u5.h5");
    MessageCapture quiet;
    ReadOptions o;
    o.missingrec = MissingRec::raise;
    EXPECT_THROW(raw.read(0, 2, o), DataNotAvailable);
    o.missingrec = MissingRec::skip;
    // The skip mode also raises DataNotAvailable, and its message names the removed file.
    try {
        raw.read(0, 2, o);
        ADD_FAILURE() << "skip read";
    } catch (const DataNotAvailable& e) {
        EXPECT_NE(std::string(e.what()).find("Skip not developed in Channelflow_rawdata class"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(dir / "u5.h5"), std::string::npos);
    }
    o.missingrec = MissingRec::returnzeros;
    const FieldArray zeros = raw.read(0, 2, o);
    ASSERT_EQ(zeros.shape(3), 3u);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(zeros(1, 3, 2, 1, c), 0.0);  // no base flow on a missing record
    // The records around the missing one still read in full: block record 2 equals a separate read
    // of record 2.
    EXPECT_EQ(zeros(1, 3, 2, 2, 1), raw.read(2, 2)(1, 3, 2, 0, 1));
}

// --- the fieldprops path --------------------------------------------------------------------------

TEST(ChannelflowFieldprops, ParsesTheRecordedOutput) {
    std::ifstream in(data + "oracle/u5.fieldprops.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Lines of a plain name, an equals sign and a number become values. The four lines listed next
    // are kept whole, in file order, as unparsed.
    const FieldpropsOutput out = parse_fieldprops(text);
    const std::map<std::string, double> expected{{"Nx", 6},     {"Ny", 11},     {"Nz", 12},        {"Nd", 3},
                                                 {"Lx", 4},     {"Ly", 2},      {"Lz", 2},         {"a", -1},
                                                 {"b", 1},      {"lx", 0.63662}, {"lz", 0.31831}, {"alpha", 1.5708},
                                                 {"gamma", 3.14159}, {"diag", 4.47214}, {"vol", 16}};
    EXPECT_EQ(out.values, expected);
    EXPECT_EQ(out.unparsed, (std::vector<std::string>{"Ubase mean = 0", "Wbase mean = 0", "Lx/Lz = 2", "Lx*Lz = 8"}));
}

TEST(ChannelflowFieldprops, GeometryFromTheProgramWhenTheFileHasNone) {
    TempDir dir, bin;
    // Both records lose their geometry, so the reader must ask the fieldprops program.
    for (const char* n : {"u0.h5", "u5.h5"}) write_without_geometry(run + n, dir / n);
    copy_file(run + "Ubase.asc", dir / "Ubase.asc");
    copy_file(data + "oracle/u5.fieldprops.txt", bin / "recorded.txt");
    // The stand-in notes its arguments, then prints what channelflow's fieldprops printed.
    write_script(bin / "fieldprops", "printf '%s|' \"$@\" > " + (bin / "args") + "\ncat " + (bin / "recorded.txt") + "\n");
    const Channelflow_RawData reference(run);
    // The program is found either through the channelflow bin variable or through PATH.
    const struct { const char* how; const char* variable; std::string value; } ways[] = {
        {"setting", channelflow_bin_variable, bin.path()},
        {"PATH", "PATH", bin.path() + ":/usr/bin:/bin"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Removes any args file from the previous way, so a leftover cannot pass the check.
        fs::remove(bin / "args");
        // Restored at the end of each iteration, so the PATH way runs without the bin variable
        // set.
        EnvSetting setting(way.variable, way.value);
        MessageCapture said;
        Channelflow_RawData raw(dir.path());
        EXPECT_EQ(raw.fieldprops, bin / "fieldprops");
        std::ifstream args(bin / "args");
        std::string line;
        std::getline(args, line);
        // fieldprops is called with -g and the first record file: "-g|<dir>/u0.h5|".
        EXPECT_EQ(line, "-g|" + dir / "u0.h5" + "|");
        EXPECT_TRUE(said.saw("Can't save self. Lx/Lz = 2"));
        EXPECT_EQ((std::array<long, 3>{raw.nx, raw.ny, raw.nz}), (std::array<long, 3>{4, 11, 8}));
        for (std::size_t ax = 0; ax < 3; ++ax) {
            ASSERT_EQ(raw.grid[ax].size(), reference.grid[ax].size());
            for (std::size_t n = 0; n < raw.grid[ax].size(); ++n) EXPECT_NEAR(raw.grid[ax](n), reference.grid[ax](n), 1e-15);
        }
        // The data matches the run's record 1 exactly, element by element, so a geometry taken
        // from the program reads the same as one taken from attributes.
        const FieldArray a = raw.read(1, 1), b = Channelflow_RawData(run).read(1, 1);
        for (std::size_t n = 0; n < a.size(); ++n) ASSERT_EQ(a.data()[n], b.data()[n]) << n;
    }
}

TEST(ChannelflowFieldprops, NeitherGeometryNorProgramSkipsTheSource) {
    TempDir dir, empty;
    write_without_geometry(run + "u0.h5", dir / "u0.h5");
    // With PATH and the bin variable both pointing at an empty directory, no fieldprops can be
    // found.
    EnvSetting path("PATH", empty.path());
    EnvSetting setting(channelflow_bin_variable, empty.path());
    MessageCapture said;
    try {
        Channelflow_RawData raw(dir.path());
        ADD_FAILURE() << "read without geometry";
    } catch (const DataNotAvailable& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "u0.h5"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("fieldprops"), std::string::npos);
    }
    // The post-processor does not fail on this source's error. It skips the source, ends with no
    // results, and reports the skip with a message naming fieldprops.
    EXPECT_THROW(channelflow_PostProc{dir.path()}, NoResultsInDir);
    bool said_why = false;
    for (const auto& l : said.lines) said_why |= l.find("skipped") != std::string::npos && l.find("fieldprops") != std::string::npos;
    EXPECT_TRUE(said_why);
}

TEST(ChannelflowFieldprops, AFailingProgramIsAFileErrorNamingIt) {
    TempDir dir, bin;
    write_without_geometry(run + "u0.h5", dir / "u0.h5");
    // The script exits with status 3, and the FileError must name both the program's path and that
    // status.
    write_script(bin / "fieldprops", "exit 3\n");
    EnvSetting setting(channelflow_bin_variable, bin.path());
    try {
        Channelflow_RawData raw(dir.path());
        ADD_FAILURE() << "read with a failing fieldprops";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find(bin / "fieldprops"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("status 3"), std::string::npos);
    }
}

// --- the ASCII path --------------------------------------------------------------------------------

TEST(ChannelflowAscii, AnAscCopyBesideTheFileReadsAsTheHdf5) {
    TempDir dir;
    copy_file(run + "u5.h5", dir / "u5.h5");
    const auto rows = csv_rows(data + "oracle/expected_u5.csv");
    std::ostringstream text;
    // 17 significant digits let each double be written and read back exactly.
    text.precision(17);
    // The table has only a u_dev column, so v and w are written as given. The rows follow the
    // table's order.
    for (const auto& row : rows) text << row.at("u_dev") << " " << row.at("v") << " " << row.at("w") << "\n";
    write_text(dir / "u5.asc", text.str());
    Channelflow_RawData raw(dir.path());
    // A .asc beside the .h5 is returned as is, without running a program.
    EXPECT_EQ(raw.convert(dir / "u5.h5"), dir / "u5.asc");
    const Array4 ascii = raw.read_asciifield(raw.convert(dir / "u5.h5"));
    const Array4 h5 = raw.read_h5field(dir / "u5.h5");
    ASSERT_EQ(ascii.shape(), h5.shape());
    for (std::size_t n = 0; n < h5.size(); ++n) EXPECT_NEAR(ascii.data()[n], h5.data()[n], 1e-15) << n;
}

TEST(ChannelflowAscii, NoCopyAndNoProgramIsFileNotFound) {
    TempDir dir, empty;
    copy_file(run + "u5.h5", dir / "u5.h5");
    // With PATH empty and no .asc beside the file, convert finds nothing to run and throws
    // FileNotFound after printing its notice.
    EnvSetting path("PATH", empty.path());
    MessageCapture said;
    Channelflow_RawData raw(dir.path());
    EXPECT_THROW(raw.convert(dir / "u5.h5"), FileNotFound);
    EXPECT_TRUE(said.saw("Output file in ascii format not founts, attempting to convert using field2ascii routine"));
}

// --- broken inputs ---------------------------------------------------------------------------------

TEST(ChannelflowBadInput, EachIsACleanErrorNamingTheFile) {
    enum class Kind { format, unavailable };
    // Each directory under bad/ holds one broken input. Five must raise FormatError, and the
    // unparseable record name must raise DataNotAvailable. Either error must name the file.
    const struct { const char* dir; const char* file; Kind kind; } cases[] = {
        {"truncated", "u0.h5", Kind::format},       {"not_hdf5", "u0.h5", Kind::format},
        {"no_data_group", "u0.h5", Kind::format},   {"wrong_shape", "u0.h5", Kind::format},
        {"transposed_shape", "u0.h5", Kind::format}, {"bad_name", "unext.h5", Kind::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string dir = data + "bad/" + c.dir + "/";
        MessageCapture quiet;
        try {
            // Both construction and a read of every record are inside the try block, so the error
            // may come from either step.
            Channelflow_RawData raw(dir);
            raw.read(0, static_cast<long>(raw.maxrec));
            ADD_FAILURE() << "read without error";
        } catch (const FormatError& e) {
            EXPECT_EQ(c.kind, Kind::format) << e.what();
            EXPECT_NE(std::string(e.what()).find(dir + c.file), std::string::npos) << e.what();
        } catch (const DataNotAvailable& e) {
            EXPECT_EQ(c.kind, Kind::unavailable) << e.what();
            EXPECT_NE(std::string(e.what()).find(dir + c.file), std::string::npos) << e.what();
        }
    }
}

// --- the catalogue ---------------------------------------------------------------------------------

TEST(ChannelflowCatalogue, FiveEntriesInOrderAndFoundByAllPostProc) {
    MessageCapture quiet;
    // Both the channelflow post-processor and All_PostProc must list these five entries in this
    // order.
    const std::vector<std::string> names{"channelflow Velocity", "Channelflow strain", "Channelflow uu",
                                         "Channelflow vorticity", "Channelflow Dissipation"};
    EXPECT_EQ(channelflow_PostProc(run).plotlist.keys(), names);
    All_PostProc all(run);
    EXPECT_EQ(all.plotlist.keys(), names);
    EXPECT_EQ(all.plotlist.at("channelflow Velocity")->maxrec, 2);
}

TEST(ChannelflowCatalogue, NoH5FileIsNoResults) {
    TempDir dir;
    // Only a base flow and a dump text, with no record file, gives NoResultsInDir; a directory
    // that does not exist gives FileNotFound.
    write_text(dir / "Ubase.asc", "% 2\n0\n0\n");
    write_text(dir / "u0.h5dump.txt", "HDF5 {}\n");
    EXPECT_THROW(channelflow_PostProc{dir.path()}, NoResultsInDir);
    MessageCapture quiet;
    EXPECT_THROW(channelflow_PostProc{dir / "absent/"}, FileNotFound);
}
