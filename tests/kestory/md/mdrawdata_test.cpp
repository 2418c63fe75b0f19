/*
 * Tests MD_RawData, which reads binary record files of binned MD output into five-axis field
 * arrays of x, y, z, record and component, and RawData::write, which writes them back. The data
 * come either from one file holding all records or from numbered per-record files. Values are the
 * element's own file offset, so every check can tell exactly which element landed where. The tests
 * cover fractional maxrec from partly written files, integer files, missing-record modes, bin
 * limits, cylindrical grids and volumes, error messages for bad headers and unusable files, and
 * written round trips.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/recordloop.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;

namespace {
// File element index as value: element (i, j, k, c) of record r.
double element_index(const MDLayout& m, long i, long j, long k, long r, long c) {
    // x varies fastest, then y, z, component and record; for `small` record 1 starts at 2 * 3 * 4
    // * 3 = 72.
    return static_cast<double>(i + m.nx * (j + m.ny * (k + m.nz * (c + m.nperbin * r))));
}

// Wraps element_index as a ValueFn, copying the layout into the lambda.
qvtest::ValueFn indexed(const MDLayout& m) {
    return [m](long i, long j, long k, long r, long c) { return element_index(m, i, j, k, r, c); };
}

// 2 x 3 x 4 bins with 3 values per bin, i.e. 72 doubles or 576 bytes per record.
const MDLayout small{2, 3, 4, 3, 2.0, 3.0, 4.0};
}  // namespace

TEST(MD_RawData, SingleFileReadsRecordsInTheFieldLayout) {
    TempDir dir;
    qvtest::write_header(dir.path(), small);
    qvtest::write_records(dir.path(), "vbins", small, 4, indexed(small));
    // Four records of 576 bytes make 2304.
    EXPECT_EQ(std::filesystem::file_size(dir / "vbins"), 2304u);
    // "d" reads doubles and 3 is the number of values per bin.
    MD_RawData raw(dir.path(), "vbins", "d", 3);
    EXPECT_FALSE(raw.separate_outfiles);
    // maxrec is the last record index, so 3 for four records.
    EXPECT_DOUBLE_EQ(raw.maxrec, 3.0);
    // Records 1 and 2 inclusive give a record axis of length 2.
    FieldArray a = raw.read(1, 2);
    ASSERT_EQ(std::vector<std::size_t>(a.shape().begin(), a.shape().end()), (std::vector<std::size_t>{2, 3, 4, 2, 3}));
    for (long i = 0; i < 2; ++i)
        for (long j = 0; j < 3; ++j)
            for (long k = 0; k < 4; ++k)
                for (long c = 0; c < 3; ++c) {
                    // Record 1 starts at offset 72 and record 2 at 144; within a record the
                    // strides are 1, 2, 6 and 24 for x, y, z and component.
                    EXPECT_EQ(a(i, j, k, 0, c), 72 + i + 2 * j + 6 * k + 24 * c);
                    EXPECT_EQ(a(i, j, k, 1, c), 144 + i + 2 * j + 6 * k + 24 * c);
                }
}

TEST(MD_RawData, PartlyWrittenLastRecordGivesFractionalMaxrec) {
    TempDir dir;
    qvtest::write_header(dir.path(), small);
    qvtest::write_records(dir.path(), "vbins", small, 4, indexed(small));
    // 2200 bytes is 3.819... records of 576 bytes.
    std::filesystem::resize_file(dir / "vbins", 2200);
    MD_RawData raw(dir.path(), "vbins", "d", 3);
    // maxrec is the byte count over the record size minus one, 2.819..., not rounded down.
    EXPECT_NEAR(raw.maxrec, 2200.0 / 576.0 - 1.0, 1e-15);
    EXPECT_EQ(maxrec_text(raw).substr(0, 5), "2.819");
    // Record 2 lies wholly within the 2200 bytes; element x = 1 of it is 144 + 1.
    EXPECT_EQ(raw.read(2, 2)(1, 0, 0, 0, 0), 145);
    try {
        // Record 3 is only partly written, so reading it is a FormatError naming the file and the
        // record.
        raw.read(2, 3);
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "vbins"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("record 3"), std::string::npos);
    }
}

TEST(MD_RawData, IntegerFilesGiveDoubles) {
    TempDir dir;
    const MDLayout m{3, 2, 1, 1, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    // 4-byte integers; the value i - 7j + 100r is read back exactly as a double.
    qvtest::write_records<int32_t>(dir.path(), "mbins", m, 3, [](long i, long j, long, long r, long) { return i - 7 * j + 100 * r; });
    MD_RawData raw(dir.path(), "mbins", "i", 1);
    EXPECT_DOUBLE_EQ(raw.maxrec, 2.0);
    FieldArray a = raw.read(0, 2);
    // Bin (2, 1) of record 2 gives 2 - 7 + 200 = 195.
    EXPECT_EQ(a(2, 1, 0, 2, 0), 2 - 7 + 200);
    for (long r = 0; r < 3; ++r)
        for (long j = 0; j < 2; ++j)
            for (long i = 0; i < 3; ++i) ASSERT_EQ(a(i, j, 0, r, 0), i - 7 * j + 100 * r) << i << j << r;
}

TEST(MD_RawData, PerRecordFormFindsTheHighestNumberedFile) {
    TempDir dir;
    const MDLayout m{2, 2, 1, 1, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    // Eleven per-record files numbered 0 to 10.
    qvtest::write_records(dir.path(), "mbins", m, 11, indexed(m), true);
    MessageCapture messages;
    // maxrec is the highest record number found, 10.
    EXPECT_DOUBLE_EQ(MD_RawData(dir.path(), "mbins", "d", 1).maxrec, 10.0);
    // Stray names beside the records do not hide them.
    for (const char* stray : {"mbins.0000010.bak", "mbins.0000099x", "mbins.old"}) qvtest::write_text(dir / stray, "");
    // ".bak", a non-digit tail and ".old" are not numbered record files and are ignored without
    // any message.
    MD_RawData raw(dir.path(), "mbins", "d", 1);
    EXPECT_TRUE(raw.separate_outfiles);
    EXPECT_DOUBLE_EQ(raw.maxrec, 10.0);
    // A whole maxrec prints without decimals.
    EXPECT_EQ(maxrec_text(raw), "10");
    EXPECT_TRUE(messages.lines.empty());
    EXPECT_EQ(raw.read(10, 10)(1, 1, 0, 0, 0), element_index(m, 1, 1, 0, 10, 0));
}

TEST(MD_RawData, SingleFileWinsOverPerRecordFiles) {
    TempDir dir;
    const MDLayout m{2, 1, 1, 1, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "mbins", m, 3, [](long, long, long, long, long) { return 1.0; });
    // Two per-record files with value 2.0 sit beside a single file with value 1.0.
    qvtest::write_records(dir.path(), "mbins", m, 2, [](long, long, long, long, long) { return 2.0; }, true);
    MD_RawData raw(dir.path(), "mbins", "d", 1);
    EXPECT_FALSE(raw.separate_outfiles);
    // The value 1.0 shows the single file was read.
    EXPECT_EQ(raw.read(1, 1)(0, 0, 0, 0, 0), 1.0);
}

// Runs each file form both read whole and streamed, with the same expected reports.
TEST(MD_RawData, BothFileFormsReportProgressAfterEachRecordReadWholeOrStreamed) {
    for (const bool per_record : {false, true}) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(per_record ? "one file per record" : "one file") + (streamed ? ", streamed" : ""));
            TempDir dir;
            qvtest::write_header(dir.path(), small);
            qvtest::write_records(dir.path(), "vbins", small, 4, indexed(small), per_record);
            MD_RawData raw(dir.path(), "vbins", "d", 3);
            std::vector<std::pair<long, long>> reports;
            // The scope collects a (done, total) pair for every report made while it is alive.
            RecordProgressScope progress([&](long done, long total) { reports.emplace_back(done, total); });
            if (streamed) raw.for_each_record_block(1, 3, {}, 1, [](const RecordBlock&) {});
            else raw.read(1, 3);
            // Reading records 1..3 reports once per record with a total of 3.
            EXPECT_EQ(reports, (std::vector<std::pair<long, long>>{{1, 3}, {2, 3}, {3, 3}}));
        }
    }
}

TEST(MD_RawData, MissingRecordModes) {
    TempDir dir;
    const MDLayout m{2, 1, 1, 2, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    // Six per-record files whose values are 1 + r, two values per bin.
    qvtest::write_records(dir.path(), "vbins", m, 6, [](long, long, long, long r, long) { return 1.0 + r; }, true);
    // Deleting record 4 leaves a gap inside the requested range 3..5.
    std::filesystem::remove(dir / "vbins.0000004");
    MD_RawData raw(dir.path(), "vbins", "d", 2);
    const std::string missing = dir / "vbins.0000004";
    {
        MessageCapture messages;
        ReadOptions o;
        o.missingrec = MissingRec::returnzeros;
        // returnzeros keeps three records: 4.0 for record 3, zeros for record 4, 6.0 for record 5.
        FieldArray a = raw.read(3, 5, o);
        ASSERT_EQ(a.shape(3), 3u);
        EXPECT_EQ(a(0, 0, 0, 0, 1), 4.0);
        EXPECT_EQ(a(0, 0, 0, 1, 1), 0.0);
        EXPECT_EQ(a(1, 0, 0, 2, 0), 6.0);
        EXPECT_TRUE(messages.saw("Unable to find file " + missing + " . Returning zeros"));
    }
    {
        MessageCapture messages;
        ReadOptions o;
        o.missingrec = MissingRec::skip;
        // skip drops the missing record, leaving records 3 and 5 on an axis of length 2.
        FieldArray a = raw.read(3, 5, o);
        ASSERT_EQ(a.shape(3), 2u);
        EXPECT_EQ(a(0, 0, 0, 0, 0), 4.0);
        EXPECT_EQ(a(0, 0, 0, 1, 0), 6.0);
        EXPECT_TRUE(messages.saw("Unable to find file " + missing + " . Reducing returned records by one"));
    }
    MessageCapture messages;
    // With no mode set a missing record throws DataNotAvailable after naming the file.
    EXPECT_THROW(raw.read(3, 5), DataNotAvailable);
    EXPECT_TRUE(messages.saw("Unable to find file " + missing));
}

TEST(MD_RawData, BinLimitsCutAfterReading) {
    TempDir dir;
    const MDLayout m{2, 7, 3, 1, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "mbins", m, 2, indexed(m));
    MD_RawData raw(dir.path(), "mbins", "d", 1);
    ReadOptions o;
    // BinRange{2, 5} keeps y-bins 2, 3 and 4 of 7, while x and z are kept whole.
    o.binlimits = BinLimits{std::nullopt, BinRange{2, 5}, std::nullopt};
    FieldArray a = raw.read(0, 1, o);
    ASSERT_EQ(a.shape(1), 3u);
    EXPECT_EQ(a.shape(0), 2u);
    // Cut y index 0 is file y-bin 2, so values keep their file offsets.
    EXPECT_EQ(a(1, 0, 2, 1, 0), element_index(m, 1, 2, 2, 1, 0));
    EXPECT_EQ(a(0, 2, 0, 0, 0), element_index(m, 0, 4, 0, 0, 0));
    // Reversed, negative and past-the-end ranges (7 bins, so 8 is beyond) are all refused.
    for (BinRange bad : {BinRange{5, 2}, BinRange{-1, 2}, BinRange{3, 8}}) {
        o.binlimits = BinLimits{std::nullopt, bad, std::nullopt};
        EXPECT_THROW(raw.read(0, 0, o), FormatError);
    }
}

TEST(MD_RawData, CylindricalBinsUseTheMidBinRadius) {
    TempDir dir;
    // In cylindrical mode the x and y lengths are zero and the radii come from the header instead.
    const MDLayout m{4, 3, 2, 1, 0, 0, 5.0};
    // r_oi 1 and r_io 3 give radial bins of (3 - 1) / 4 = 0.5.
    qvtest::write_header(dir.path(), m, "Cylindrical ; cpol_bins ; 1\nInner ; r_oi ; 1.0\nOuter ; r_io ; 3.0\n");
    qvtest::write_records(dir.path(), "mbins", m, 1, indexed(m));
    MD_RawData raw(dir.path(), "mbins", "d", 1);
    ASSERT_TRUE(raw.cpol_bins);
    EXPECT_DOUBLE_EQ(raw.dx, 0.5);
    const double expected_centres[] = {-0.75, -0.25, 0.25, 0.75};
    // The radial grid is centred on zero, -0.75 to 0.75, rather than on the radii.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(raw.grid[0](i), expected_centres[i], 1e-15);
    // Three angular bins of 2π/3 starting at -π have their first centre at -π + π/3.
    EXPECT_NEAR(raw.grid[1](0), -M_PI + M_PI / 3, 1e-15);
    Volumes v = raw.get_gridvolumes();
    const double dtheta = 2 * M_PI / 3, dz = 2.5;
    const double radius[] = {1.25, 1.75, 2.25, 2.75};
    // The volume is mid-bin radius 1 + (i + 0.5) * 0.5 times dr 0.5 times dθ times dz 5 / 2; for i
    // = 0 that is 1.25 * 0.5 * 2.094 * 2.5 ≈ 3.27.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v(i, 2, 1, 0), radius[i] * 0.5 * dtheta * dz, 1e-12);
    // Cutting radial bins 1..3 keeps bins 1 and 2, and their volumes equal the uncut ones at the
    // same place.
    Volumes cut = raw.get_gridvolumes(BinLimits{BinRange{1, 3}, std::nullopt, std::nullopt});
    EXPECT_EQ(cut.shape(0), 2u);
    EXPECT_NEAR(cut(0, 0, 0, 0), v(1, 0, 0, 0), 1e-15);
}

TEST(MD_RawData, MissingCpolBinsIsStoredAsFalse) {
    TempDir dir;
    qvtest::write_header(dir.path(), small);
    qvtest::write_records(dir.path(), "vbins", small, 1, indexed(small));
    MD_RawData raw(dir.path(), "vbins", "d", 3);
    EXPECT_FALSE(raw.cpol_bins);
    // The absent key is stored in the header object as 0, so later lookups succeed.
    EXPECT_EQ(raw.header->get_int("cpol_bins"), 0);
    // Four z-bins over a length of 4 give centres -1.5 to 1.5.
    EXPECT_NEAR(raw.grid[2](3), 1.5, 1e-15);
    EXPECT_NEAR(raw.get_gridvolumes()(0, 0, 0, 0), 1.0, 1e-15);
}

TEST(MD_RawData, BadInputFailsWithClearErrors) {
    TempDir dir;
    {
        MessageCapture messages;
        qvtest::write_header(dir.path(), small);
        // Neither the single file nor any numbered file exists, which is reported before the
        // throw.
        EXPECT_THROW(MD_RawData(dir.path(), "vbins", "d", 3), DataNotAvailable);
        EXPECT_TRUE(messages.saw("Neither vbins nor vbins.* exist."));
        try {
            // The error for an absent directory names the full file path and says the directory is
            // missing.
            MD_RawData(dir / "absent", "vbins", "d", 3);
            FAIL();
        } catch (const DataNotAvailable& e) {
            EXPECT_NE(std::string(e.what()).find(dir / "absent/vbins"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("no such directory"), std::string::npos) << e.what();
        }
    }
    qvtest::write_records(dir.path(), "vbins", small, 2, indexed(small));
    // "q" is not an accepted element type code.
    EXPECT_THROW(MD_RawData(dir.path(), "vbins", "q", 3), FormatError);
    MD_RawData raw(dir.path(), "vbins", "d", 3);
    // A negative start and a start after the end are both outside the record range, as is a far
    // too large end.
    EXPECT_THROW(raw.read(-1, 0), OutsideRecRange);
    EXPECT_THROW(raw.read(1, 0), OutsideRecRange);
    EXPECT_THROW(raw.read(0, 1L << 50), OutsideRecRange);
    EXPECT_THROW(raw.read(0, 1L << 20), FormatError);

    // Zero, negative, huge and non-numeric x-bin counts are each refused as FormatError.
    for (const std::string bins : {"0", "-3", "1000000000", "many"}) {
        TempDir bad;
        qvtest::write_text(bad / "simulation_header",
                            "a ; gnbins(1) ; " + bins + "\nb ; gnbins(2) ; 2\nc ; gnbins(3) ; 2\n"
                            "d ; globaldomain(1) ; 1\ne ; globaldomain(2) ; 1\nf ; globaldomain(3) ; 1\n");
        // 64 zero bytes stand as the data file so that only the header can cause the failure.
        qvtest::write_text(bad / "mbins", std::string(64, '\0'));
        EXPECT_THROW(MD_RawData(bad.path(), "mbins", "d", 1), FormatError) << bins;
    }
}

TEST(MD_RawData, WrongSizedPerRecordFileNamesFileAndRecord) {
    TempDir dir;
    const MDLayout m{2, 2, 1, 1, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "mbins", m, 3, indexed(m), true);
    // Record 1 is overwritten with 40 bytes where one record of 2 x 2 doubles is 32.
    qvtest::write_text(dir / "mbins.0000001", std::string(40, '\0'));
    MD_RawData raw(dir.path(), "mbins", "d", 1);
    try {
        raw.read(0, 2);
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "mbins.0000001"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("record 1"), std::string::npos) << e.what();
    }
}

// The deprecated calls print their warning and still return the grid topology and the 24 bin
// volumes.
TEST(MD_RawData, DeprecatedNamesWarnAndAnswer) {
    TempDir dir;
    qvtest::write_header(dir.path(), small);
    qvtest::write_records(dir.path(), "vbins", small, 1, indexed(small));
    MD_RawData raw(dir.path(), "vbins", "d", 3);
    MessageCapture messages;
    EXPECT_EQ(raw.get_bintopology().nbins, (std::array<long, 3>{2, 3, 4}));
    EXPECT_EQ(raw.get_binvolumes().size(), 24u);
    EXPECT_TRUE(messages.saw("Call to get_bintopology are depreciated, please use get_gridtopology instead"));
    EXPECT_TRUE(messages.saw("Calls to get_binvolumes are deprecated, please use get_gridvolumes instead"));
}

TEST(RawDataWrite, PerRecordFilesAreNumberedFromStartrec) {
    TempDir src, out;
    qvtest::write_header(src.path(), small);
    qvtest::write_records(src.path(), "vbins", small, 3, indexed(small), true);
    MD_RawData raw(src.path(), "vbins", "d", 3);
    FieldArray data = raw.read(0, 2);
    MessageCapture messages;
    WriteOptions o;
    o.startrec = 5;
    o.endrec = 8;
    // startrec 5 and endrec 8 write records 5, 6 and 7, one per file, since the reader produced
    // per-record files.
    raw.RawData::write(data, out.path(), "vbins", o);
    // The printed shape (3, 4, 3, 2) is one record's (2, 3, 4, 3) in reverse order.
    EXPECT_TRUE(messages.saw("Writing (3, 4, 3, 2)  to  " + (out / "vbins.0000005")));
    for (long r = 5; r < 8; ++r) {
        char name[32];
        std::snprintf(name, sizeof name, "vbins.%07ld", r);
        EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
    }
    // endrec is exclusive, so no file for record 8.
    EXPECT_FALSE(std::filesystem::exists(out / "vbins.0000008"));
    MD_RawData back(out.path(), "vbins", "d", 3);
    FieldArray again = back.read(5, 7);
    // Reading records 5..7 of the written files returns the original array.
    EXPECT_EQ(again, data);
    // The header written beside them describes the array and is never overwritten.
    MDHeaderData h(out.path());
    EXPECT_EQ(h.get("gnbins1"), "2");
    EXPECT_EQ(h.get("gnbins3"), "4");
    // The written header records the array's grid counts and domain lengths as text.
    EXPECT_EQ(h.get("globaldomain2"), "3.0");
    EXPECT_EQ(h.get("sim_date").size(), 8u);
    // A header that already exists is kept as written, even though it no longer matches the data.
    qvtest::write_text(out / "simulation_header", "kept ; x ; 1\n");
    raw.RawData::write(data, out.path(), "other", o);
    EXPECT_EQ(MDHeaderData(out.path()).names(), std::vector<std::string>{"x"});
}

TEST(RawDataWrite, NothingToWriteIsAnErrorAndDryRunWritesNothing) {
    TempDir src, out;
    qvtest::write_header(src.path(), small);
    qvtest::write_records(src.path(), "vbins", small, 3, indexed(small));
    MD_RawData raw(src.path(), "vbins", "d", 3);
    FieldArray data = raw.read(0, 2);
    WriteOptions o;
    o.startrec = 5;
    // startrec 5 with no endrec leaves nothing to write, which is a FormatError.
    EXPECT_THROW(raw.RawData::write(data, out.path(), "vbins", o), FormatError);
    o.startrec = 0;
    o.endrec = 9;
    // Records 0..9 would ask for nine records from an array holding three.
    EXPECT_THROW(raw.RawData::write(data, out.path(), "vbins", o), FileError);
    WriteOptions dry;
    dry.dryrun = true;
    // A dry run creates nothing in the output directory.
    raw.RawData::write(data, out.path(), "vbins", dry);
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST(RawDataWrite, SingleFileRoundTripInTheReadersElementType) {
    TempDir src, out;
    const MDLayout m{3, 2, 2, 1, 1, 1, 1};
    qvtest::write_header(src.path(), m);
    qvtest::write_records<int32_t>(src.path(), "mbins", m, 4, [](long i, long j, long k, long r, long) { return i + 3 * j + 5 * k + 7 * r; });
    MD_RawData raw(src.path(), "mbins", "i", 1);
    FieldArray data = raw.read(0, 3);
    qvtest::write_header(out.path(), m);
    // A single file is written in the reader's integer type, so its size matches the source
    // exactly.
    raw.write(data, out.path(), "mbins");
    // Only the header and mbins remain, so no temporary file is left behind.
    EXPECT_EQ(std::filesystem::file_size(out / "mbins"), std::filesystem::file_size(src / "mbins"));
    MD_RawData back(out.path(), "mbins", "i", 1);
    EXPECT_EQ(back.read(0, 3), data);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 2);
}


TEST(MD_RawData, AFifoRecordFileIsAnErrorInEveryMissingRecordMode) {
    TempDir dir;
    const MDLayout m{2, 1, 1, 1, 1, 1, 1};
    qvtest::write_header(dir.path(), m);
    qvtest::write_records(dir.path(), "vbins", m, 4, indexed(m), true);
    const std::string fifo = dir / "vbins.0000003";
    std::filesystem::remove(fifo);
    // A FIFO takes the place of record 3.
    qvtest::make_fifo(fifo);
    MD_RawData raw(dir.path(), "vbins", "d", 1);
    // The FIFO is a FileError in every mode, never treated as missing.
    for (MissingRec mode : {MissingRec::raise, MissingRec::returnzeros, MissingRec::skip}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ReadOptions o;
        o.missingrec = mode;
        EXPECT_EQ(qvtest::file_error_reading_fifo(fifo, [&] { raw.read(2, 3, o); }),
                  fifo + " is a FIFO, not a regular file");
    }
}

TEST(MD_RawData, AnExistingUnreadableRecordFileIsAnErrorInEveryMissingRecordMode) {
    const MDLayout m{2, 1, 1, 1, 1, 1, 1};
    // Each unusable kind of record file must raise FileError with the expected text in every mode.
    for (const auto& kind : qvtest::unusable_kinds) {
        TempDir dir;
        qvtest::write_header(dir.path(), m);
        qvtest::write_records(dir.path(), "vbins", m, 3, indexed(m), true);
        std::filesystem::remove(dir / "vbins.0000001");
        // make_unusable returns the error message expected for that kind of entry.
        const std::string expected = qvtest::make_unusable(dir / "vbins.0000001", kind);
        MD_RawData raw(dir.path(), "vbins", "d", 1);
        for (MissingRec mode : {MissingRec::raise, MissingRec::returnzeros, MissingRec::skip}) {
            SCOPED_TRACE(kind + ", mode " + std::to_string(static_cast<int>(mode)));
            ReadOptions o;
            o.missingrec = mode;
            try {
                raw.read(0, 2, o);
                ADD_FAILURE() << "read as missing";
            } catch (const FileError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
    }
}

TEST(MD_RawData, AnUnusableEntryByTheQuantitysNameIsNamedNotReportedMissing) {
    for (const auto& kind : qvtest::unusable_kinds) {
        SCOPED_TRACE(kind);
        TempDir dir;
        qvtest::write_header(dir.path(), small);
        // The quantity's own name is made unusable, with no single or per-record file beside it.
        const std::string expected = qvtest::make_unusable(dir / "vbins", kind);
        MessageCapture messages;
        try {
            MD_RawData(dir.path(), "vbins", "d", 3);
            ADD_FAILURE() << "accepted";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        // The error is thrown without any "neither file exists" message being printed first.
        EXPECT_TRUE(messages.lines.empty()) << messages.lines.front();
    }
    TempDir dir;
    qvtest::write_header(dir.path(), small);
    // A FIFO named exactly vbins is refused at construction.
    qvtest::make_fifo(dir / "vbins");
    EXPECT_EQ(qvtest::file_error_reading_fifo(dir / "vbins", [&] { MD_RawData(dir.path(), "vbins", "d", 3); }),
              dir / "vbins" + " is a FIFO, not a regular file");
}

TEST(MD_RawData, HeaderLengthsMustBeFinitePositiveAndRadiiOrdered) {
    // Each case directory holds a prepared header with one bad length or radius.
    const std::string bad = std::string(QV_TEST_DATA) + "/md/bad/";
    const struct {
        const char* dir;
        const char* message;
    } cases[] = {
        {"globaldomain1_nan", "\"globaldomain1\" is nan, not a finite positive length"},
        {"globaldomain2_inf", "\"globaldomain2\" is inf, not a finite positive length"},
        {"globaldomain3_zero", "\"globaldomain3\" is 0, not a finite positive length"},
        {"globaldomain1_negative", "\"globaldomain1\" is -4, not a finite positive length"},
        {"cylinder_length_inf", "\"globaldomain3\" is inf, not a finite positive length"},
        {"cylinder_radii_reversed",
         "the outer radius \"r_io\" (1.0) must be finite and greater than the inner radius \"r_oi\" (3.0)"},
        {"cylinder_radius_nan",
         "the outer radius \"r_io\" (nan) must be finite and greater than the inner radius \"r_oi\" (1.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string dir = bad + c.dir + "/";
        try {
            MD_RawData(dir, "mbins", "d", 1);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            // Every message starts with the header path and names the key and its bad value.
            EXPECT_EQ(std::string(e.what()), dir + "simulation_header: " + c.message);
        }
    }
}
