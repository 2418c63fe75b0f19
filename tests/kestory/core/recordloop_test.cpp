/*
 * Drives read_records, which reads a run of records into one array through the paths, present,
 * check and fill hooks of a RecordSource. It checks how read_records treats a failed check,
 * missing records in each MissingRec mode, and progress reporting. A RecordProgressScope installs
 * a hook that receives (done, total) after each record; scopes nest, and the outer hook is back
 * once the inner scope ends, while a RecordProgressWindow spreads several reads over one total.
 * MessageCapture collects the notices printed for missing records.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/recordloop.hpp"
#include "testdirs.hpp"

using namespace kestory;

namespace {
// 2^50 doubles per record: no machine can set that aside.
const RecordShape impossible{std::size_t{1} << 20, std::size_t{1} << 20, std::size_t{1} << 10, 1};

// Every record has one path that the source reports present; the fill hook fails the test if
// reached, so a test using this source must end before any record is filled.
RecordSource always_present() {
    RecordSource source;
    source.paths = [](long rec) { return std::vector<std::string>{"record " + std::to_string(rec)}; };
    source.present = [](const std::string&) { return true; };
    source.fill = [](long, FieldArray&, std::size_t) { ADD_FAILURE() << "filled a record that failed its check"; };
    return source;
}
}  // namespace

TEST(RecordLoop, ARecordFailingItsCheckCostsNoMemoryOfTheClaimedShape) {
    RecordSource source = always_present();
    // Every record fails its check, so the error names record 3, the first of the two asked for;
    // the call ends with the check's error before anything is filled, although an array of the
    // impossible shape could never be set aside.
    source.check = [](long rec) { throw FormatError("record " + std::to_string(rec) + " is too small"); };
    try {
        read_records(3, 2, impossible, MissingRec::raise, source);
        ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "record 3 is too small");
    }
}

TEST(RecordLoop, NoRecordPresentReturnsZerosOrNothingPerMode) {
    const RecordShape shape{2, 1, 1, 3};
    RecordSource source = always_present();
    source.present = [](const std::string&) { return false; };
    qvtest::MessageCapture messages;
    // RecordShape {2, 1, 1, 3} gains a record axis at position 3, so four zero-filled records give
    // the shape {2, 1, 1, 4, 3}.
    const FieldArray zeros = read_records(0, 4, shape, MissingRec::returnzeros, source);
    EXPECT_EQ(std::vector<std::size_t>(zeros.shape().begin(), zeros.shape().end()),
              (std::vector<std::size_t>{2, 1, 1, 4, 3}));
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](double v) { return v == 0.0; }));
    // Skipping every record leaves a record axis of length 0.
    EXPECT_EQ(read_records(0, 4, shape, MissingRec::skip, source).shape(3), 0u);
    // Dropping every record needs no array of the claimed shape.
    EXPECT_EQ(read_records(0, 4, impossible, MissingRec::skip, source).shape(3), 0u);
}

TEST(RecordLoop, OnlyAbsentFilesAreMissingWithoutAPresenceCheckOfTheSource) {
    const RecordShape shape{1, 1, 1, 1};
    for (const auto& kind : qvtest::unusable_kinds) {
        qvtest::TempDir dir;
        const std::string expected = qvtest::make_unusable(dir / "record", kind);
        RecordSource source;
        // With no present hook the loop judges by the file itself: record 0 names a path that does
        // not exist and counts as missing, while record 1 names a file made unusable. That file
        // raises a FileError carrying the text make_unusable returned, in both modes that
        // otherwise tolerate a missing record.
        source.paths = [&](long rec) { return std::vector<std::string>{dir / (rec == 0 ? "absent" : "record")}; };
        source.fill = [](long, FieldArray&, std::size_t) { ADD_FAILURE() << "filled"; };
        for (MissingRec mode : {MissingRec::returnzeros, MissingRec::skip}) {
            SCOPED_TRACE(kind + ", mode " + std::to_string(static_cast<int>(mode)));
            qvtest::MessageCapture messages;
            try {
                read_records(0, 2, shape, mode, source);
                ADD_FAILURE() << "read as missing";
            } catch (const FileError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
            // Only record 0 prints a missing-record notice.
            EXPECT_EQ(messages.lines.size(), 1u) << "record 0 is the only missing one";
        }
    }
}

namespace {
// Records 0-3 where record 1 has no file; fills each record with its number.
RecordSource record_one_missing() {
    RecordSource source;
    source.paths = [](long rec) { return std::vector<std::string>{"record " + std::to_string(rec)}; };
    // Only record 1 is missing; fill writes the record number into its own slot along the record
    // axis.
    source.present = [](const std::string& path) { return path != "record 1"; };
    source.fill = [](long rec, FieldArray& out, std::size_t slot) { out(0, 0, 0, slot, 0) = static_cast<double>(rec); };
    return source;
}

using Reports = std::vector<std::pair<long, long>>;
}  // namespace

TEST(RecordLoop, ProgressIsReportedAfterEachRecordInEveryMissingRecordMode) {
    const RecordShape shape{1, 1, 1, 1};
    // Both tolerant modes report after every one of the four records, the missing one included;
    // raise reports record 0 and then throws DataNotAvailable at record 1.
    const struct {
        MissingRec mode;
        Reports expected;
    } cases[] = {
        {MissingRec::returnzeros, {{1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {MissingRec::skip, {{1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {MissingRec::raise, {{1, 4}}},  // stops at the missing record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        qvtest::MessageCapture messages;
        Reports reports;
        RecordProgressScope scope([&](long done, long total) { reports.emplace_back(done, total); });
        try {
            read_records(0, 4, shape, c.mode, record_one_missing());
        } catch (const DataNotAvailable&) {
            EXPECT_EQ(c.mode, MissingRec::raise);
        }
        EXPECT_EQ(reports, c.expected);
    }
}

TEST(RecordLoop, AProgressHookReportsOnlyWhileItsScopeLivesAndTheOuterOneComesBack) {
    const RecordShape shape{1, 1, 1, 1};
    qvtest::MessageCapture messages;
    Reports outer, inner;
    {
        RecordProgressScope outer_scope([&](long done, long total) { outer.emplace_back(done, total); });
        {
            RecordProgressScope inner_scope([&](long done, long total) { inner.emplace_back(done, total); });
            // Only the inner hook takes this read's two reports; the outer one gets none.
            read_records(2, 2, shape, MissingRec::skip, record_one_missing());
        }
        // Once the inner scope has ended, the outer hook gets this read's single report.
        read_records(0, 1, shape, MissingRec::skip, record_one_missing());
    }
    // After both scopes have ended, these three records are reported to neither list.
    read_records(0, 3, shape, MissingRec::skip, record_one_missing());
    EXPECT_EQ(inner, (Reports{{1, 2}, {2, 2}}));
    EXPECT_EQ(outer, (Reports{{1, 1}}));
}

TEST(RecordLoop, ChunkedReadsReportAsPartsOfTheirWindowAndNeverGoBack) {
    const RecordShape shape{1, 1, 1, 1};
    qvtest::MessageCapture messages;
    Reports outer;
    RecordProgressScope scope([&](long done, long total) { outer.emplace_back(done, total); });
    {
        // Inside the window the scope's hook sees one total of 5 across all the reads, each chunk
        // taking its share of that total.
        RecordProgressWindow window(5);
        window.chunk(2);  // a derived field: two files read for the same two records
        read_records(0, 2, shape, MissingRec::skip, record_one_missing());
        // Reading the same two records again within the same chunk adds no report, since the
        // expected list never repeats or goes back.
        read_records(2, 2, shape, MissingRec::skip, record_one_missing());
        window.chunk(3);
        // The chunk of three carries the count on to 3, 4 and 5 out of 5.
        read_records(0, 3, shape, MissingRec::skip, record_one_missing());
    }
    read_records(0, 1, shape, MissingRec::skip, record_one_missing());  // the window is gone: reported as it is
    EXPECT_EQ(outer, (Reports{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {1, 1}}));
}
