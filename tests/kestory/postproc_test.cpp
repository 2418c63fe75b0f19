/*
 * Checks the molecular-dynamics results catalogue built from a results directory. PlotList keeps
 * its keys in first-set order. MD_PostProc finds the quantity files its header allows and adds
 * derived entries only when their sources and averaging intervals agree. PostProc renders the text
 * listing, and All_PostProc merges whatever sources it finds in a directory. Each test builds a
 * fresh TempDir with make_dir, which writes the simulation header and then three records of ones
 * per quantity, so counts and values are known in advance. Failures are checked by exception type
 * and by the message text captured with MessageCapture.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestory/exceptions.hpp"
#include "kestory/mdfields.hpp"
#include "kestory/mdpostproc.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;

namespace {
// Every directory here shares this layout; make_dir copies it and changes only the values per bin,
// so all quantities share one grid.
const MDLayout layout{4, 6, 2, 1, 4.0, 6.0, 2.0};
// All six averaging intervals are equal, so every combined entry can be built; tests that need
// mismatched or missing intervals pass their own header instead.
const char* kIntervals =
    "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 10\nAveraging ; NTemp_ave ; 10\n"
    "Averaging ; Nenergy_ave ; 10\nAveraging ; Nstress_ave ; 10\nAveraging ; Nheatflux_ave ; 10\n";

// The writer ignores every index, so each value written is 1.0 whatever its bin, record or
// component.
double one(long, long, long, long, long) { return 1.0; }

// A results directory with the given quantities (name, values per bin), 3 records each.
void make_dir(const TempDir& d, const std::vector<std::pair<std::string, long>>& files, const std::string& header = kIntervals) {
    // The header goes first, and each quantity is then written with its own values per bin over
    // the shared layout.
    qvtest::write_header(d.path(), layout, header);
    for (const auto& [name, n] : files) {
        // This works on a copy, so the shared layout keeps its values-per-bin for the next file
        // and the next test.
        MDLayout m = layout;
        m.nperbin = n;
        qvtest::write_records(d.path(), name, m, 3, one);
    }
}

// PlotList::keys returns the keys in first-set order, which the expected vectors below rely on.
std::vector<std::string> keys_of(const MD_PostProc& p) { return p.plotlist.keys(); }
}  // namespace

// Setting an existing key replaces its field but keeps its place, and merge appends only new keys:
// "x" stays first yet ends up holding f2, and "z" goes last. at throws std::out_of_range for an
// absent key.
TEST(PlotList, ReplacingKeepsThePlaceAndMergeAppends) {
    TempDir d;
    make_dir(d, {{"mbins", 1}});
    auto f1 = std::make_shared<MD_mField>(d.path());
    auto f2 = std::make_shared<MD_mField>(d.path());
    PlotList a;
    a.set("x", f1);
    a.set("y", f1);
    PlotList b;
    b.set("z", f2);
    b.set("x", f2);
    a.merge(b);
    EXPECT_EQ(a.keys(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(a.at("x"), f2);
    EXPECT_THROW(a.at("w"), std::out_of_range);
}

// With a header and no field files there is only the example entry. The name is the directory's
// own name, because the path ends in a slash and parent_path drops only that slash.
TEST(MD_PostProc, HeaderAloneGivesTheExample) {
    TempDir d;
    make_dir(d, {});
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), std::vector<std::string>{"An Example"});
    EXPECT_EQ(p.name, std::filesystem::path(d.path()).parent_path().filename().string());
    EXPECT_EQ(p.potentialfiles.size(), 41u);
}

// The two failures differ: an existing but empty directory throws NoResultsInDir, while an absent
// one throws FileNotFound and also logs its path.
TEST(MD_PostProc, MissingDirectoryOrHeader) {
    TempDir d;
    MessageCapture messages;
    EXPECT_THROW(MD_PostProc(d.path()), NoResultsInDir);
    EXPECT_THROW(MD_PostProc(d / "absent/"), FileNotFound);
    EXPECT_TRUE(messages.saw("Directory " + (d / "absent/") + " not found"));
}

// Per-record files, written with the final true, make mbins present just as a single file would.
// An empty vbinsX adds nothing even though its name starts with vbins.
TEST(MD_PostProc, PresenceIsTheSingleFileOrPerRecordFiles) {
    TempDir d;
    make_dir(d, {});
    qvtest::write_records(d.path(), "mbins", layout, 2, one, true);
    qvtest::write_text(d / "vbinsX", "");
    MD_PostProc p(d.path());
    EXPECT_EQ(p.fieldfiles1, (std::set<std::string>{"mbins"}));
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho"}));
}

// Each quantity is followed directly by the entries derived from it, so the density entry follows
// mbins and three velocity entries follow vbins.
TEST(MD_PostProc, VelocityEntriesInTheirOrder) {
    TempDir d;
    make_dir(d, {{"mbins", 1}, {"vbins", 3}});
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho", "vbins", "rho u", "u", "rhouu"}));
}

// With Nmass_ave 10 and Nvel_ave 20, vbins and "rho u" survive; only u and rhouu, which combine
// mass and velocity, are dropped, and the mismatch is logged.
TEST(MD_PostProc, MismatchedIntervalsLeaveOutOnlyTheCombinedEntries) {
    TempDir d;
    MessageCapture messages;
    make_dir(d, {{"mbins", 1}, {"vbins", 3}}, "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 20\n");
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho", "vbins", "rho u"}));
    EXPECT_TRUE(messages.saw("Error in MD_vfield -- Nmass_ave differs from Nvel_ave"));
}

// Without Nvel_ave the whole velocity group goes, and the message names both the header path and
// the missing key; mass entries are unaffected.
TEST(MD_PostProc, AMissingHeaderValueCostsOnlyItsEntries) {
    TempDir d;
    MessageCapture messages;
    make_dir(d, {{"mbins", 1}, {"vbins", 3}}, "Averaging ; Nmass_ave ; 10\n");
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho"}));
    EXPECT_TRUE(messages.saw("vbins left out: " + (d / "simulation_header") + " defines no \"Nvel_ave\""));
}

// Split kinetic and configurational pressure files with 9 values per bin yield the kinetic tensor
// entry, both parts, and their sum "pVA".
TEST(MD_PostProc, SplitPressureFilesMakeEveryPressureEntry) {
    TempDir d;
    MessageCapture messages;
    make_dir(d, {{"pVA_k", 9}, {"pVA_c", 9}});
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "VA_mvv_k", "pVA_k", "pVA_c", "pVA"}));
    EXPECT_TRUE(messages.saw("Attempting to combine pVA_k and pVA_c"));
}

TEST(PostProc, ListingFormat) {
    TempDir d;
    make_dir(d, {{"mbins", 1}});
    // The file is cut to 960 bytes, 2.5 records of 384. Counting starts at record 0, so mbins and
    // rho list 1.5.
    std::filesystem::resize_file(d / "mbins", 4 * 6 * 2 * 8 * 5 / 2);  // two and a half records
    MD_PostProc p(d.path());
    const std::string expected = "\nAvailable outputs in " + d.path() + " include:\n\n"
                                 "\t         field          \t   records\n"
                                 "\tAn Example              =\t100.000000,\n"
                                 "\tmbins                   =\t  1.500000,\n"
                                 "\trho                     =\t  1.500000,\n";
    EXPECT_EQ(p.text(), expected);
    // A bare PostProc with one 30-character key shows that the name column holds exactly that many
    // characters before "=" with no padding.
    PostProc long_names;
    long_names.plotlist.set("a name of exactly thirty chars", p.plotlist.at("mbins"));
    EXPECT_NE(long_names.text().find("\ta name of exactly thirty chars=\t  1.500000,\n"), std::string::npos);
}

TEST(All_PostProc, MergesFoundSourcesAndRefusesNothing) {
    TempDir d;
    make_dir(d, {{"mbins", 1}});
    MessageCapture messages;
    // All_PostProc accepts a path without its trailing slash and still finds the MD source;
    // listings holds one listing text per source found.
    All_PostProc all(d.path().substr(0, d.path().size() - 1));  // without the slash
    EXPECT_EQ(all.plotlist.keys(), (std::vector<std::string>{"An Example", "mbins", "rho"}));
    ASSERT_EQ(all.listings.size(), 1u);
    EXPECT_EQ(all.listings[0].rfind("\nAvailable outputs in ", 0), 0u);

    TempDir empty;
    EXPECT_THROW(All_PostProc{empty.path()}, NoResultsInDir);
    // An absent directory gives NoResultsInDir here rather than FileNotFound, after the logged
    // message with its doubled spaces.
    EXPECT_THROW(All_PostProc{empty / "absent"}, NoResultsInDir);
    EXPECT_TRUE(messages.saw("Requested directory  " + (empty / "absent") + "  does not exist."));
}

// The header parses but holds no averaging keys or fields, so the MD source fails. All_PostProc
// logs "MD_PostProc skipped: " and, with nothing else found, throws NoResultsInDir.
TEST(All_PostProc, ABrokenSourceIsSkippedWithItsName) {
    TempDir d;
    qvtest::write_text(d / "simulation_header", "a ; gnbins(1) ; 4\nno fields here\n");
    MessageCapture messages;
    EXPECT_THROW(All_PostProc{d.path()}, NoResultsInDir);
    bool named = false;
    for (const auto& l : messages.lines) named = named || l.rfind("MD_PostProc skipped: ", 0) == 0;
    EXPECT_TRUE(named);
}
