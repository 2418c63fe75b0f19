/*
 * Tests VMDFields, which exports a binned field for the VMD scripts. It copies the tcl scripts
 * into a vmd folder and writes vmd_header, vmd_intervals, one DATAn.dx volume per record inside
 * the recorded intervals, colour_range and cmap.dat into vmd/vol_data/. ExportRun writes a small
 * run with known values and calls these steps in order. Further tests cover WriteColorMap,
 * ColorMap interpolation and the Chdir guard that restores the working directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestory/core/colormap.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/md/mdrawdata.hpp"
#include "kestory/vmd/vmdfields.hpp"
#include "kestory/vmd/vmdreformat.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<double> numbers_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

// The vertex values of a DX file (the lines between the header and the field line).
std::vector<double> dx_values(const std::string& path) {
    const auto lines = read_lines(path);
    std::vector<double> v;
    // The first seven lines are the header, and n + 1 < size leaves out the final field line.
    for (std::size_t n = 7; n + 1 < lines.size(); ++n) {
        for (double x : numbers_of(lines[n])) v.push_back(x);
    }
    return v;
}

std::vector<std::string> dx_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".dx") names.push_back(e.path().filename().string());
    }
    // Sorted so the comparisons do not depend on the order of directory entries.
    std::sort(names.begin(), names.end());
    return names;
}

// 4 x 2 x 2 bins with one value each in a 4 x 2 x 2 domain, so each bin is a unit cube.
const MDLayout kLayout{4, 2, 2, 1, 4.0, 2.0, 2.0};

// A run recording trajectories in (0, 5000) and from 8000, with records of
// tplot 100 x Nave 10 = 1000 steps: record r holds 100 r + i along x.
struct ExportRun {
    explicit ExportRun(long nrecs, long progress = 9000, const std::string& run_lines = "") {
        // Record r covers steps 1000 r to 1000 (r + 1), because tplot 100 times plotfreq 10 is
        // 1000 steps.
        qvtest::write_header(dir.path(), kLayout,
                             "Steps between samples ; tplot ; 100\nTime step ; delta_t ; 0.005\n" +
                                 (run_lines.empty() ? std::string("Steps ; Nsteps ; 20000\nFirst ; initialstep ; 0\n"
                                                                  "a ; vmd_start(1) ; 0\nb ; vmd_end(1) ; 5000\n"
                                                                  "c ; vmd_start(2) ; 8000\n")
                                                    : run_lines));
        qvtest::write_records(dir.path(), "vbins", kLayout, nrecs,
                              [](long i, long, long, long r, long) { return 100.0 * r + i; });
        qvtest::write_text(dir / "simulation_progress", std::to_string(progress) + "\n");
        field = std::make_shared<Field>(std::make_shared<MD_RawData>(dir.path(), "vbins", "d", 1));
        field->plotfreq = 10;
    }
    // Every step of the calling order but the trajectory, which these runs lack.
    VMDFields exported(std::optional<std::string> fdir = std::nullopt,
                       std::optional<std::vector<double>> clims = std::nullopt) {
        VMDFields v(field, fdir);
        // copy_tclfiles must come first: write_vmd_header throws FileNotFound before it, as the
        // misuse test shows.
        v.copy_tclfiles();
        v.write_vmd_header();
        v.write_vmd_intervals();
        v.write_dx_range(0, clims);
        v.writecolormap();
        return v;
    }
    TempDir dir;
    std::shared_ptr<Field> field;
    MessageCapture quiet;
};

}  // namespace

TEST(VMDFields, WritesTheFilesTheScriptsReadIntoVolDir) {
    ExportRun run(10);
    const VMDFields v = run.exported();
    EXPECT_EQ(v.vol_dir, run.dir.path() + "vmd/vol_data/");
    EXPECT_EQ(read_lines(v.vol_dir + "vmd_header"), (std::vector<std::string>{"100", "0.005", "10", "1"}));
    // The open second interval is closed at the progress, 9000.
    EXPECT_EQ(read_lines(v.vol_dir + "vmd_intervals"), (std::vector<std::string>{"0", "5000", "8000", "9000"}));
    // (0, 5000) is records 0 ... 4 and (8000, 9000) record 8; record 5 is not written.
    EXPECT_EQ(dx_names(v.vol_dir),
              (std::vector<std::string>{"DATA0.dx", "DATA1.dx", "DATA2.dx", "DATA3.dx", "DATA4.dx", "DATA8.dx"}));
    // Normalised records of differing values run from 0 to 1.
    EXPECT_EQ(read_lines(v.vol_dir + "colour_range"), (std::vector<std::string>{"0.0", "1.0"}));
    const auto values = dx_values(v.vol_dir + "DATA8.dx");
    // The vertices of 4 x 2 x 2 bins are one more per axis: 5 x 3 x 3 = 45 values.
    ASSERT_EQ(values.size(), 5u * 3u * 3u);
    EXPECT_NEAR(*std::min_element(values.begin(), values.end()), 0.0, 1e-6);
    EXPECT_NEAR(*std::max_element(values.begin(), values.end()), 1.0, 1e-6);
    // The scripts themselves sit beside vol_data.
    EXPECT_TRUE(fs::is_regular_file(v.vmd_dir + "vmd_files.tcl"));
    EXPECT_TRUE(fs::is_regular_file(v.vmd_dir + "colour_by_field.tcl"));
}

TEST(VMDFields, DxVolumesFollowAGivenResultsDirectory) {
    ExportRun run(10);
    // The export's directory has the run's progress; the field stays where it was read.
    TempDir elsewhere;
    fs::create_directory(elsewhere / "out");
    fs::copy_file(run.dir / "simulation_progress", elsewhere / "out/simulation_progress");
    // The progress is copied because VMDFields reads it from the export's directory, not the
    // field's.
    const VMDFields v = run.exported(elsewhere.path() + "out");
    EXPECT_EQ(v.vol_dir, elsewhere.path() + "out/vmd/vol_data/");
    EXPECT_EQ(dx_names(v.vol_dir).size(), 6u);
    EXPECT_FALSE(fs::exists(run.dir / "vmd"));
}

TEST(VMDFields, AnIntervalBeyondTheDataEndsWithTheLastRecord) {
    // Records 0 ... 5 exist; the interval (0, 9000) asks for 0 ... 8.
    ExportRun run(6, 9000, "Steps ; Nsteps ; 9000\nFirst ; initialstep ; 0\na ; vmd_start(1) ; 0\n");
    const VMDFields v = run.exported();
    EXPECT_TRUE(v.finished);
    EXPECT_EQ(dx_names(v.vol_dir), (std::vector<std::string>{"DATA0.dx", "DATA1.dx", "DATA2.dx", "DATA3.dx",
                                                             "DATA4.dx", "DATA5.dx"}));
}

TEST(VMDFields, GivenColourLimitsAreWrittenAndTheDataKeptAsItIs) {
    ExportRun run(10);
    const VMDFields v = run.exported(std::nullopt, std::vector<double>{-2.5, 750.0});
    EXPECT_EQ(read_lines(v.vol_dir + "colour_range"), (std::vector<std::string>{"-2.5", "750.0"}));
    const auto values = dx_values(v.vol_dir + "DATA8.dx");
    // With given limits nothing is normalised: record 8 holds 800 to 803, and its vertex values
    // stay inside that range.
    EXPECT_NEAR(*std::min_element(values.begin(), values.end()), 800.0, 1e-3);
    EXPECT_NEAR(*std::max_element(values.begin(), values.end()), 803.0, 1e-3);
}

TEST(VMDFields, EarlierVolumesAreRemovedBeforeWriting) {
    ExportRun run(10);
    VMDFields v(run.field);
    v.copy_tclfiles();
    // One stale volume and one unrelated file are planted, to show that removal touches only the
    // volumes.
    qvtest::write_text(v.vol_dir + "DATA99.dx", "old");
    qvtest::write_text(v.vol_dir + "keep.txt", "mine");
    v.write_vmd_intervals();
    v.write_dx_range();
    EXPECT_FALSE(fs::exists(v.vol_dir + "DATA99.dx"));
    EXPECT_TRUE(fs::exists(v.vol_dir + "keep.txt"));
}

TEST(VMDFields, ColourMapIsTheViewersMapSampled1024Times) {
    ExportRun run(10);
    const VMDFields v = run.exported();
    const auto lines = read_lines(v.vol_dir + "cmap.dat");
    ASSERT_EQ(lines.size(), 1024u);
    // The file's first, middle and last lines are compared with the map sampled at the same count.
    const auto colours = rdylbu_r().sample(1024);
    for (std::size_t k : {std::size_t{0}, std::size_t{511}, std::size_t{1023}}) {
        const auto rgb = numbers_of(lines[k]);
        ASSERT_EQ(rgb.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(rgb[c], colours[k][c]) << k;
    }
}

TEST(VMDFields, MisuseAndMissingInputsAreLibraryErrors) {
    ExportRun run(10);
    {
        VMDFields v(run.field);
        EXPECT_THROW(v.write_vmd_header(), FileNotFound);  // before copy_tclfiles
        v.copy_tclfiles();
        try {
            v.write_dx_range(0, std::vector<double>{1.0});
            ADD_FAILURE() << "one colour limit accepted";
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "Error in write_dx_range - clims should be tuple length 2 of form (cmin,cmax)");
        }
        // A finished run's trajectory must be there already.
        v.finished = true;
        try {
            v.reformat();
            ADD_FAILURE() << "finished run without vmd_out.dcd accepted";
        } catch (const FileNotFound& e) {
            EXPECT_NE(std::string(e.what()).find("Run has finished but vmd_out.dcd is missing"), std::string::npos);
        }
    }
    {
        TempDir scripts;
        fs::create_directory(scripts / "vmd_tcl");
        // A folder holding only a hidden file counts as empty.
        qvtest::write_text(scripts / "vmd_tcl/.hidden", "x");
        VMDFields v(run.field, std::nullopt, scripts.path());
        try {
            v.copy_tclfiles();
            ADD_FAILURE() << "empty script folder accepted";
        } catch (const FileNotFound& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error in copy_tclfiles -- Directory " + scripts.path() + "vmd_tcl/ is empty or not found ");
        }
    }
    // The constructor reads simulation_progress, so without it, building throws.
    fs::remove(run.dir / "simulation_progress");
    EXPECT_THROW(VMDFields{run.field}, FileNotFound);
}

TEST(VMDFields, ScriptFolderIsFoundWhateverTheWorkingDirectory) {
    ExportRun run(10);
    TempDir other;
    // The scripts are found from the library's own location, not from the working directory.
    const Chdir moved(other.path());
    VMDFields v(run.field);
    v.copy_tclfiles();
    EXPECT_TRUE(fs::is_regular_file(v.vmd_dir + "vmd_files.tcl"));
}

// --- colour maps and the working directory -----------------------------------------

TEST(WriteColorMap, LinesHoldThreeFractionsEachFollowedByFourBlanks) {
    const WriteColorMap two("RdYlBu_r", 2);
    // Two samples give the map's two ends, and each value, the last included, is followed by four
    // blanks.
    EXPECT_EQ(two.text(), "0.19215686274509805    0.21176470588235294    0.5843137254901961    \n"
                          "0.6470588235294118    0.0    0.14901960784313725    \n");
    const WriteColorMap reversed("RdYlBu", 2);
    // The name without "_r" is the same map in reverse.
    EXPECT_EQ(reversed.colormap.front(), two.colormap.back());
    // Both an unknown map name and zero samples are rejected.
    EXPECT_THROW(WriteColorMap("jet", 4), FormatError);
    EXPECT_THROW(WriteColorMap("RdYlBu_r", 0), FormatError);
}

TEST(ColorMap, InterpolatesBetweenNeighbouringStops) {
    const ColorMap& m = rdylbu_r();
    // Half way between the first two of eleven stops.
    const RGB mid = m.at(0.05);
    EXPECT_DOUBLE_EQ(mid[0], (49 + 69) / 2.0 / 255.0);
    EXPECT_DOUBLE_EQ(mid[1], (54 + 117) / 2.0 / 255.0);
    EXPECT_DOUBLE_EQ(mid[2], (149 + 180) / 2.0 / 255.0);
    // Positions outside 0 to 1 are clamped to the ends.
    EXPECT_EQ(m.at(-1.0), m.at(0.0));
    EXPECT_EQ(m.at(2.0), m.at(1.0));
}

TEST(Chdir, RestoresTheWorkingDirectoryOnEveryExit) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    const fs::path start = fs::current_path();
    {
        const Chdir in(dir.path());
        // dir.path() ends in "/", so parent_path() only strips that separator and names the
        // directory itself.
        EXPECT_EQ(fs::current_path(), fs::path(dir.path()).parent_path());
    }
    EXPECT_EQ(fs::current_path(), start);
    try {
        const Chdir in(dir.path());
        // A relative target is resolved from the directory the outer guard has just entered.
        const Chdir deeper("sub");  // relative: "./sub"
        EXPECT_EQ(deeper.target(), "./sub");
        EXPECT_EQ(fs::current_path(), fs::path(dir / "sub"));
        // Leaving by an exception still runs both destructors, inner then outer, back to start.
        throw std::runtime_error("leaving by an error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fs::current_path(), start);
    // A failed change throws FileError and leaves the working directory as it was.
    EXPECT_THROW(Chdir(dir / "absent"), FileError);
    EXPECT_EQ(fs::current_path(), start);
    {
        Chdir in(dir.path());
        // After restore(), the destructor does not change directory again.
        in.restore();
        EXPECT_EQ(fs::current_path(), start);
        fs::current_path(dir / "sub");  // the caller's own change after restore() stays
    }
    EXPECT_EQ(fs::current_path(), fs::path(dir / "sub"));
    // Returns to the starting directory so that later tests are not affected.
    fs::current_path(start);
}
