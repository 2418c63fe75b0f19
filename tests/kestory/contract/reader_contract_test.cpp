// The contract every raw reader keeps, tested once against a case per reader:
// maxrec, the shape of a read, bin limits, the missing-record modes and the
// record range. A new reader joins with one case struct in reader_cases.hpp,
// named in AllReaders (and in PerRecordReaders when its records can go missing
// one at a time); the comment there lists what the struct holds.
#include <gtest/gtest.h>

#include <xtensor/xview.hpp>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "reader_cases.hpp"

using namespace kestory;

namespace {

using Shape = std::vector<std::size_t>;

// Copies the shape into a vector so two shapes compare with == and print through gtest.
Shape shape_of(const FieldArray& a) { return {a.shape().begin(), a.shape().end()}; }

::testing::AssertionResult same_array(const FieldArray& got, const FieldArray& want) {
    // Shapes are checked first because the element loop below walks got.size() entries of both
    // arrays, so a smaller want would be indexed past its end.
    if (shape_of(got) != shape_of(want)) {
        return ::testing::AssertionFailure() << "shape " << ::testing::PrintToString(shape_of(got)) << ", expected "
                                             << ::testing::PrintToString(shape_of(want));
    }
    // Elements are compared in storage order and with exact equality. A reader must hand back the
    // very values a whole read gives, and a failure names the first differing flat index.
    for (std::size_t n = 0; n < got.size(); ++n) {
        if (got.data()[n] != want.data()[n]) {
            return ::testing::AssertionFailure() << "element " << n << " is " << got.data()[n] << ", expected " << want.data()[n];
        }
    }
    return ::testing::AssertionSuccess();
}

// Axis 3 holds the records, so this copies `count` records starting at `first`; first 1 and count
// 2 give records 1 and 2.
FieldArray records(const FieldArray& a, std::size_t first, std::size_t count) {
    return xt::view(a, xt::all(), xt::all(), xt::all(), xt::range(first, first + count), xt::all());
}

// Builds an array one record shorter with the order kept. With maxrec 3 and rec 1, the four
// records 0 to 3 become slots 0, 1 and 2, filled from records 0, 2 and 3.
FieldArray without_record(const FieldArray& a, std::size_t rec) {
    FieldArray out = field_zeros(a.shape(0), a.shape(1), a.shape(2), a.shape(3) - 1, a.shape(4));
    xt::view(out, xt::all(), xt::all(), xt::all(), xt::range(0, rec), xt::all()) = records(a, 0, rec);
    xt::view(out, xt::all(), xt::all(), xt::all(), xt::range(rec, a.shape(3) - 1), xt::all()) =
        records(a, rec + 1, a.shape(3) - rec - 1);
    return out;
}

bool all_zero(const FieldArray& a) {
    return std::all_of(a.data(), a.data() + a.size(), [](double v) { return v == 0.0; });
}

// --- every reader ----------------------------------------------------------------------------

template <class Case>
class ReaderContract : public ::testing::Test {
protected:
    // `c` is declared before `raw`, so the case's temp directory is written before open() reads
    // it.
    Case c;
    std::shared_ptr<RawData> raw = c.open();
    // Records are inclusive at both ends, so this returns maxrec + 1 records.
    FieldArray read_all(const ReadOptions& options = {}) { return raw->read(0, Case::maxrec, options); }
};
// CaseName puts each case's `name` into the generated test names.
TYPED_TEST_SUITE(ReaderContract, contract::AllReaders, contract::CaseName);

TYPED_TEST(ReaderContract, MaxrecIsTheLastRecordHeld) {
    // The public member and the getter must both report the same last record.
    EXPECT_EQ(this->raw->maxrec, static_cast<double>(TypeParam::maxrec));
    EXPECT_EQ(this->raw->get_maxrec(), static_cast<double>(TypeParam::maxrec));
}

TYPED_TEST(ReaderContract, GridAndValuesPerBinDescribeTheBins) {
    EXPECT_EQ(this->raw->values_per_bin(), static_cast<long>(TypeParam::values_per_bin));
    const GridTopology topology = this->raw->get_gridtopology();
    for (std::size_t a = 0; a < 3; ++a) {
        // `grid[a]` must hold exactly one entry per bin on axis a.
        EXPECT_EQ(this->raw->grid[a].size(), TypeParam::bins[a]) << "axis " << a;
        EXPECT_EQ(topology.nbins[a], static_cast<long>(TypeParam::bins[a])) << "axis " << a;
    }
}

TYPED_TEST(ReaderContract, ReadIsBinsByRecordsByComponents) {
    const auto& b = TypeParam::bins;
    EXPECT_EQ(shape_of(this->read_all()), (Shape{b[0], b[1], b[2], TypeParam::maxrec + 1, TypeParam::values_per_bin}));
}

TYPED_TEST(ReaderContract, PartOfTheRecordsEqualsThoseOfAWholeRead) {
    const FieldArray full = this->read_all();
    const long last = TypeParam::maxrec;
    // The pairs are inclusive first and last records; {0,0} and {last,last} read single records at
    // either end, and {1,2} compares two records against the whole read.
    for (auto [first, end] : {std::pair{0L, 0L}, {1L, 2L}, {last, last}, {1L, last}}) {
        EXPECT_TRUE(same_array(this->raw->read(first, end), records(full, first, end - first + 1)))
            << "records " << first << " to " << end;
    }
}

TYPED_TEST(ReaderContract, RecordsDiffer) {
    // The missing-record tests below rely on it.
    const FieldArray full = this->read_all();
    // Record 1 must be nonzero so that a zero-filled slot shows, and it must differ from record 2
    // so that a dropped or shifted record shows.
    EXPECT_FALSE(all_zero(records(full, 1, 1)));
    EXPECT_FALSE(same_array(records(full, 1, 1), records(full, 2, 1)));
}

// Each axis cut alone, then all three at once: the first bin and, on axes
// longer than two bins, the last one dropped.
TYPED_TEST(ReaderContract, BinLimitsCutTheRead) {
    const FieldArray full = this->read_all();
    std::array<BinRange, 3> cut;
    for (std::size_t a = 0; a < 3; ++a) {
        const long n = static_cast<long>(TypeParam::bins[a]);
        // Half-open bin ranges: 4 bins give [1,3), 2 bins give [1,2), and 1 bin gives the whole
        // [0,1), so no cut is ever empty.
        cut[a] = {n > 1 ? 1 : 0, n > 2 ? n - 1 : n};
    }
    std::vector<BinLimits> cases = {{cut[0], std::nullopt, std::nullopt},
                                    {std::nullopt, cut[1], std::nullopt},
                                    {std::nullopt, std::nullopt, cut[2]},
                                    {cut[0], cut[1], cut[2]}};
    for (const BinLimits& limits : cases) {
        ReadOptions options;
        options.binlimits = limits;
        std::array<BinRange, 3> r;
        // An axis without a limit falls back to its full range when the expected view is built.
        for (std::size_t a = 0; a < 3; ++a) r[a] = limits[a].value_or(BinRange{0, static_cast<long>(TypeParam::bins[a])});
        const FieldArray want = xt::view(full, xt::range(r[0].first, r[0].second), xt::range(r[1].first, r[1].second),
                                         xt::range(r[2].first, r[2].second), xt::all(), xt::all());
        EXPECT_TRUE(same_array(this->read_all(options), want))
            << "limits " << ::testing::PrintToString(limits);
    }
}

TYPED_TEST(ReaderContract, ReadPastMaxrecIsOutsideRecRange) {
    qvtest::MessageCapture messages;
    // The range check is made through Field, not on the raw reader directly.
    Field field(this->raw);
    EXPECT_THROW(field.read(0, TypeParam::maxrec + 1), OutsideRecRange);
    EXPECT_THROW(field.read(TypeParam::maxrec + 1, TypeParam::maxrec + 1), OutsideRecRange);
    // After the two rejected reads, a valid read through the same Field still matches a direct
    // read.
    EXPECT_TRUE(same_array(field.read(0, TypeParam::maxrec), this->read_all()));
}

// --- readers whose records can go missing one at a time -------------------------------------

template <class Case>
class MissingRecordContract : public ReaderContract<Case> {
protected:
    // Record 1 is an interior record, so records remain on both sides of the gap.
    static constexpr long missing = 1;
    // Declared before `missing_path`, so this whole read happens while every file still exists.
    // The base members are built first, so the reader is already open when the file is removed.
    FieldArray full = this->read_all();
    std::string missing_path = this->c.remove_record(missing);

    FieldArray read_all_with(MissingRec mode) {
        ReadOptions options;
        options.missingrec = mode;
        return this->read_all(options);
    }
};
TYPED_TEST_SUITE(MissingRecordContract, contract::PerRecordReaders, contract::CaseName);

TYPED_TEST(MissingRecordContract, RaiseIsDataNotAvailableNamingFileAndRecord) {
    qvtest::MessageCapture messages;
    try {
        this->read_all_with(MissingRec::raise);
        FAIL() << "no error";
    } catch (const DataNotAvailable& e) {
        // The thrown message names the path and the record number.
        EXPECT_EQ(std::string(e.what()), "Unable to find file " + this->missing_path + " (record 1)");
    }
    // The logged line names only the path, without the record number.
    EXPECT_EQ(messages.lines, std::vector<std::string>{"Unable to find file " + this->missing_path});
}

TYPED_TEST(MissingRecordContract, ReturnZerosLeavesOnlyTheMissingSlotZero) {
    qvtest::MessageCapture messages;
    const FieldArray got = this->read_all_with(MissingRec::returnzeros);
    ASSERT_EQ(shape_of(got), shape_of(this->full));
    const long m = this->missing;
    EXPECT_TRUE(all_zero(records(got, m, 1)));
    EXPECT_TRUE(same_array(records(got, 0, m), records(this->full, 0, m)));
    // The records after the gap number maxrec - m; with maxrec 3 and m 1, these are records 2 and
    // 3.
    EXPECT_TRUE(same_array(records(got, m + 1, TypeParam::maxrec - m), records(this->full, m + 1, TypeParam::maxrec - m)));
    // In this mode the read succeeds, and only the message tells that data was missing.
    EXPECT_EQ(messages.lines, std::vector<std::string>{"Unable to find file " + this->missing_path + " . Returning zeros"});
}

TYPED_TEST(MissingRecordContract, SkipDropsTheMissingRecordAndKeepsTheOrder) {
    qvtest::MessageCapture messages;
    // Skipping returns records 0, 2 and 3 as three consecutive slots.
    EXPECT_TRUE(same_array(this->read_all_with(MissingRec::skip), without_record(this->full, this->missing)));
    EXPECT_EQ(messages.lines,
              std::vector<std::string>{"Unable to find file " + this->missing_path + " . Reducing returned records by one"});
}

TYPED_TEST(MissingRecordContract, SkipWithBinLimitsCutsTheKeptRecords) {
    qvtest::MessageCapture messages;
    ReadOptions options;
    options.missingrec = MissingRec::skip;
    // Keeps only x bin 1 of every case, since each case has at least two x bins.
    options.binlimits = BinLimits{BinRange{1, 2}, std::nullopt, std::nullopt};
    const FieldArray kept = without_record(this->full, this->missing);
    // The bin cut is applied to the records that were kept after the skip.
    const FieldArray want = xt::view(kept, xt::range(1, 2), xt::all(), xt::all(), xt::all(), xt::all());
    EXPECT_TRUE(same_array(this->read_all(options), want));
}

}  // namespace
