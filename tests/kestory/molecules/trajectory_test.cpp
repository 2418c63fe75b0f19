// The VMD trajectories: raw frames and DCD records, the choice between them,
// the molecule count from the header or a LAMMPS log, and the PSF.
#include <gtest/gtest.h>

#include <filesystem>

#include <xtensor/xview.hpp>

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/vmdreader.hpp"
#include "growing.hpp"
#include "molfiles.hpp"

using kestory::VMDReader;
using namespace qvtest;

namespace {

// Positions are indexed (molecule, axis, record) while Frames are indexed [frame][axis][molecule].
// Record r of the read is compared with frame first + r, so a read that starts at record 2 must
// hold frames 2, 3 and so on. ASSERT_EQ returns at the first mismatch and names its record and
// axis.
void expect_frames(const kestory::Positions& pos, const Frames& frames, long first) {
    ASSERT_EQ(pos.shape(1), 3u);
    for (std::size_t r = 0; r < pos.shape(2); ++r)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t i = 0; i < pos.shape(0); ++i)
                ASSERT_EQ(pos(i, a, r), frames[std::size_t(first) + r][a][i]) << "record " << r << " axis " << a;
}

// Sets the file's modification time to now minus the given seconds, so a larger age means an older
// file.
void set_age(const std::string& path, int seconds_ago) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(seconds_ago));
}

}  // namespace

TEST(RawTrajectory, FourFramesOfTenMoleculesIn480Bytes) {
    TempDir dir;
    write_md_header(dir.path(), 10);
    const Frames frames = make_frames(10, 4);
    const std::string raw = raw_trajectory(frames);
    // A raw trajectory is bare floats with no framing: 4 frames × 3 axes × 10 molecules × 4 bytes
    // = 480.
    ASSERT_EQ(raw.size(), 480u);
    write_bytes(dir / "vmd_temp.dcd", raw);
    VMDReader r(dir.path());
    EXPECT_TRUE(r.use_temp);
    // maxrec is the index of the last record, so 4 frames give 3.
    EXPECT_EQ(r.maxrec(), 3);
    auto pos = r.read_pos(0, 3);
    ASSERT_EQ(pos.shape(0), 10u);
    ASSERT_EQ(pos.shape(2), 4u);
    // Each frame holds 30 floats, x then y then z with 10 molecules each, so frame 2 starts at
    // float 60 and its y values at float 70.
    float floats[120];
    std::memcpy(floats, raw.data(), 480);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(pos(i, 1, 2), floats[70 + i]);  // frame 2's y
    expect_frames(pos, frames, 0);
}

// Runs the same checks on the raw reader and on the DCD reader.
TEST(Trajectories, NonZeroStartSkipsThatManyFrames) {
    for (const bool dcd : {false, true}) {
        SCOPED_TRACE(dcd ? "DCD" : "raw");
        TempDir dir;
        write_md_header(dir.path(), 7);
        const Frames frames = make_frames(7, 5);
        write_bytes(dir / (dcd ? "vmd_out.dcd" : "vmd_temp.dcd"),
                    dcd ? dcd_trajectory(frames, 7, true) : raw_trajectory(frames));
        VMDReader r(dir.path());
        // The capture starts after construction, so only messages from the reads below are
        // checked; the warning comes from the read that starts at record 2.
        MessageCapture messages;
        // Records 2 to 3 inclusive are compared with frames 2 and 3. The later read of 4 to 4
        // gives only the last frame.
        expect_frames(r.read_pos(2, 3), frames, 2);
        EXPECT_TRUE(messages.saw("WARNING - NON ZERO START IN READ POS NOT FULLY TESTED"));
        expect_frames(r.read_pos(4, 4), frames, 4);
    }
}

// A run still writing its trajectory: frame 3 lands in pieces (cut inside a
// value, and for the DCD after its x and y records) and counts once whole.
TEST(Trajectories, RefreshCountsAFrameOnceItIsWhole) {
    for (const bool dcd : {false, true}) {
        SCOPED_TRACE(dcd ? "DCD" : "raw");
        TempDir dir;
        const long n = 7;
        write_md_header(dir.path(), n);
        const Frames frames = make_frames(n, 4);
        const Frames first_three(frames.begin(), frames.begin() + 3);
        auto trajectory = [&](const Frames& f) { return dcd ? dcd_trajectory(f, n, true) : raw_trajectory(f); };
        const std::string path = dir / (dcd ? "vmd_out.dcd" : "vmd_temp.dcd");
        const std::string before = trajectory(first_three), after = trajectory(frames);
        write_bytes(path, before);
        VMDReader r(dir.path());
        ASSERT_EQ(r.maxrec(), 2);
        const std::string added = after.substr(before.size());
        // A DCD frame is a unit cell record and three axis records of n floats, each framed by 8 bytes.
        const std::size_t axis_record = 8 + 4 * std::size_t(n);
        // With n = 7 an axis record is 8 + 28 = 36 bytes, so leaving it off gives a frame that
        // stops right after its x and y records.
        const std::size_t without_z = added.size() - axis_record;
        // For the DCD, cut 10 lands inside the unit cell record. For raw, one frame is 3 × 7 × 4 =
        // 84 bytes and the cut at 43 falls inside a float. Every partial cut must leave the count
        // at 2.
        const std::vector<std::size_t> cuts = dcd ? std::vector<std::size_t>{10, without_z, added.size()}
                                                  : std::vector<std::size_t>{added.size() / 2 + 1, added.size()};
        std::size_t written = 0;
        for (const std::size_t cut : cuts) {
            append_bytes(path, added.data() + written, cut - written);
            written = cut;
            // The loop stops before refreshing on the full frame, so the refresh after it is the
            // first one to see frame 3 whole.
            if (cut == added.size()) break;
            EXPECT_EQ(r.refresh(), 2) << "counted at " << cut << " of " << added.size() << " bytes";
        }
        ASSERT_EQ(r.refresh(), 3);
        expect_frames(r.read_pos(0, 3), frames, 0);
    }
}

// One trajectory has a unit cell record in each frame and one has none; three frames give maxrec 2
// either way.
TEST(DcdTrajectory, UnitCellRecordsDoNotChangeThePositions) {
    const Frames frames = make_frames(6, 3);
    for (const bool cell : {false, true}) {
        SCOPED_TRACE(cell ? "with unit cell" : "without");
        TempDir dir;
        write_md_header(dir.path(), 6);
        write_bytes(dir / "vmd_out.dcd", dcd_trajectory(frames, 6, cell));
        VMDReader r(dir.path(), "vmd_out");
        EXPECT_FALSE(r.use_temp);
        EXPECT_EQ(r.maxrec(), 2);  // from the framing: the header records are no frame
        expect_frames(r.read_pos(0, 2), frames, 0);
    }
}

// The header promises 6 molecules but the DCD holds 5 per frame, so the constructor throws a
// FileError that names the file.
TEST(DcdTrajectory, CountRecordMustMatchTheRun) {
    TempDir dir;
    write_md_header(dir.path(), 6);
    write_bytes(dir / "vmd_out.dcd", dcd_trajectory(make_frames(5, 2), 5, false));
    try {
        VMDReader r(dir.path());
        FAIL() << "no error";
    } catch (const kestory::FileError& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "vmd_out.dcd" + " is not in expected format"), std::string::npos)
            << e.what();
    }
}

TEST(DcdTrajectory, ACutFrameLeavesZerosAndSaysWhere) {
    TempDir dir;
    write_md_header(dir.path(), 4);
    const Frames frames = make_frames(4, 3);
    std::string dcd = dcd_trajectory(frames, 4, false);
    // Dropping 10 bytes from the end cuts into the last frame's z record, so only frames 0 and 1
    // are whole and maxrec is 1.
    dcd.resize(dcd.size() - 10);
    write_bytes(dir / "vmd_out.dcd", dcd);
    VMDReader r(dir.path());
    EXPECT_EQ(r.maxrec(), 1);
    MessageCapture messages;
    // Asking for records 0 to 2 still returns three records: the two whole ones match the frames
    // and the cut one is left at zeros.
    auto pos = r.read_pos(0, 2);
    expect_frames(kestory::Positions(xt::view(pos, xt::all(), xt::all(), xt::range(0, 2))), frames, 0);
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pos(i, a, 2), 0.0f);
    ASSERT_EQ(messages.lines.size(), 2u);
    // rfind at position 0 matches only at the start, so this checks that the second message begins
    // with the cut record and the file.
    EXPECT_EQ(messages.lines[1].rfind("Corruped data at record= 2  in " + dir / "vmd_out.dcd" + "  Error is  record 12", 0),
              0u)
        << messages.lines[1];
}

// "newest" takes the file with the later write time; a name picks that file whatever its age. The
// raw file has 5 frames and the DCD has 2, so maxrec 4 or 1 shows which one was read.
TEST(TrajectoryChoice, NewestFileUnlessNamed) {
    struct Case {
        const char* fname;
        int raw_age, dcd_age;
        bool want_raw;
    };
    const Case cases[] = {{"newest", 100, 10, false},
                          {"newest", 10, 100, true},
                          {"vmd_out", 100, 10, false},
                          {"vmd_out", 10, 100, false},
                          {"vmd_temp", 100, 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fname) + " raw age " + std::to_string(c.raw_age));
        TempDir dir;
        write_md_header(dir.path(), 3);
        write_bytes(dir / "vmd_temp.dcd", raw_trajectory(make_frames(3, 5)));
        write_bytes(dir / "vmd_out.dcd", dcd_trajectory(make_frames(3, 2), 3, true));
        set_age(dir / "vmd_temp.dcd", c.raw_age);
        set_age(dir / "vmd_out.dcd", c.dcd_age);
        VMDReader r(dir.path(), c.fname);
        EXPECT_EQ(r.use_temp, c.want_raw);
        EXPECT_EQ(r.maxrec(), c.want_raw ? 4 : 1);
        EXPECT_EQ(*r.fname, dir.path() + (c.want_raw ? "vmd_temp.dcd" : "vmd_out.dcd"));
    }
}

// Only the raw file exists, so asking for "vmd_out" leaves the reader with no data and no file
// name.
TEST(TrajectoryChoice, OnlyTheNamedOneCountsAndUnknownNamesFail) {
    TempDir dir;
    write_md_header(dir.path(), 3);
    write_bytes(dir / "vmd_temp.dcd", raw_trajectory(make_frames(3, 2)));
    VMDReader out(dir.path(), "vmd_out");
    EXPECT_FALSE(out.data_found);
    EXPECT_FALSE(out.fname);
    MessageCapture messages;
    // With no data, a read of records 0 to 4 gives a single record for the 3 molecules and reports
    // "NO DATA FOUND".
    auto pos = out.read_pos(0, 4);
    EXPECT_EQ(pos.shape(0), 3u);
    EXPECT_EQ(pos.shape(2), 1u);
    EXPECT_TRUE(messages.saw("NO DATA FOUND"));
    // An unrecognised name such as this one throws a FileError with exactly this text.
    try {
        VMDReader r(dir.path(), "trajectory.xtc");
        FAIL() << "no error";
    } catch (const kestory::FileError& e) {
        EXPECT_EQ(std::string(e.what()), "fname trajectory.xtc  is not recognised in VMDReader");
    }
}

TEST(MoleculeCount, FromAMDHeaderOrALammpsLog) {
    TempDir md, lammps;
    // The trailing process counts 2, 1 and 2 give nprocs 4.
    write_md_header(md.path(), 12, 2, 1, 2);
    VMDReader from_header(md.path());
    EXPECT_EQ(from_header.n(), 12);
    EXPECT_EQ(from_header.nprocs, 4);
    EXPECT_EQ(from_header.Lxyz[2], 30.0);
    ASSERT_TRUE(from_header.header);

    std::filesystem::create_directory(lammps / "lammps");
    // With no simulation header the molecule count comes from the log and the reader keeps no
    // header; the line "Created 300 atoms" is expected among its messages.
    write_text(lammps / "lammps/log.lammps",
               "Created orthogonal box = (0 0 0) to (10 10 10)\n"
               "Created 300 atoms\n  using lattice units in orthogonal box\n"
               "Created 40 atoms\nLoop time of 0.1 on 1 procs for 100 steps with 340 atoms\n");
    MessageCapture messages;
    VMDReader from_log(lammps.path());
    EXPECT_EQ(from_log.n(), 340);
    EXPECT_EQ(from_log.nprocs, 1);
    EXPECT_FALSE(from_log.header);
    EXPECT_TRUE(messages.saw("Created 300 atoms"));

    TempDir neither;
    // A directory that holds neither a header nor a LAMMPS log throws FileNotFound.
    EXPECT_THROW(VMDReader r(neither.path()), kestory::FileNotFound);
}

TEST(Psf, TypesAndTagsOverFourProcessFiles) {
    TempDir dir;
    write_md_header(dir.path(), 9, 2, 2, 1);
    // Each file names some molecules; molecule 9 is in none. The header is only in the first.
    write_text(dir / "vmd_out.psf.1", psf_preamble + "       9 !NATOM\n" + psf_atom(1, "5", "Argon") + psf_atom(2, "0", "C"));
    write_text(dir / "vmd_out.psf.2", psf_atom(3, "6", "N2") + "\n" + psf_atom(4, "x", "O"));
    write_text(dir / "vmd_out.psf.3", psf_atom(5, "1", "He") + psf_atom(6, "2", "He"));
    write_text(dir / "vmd_out.psf.4", psf_atom(7, "3", "Xe") + psf_atom(8, "4.5", "Ne") +
                                          "\n       2 !NBOND: bonds\n       7       8\n");
    VMDReader r(dir.path());
    MessageCapture messages;
    // Molecules are placed by their number across the four files. Molecule 9, named in none, keeps
    // "Ar" and tag 0, and a tag that is not a number ("x") reads as 0. The type written as "Argon"
    // comes back as "Ar".
    EXPECT_EQ(r.read_moltype(), (std::vector<std::string>{"Ar", "C", "N2", "O", "He", "He", "Xe", "Ne", "Ar"}));
    EXPECT_EQ(r.read_tags(), (std::vector<double>{5, 0, 6, 0, 1, 2, 3, 4.5, 0}));
    // Each suffixed file is announced with its index out of the 4 processes.
    EXPECT_TRUE(messages.saw("Reading file " + dir.path() + "vmd_out.psf.3  for  3  of  4"));
    // The blank line in file 2 and the bond section in file 4 are not atom lines; such lines are
    // reported and skipped.
    EXPECT_TRUE(messages.saw("Line not molecules in  vmd_out.psf  skipping"));
}

TEST(Psf, OneProcessFileAndMissingFiles) {
    TempDir dir;
    write_md_header(dir.path(), 3);
    // With no PSF file at all, every molecule is "Ar".
    VMDReader none(dir.path());
    EXPECT_EQ(none.read_moltype(), (std::vector<std::string>{"Ar", "Ar", "Ar"}));
    // A single-process run reads the unsuffixed vmd_out.psf. The same reader picks it up on its
    // next call, so the PSF is read on each call and not at construction. Molecules 1 and 2,
    // absent from it, keep "Ar" and tag 0.
    write_text(dir / "vmd_out.psf", psf_preamble + "       2 !NATOM\n" + psf_atom(3, "10", "W"));
    EXPECT_EQ(none.read_moltype(), (std::vector<std::string>{"Ar", "Ar", "W"}));
    EXPECT_EQ(none.read_tags(), (std::vector<double>{0, 0, 10}));
}

TEST(DummyReader, OneMoleculeAtTheOrigin) {
    kestory::DummyReader d;
    EXPECT_EQ(d.maxrec(), 0);
    // read_pos is inclusive, so records 2 to 5 are four records of one molecule: 1 × 3 × 4 = 12
    // zeros.
    auto pos = d.read_pos(2, 5);
    EXPECT_EQ(pos.shape(0), 1u);
    EXPECT_EQ(pos.shape(2), 4u);
    EXPECT_EQ(std::count(pos.begin(), pos.end(), 0.0f), 12);
}

TEST(MoleculeCount, ImpossibleCountsInTheHeaderAreErrors) {
    struct Case {
        long n;
        int npx;
        std::string piece;
    };
    // A negative count, a count of 2^41 and an npx of 0 are each a FormatError whose text names
    // the header file and the offending field with its value.
    for (const Case& c : {Case{-1, 1, "globalnp -1"}, Case{1L << 41, 1, "globalnp 2199023255552"}, Case{5, 0, "npx 0"}}) {
        SCOPED_TRACE(c.piece);
        TempDir dir;
        write_md_header(dir.path(), c.n, c.npx);
        try {
            VMDReader r(dir.path());
            FAIL() << "no error";
        } catch (const kestory::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(dir / "simulation_header"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.piece), std::string::npos) << e.what();
        }
    }
}
