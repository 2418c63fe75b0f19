// The serial Couette solver's reader, fields and catalogue on results written
// by tools/serial_cfd_sample: the grid and record counts of the header and
// files, and the physics of the start-up of plane Couette flow (velocity and
// wall stress) against the series, summed here on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <typeinfo>
#include <numbers>
#include <string>
#include <vector>

#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/serial_cfd/serial_cfd_fields.hpp"
#include "kestory/serial_cfd/serial_cfd_postproc.hpp"
#include "kestory/serial_cfd/serial_cfd_rawdata.hpp"
#include "growing.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::TempDir;

namespace {

// The generator's defaults, which its --help states: an 8 x 16 x 1 grid of
// 8 x 16 x 2, U = 1, nu = 4, rho = 1, delta_t = 0.05, tplot = 10; record r
// is the flow at t = (r + 1) tplot delta_t.
struct Flow {
    // L is the channel height, the y length of 16 in the generator defaults. With dt 0.05 and
    // tplot 10, record 0 is at t = 0.5 and record 5 at t = 3.0.
    double U = 1, L = 16, nu = 4, rho = 1, dt = 0.05;
    long tplot = 10;
    double time(long rec) const { return static_cast<double>(rec + 1) * static_cast<double>(tplot) * dt; }
};

void generate(const std::string& dir, const std::string& args = "") {
    // The program path and directory are single-quoted for the shell, while args goes in unquoted
    // so that several options split into separate words; output is discarded.
    const std::string cmd = std::string("'") + QV_SERIAL_CFD_SAMPLE + "' '" + dir + "' " + args + " > /dev/null";
    // In a void helper a failed ASSERT returns only from generate; the calling test carries on and
    // its own checks then fail on the missing files.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

double decay(const Flow& run, int n, double t) {
    // e_n = exp(-n^2 pi^2 nu t / L^2). At t = 0.5 this exponent is n^2 × 0.0771, so e_1 ≈ 0.926.
    return std::exp(-n * n * std::numbers::pi * std::numbers::pi * run.nu * t / (run.L * run.L));
}

// u(y, t) = U y/L - sum 2U(-1)^(n+1)/(n pi) sin(n pi y/L) exp(-n^2 pi^2 nu t/L^2)
double series_velocity(const Flow& run, double y, double t) {
    double sum = 0;
    // By n = 20 the exponent passes 30 at the earliest record, so 400 terms leave the tail far
    // below the 1e-12 tolerances used below.
    for (int n = 1; n <= 400; ++n) {
        // Odd n gives +1, which is (-1)^(n+1).
        const double sign = n % 2 ? 1.0 : -1.0;
        sum += sign * 2 * run.U / (n * std::numbers::pi) * std::sin(n * std::numbers::pi * y / run.L) * decay(run, n, t);
    }
    // At y = 0 every sine vanishes and u = 0, the fixed wall; at y = L, sin(n pi) = 0 and u = U,
    // the moving wall.
    return run.U * y / run.L - sum;
}

// The wall shear rate at y = 0 and y = L: U/L (1 + 2 sum (-1)^n e_n) and U/L (1 + 2 sum e_n).
double series_wall_shear(const Flow& run, bool moving_wall, double t) {
    double sum = 0;
    // At the fixed wall the weight is (-1)^n: -1 for odd n, +1 for even. At the moving wall it is
    // +1 for all n. As t grows the sum tends to 0 and both rates approach U/L.
    for (int n = 1; n <= 400; ++n) sum += (moving_wall || n % 2 == 0 ? 1.0 : -1.0) * decay(run, n, t);
    return run.U / run.L * (1 + 2 * sum);
}

// FieldArray is indexed (x, y, z, record, component); z is fixed at 0 because the grid has one z
// cell.
double at(const FieldArray& a, long i, long j, long rec, long c) {
    return a(static_cast<std::size_t>(i), static_cast<std::size_t>(j), 0, static_cast<std::size_t>(rec),
             static_cast<std::size_t>(c));
}

}  // namespace

TEST(Serial_CFD_RawData, HeaderGridOfEightBySixteenCells) {
    TempDir dir;
    generate(dir.path());  // nx 8, ny 16, nz 1, lx 8, ly 16, lz 2
    Serial_CFD_RawData raw(dir.path(), "continuum_vbins", "d", 3);
    // The header says 8 × 16 × 1 cells, and these counts are one more in each direction.
    EXPECT_EQ(std::vector<long>({raw.nx, raw.ny, raw.nz}), std::vector<long>({9, 17, 2}));
    // y has 18 cells, the 16 fluid rows plus one halo row past each wall, while x and z keep 8 and
    // 1.
    EXPECT_EQ(std::vector<long>({raw.nrx, raw.nry, raw.nrz}), std::vector<long>({8, 18, 1}));
    EXPECT_DOUBLE_EQ(raw.dx, 1.0);
    EXPECT_DOUBLE_EQ(raw.dy, 1.0);
    EXPECT_DOUBLE_EQ(raw.dz, 2.0);
    ASSERT_EQ(raw.grid[1].size(), 18u);
    // The y centres run from -0.5 to 16.5 at spacing 1, so rows 0 and 17 are the halos centred
    // half a cell outside the walls at 0 and 16.
    for (std::size_t j = 0; j < 18; ++j) EXPECT_DOUBLE_EQ(raw.grid[1](j), -0.5 + static_cast<double>(j)) << j;
    ASSERT_EQ(raw.grid[0].size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(raw.grid[0](i), 0.5 + static_cast<double>(i)) << i;
    ASSERT_EQ(raw.grid[2].size(), 1u);
    EXPECT_DOUBLE_EQ(raw.grid[2](0), 1.0);
    const Volumes vol = raw.get_gridvolumes();
    EXPECT_EQ(vol.size(), 8u * 18u);
    // There are 8 × 18 = 144 cells, each of volume dx·dy·dz = 1 × 1 × 2 = 2.
    EXPECT_DOUBLE_EQ(vol(3, 7, 0, 0), 2.0);
}

// maxrec is the record count minus one. The single file's size is 3 records × 144 cells × 3
// components × 8 bytes.
TEST(Serial_CFD_RawData, LastRecordOfEachFileForm) {
    struct Case {
        const char* args;
        double maxrec;
        bool separate;
        std::uintmax_t single_bytes;  // 0: no single file
    };
    const Case cases[] = {
        {"--records 3", 2, false, 3 * 8 * 18 * 3 * 8},  // 10368 bytes
        {"--records 5 --form per-record", 4, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        generate(dir.path(), c.args);
        if (c.single_bytes) {
            EXPECT_EQ(std::filesystem::file_size(dir / "continuum_vbins"), c.single_bytes);
        }
        Serial_CFD_vField u(dir.path());
        EXPECT_DOUBLE_EQ(u.maxrec, c.maxrec);
        EXPECT_EQ(u.Raw->separate_outfiles, c.separate);
        EXPECT_EQ(u.nperbin, 3);
        EXPECT_EQ(u.plotfreq, 10);
        // Reading 0 to maxrec gives maxrec + 1 records on axis 3, and asking one past maxrec
        // throws OutsideRecRange.
        EXPECT_EQ(u.read(0, static_cast<long>(c.maxrec)).shape(3), static_cast<std::size_t>(c.maxrec) + 1);
        EXPECT_THROW(u.read(0, static_cast<long>(c.maxrec) + 1), OutsideRecRange);
    }
}

// A run still writing: the sample's velocity file(s) copied record by record
// into a directory with its header, the last record in two uneven pieces.
TEST(Serial_CFD_Refresh, ARecordCountsOnceItIsWholeInEachFileForm) {
    namespace fs = std::filesystem;
    for (const char* form : {"single", "per-record"}) {
        SCOPED_TRACE(form);
        TempDir full, growing;
        generate(full.path(), std::string("--records 3 --form ") + form);
        // Only the header is copied whole; the data files are built up below by appending bytes.
        fs::copy_file(full / "continuum_header", growing / "continuum_header");
        const bool per_record = std::string(form) == "per-record";
        Serial_CFD_vField whole(full.path());
        auto& raw = static_cast<Serial_CFD_RawData&>(*whole.Raw);
        // One record is 144 cells × 3 components × 8-byte values = 3456 bytes, which matches the
        // single file's 10368 bytes for 3 records.
        const std::size_t record_bytes = raw.element_size() * raw.values_per_record();
        // Bytes from ... upto of record `rec` as the sample wrote it, appended where the solver would.
        auto write_record_part = [&](long rec, std::size_t from, std::size_t upto) {
            const std::string source = per_record ? raw.record_path(rec) : full / "continuum_vbins";
            // In per-record form each record has its own file, starting at byte 0; in the single
            // file record rec starts at rec × record_bytes.
            const std::size_t offset = per_record ? 0 : static_cast<std::size_t>(rec) * record_bytes;
            std::ifstream in(source, std::ios::binary);
            std::string bytes(upto - from, '\0');
            in.seekg(static_cast<std::streamoff>(offset + from));
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            const std::string name = fs::path(source).filename().string();
            // Writing under the source's own file name makes per-record files appear one at a time
            // and makes the single file grow in place.
            qvtest::append_bytes(growing / name, bytes.data(), bytes.size());
        };
        // Records 0 and 1 are written whole, so the field opened next counts maxrec 1.
        for (long rec = 0; rec < 2; ++rec) write_record_part(rec, 0, record_bytes);
        Serial_CFD_vField u(growing.path());
        ASSERT_EQ(u.maxrec, 1.0);
        const std::size_t cut = qvtest::piece_range(record_bytes, 0, 2).second;  // mid-value
        write_record_part(2, 0, cut);
        EXPECT_EQ(u.refresh(), 1.0) << "half a record counted";
        // A partial record stays out of the count and out of reach of read alike.
        EXPECT_THROW(u.read(2, 2), OutsideRecRange);
        write_record_part(2, cut, record_bytes);
        ASSERT_EQ(u.refresh(), 2.0);
        // Once complete, record 2 read from the growing copy equals the same record read from the
        // full directory.
        EXPECT_EQ(u.read(2, 2), whole.read(2, 2));
    }
}

TEST(Serial_CFD_Physics, EveryRecordsVelocityProfileFollowsTheSeriesAtItsTime) {
    for (const char* form : {"single", "per-record"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        generate(dir.path(), std::string("--records 6 --form ") + form);
        const Flow run;
        Serial_CFD_vField u(dir.path());
        // Records 0 to 5 are read, at t = 0.5 up to 3.0.
        const FieldArray data = u.read(0, 5);
        for (long rec = 0; rec <= 5; ++rec) {
            const double t = run.time(rec);
            for (long j = 0; j < 18; ++j) {
                // The series is odd about y = 0 and y = L, so evaluating it at the halo centres
                // -0.5 and 16.5 gives exactly the values stored there, and the halo rows are
                // checked by the same formula.
                const double y = u.grid[1](static_cast<std::size_t>(j));
                // Only columns 0 and 7 are checked, the first and last; the flow does not vary
                // with x.
                for (long i = 0; i < 8; i += 7) {
                    ASSERT_NEAR(at(data, i, j, rec, 0), series_velocity(run, y, t), 1e-12) << "rec " << rec << " y " << y;
                    ASSERT_EQ(at(data, i, j, rec, 1), 0.0);
                    ASSERT_EQ(at(data, i, j, rec, 2), 0.0);
                }
            }
        }
        // The halos sit past the walls: each with its neighbour averages to the wall's speed.
        for (long rec = 0; rec <= 5; ++rec) {
            // Example: at the fixed wall rows 0 and 1 sum to 0, and at the moving wall rows 16 and
            // 17 sum to 2 × U = 2.
            EXPECT_NEAR(at(data, 0, 0, rec, 0) + at(data, 0, 1, rec, 0), 0.0, 1e-12) << rec;
            EXPECT_NEAR(at(data, 0, 16, rec, 0) + at(data, 0, 17, rec, 0), 2.0 * run.U, 1e-12) << rec;
        }
        // The fluid speeds up: in the last fluid row, the profile of the last record lies above the first.
        const auto [y, profile] = u.profile(axis_y, 5, 5);
        EXPECT_GT(profile(16, 0), at(data, 0, 16, 0, 0));
    }
}

TEST(Serial_CFD_Physics, WallStressIsViscosityTimesTheSeriesShearRate) {
    Flow run;
    run.rho = 0.8;
    TempDir dir;
    generate(dir.path(), "--records 4 --rho 0.8");
    // The generator and Flow both use rho 0.8, so mu = 0.8 × 4 = 3.2.
    const double mu = run.rho * run.nu;
    Serial_CFD_StressField tau(dir.path(), "continuum_tau_xy");
    // The component order of the labels is the one the Face enum below follows.
    EXPECT_EQ(tau.labels, (std::vector<std::string>{"right", "top", "left", "bottom"}));
    const FieldArray data = tau.read(0, 3);
    enum Face { right, top, left, bottom };
    for (long rec = 0; rec <= 3; ++rec) {
        const double t = run.time(rec);
        // Row 1 is the first fluid cell, its bottom face on the fixed wall;
        // row 16 the last, its top face on the moving wall.
        EXPECT_NEAR(at(data, 3, 1, rec, bottom), mu * series_wall_shear(run, false, t), 1e-12) << rec;
        EXPECT_NEAR(at(data, 3, 16, rec, top), mu * series_wall_shear(run, true, t), 1e-12) << rec;
        // j runs 0 to 16, so every pair of neighbouring rows, halo rows included, is checked.
        for (long j = 0; j + 1 < 18; ++j) {
            // A face shared by two cells carries one stress.
            ASSERT_DOUBLE_EQ(at(data, 3, j, rec, top), at(data, 3, j + 1, rec, bottom)) << j;
        }
    }
    // The stress falls towards its steady value mu U / L, from above on the moving wall.
    EXPECT_GT(at(data, 0, 16, 0, top), at(data, 0, 16, 3, top));
    // The steady value is mu U / L = 3.2 × 1 / 16 = 0.2.
    EXPECT_GT(at(data, 0, 16, 3, top), mu * run.U / run.L);
}

TEST(Serial_CFD_Fields, StressFilesOtherThanXyAndYxHoldZerosAndYxEqualsXy) {
    TempDir dir;
    generate(dir.path(), "--records 2");
    const FieldArray xy = Serial_CFD_StressField(dir.path(), "continuum_tau_xy").read(0, 1);
    // The yx file holds the same values as xy, and row 9 of record 1 is an interior row with
    // positive stress.
    EXPECT_EQ(Serial_CFD_StressField(dir.path(), "continuum_tau_yx").read(0, 1), xy);
    EXPECT_GT(xy(0, 9, 0, 1, 0), 0.0);
    for (const char* name : {"continuum_tau_xx", "continuum_tau_yy"}) {
        const FieldArray zero = Serial_CFD_StressField(dir.path(), name).read(0, 1);
        EXPECT_EQ(zero.shape(), xy.shape()) << name;
        for (double v : zero) ASSERT_EQ(v, 0.0) << name;
    }
    // Opening the velocity file as a stress field throws DataMismatch.
    EXPECT_THROW(Serial_CFD_StressField(dir.path(), "continuum_vbins"), DataMismatch);
}

TEST(Serial_CFD_Fields, MomentumIsRhoTimesVelocity) {
    TempDir dir;
    generate(dir.path(), "--records 3 --rho 0.8");
    Serial_CFD_vField u(dir.path());
    Serial_CFD_momField mom(dir.path());
    EXPECT_EQ(mom.labels, (std::vector<std::string>{"rhou", "rhov", "rhow"}));
    const FieldArray v = u.read(0, 2), m = mom.read(0, 2);
    ASSERT_EQ(m.shape(), v.shape());
    // Momentum is rho times velocity element by element, so with rho 0.8 every value is 0.8 × u.
    for (std::size_t n = 0; n < v.size(); ++n) ASSERT_DOUBLE_EQ(m.data()[n], 0.8 * v.data()[n]) << n;
    // Averaged the same way as it reads: the mean over records and x of rho u.
    const Array mean_m = mom.averaged_data(0, 2, {axis_x, axis_rec});
    const Array mean_v = u.averaged_data(0, 2, {axis_x, axis_rec});
    // After averaging over x and records only y is left; row 17, the top halo, is compared.
    // Because the mean is linear the ratio survives, up to rounding.
    EXPECT_NEAR(mean_m(17, 0, 0), 0.8 * mean_v(17, 0, 0), 1e-14);
}

TEST(Serial_CFD_Fields, MissingPerRecordFileByMode) {
    TempDir dir;
    generate(dir.path(), "--records 4 --form per-record");
    // With record 2's file gone, records 1 to 3 take each missing-record mode in turn.
    std::filesystem::remove(dir / "continuum_vbins.0000002");
    Serial_CFD_vField u(dir.path());
    try {
        ReadOptions raise;
        // Default ReadOptions throws DataNotAvailable, and the message names the missing file.
        u.read(1, 3, raise);
        ADD_FAILURE() << "no exception";
    } catch (const DataNotAvailable& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to find file " + dir / "continuum_vbins.0000002"), std::string::npos)
            << e.what();
    }
    ReadOptions zeros;
    zeros.missingrec = MissingRec::returnzeros;
    const FieldArray z = u.read(1, 3, zeros);
    ASSERT_EQ(z.shape(3), 3u);
    // returnzeros keeps all 3 slots: slot 1, record 2, is zeros, while slot 2, record 3, holds
    // data, nonzero in the top halo row 17.
    EXPECT_EQ(z(0, 17, 0, 1, 0), 0.0);
    EXPECT_NE(z(0, 17, 0, 2, 0), 0.0);
    ReadOptions skip;
    skip.missingrec = MissingRec::skip;
    // skip drops the missing record, leaving 2 records.
    EXPECT_EQ(u.read(1, 3, skip).shape(3), 2u);
}

TEST(Serial_CFD_PostProc, OneEntryPerStressFilePresent) {
    struct Case {
        const char* args;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"--stress xx,yy", {"u", "CFD surface Tau_xx", "CFD surface Tau_yy"}},
        {"", {"u", "CFD surface Tau_xx", "CFD surface Tau_xy", "CFD surface Tau_yx", "CFD surface Tau_yy"}},
        {"--stress yx --form per-record", {"u", "CFD surface Tau_yx"}},
        {"--stress none", {"u"}},
    };
    // The --stress option chooses which tau files exist, and none is chosen when it is absent.
    // Entries follow the order u, xx, xy, yx, yy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        generate(dir.path(), c.args);
        Serial_CFD_PostProc pp(dir.path());
        EXPECT_EQ(pp.plotlist.keys(), c.keys);
        for (const auto& key : c.keys) {
            if (key == "u") continue;
            const auto& field = dynamic_cast<const Serial_CFD_StressField&>(*pp.plotlist.at(key));
            // A key's last two characters give the file: "CFD surface Tau_xy" maps to
            // "continuum_tau_xy".
            EXPECT_EQ(field.fname, "continuum_tau_" + key.substr(key.size() - 2)) << key;
        }
    }
}

TEST(Serial_CFD_PostProc, StressFilesWithoutVelocityAndDirectoriesWithNothing) {
    TempDir dir;
    generate(dir.path(), "--stress xy");
    std::filesystem::remove(dir / "continuum_vbins");
    // Without the velocity file only the stress entry remains.
    EXPECT_EQ(Serial_CFD_PostProc(dir.path()).plotlist.keys(), std::vector<std::string>{"CFD surface Tau_xy"});
    std::filesystem::remove(dir / "continuum_tau_xy");
    // With the header but no data files the directory still counts as having no results.
    EXPECT_THROW(Serial_CFD_PostProc(dir.path()), NoResultsInDir);
    std::filesystem::remove(dir / "continuum_header");
    EXPECT_THROW(Serial_CFD_PostProc(dir.path()), NoResultsInDir);
    // Only a directory that does not exist gives FileNotFound.
    EXPECT_THROW(Serial_CFD_PostProc(dir / "absent/"), FileNotFound);
}

TEST(Serial_CFD_PostProc, AllPostProcFindsTheSerialSolver) {
    TempDir dir;
    generate(dir.path(), "--stress xy");
    All_PostProc all(dir.path());
    EXPECT_EQ(all.plotlist.keys(), (std::vector<std::string>{"u", "CFD surface Tau_xy"}));
    // The "u" entry's dynamic type shows that the serial solver's source produced it.
    EXPECT_NE(dynamic_cast<const Serial_CFD_vField*>(all.plotlist.at("u").get()), nullptr);
}

TEST(Serial_CFD_RawData, DeprecatedGridCallSaysSoAndMissingHeaderIsDataNotAvailable) {
    TempDir dir;
    generate(dir.path(), "--records 1");
    Serial_CFD_RawData raw(dir.path(), "continuum_vbins", "d", 3);
    qvtest::MessageCapture messages;
    const GridTopology topo = raw.get_grid();
    // get_grid logs this message, spelling included, and its bin counts are the cell counts 8, 18
    // and 1.
    EXPECT_TRUE(messages.saw("Call to get_grid are depreciated, please use get_gridtopology instead"));
    EXPECT_EQ(topo.nbins, (std::array<long, 3>{8, 18, 1}));
    std::filesystem::remove(dir / "continuum_header");
    EXPECT_THROW(Serial_CFD_RawData(dir.path(), "continuum_vbins", "d", 3), DataNotAvailable);
    // Without the header, construction throws DataNotAvailable whether the named data file exists
    // or not.
    EXPECT_THROW(Serial_CFD_RawData(dir.path(), "continuum_absent", "d", 3), DataNotAvailable);
}

namespace {

// Everything a user can ask of a directory: the catalogue, every record of
// each entry up to the last (partly) written one, and the momentum.
void read_everything(const std::string& dir) {
    Serial_CFD_PostProc pp(dir);
    for (const auto& [name, field] : pp.plotlist.entries()) {
        // ceil makes a fractional maxrec, left by a partial trailing record, still request that
        // record, so a reader meets the broken bytes. max keeps the upper bound at least 0, and
        // the read goes straight through the field's Raw.
        field->Raw->read(0, std::max(0L, static_cast<long>(std::ceil(field->maxrec))));
    }
    Serial_CFD_momField mom(dir);
    // Momentum truncates its maxrec instead, reading only whole records.
    mom.read(0, std::max(0L, static_cast<long>(mom.maxrec)));
}

template <class Kind>
std::function<bool(const std::exception&)> is() {
    // The predicate holds when the exception's dynamic type is Kind or derives from it.
    return [](const std::exception& e) { return dynamic_cast<const Kind*>(&e) != nullptr; };
}

}  // namespace

TEST(Serial_CFD_BadInput, EachBrokenDirectoryIsACleanErrorNamingItsFile) {
    struct Case {
        const char* folder;
        std::function<bool(const std::exception&)> kind;
        std::string file;  // the file the message names
        std::string text;  // and what it says of it
    };
    // Each folder under the bad test data breaks one rule; the expected message names the file's
    // full path and the detail given here.
    const std::vector<Case> cases = {
        {"header_without_nx", is<HeaderKeyError>(), "continuum_header", "\"nx\""},
        {"length_not_a_number", is<FormatError>(), "continuum_header", "\"lx\""},
        {"no_cells_in_y", is<FormatError>(), "continuum_header", "\"ny\" is 0"},
        {"tplot_not_an_integer", is<FormatError>(), "continuum_header", "\"continuum_tplot\""},
        {"rho_not_a_number", is<FormatError>(), "continuum_header", "\"rho\""},
        {"blank_line_in_header", is<HeaderLineError>(), "continuum_header", "line 2"},
        {"vbins_shorter_than_a_record", is<FormatError>(), "continuum_vbins", "holds 0 whole records"},
        {"vbins_with_a_partial_record", is<FormatError>(), "continuum_vbins", "record 1 is not in it"},
        {"record_file_of_wrong_size", is<FormatError>(), "continuum_vbins.0000001", "136 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The trailing slash makes dir + file the same path the reader puts in its message.
        const std::string dir = std::string(QV_TEST_DATA) + "/serial_cfd/bad/" + c.folder + "/";
        try {
            read_everything(dir);
            ADD_FAILURE() << "no exception";
        } catch (const Error& e) {
            // The failure output shows the actual type's name and message.
            EXPECT_TRUE(c.kind(e)) << typeid(e).name() << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(dir + c.file), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
}
