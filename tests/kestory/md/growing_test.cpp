// Results read while the MD run still writes them: records appended to a
// single file, record files added one by one, and the catalogue rebuilt
// meanwhile. Every value a read returns must be the one the writer wrote for
// that record and place; a record not yet whole is not counted or not read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "growing.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::GrowingRun;
using qvtest::MDLayout;

namespace {

const MDLayout kLayout{3, 2, 2, 3, 3.0, 2.0, 2.0};  // vbins
const MDLayout kMassLayout{3, 2, 2, 1, 3.0, 2.0, 2.0};  // mbins
constexpr long kRecords = 24;
constexpr long kPieces = 3;

const std::string kHeaderExtra = "Averaging ; Nmass_ave ; 1\nAveraging ; Nvel_ave ; 1\n";

// The value the writer puts at element `e` (file order) of record `rec`:
// never zero, and it names both.
double stamp(long rec, long e, double scale = 1.0) {
    return scale * (1.0 + static_cast<double>(e) + 1000.0 * static_cast<double>(rec));
}

long file_index(const MDLayout& m, long i, long j, long k, long c) { return i + m.nx * (j + m.ny * (k + m.nz * c)); }

std::vector<double> record_values(const MDLayout& m, long rec, double scale) {
    std::vector<double> v(static_cast<std::size_t>(m.nx * m.ny * m.nz * m.nperbin));
    for (std::size_t e = 0; e < v.size(); ++e) v[e] = stamp(rec, static_cast<long>(e), scale);
    return v;
}

std::string record_file(const std::string& dir, const std::string& fname, long rec) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%07ld", rec);
    return dir + fname + suffix;
}

// Piece `piece` of record `rec` (values scaled by `scale`), appended to `path`.
void append_piece(const std::string& path, const MDLayout& m, long rec, long piece, double scale) {
    const auto values = record_values(m, rec, scale);
    const auto [from, size] = qvtest::piece_range(values.size() * sizeof(double), piece, kPieces);
    qvtest::append_bytes(path, reinterpret_cast<const char*>(values.data()) + from, size);
}

// Every value of `data` is the stamp of its record (records from `first`) and place.
void expect_stamped(const FieldArray& data, const MDLayout& m, long first, const std::string& what, double scale = 1.0) {
    for (std::size_t r = 0; r < data.shape(3); ++r)
        for (long c = 0; c < m.nperbin; ++c)
            for (long k = 0; k < m.nz; ++k)
                for (long j = 0; j < m.ny; ++j)
                    for (long i = 0; i < m.nx; ++i) {
                        const double expected = stamp(first + static_cast<long>(r), file_index(m, i, j, k, c), scale);
                        ASSERT_EQ(data(i, j, k, r, c), expected) << what << ": record " << first + static_cast<long>(r)
                                                                 << " bin " << i << "," << j << "," << k << " component " << c;
                    }
}

// Runs `look` until the writer has written everything, and once more after.
void look_while_growing(GrowingRun& run, const std::function<void()>& look) {
    while (run.running()) {
        look();
        run.looked();
        if (::testing::Test::HasFatalFailure()) {
            run.abandon();
            break;
        }
    }
    look();
    run.finish();
}

struct Dir {
    qvtest::TempDir tmp;
    Dir() { qvtest::write_header(tmp.path(), kLayout, kHeaderExtra); }
    const std::string& path() const { return tmp.path(); }
};

}  // namespace

TEST(GrowingMD, SingleFileCountsAndReadsOnlyWholeRecordsWhileAppended) {
    qvtest::MessageCapture quiet;
    Dir dir;
    const std::string file = dir.path() + "vbins";
    GrowingRun run(kRecords, kPieces, [&](long rec, long piece) { append_piece(file, kLayout, rec, piece, 1.0); });
    long partly_written_seen = 0;
    look_while_growing(run, [&] {
        if (!std::filesystem::exists(file)) return;
        const long whole_before = run.completed();
        MD_pField field(dir.path(), "vbins");
        const long whole_after = run.finishing();
        const long counted = static_cast<long>(std::floor(field.maxrec)) + 1;
        ASSERT_GE(counted, whole_before);
        ASSERT_LE(counted, whole_after) << "maxrec " << field.maxrec << " counts a record not yet whole";
        if (field.maxrec != std::floor(field.maxrec)) ++partly_written_seen;
        if (counted == 0) return;
        const long first = std::max(0L, counted - 3);
        expect_stamped(field.read(first, counted - 1), kLayout, first, "read");
        // The streamed reduction of a plain field over the same records.
        Field plain(field.Raw);
        const Array mean = plain.averaged_data(first, counted - 1, {3});
        ASSERT_EQ(mean(1, 1, 1, 2), 0.5 * (stamp(first, file_index(kLayout, 1, 1, 1, 2)) +
                                           stamp(counted - 1, file_index(kLayout, 1, 1, 1, 2))));
        EXPECT_THROW(field.read(counted, counted), OutsideRecRange);
    });
    EXPECT_GT(partly_written_seen, 0) << "the reader never saw a partly written record";
}

namespace {

enum class Arrival { written_in_place, renamed_into_place };

struct PerRecordCase {
    const char* name;
    Arrival arrival;
};

class GrowingPerRecord : public ::testing::TestWithParam<PerRecordCase> {};

// Piece `piece` of the record file of `rec`: in place, or into a side file
// (in the quantity's own name space, as the library's own writer does) that
// the last piece renames to the record's name.
void write_record_piece(const std::string& dir, long rec, long piece, Arrival arrival) {
    const std::string final_path = record_file(dir, "vbins", rec);
    const std::string path = arrival == Arrival::written_in_place ? final_path : final_path + ".part";
    append_piece(path, kLayout, rec, piece, 1.0);
    if (arrival == Arrival::renamed_into_place && piece == kPieces - 1) std::filesystem::rename(path, final_path);
}

}  // namespace

TEST_P(GrowingPerRecord, RecordFilesAreReadWholeOrNotAtAll) {
    qvtest::MessageCapture quiet;
    Dir dir;
    const Arrival arrival = GetParam().arrival;
    GrowingRun run(kRecords, kPieces, [&](long rec, long piece) { write_record_piece(dir.path(), rec, piece, arrival); });
    long whole = 0, refused = 0;
    look_while_growing(run, [&] {
        const long whole_before = run.completed();
        std::optional<MD_pField> field;
        try {
            field.emplace(dir.path(), "vbins");
        } catch (const DataNotAvailable&) {
            ASSERT_EQ(whole_before, 0) << "record files are there";
            return;
        }
        const long last = static_cast<long>(field->maxrec);
        ASSERT_LE(last, run.completed()) << "maxrec names a record file not yet begun";
        // Only side files so far: the last record falls back to 0, a file yet to come.
        if (!std::filesystem::exists(record_file(dir.path(), "vbins", last))) return;
        // Records before the last one listed are finished files: always readable.
        const long first = std::max(0L, last - 3);
        if (last > first) expect_stamped(field->read(first, last - 1), kLayout, first, "finished records");
        // The last one may be half written: whole, or a library error; never torn, never zeros.
        for (MissingRec mode : {MissingRec::raise, MissingRec::returnzeros}) {
            ReadOptions options;
            options.missingrec = mode;
            try {
                expect_stamped(field->read(first, last, options), kLayout, first, "up to the last record");
                ++whole;
            } catch (const kestory::Error&) {
                ++refused;
            }
        }
    });
    EXPECT_GT(whole, 0);
    if (arrival == Arrival::written_in_place) {
        EXPECT_GT(refused, 0) << "the reader never met a half-written record file";
    }
}

INSTANTIATE_TEST_SUITE_P(Arrivals, GrowingPerRecord,
                         ::testing::Values(PerRecordCase{"WrittenInPlace", Arrival::written_in_place},
                                           PerRecordCase{"RenamedIntoPlace", Arrival::renamed_into_place}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// mbins and vbins grow together, vbins one piece behind: the catalogue built at
// any moment sees the two at different lengths.
struct GrowingPair {
    bool per_record;
    std::string dir;
    void write(long rec, long piece) const {
        const long vpiece = piece - 1;
        auto path = [&](const char* fname) { return per_record ? record_file(dir, fname, rec) : dir + fname; };
        if (piece < kPieces) append_piece(path("mbins"), kMassLayout, rec, piece, 2.0);
        if (vpiece >= 0) append_piece(path("vbins"), kLayout, rec, vpiece, 1.0);
    }
};

class GrowingCatalogue : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(GrowingCatalogue, RebuiltCatalogueCountsWholeRecordsOnlyAndReadsThemWhole) {
    qvtest::MessageCapture quiet;
    Dir dir;
    const GrowingPair pair{GetParam(), dir.path()};
    GrowingRun run(kRecords, kPieces + 1, [&](long rec, long piece) { pair.write(rec, piece); });
    long velocities_read = 0;
    look_while_growing(run, [&] {
        const long whole_before = run.completed();
        std::optional<All_PostProc> pp;
        try {
            pp.emplace(dir.path());
        } catch (const NoResultsInDir&) {
            return;  // nothing but the header yet
        }
        if (!pp->plotlist.contains("u")) return;
        const auto& u = pp->plotlist.at("u");
        const auto& inputs = dynamic_cast<const MD_vField&>(*u);
        ASSERT_LE(u->maxrec, std::min(inputs.mField->maxrec, inputs.pField->maxrec));
        const long last = static_cast<long>(std::floor(u->maxrec));
        if (!GetParam()) {
            ASSERT_LE(last, run.finishing() - 1) << "u counts a record vbins does not hold whole yet";
        }
        ASSERT_GE(last + 1, whole_before) << "u lost records that were whole before the catalogue was built";
        if (last < 0) return;
        const long first = std::max(0L, last - 2);
        FieldArray data;
        try {
            data = u->read(first, last);
        } catch (const kestory::Error&) {
            // Only the per-record form can list a record file that is still being written.
            ASSERT_TRUE(GetParam()) << "whole records of single files refused";
            return;
        }
        ++velocities_read;
        for (std::size_t r = 0; r < data.shape(3); ++r)
            for (long c = 0; c < 3; ++c) {
                const long rec = first + static_cast<long>(r);
                ASSERT_EQ(data(2, 1, 0, r, c), stamp(rec, file_index(kLayout, 2, 1, 0, c)) / stamp(rec, file_index(kMassLayout, 2, 1, 0, 0), 2.0))
                    << "record " << rec << " component " << c;
            }
    });
    EXPECT_GT(velocities_read, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, GrowingCatalogue, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("PerRecord") : std::string("SingleFile"); });
