/*
 * Runs each directory under the test data's vmd/bad folder through either the progress reading or
 * the converter, and checks that the library throws its own Error naming both the offending file
 * and the fault, and that no vmd_out.dcd is left behind. A count of the folder's subdirectories
 * makes sure every bad directory has a case in the table. A second test reads the good run's
 * progress and checks its intervals, skip and finished flag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/vmd/run_progress.hpp"
#include "kestory/vmd/vmdreformat.hpp"
#include "testdirs.hpp"

using namespace kestory;
namespace fs = std::filesystem;

namespace {

const std::string kBad = std::string(QV_TEST_DATA) + "/vmd/bad/";

RunProgress progress_of(const std::string& dir) {
    // The header is built in its own statement, so a header fault is thrown before
    // simulation_progress is read at all.
    const MDHeaderData header(dir);
    return read_run_progress(header, read_progress_file(dir + "simulation_progress"));
}

struct BadCase {
    std::string dir;
    std::function<void(const std::string&)> run;
    std::string file, says;
};

}  // namespace

TEST(VmdBadInput, EachIsALibraryErrorNamingTheFile) {
    const auto progress = [](const std::string& d) { progress_of(d); };
    const auto reformat = [](const std::string& d) { VmdReformat(d).reformat(); };
    // Each case names its directory, what to run on it, the file the message must name and a piece
    // of the message text.
    const std::vector<BadCase> cases = {
        {"no_progress", progress, "simulation_progress", "no such file"},
        {"progress_not_a_number", progress, "simulation_progress", "line 1: \"step 9000\" is not a step number"},
        {"progress_empty", progress, "simulation_progress", "line 1"},
        {"no_Nsteps", progress, "simulation_header", "defines no \"Nsteps\""},
        {"no_initialstep", progress, "simulation_header", "defines no \"initialstep\""},
        {"no_vmd_start", progress, "simulation_header", "defines no \"vmd_start\""},
        {"raw_partial_frame", reformat, "vmd_temp.dcd", "28 bytes are not a whole number of frames of 24 bytes"},
        {"domain_before_globalnp", reformat, "simulation_header",
         "defines no \"globaldomain(1)\" after its globalnp line"},
    };
    std::size_t replayed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        // Captures diagnostics so that cases which print before throwing do not clutter the test
        // output.
        qvtest::MessageCapture quiet;
        const std::string dir = kBad + c.dir + "/";
        // ASSERT stops the whole test when a data directory is missing, instead of reporting every
        // later case as well.
        ASSERT_TRUE(fs::is_directory(dir));
        try {
            c.run(dir);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(dir + c.file), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // Even a rejected input must not leave a trajectory behind.
        EXPECT_FALSE(fs::exists(dir + "vmd_out.dcd"));
        ++replayed;
    }
    // Every bad directory has its case here.
    std::size_t dirs = 0;
    // is_directory() gives a bool, so the sum counts subdirectories only; plain files in the bad
    // folder are not cases.
    for (const auto& e : fs::directory_iterator(kBad)) dirs += e.is_directory();
    EXPECT_EQ(replayed, dirs);
}

TEST(VmdBadInput, TheGoodRunReadsAsDescribed) {
    qvtest::MessageCapture quiet;
    const RunProgress p = progress_of(std::string(QV_TEST_DATA) + "/vmd/good/");
    EXPECT_EQ(p.starts, (std::vector<long>{0, 8000}));
    EXPECT_EQ(p.ends, (std::vector<long>{5000, 9000}));
    EXPECT_EQ(p.vmd_skip, 10);
    EXPECT_FALSE(p.finished);
}
