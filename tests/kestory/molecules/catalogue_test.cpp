// The molecule catalogue: which files give which entries, in which order.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/molpostproc.hpp"
#include "molfiles.hpp"

using kestory::MolAllPostProc;
using namespace qvtest;

namespace {

// The entry names of plotlist, in catalogue order.
std::vector<std::string> keys(const MolAllPostProc& c) {
    std::vector<std::string> k;
    for (const auto& e : c.plotlist) k.push_back(e.first);
    return k;
}

// A final_state file of three molecules in the default layout.
std::string small_state() {
    StateLayout s;
    s.mols.resize(3);
    return state_file(s);
}

}  // namespace

TEST(MoleculeCatalogue, EntriesInTheirOrder) {
    TempDir dir;
    write_md_header(dir.path(), 3);
    write_bytes(dir / "vmd_temp.dcd", raw_trajectory(make_frames(3, 2)));
    write_bytes(dir / "vmd_out.dcd", dcd_trajectory(make_frames(3, 4), 3, true));
    write_bytes(dir / "final_state", small_state());
    MolAllPostProc c(dir.path());
    EXPECT_EQ(keys(c), (std::vector<std::string>{"final_state", "vmd_out.dcd", "vmd_temp.dcd"}));
    // maxrec is the last frame index: 4 DCD frames give 3, and 2 raw frames give 1.
    EXPECT_EQ(c.plotlist[1].second->maxrec(), 3);
    EXPECT_EQ(c.plotlist[2].second->maxrec(), 1);
    // nx, ny and nz are strings taken from the header's gnbins values 4, 5 and 6. Joined together
    // they make "456".
    EXPECT_EQ(c.nx + c.ny + c.nz, "456");
    EXPECT_EQ(c.text().rfind("\nAvailable outputs in " + dir.path() + " include:\n", 0), 0u);
    // The text starts with the directory line, and each entry is shown with its maxrec in a
    // fixed-width column.
    EXPECT_NE(c.text().find("\tvmd_out.dcd             =\t  3.000000,\n"), std::string::npos) << c.text();
}

TEST(MoleculeCatalogue, InitialStateAboveAResultsDirectory) {
    // An initial_state one level up is added as "../initial_state" only when the directory is
    // named results, not when it is named output.
    for (const std::string sub : {"results", "output"}) {
        SCOPED_TRACE(sub);
        TempDir run;
        const std::string dir = run / sub + "/";
        std::filesystem::create_directory(dir);
        write_bytes(run / "initial_state", small_state());
        write_bytes(dir + "final_state", small_state());
        MolAllPostProc c(dir);
        const auto want = sub == "results" ? std::vector<std::string>{"final_state", "../initial_state"}
                                           : std::vector<std::string>{"final_state"};
        EXPECT_EQ(keys(c), want);
        // With no simulation_header written, nx comes out as "1".
        EXPECT_EQ(c.nx, "1");
    }
}

TEST(MoleculeCatalogue, NothingMissingOrUnsupported) {
    TempDir dir;
    write_md_header(dir.path(), 3);
    // A header alone is not enough: with no output files the constructor throws NoResultsInDir.
    EXPECT_THROW(MolAllPostProc c(dir.path()), kestory::NoResultsInDir);
    // initial_state beside the results is found by name but gives no entry of its own
    write_bytes(dir / "initial_state", small_state());
    EXPECT_THROW(MolAllPostProc c(dir.path()), kestory::NoResultsInDir);
    MessageCapture messages;
    EXPECT_THROW(MolAllPostProc c(dir / "absent/"), kestory::FileNotFound);
    EXPECT_TRUE(messages.saw("Directory " + dir / "absent/" + " not found"));
    // An xyz file makes construction throw an Error with this message, even though final_state is
    // present.
    write_text(dir / "all_cluster.xyz", "1\n\nAr 0 0 0\n");
    write_bytes(dir / "final_state", small_state());
    try {
        MolAllPostProc c(dir.path());
        FAIL() << "no error";
    } catch (const kestory::Error& e) {
        EXPECT_EQ(std::string(e.what()), "XYZReader not yet developed");
    }
}

// A header that has globalnp but none of the gnbins keys makes the constructor throw
// HeaderKeyError.
TEST(MoleculeCatalogue, HeaderWithoutBinCountsFails) {
    TempDir dir;
    write_text(dir / "simulation_header", "Molecules ; globalnp ; 3\n");
    write_bytes(dir / "final_state", small_state());
    EXPECT_THROW(MolAllPostProc c(dir.path()), kestory::HeaderKeyError);
}
