// The polymer topology: bond flags decoded, bonds found per chain, the PSF
// bond section, the joined PSF read back by VMDReader, and broken monomer files.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/topology.hpp"
#include "kestory/molecules/vmdreader.hpp"
#include "molfiles.hpp"

using namespace qvtest;
namespace topo = kestory::topology;

namespace {

// A monomer line: global number, chain, subchain, one unused column, four flag words.
std::string monomer(long global, long chain, long sub, std::array<long, 4> flags) {
    std::string s = std::to_string(global) + " " + std::to_string(chain) + " " + std::to_string(sub) + " 99";
    for (long f : flags) s += " " + std::to_string(f);
    return s + "\n";
}

// Sorted so the comparison does not depend on directory iteration order.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(BondFlags, EachBitNamesOneSubchain) {
    struct Case {
        const char* name;
        std::array<long, 4> flags;
        std::vector<long> want;
    };
    // Each flag word holds 31 subchain bits, so bit b of word w names subchain 31 * w + b + 1;
    // e.g. 8 (bit 3) in every word gives 4, 35, 66 and 97.
    const Case cases[] = {
        {"no bits", {0, 0, 0, 0}, {}},
        {"bit 1 of b0", {2, 0, 0, 0}, {2}},
        {"bits 0 and 2 of b0", {5, 0, 0, 0}, {1, 3}},
        {"top bit of b0", {1L << 30, 0, 0, 0}, {31}},
        {"bit 0 of b1 follows bit 30", {0, 1, 0, 0}, {32}},
        {"bit 0 of b2", {0, 0, 1, 0}, {63}},
        {"bit 0 of b3", {0, 0, 0, 1}, {94}},
        {"top bit of b3", {0, 0, 0, 1L << 30}, {124}},
        {"one bit in every word", {8, 8, 8, 8}, {4, 35, 66, 97}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(topo::bonded_subchains(c.flags), c.want);
    }
    // Bit 31, or a negative word, is outside the 31 bits a word may use.
    for (std::array<long, 4> bad : {std::array<long, 4>{-1, 0, 0, 0}, {0, 0, 0, 1L << 31}})
        EXPECT_THROW(topo::bonded_subchains(bad), kestory::FormatError);
}

TEST(BondSection, CountLineThenFourPairsToALine) {
    struct Case {
        const char* name;
        topo::GlobalBonds pairs;
        std::string want;
    };
    // The count and every number are right-aligned in 8 columns, at most four pairs to a line;
    // 8-digit numbers fill their columns and run together.
    const Case cases[] = {
        {"none", {}, "\n       0 !NBOND: bonds\n"},
        {"two", {{10, 11}, {11, 12}}, "\n       2 !NBOND: bonds\n      10      11      11      12\n"},
        {"four fill one line", {{1, 2}, {2, 3}, {3, 4}, {4, 5}},
         "\n       4 !NBOND: bonds\n       1       2       2       3       3       4       4       5\n"},
        {"five leave one on the last line", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {12345678, 23456789}},
         "\n       5 !NBOND: bonds\n       1       2       2       3       3       4       4       5\n"
         "1234567823456789\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(topo::bond_section(c.pairs), c.want);
    }
}

TEST(BuildPsf, ChainOfThreeGivesTwoBondsWrittenOnce) {
    TempDir dir;
    // Flags 2, 5 and 2 name subchains 2; 1 and 3; and 2, so each bond is flagged at both ends but
    // written only once.
    write_text(dir / "monomers_1", monomer(10, 5, 1, {2, 0, 0, 0}) + monomer(11, 5, 2, {5, 0, 0, 0}) +
                                       monomer(12, 5, 3, {2, 0, 0, 0}));
    MessageCapture messages;
    EXPECT_EQ(topo::build_psf(dir.path()), std::optional<std::size_t>(2));
    EXPECT_EQ(read_bytes(dir / "polymer_topol.bonds"), "\n       2 !NBOND: bonds\n      10      11      11      12\n");
    // The message path is the directory path joined directly to the file name.
    EXPECT_TRUE(messages.saw("Getting info from file " + dir.path() + "monomers_1 of 1"));
    EXPECT_TRUE(messages.saw("Finding bond pairs in all chains..."));
    EXPECT_TRUE(messages.saw("5 [10 11 12] 2"));
    // Only the bonds file is created beside the monomer file.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"monomers_1", "polymer_topol.bonds"}));
}

TEST(FindBonds, PairsPerChainAcrossFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        topo::GlobalBonds want;
    };
    // Bonds are listed by chain (3 before 7), each pair with the smaller global number first;
    // chain 0 is solvent, and a subchain reference is looked up only within its own chain.
    const Case cases[] = {
        {"a chain split over two files, chains interleaved",
         {monomer(4, 7, 1, {2, 0, 0, 0}) + monomer(2, 3, 2, {1, 0, 0, 0}),
          monomer(1, 3, 1, {2, 0, 0, 0}) + monomer(8, 7, 2, {1, 0, 0, 0})},
         {{1, 2}, {4, 8}}},
        {"larger number first in the file, smaller first in the pair",
         {monomer(20, 1, 1, {2, 0, 0, 0}) + monomer(3, 1, 2, {1, 0, 0, 0})}, {{3, 20}}},
        {"b1 bit 0 bonds to subchain 32, flagged at one end only",
         {monomer(1, 2, 1, {0, 1, 0, 0}) + monomer(40, 2, 32, {0, 0, 0, 0})}, {{1, 40}}},
        {"b3's top bit bonds to subchain 124", {monomer(7, 3, 1, {0, 0, 0, 1L << 30}) + monomer(9, 3, 124, {0, 0, 0, 0})},
         {{7, 9}}},
        {"solvent flags make no bond", {monomer(9, 0, 1, {2, 0, 0, 0}) + monomer(5, 4, 2, {0, 0, 0, 0})}, {}},
        {"subchain numbers do not cross chains",
         {monomer(1, 1, 1, {2, 0, 0, 0}) + monomer(2, 2, 2, {1, 0, 0, 0})}, {}},
        {"a missing partner drops all of that monomer's bonds",
         {monomer(1, 6, 1, {10, 0, 0, 0}) + monomer(2, 6, 2, {4, 0, 0, 0}) + monomer(3, 6, 3, {2, 0, 0, 0})},
         {{2, 3}}},
        {"a branch point bonds three ways",
         {monomer(5, 9, 1, {14, 0, 0, 0}) + monomer(6, 9, 2, {1, 0, 0, 0}) + monomer(7, 9, 3, {1, 0, 0, 0}) +
          monomer(8, 9, 4, {1, 0, 0, 0})},
         {{5, 6}, {5, 7}, {5, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (std::size_t i = 0; i < c.files.size(); ++i) write_text(dir / ("monomers_" + std::to_string(i)), c.files[i]);
        MessageCapture quiet;
        EXPECT_EQ(topo::find_bonds(topo::read_monomers(dir.path())), c.want);
    }
}

TEST(FindBonds, RowsSortedByChainKeepFileOrderAndMissingPartnersAreReported) {
    TempDir dir;
    // Chains 2, 1, 2 and 0 sort to 0, 1, 2, 2, and the two monomers of chain 2 keep their file
    // order: 3 before 2.
    write_text(dir / "monomers_0", monomer(3, 2, 2, {0, 0, 0, 0}) + monomer(1, 1, 1, {10, 0, 0, 0}) +
                                       monomer(2, 2, 1, {0, 0, 0, 0}) + monomer(4, 0, 0, {0, 0, 0, 0}));
    MessageCapture messages;
    const auto rows = topo::read_monomers(dir.path());
    ASSERT_EQ(rows.rows(), 4u);
    std::vector<long> globals;
    for (std::size_t r = 0; r < rows.rows(); ++r) globals.push_back(rows.at(r, 0));
    EXPECT_EQ(globals, (std::vector<long>{4, 1, 3, 2}));
    EXPECT_TRUE(messages.saw("Sorting monomers into chains..."));
    EXPECT_TRUE(topo::find_bonds(rows).empty());
    // Monomer 1's flags 10 name subchains 2 and 4, and chain 1 has only subchain 1.
    EXPECT_TRUE(messages.saw("Failed to find all subchainIDs [2 4] for chain ID 1"));
    EXPECT_TRUE(messages.saw("2 [3 2] 3"));
}

TEST(FindBonds, ProgressBarAtEveryHundredthChainNumber) {
    TempDir dir;
    std::string lines;
    // Of chains 0, 99, 100, 150 and 200, only the multiples of 100 draw a bar, at 0/200, 100/200
    // and 200/200 of the highest chain number.
    for (long chain : {0, 99, 100, 150, 200}) lines += monomer(chain + 1, chain, 1, {0, 0, 0, 0});
    write_text(dir / "monomers_0", lines);
    MessageCapture messages;
    topo::find_bonds(topo::read_monomers(dir.path()));
    std::vector<std::string> bars;
    for (const auto& l : messages.lines)
        if (!l.empty() && l[0] == '\r') bars.push_back(l);
    EXPECT_EQ(bars, (std::vector<std::string>{topo::progress_bar_text(0.0), topo::progress_bar_text(0.5),
                                              topo::progress_bar_text(1.0)}));
}

// No bonds file is written in any of these cases; only the solvent-only case prints the
// no-polymers message.
TEST(BuildPsf, NothingWrittenWithoutChains) {
    struct Case {
        const char* name;
        std::string file;  // empty: no monomer file at all
        bool says_no_polymers;
    };
    const Case cases[] = {
        {"no monomer files", "", false},
        {"only blank lines", "\n\n", false},
        {"only solvent", monomer(1, 0, 0, {2, 0, 0, 0}) + monomer(2, 0, 0, {1, 0, 0, 0}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.file.empty()) write_text(dir / "monomers_0", c.file);
        MessageCapture messages;
        EXPECT_EQ(topo::build_psf(dir.path()), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(dir / "polymer_topol.bonds"));
        EXPECT_EQ(messages.saw("No polymers in fluid -- exiting"), c.says_no_polymers);
    }
}

TEST(BuildPsf, BrokenMonomerFilesNameFileAndLineAndLeaveTheOldBonds) {
    struct Case {
        const char* name;
        std::string text;
        std::string where;
    };
    // Errors name the file and line; a line too short for the flags is reported by its count of
    // numbers, here 6.
    const Case cases[] = {
        {"a word that is not an integer", monomer(1, 1, 1, {0, 0, 0, 0}) + "2 1 2 99 1 0 x 0\n", "monomers_0 line 2"},
        {"a negative flag word", monomer(1, 1, 1, {0, 0, -2, 0}), "monomers_0 line 1"},
        {"a flag word of 2^31", monomer(1, 1, 1, {0, 2147483648L, 0, 0}), "monomers_0 line 1"},
        {"too few columns for the flags", "1 1 1 0 0 0\n", "monomers_0: monomer lines of 6 numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "monomers_0", c.text);
        write_text(dir / "polymer_topol.bonds", "old");
        MessageCapture quiet;
        try {
            topo::build_psf(dir.path());
            ADD_FAILURE() << "no error";
        } catch (const kestory::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
        }
        // A failed build leaves the existing bonds file untouched.
        EXPECT_EQ(read_bytes(dir / "polymer_topol.bonds"), "old");
    }
}

TEST(BuildPsf, BadMonomerInputsOfTheCollection) {
    const std::string bad = std::string(QV_TEST_DATA) + "/molecules/bad/";
    for (const char* name : {"monomer_not_integer", "monomer_negative_flag"}) {
        SCOPED_TRACE(name);
        MessageCapture quiet;
        EXPECT_THROW(topo::read_monomers(bad + name + "/"), kestory::FormatError);
    }
}

TEST(ConcatFiles, HeaderThenBondsReadBackAsAPsf) {
    TempDir dir;
    write_md_header(dir.path(), 3);
    write_text(dir / "polymer_topol.header",
               psf_preamble + "       3 !NATOM\n" + psf_atom(1, "0", "Ar") + psf_atom(2, "8", "Mon") + psf_atom(3, "8", "Mon"));
    write_text(dir / "monomers_0", monomer(2, 1, 1, {2, 0, 0, 0}) + monomer(3, 1, 2, {1, 0, 0, 0}) +
                                       monomer(1, 0, 0, {0, 0, 0, 0}));
    MessageCapture quiet;
    ASSERT_EQ(topo::build_psf(dir.path()), std::optional<std::size_t>(1));
    topo::concat_files(dir.path());
    // The PSF is the header file followed directly by the bonds file.
    EXPECT_EQ(read_bytes(dir / "polymer_topol.psf"), read_bytes(dir / "polymer_topol.header") + read_bytes(dir / "polymer_topol.bonds"));

    kestory::VMDReader reader(dir.path());
    const auto types = std::get<0>(reader.read_psf(5, "polymer_topol.psf"));
    const auto tags = std::get<1>(reader.read_psf(4, "polymer_topol.psf"));
    // The three-letter type Mon reads back as Mo.
    EXPECT_EQ(types, (std::vector<std::string>{"Ar", "Mo", "Mo"}));
    EXPECT_EQ(tags, (std::vector<double>{0, 8, 8}));
}

// Each part in turn is removed; the error names its path and no PSF is left behind.
TEST(ConcatFiles, AMissingPartIsAnErrorNamingIt) {
    for (const char* missing : {"polymer_topol.header", "polymer_topol.bonds"}) {
        SCOPED_TRACE(missing);
        TempDir dir;
        write_text(dir / "polymer_topol.header", "PSF\n");
        write_text(dir / "polymer_topol.bonds", "\n       0 !NBOND: bonds\n");
        std::filesystem::remove(dir / missing);
        try {
            topo::concat_files(dir.path());
            ADD_FAILURE() << "no error";
        } catch (const kestory::FileNotFound& e) {
            EXPECT_NE(std::string(e.what()).find(dir / missing), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "polymer_topol.psf"));
    }
}

TEST(ProgressBar, BarOf65AndPercentage) {
    struct Case {
        double fraction;
        std::string want;
    };
    // The filled width is fraction times 65 rounded down, e.g. 0.5 gives 32 and 0.25 gives 16; the
    // percentage follows a space, padded to 6 characters with three decimals, so 100 overflows the
    // padding.
    const Case cases[] = {
        {0.0, "\r[" + std::string(65, ' ') + "]  0.000%"},
        {0.5, "\r[" + std::string(32, '=') + std::string(33, ' ') + "] 50.000%"},
        {0.25, "\r[" + std::string(16, '=') + std::string(49, ' ') + "] 25.000%"},
        {1.0, "\r[" + std::string(65, '=') + "] 100.000%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(topo::progress_bar_text(c.fraction), c.want);
    }
}
