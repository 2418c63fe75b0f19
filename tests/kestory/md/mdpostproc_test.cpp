/*
 * Tests MD_PostProc, which scans a results directory for known quantity files and builds an
 * ordered PlotList of named fields, and All_PostProc, which merges the sources found under a path.
 * make_dir writes a header with averaging intervals plus three records of constant 1.0 for each
 * requested file, so every test can compare the exact list of keys. The tests cover header-only
 * and absent directories, single and per-record files, mismatched or missing intervals, combined
 * pressure entries, the full catalogue order and the text listing. The All_PostProc tests check
 * the reason it gives when a directory yields nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kestory/core/exceptions.hpp"
#include "kestory/md/mdcvfields.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/md/mdgradfields.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/md/mdpostproc.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MDLayout;
using qvtest::MessageCapture;
using qvtest::TempDir;

namespace {
// 4 x 6 x 2 bins, one value per bin, with domain lengths equal to the bin counts.
const MDLayout layout{4, 6, 2, 1, 4.0, 6.0, 2.0};
// Equal intervals of 10 let every combined entry that needs two quantities accept them.
const char* kIntervals =
    "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 10\nAveraging ; NTemp_ave ; 10\n"
    "Averaging ; Nenergy_ave ; 10\nAveraging ; Nstress_ave ; 10\nAveraging ; Nheatflux_ave ; 10\n";

double one(long, long, long, long, long) { return 1.0; }

// A results directory with the given quantities (name, values per bin), 3 records each.
void make_dir(const TempDir& d, const std::vector<std::pair<std::string, long>>& files, const std::string& header = kIntervals) {
    // Each file gets `one` for every value and three records, so only the presence and shape of
    // files affect the keys.
    qvtest::write_header(d.path(), layout, header);
    for (const auto& [name, n] : files) {
        MDLayout m = layout;
        m.nperbin = n;
        qvtest::write_records(d.path(), name, m, 3, one);
    }
}

// Keys are returned in plot-list order, which the tests compare exactly.
std::vector<std::string> keys_of(const MD_PostProc& p) { return p.plotlist.keys(); }
}  // namespace

// Setting an existing key replaces its field but keeps its position; merge appends new keys and
// replaces existing ones in place.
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
    // "x" keeps first place yet now holds the merged list's field.
    EXPECT_EQ(a.at("x"), f2);
    EXPECT_THROW(a.at("w"), std::out_of_range);
}

// A header with no quantity files still yields the built-in "An Example" entry.
TEST(MD_PostProc, HeaderAloneGivesTheExample) {
    TempDir d;
    make_dir(d, {});
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), std::vector<std::string>{"An Example"});
    // The path ends in a slash, so the parent path is the directory itself and the name is the
    // directory's own name.
    EXPECT_EQ(p.name, std::filesystem::path(d.path()).parent_path().filename().string());
    // The catalogue of candidate file names has 41 entries.
    EXPECT_EQ(p.potentialfiles.size(), 41u);
}

TEST(MD_PostProc, MissingDirectoryOrHeader) {
    TempDir d;
    MessageCapture messages;
    // An existing directory without a header gives NoResultsInDir, while an absent one gives
    // FileNotFound and a message.
    EXPECT_THROW(MD_PostProc(d.path()), NoResultsInDir);
    EXPECT_THROW(MD_PostProc(d / "absent/"), FileNotFound);
    EXPECT_TRUE(messages.saw("Directory " + (d / "absent/") + " not found"));
}

TEST(MD_PostProc, PresenceIsTheSingleFileOrPerRecordFiles) {
    TempDir d;
    make_dir(d, {});
    // mbins is written as numbered per-record files only, and those count as present.
    qvtest::write_records(d.path(), "mbins", layout, 2, one, true);
    // "vbinsX" matches neither "vbins" nor the numbered per-record form, so no velocity entries
    // appear.
    qvtest::write_text(d / "vbinsX", "");
    MD_PostProc p(d.path());
    EXPECT_EQ(p.fieldfiles1, (std::set<std::string>{"mbins"}));
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho"}));
}

// Mass and velocity together add the derived velocity, fluctuation, surface, rhouu and gradient
// entries, in this order after the raw ones.
TEST(MD_PostProc, VelocityEntriesInTheirOrder) {
    TempDir d;
    make_dir(d, {{"mbins", 1}, {"vbins", 3}});
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho", "vbins", "rho u", "u", "u^\\prime",
                                                    "u at surface", "rhouu", "Strain", "Vorticity", "Dissipation"}));
}

TEST(MD_PostProc, MismatchedIntervalsLeaveOutOnlyTheCombinedEntries) {
    TempDir d;
    MessageCapture messages;
    // Nvel_ave 20 against Nmass_ave 10 keeps both raw files and rho u but drops every entry that
    // divides momentum by mass.
    make_dir(d, {{"mbins", 1}, {"vbins", 3}}, "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 20\n");
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho", "vbins", "rho u"}));
    EXPECT_TRUE(messages.saw("Error in MD_vfield -- Nmass_ave differs from Nvel_ave"));
}

TEST(MD_PostProc, AMissingHeaderValueCostsOnlyItsEntries) {
    TempDir d;
    MessageCapture messages;
    // With no Nvel_ave at all, vbins itself and everything built on it is left out, and the
    // message names the header and the key.
    make_dir(d, {{"mbins", 1}, {"vbins", 3}}, "Averaging ; Nmass_ave ; 10\n");
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "mbins", "rho"}));
    EXPECT_TRUE(messages.saw("vbins left out: " + (d / "simulation_header") + " defines no \"Nvel_ave\""));
}

TEST(MD_PostProc, SplitPressureFilesMakeEveryPressureEntry) {
    TempDir d;
    MessageCapture messages;
    // Kinetic and configurational 9-component pressure files are combined into "pVA"; "VA_mvv_k"
    // comes before "pVA_k".
    make_dir(d, {{"pVA_k", 9}, {"pVA_c", 9}});
    MD_PostProc p(d.path());
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"An Example", "VA_mvv_k", "pVA_k", "pVA_c", "pVA"}));
    EXPECT_TRUE(messages.saw("Attempting to combine pVA_k and pVA_c"));
}

namespace {
// Every interval the catalogue can ask for, plus delta_t and bin sizes 1, 1 and 2, so all gradient
// entries can be read too.
const char* kAllIntervals =
    "Averaging ; Nmass_ave ; 10\nAveraging ; Nvel_ave ; 10\nAveraging ; NTemp_ave ; 10\n"
    "Averaging ; Nenergy_ave ; 10\nAveraging ; Nstress_ave ; 10\nAveraging ; Nheatflux_ave ; 10\n"
    "Averaging ; Nvflux_ave ; 10\nAveraging ; Neflux_ave ; 10\nAveraging ; Nmflux_ave ; 10\n"
    "Averaging ; Nsurfm_ave ; 10\nTime step ; delta_t ; 0.005\n"
    "Bin ; binsize1 ; 1.0\nBin ; binsize2 ; 1.0\nBin ; binsize3 ; 2.0\n";

// Values per bin for each quantity that is not a scalar, e.g. 9 for the pressure tensors and 18
// for vflux; any other name gets 1.
long values_per_bin(const std::string& name) {
    static const std::map<std::string, long> n{
        {"vbins", 3}, {"vsnap", 3}, {"vsolv", 3}, {"vpoly", 3}, {"Fext", 3}, {"combin", 3}, {"pVA", 9}, {"pVA_k", 9},
        {"pVA_c", 9}, {"hfVA", 3}, {"hfVA_k", 3}, {"hfVA_c", 3}, {"mflux", 6}, {"msurf", 6}, {"dsurf_mflux", 6},
        {"vflux", 18}, {"psurface", 18}, {"dsurf_vflux", 18}, {"eflux", 6}, {"esurface", 6}, {"dsurf_eflux", 6}};
    const auto it = n.find(name);
    return it == n.end() ? 1 : it->second;
}

// Writes each named file with its own width from values_per_bin.
void make_dir_with(const TempDir& d, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, long>> files;
    for (const auto& name : names) files.emplace_back(name, values_per_bin(name));
    make_dir(d, files, kAllIntervals);
}
}  // namespace

// Every file the catalogue looks for: every row is entered, in the table's order.
TEST(MD_PostProc, FullDirectoryGivesTheWholeTableInOrder) {
    TempDir d;
    // Writes every file the catalogue looks for.
    make_dir_with(d, md_potential_files());
    MD_PostProc p(d.path());
    const std::vector<std::string> expected{
        "An Example", "mbins", "rho", "msolv", "rho_solv", "mpoly", "rho_poly", "C_solv", "vbins", "rho u",
        "vsolv", "rho u_solv", "vpoly", "rho u_poly", "combin", "centre of mass", "P", "Tbins", "msnap", "rho_snap",
        "msurf", "rho_surf", "c", "vsnap", "rhou_snap", "VA_mvv_k", "pVA_k", "pVA_c", "pVA", "pVA_stressheat",
        "hfVA_k", "hfVA_c", "q", "mflux", "rhou CV", "rhouu CV", "u CV", "vflux", "CVPressure_k", "Fext", "esnap",
        "ebins", "Energy", "rhoEnergy", "dsurf_mflux", "dsurf_vflux", "dsurf_eflux", "rhouE", "U", "h", "psurface",
        "vflux+psurface", "vflux+psurface+dsurf_vflux", "CV_pressure", "stressheat CV", "P^C", "P^K", "rhouE CV",
        "eflux", "esurface", "q_CV", "Fvext", "u", "u^\\prime", "u at surface", "rhouu", "Strain", "Vorticity",
        "Dissipation", "u_snap", "T", "rhoT", "T_peculiar", "dTdr", "q_approx"};
    EXPECT_EQ(keys_of(p), expected);
    // "P" keeps the file's place but holds the scalar control-volume pressure.
    EXPECT_NE(dynamic_cast<MD_scalarPCVField*>(p.plotlist.at("P").get()), nullptr);
    EXPECT_NE(dynamic_cast<MD_pCVField*>(p.plotlist.at("CV_pressure").get()), nullptr);
    EXPECT_NE(dynamic_cast<MD_velsoundField*>(p.plotlist.at("c").get()), nullptr);
    EXPECT_NE(dynamic_cast<MD_heatfluxapprox*>(p.plotlist.at("q_approx").get()), nullptr);
    // Every entry reads.
    for (const auto& [key, field] : p.plotlist.entries()) {
        // Records 0..1 exist in every file, so each entry, derived ones included, must read
        // without throwing.
        EXPECT_NO_THROW(field->read(0, 1)) << key;
    }
}

// Each case lists the files written, the exact keys expected and whether "P" must hold the scalar
// control-volume pressure.
TEST(MD_PostProc, ScalarControlVolumePressureTakesTheKeyP) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> keys;
        bool scalar_cv;
    };
    const std::vector<Case> cases{
        {{"P", "vflux", "psurface", "mbins", "vbins", "mflux"},
         {"An Example", "mbins", "rho", "vbins", "rho u", "P", "mflux", "rhou CV", "rhouu CV", "vflux", "CVPressure_k",
          "psurface", "vflux+psurface", "CV_pressure", "stressheat CV", "P^C", "P^K", "u", "u^\\prime", "u at surface",
          "rhouu", "Strain", "Vorticity", "Dissipation"},
         true},
        // Without the streaming part's "mflux" no entry needing it is offered; the file "P" stays.
        {{"P", "vflux", "psurface", "mbins", "vbins"},
         {"An Example", "mbins", "rho", "vbins", "rho u", "P", "vflux", "psurface", "vflux+psurface", "u", "u^\\prime",
          "u at surface", "rhouu", "Strain", "Vorticity", "Dissipation"},
         false},
        // Without the file, "P" comes at the scalar pressure's own place.
        {{"vflux", "psurface", "mbins", "vbins", "mflux"},
         {"An Example", "mbins", "rho", "vbins", "rho u", "mflux", "rhou CV", "rhouu CV", "vflux", "CVPressure_k",
          "psurface", "vflux+psurface", "CV_pressure", "stressheat CV", "P", "P^C", "P^K", "u", "u^\\prime",
          "u at surface", "rhouu", "Strain", "Vorticity", "Dissipation"},
         true},
    };
    // Every case gets a fresh directory so that files never carry over between cases.
    for (const Case& c : cases) {
        TempDir d;
        make_dir_with(d, c.files);
        MD_PostProc p(d.path());
        EXPECT_EQ(keys_of(p), c.keys);
        // A null dynamic_cast means "P" holds some other field, i.e. the raw file.
        EXPECT_EQ(dynamic_cast<MD_scalarPCVField*>(p.plotlist.at("P").get()) != nullptr, c.scalar_cv);
    }
}

TEST(PostProc, ListingFormat) {
    TempDir d;
    make_dir(d, {{"mbins", 1}});
    // One record is 48 bins of 8 bytes, i.e. 384 bytes; 960 bytes is 2.5 records, reported as
    // maxrec 1.5.
    std::filesystem::resize_file(d / "mbins", 4 * 6 * 2 * 8 * 5 / 2);  // two and a half records
    MD_PostProc p(d.path());
    // Names are left-aligned in 24 columns and the record count is printed with six decimals in a
    // field of width 10.
    const std::string expected = "\nAvailable outputs in " + d.path() + " include:\n\n"
                                 "\t         field          \t   records\n"
                                 "\tAn Example              =\t100.000000,\n"
                                 "\tmbins                   =\t  1.500000,\n"
                                 "\trho                     =\t  1.500000,\n";
    EXPECT_EQ(p.text(), expected);
    PostProc long_names;
    // A 30-character name exceeds the 24 columns and is printed whole with "=" right after it.
    long_names.plotlist.set("a name of exactly thirty chars", p.plotlist.at("mbins"));
    EXPECT_NE(long_names.text().find("\ta name of exactly thirty chars=\t  1.500000,\n"), std::string::npos);
}

TEST(All_PostProc, MergesFoundSourcesAndRefusesNothing) {
    TempDir d;
    make_dir(d, {{"mbins", 1}});
    MessageCapture messages;
    // The path is passed without its trailing slash, which All_PostProc still accepts.
    All_PostProc all(d.path().substr(0, d.path().size() - 1));  // without the slash
    EXPECT_EQ(all.plotlist.keys(), (std::vector<std::string>{"An Example", "mbins", "rho"}));
    // One listing per source that found results.
    ASSERT_EQ(all.listings.size(), 1u);
    EXPECT_EQ(all.listings[0].rfind("\nAvailable outputs in ", 0), 0u);

    TempDir empty;
    EXPECT_THROW(All_PostProc{empty.path()}, NoResultsInDir);
    // An absent directory gives NoResultsInDir here, not FileNotFound as with MD_PostProc
    // directly.
    EXPECT_THROW(All_PostProc{empty / "absent"}, NoResultsInDir);
    EXPECT_TRUE(messages.saw("Requested directory  " + (empty / "absent") + "  does not exist."));
}

// Returns the NoResultsInDir message, or "no refusal" when construction succeeds.
std::string refusal(const std::string& fdir) {
    try {
        All_PostProc{fdir};
    } catch (const NoResultsInDir& e) {
        return e.what();
    }
    return "no refusal";
}

TEST(All_PostProc, TheRefusalSaysWhyTheDirectoryGivesNothing) {
    TempDir d, broken;
    qvtest::write_text(d / "a_file", "text\n");
    // A header with only one grid value and a line that is not a "; "-separated entry, so
    // MD_PostProc fails on it.
    qvtest::write_text(broken / "simulation_header", "a ; gnbins(1) ; 4\nno fields here\n");
    MessageCapture messages;
    // Each kind of unusable path gives its own reason: absent, not a directory, or no results.
    EXPECT_EQ(refusal(d / "absent"), "Requested directory " + (d / "absent") + " does not exist");
    EXPECT_EQ(refusal(d / "a_file"), (d / "a_file") + " is not a directory");
    EXPECT_TRUE(messages.saw("Requested directory  " + (d / "a_file") + "  is not a directory."));
    EXPECT_EQ(refusal(d.path()), "No results in " + d.path());
    const std::string why = refusal(broken.path());
    // When a source fails, the refusal names the skipped source and its error in parentheses at
    // the end.
    EXPECT_EQ(why.rfind("No results in " + broken.path() + " (MD_PostProc skipped: ", 0), 0u) << why;
    EXPECT_EQ(why.back(), ')');
}

TEST(All_PostProc, ABrokenSourceIsSkippedWithItsName) {
    TempDir d;
    qvtest::write_text(d / "simulation_header", "a ; gnbins(1) ; 4\nno fields here\n");
    MessageCapture messages;
    EXPECT_THROW(All_PostProc{d.path()}, NoResultsInDir);
    bool named = false;
    // A line starting "MD_PostProc skipped: " must be among the printed messages.
    for (const auto& l : messages.lines) named = named || l.rfind("MD_PostProc skipped: ", 0) == 0;
    EXPECT_TRUE(named);
}
