// Counting the records of a run again while it writes them: a record counts
// once it is whole, in a single file or in its own file, and a field built
// from several files counts only the records they all hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "growing.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdfields.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;

namespace {

const MDLayout kMass{3, 2, 2, 1, 3.0, 2.0, 2.0};
const MDLayout kMomentum{3, 2, 2, 3, 3.0, 2.0, 2.0};
const std::string kHeaderExtra = "Averaging ; Nmass_ave ; 1\nAveraging ; Nvel_ave ; 1\n";

// Never zero, and names the record, the place and the component.
double stamp(long i, long j, long k, long rec, long c) {
    return 1.0 + static_cast<double>(i + 10 * j + 100 * k + 1000 * c) + 10000.0 * static_cast<double>(rec);
}

struct Layout {
    const char* name;
    bool per_record;
};

const Layout kLayouts[] = {{"single_file", false}, {"per_record_files", true}};

class Refresh : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override { qvtest::write_header(dir.path(), kMass, kHeaderExtra); }

    // Writes the first `fraction` of record `rec` of `fname` (the whole record when 1).
    void write_record(const std::string& fname, const MDLayout& m, long rec, double fraction = 1.0) {
        const auto values = qvtest::record_values<double>(m, rec, stamp);
        const auto bytes = static_cast<std::size_t>(fraction * static_cast<double>(values.size() * sizeof(double)));
        std::string path = dir / fname;
        if (GetParam().per_record) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%07ld", rec);
            path += suffix;
            std::filesystem::remove(path);
        }
        qvtest::append_bytes(path, values.data(), bytes);
    }
    // The rest of a record begun with write_record(…, fraction).
    void finish_record(const std::string& fname, const MDLayout& m, long rec, double fraction) {
        const auto values = qvtest::record_values<double>(m, rec, stamp);
        const auto from = static_cast<std::size_t>(fraction * static_cast<double>(values.size() * sizeof(double)));
        std::string path = dir / fname;
        if (GetParam().per_record) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%07ld", rec);
            path += suffix;
        }
        qvtest::append_bytes(path, reinterpret_cast<const char*>(values.data()) + from, values.size() * sizeof(double) - from);
    }

    qvtest::MessageCapture quiet;
    qvtest::TempDir dir;
};

TEST_P(Refresh, CountsAHalfWrittenRecordOnlyOnceItIsWhole) {
    for (long rec = 0; rec < 2; ++rec) write_record("mbins", kMass, rec);
    MD_mField mass(dir.path());
    ASSERT_EQ(mass.maxrec, 1.0);
    write_record("mbins", kMass, 2, 0.5);
    EXPECT_EQ(mass.refresh(), 1.0) << "half a record counted";
    EXPECT_THROW(mass.read(2, 2), OutsideRecRange);
    finish_record("mbins", kMass, 2, 0.5);
    ASSERT_EQ(mass.refresh(), 2.0);
    EXPECT_EQ(mass.maxrec, 2.0);
    const FieldArray last = mass.read(2, 2);
    for (long k = 0; k < kMass.nz; ++k)
        for (long j = 0; j < kMass.ny; ++j)
            for (long i = 0; i < kMass.nx; ++i) EXPECT_EQ(last(i, j, k, 0, 0), stamp(i, j, k, 2, 0));
}

TEST_P(Refresh, CountsNothingBeforeTheFirstWholeRecord) {
    write_record("mbins", kMass, 0);
    MD_mField mass(dir.path());
    // The run started again: the file holds a part of its first record only.
    std::filesystem::remove_all(dir / "mbins");
    if (GetParam().per_record) std::filesystem::remove(dir / "mbins.0000000");
    write_record("mbins", kMass, 0, 0.25);
    EXPECT_EQ(mass.refresh(), -1.0);
}

TEST_P(Refresh, AFieldOfTwoFilesCountsTheRecordsBothHold) {
    for (long rec = 0; rec < 2; ++rec) {
        write_record("mbins", kMass, rec);
        write_record("vbins", kMomentum, rec);
    }
    MD_vField velocity(dir.path());
    ASSERT_EQ(velocity.maxrec, 1.0);
    // The field reads through the momentum file's reader; the mass file lags behind.
    write_record("vbins", kMomentum, 2);
    write_record("mbins", kMass, 2, 0.6);
    EXPECT_EQ(velocity.refresh(), 1.0) << "the mass file's third record is not whole yet";
    finish_record("mbins", kMass, 2, 0.6);
    ASSERT_EQ(velocity.refresh(), 2.0);
    const FieldArray v = velocity.read(2, 2);
    for (long c = 0; c < 3; ++c)
        EXPECT_DOUBLE_EQ(v(1, 1, 0, 0, c), stamp(1, 1, 0, 2, c) / stamp(1, 1, 0, 2, 0)) << "component " << c;
}

INSTANTIATE_TEST_SUITE_P(Layouts, Refresh, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
