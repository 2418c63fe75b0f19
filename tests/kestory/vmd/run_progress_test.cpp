/*
 * Tests read_run_progress, which combines a parsed simulation_header with the step from
 * simulation_progress. It gives the VMD recording intervals, the step count, vmd_skip and whether
 * the run has finished. read_progress_step, which takes the step from the first line of a progress
 * file, is tested too. Headers are built from strings in "description ; name ; value" lines, and
 * every error must be a library exception naming run/simulation_header or run/simulation_progress.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/vmd/run_progress.hpp"
#include "testdirs.hpp"

using namespace kestory;

namespace {

HeaderData header_of(const std::string& lines) {
    // The name is used only in messages; no file is opened.
    std::istringstream in(lines);
    return HeaderData(in, "run/simulation_header");
}

const std::string kSteps = "steps ; Nsteps ; 10000\nfirst ; initialstep ; 0\n";

struct ProgressCase {
    std::string name, header;
    long progress;
    bool finished;
    long Nsteps, skip;
    std::vector<long> starts, ends;
};

}  // namespace

TEST(RunProgress, IntervalsAndStepCountAgainstTheProgress) {
    // An open interval ends at the progress, and an interval starting after the progress is
    // dropped. Without a vmd_skip line the skip is 1. An unfinished run reports the progress as
    // its Nsteps. In the last case the end is 5600 - 5000 = 600, and the run is unfinished because
    // 5600 is below 5000 + 1000.
    const std::vector<ProgressCase> cases = {
        {"second interval still open",
         kSteps + "a ; vmd_start(1) ; 0\nb ; vmd_end(1) ; 5000\nc ; vmd_start(2) ; 8000\n", 9000, false, 9000, 1,
         {0, 8000}, {5000, 9000}},
        {"intervals beginning or ending later are dropped",
         kSteps + "a ; vmd_start(1) ; 0\nb ; vmd_end(1) ; 5000\nc ; vmd_start(2) ; 8000\nd ; vmd_end(2) ; 9500\n",
         6000, false, 6000, 1, {0}, {5000}},
        {"finished run keeps its step count",
         kSteps + "a ; vmd_start(1) ; 100\nb ; vmd_end(1) ; 400\ns ; vmd_skip ; 5\n", 10000, true, 10000, 5, {100},
         {400}},
        {"initialstep shifts the progress",
         "steps ; Nsteps ; 1000\nfirst ; initialstep ; 5000\na ; vmd_start(1) ; 0\n", 5600, false, 5600, 1, {0},
         {600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::MessageCapture quiet;
        // Each case gets its own capture, so the per-name messages do not pile up.
        const RunProgress p = read_run_progress(header_of(c.header), c.progress);
        EXPECT_EQ(p.finished, c.finished);
        EXPECT_EQ(p.Nsteps, c.Nsteps);
        EXPECT_EQ(p.vmd_skip, c.skip);
        EXPECT_EQ(p.starts, c.starts);
        EXPECT_EQ(p.ends, c.ends);
    }
}

TEST(RunProgress, PrintsEachNameAndWhetherItIsTheInitialStep) {
    qvtest::MessageCapture messages;
    read_run_progress(header_of(kSteps + "a ; vmd_start(1) ; 0\n"), 10);
    // Each looked-up name prints one line, with True only for initialstep; vmd_start(1) prints as
    // vmd_start1.
    EXPECT_EQ(messages.lines, (std::vector<std::string>{"Nsteps False", "initialstep True", "vmd_start1 False"}));
}

TEST(RunProgress, HeadersWithoutTheNamesItNeedsNameTheHeader) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"first ; initialstep ; 0\na ; vmd_start(1) ; 0\n", "\"Nsteps\""},
        {"steps ; Nsteps ; 10\na ; vmd_start(1) ; 0\n", "\"initialstep\""},
        {kSteps + "b ; vmd_end(1) ; 5\n", "\"vmd_start\""},
    };
    for (const auto& [header, missing] : cases) {
        qvtest::MessageCapture quiet;
        try {
            read_run_progress(header_of(header), 5);
            ADD_FAILURE() << "accepted a header without " << missing;
        } catch (const HeaderKeyError& e) {
            EXPECT_NE(std::string(e.what()).find("run/simulation_header defines no " + missing), std::string::npos)
                << e.what();
        }
    }
}

TEST(RunProgress, BadValuesAreFormatErrorsNamingTheFile) {
    qvtest::MessageCapture quiet;
    EXPECT_THROW(read_run_progress(header_of("steps ; Nsteps ; ten\nfirst ; initialstep ; 0\n"), 5), FormatError);
    // A vmd_skip of 0 is rejected as a bad value, not treated as a missing one.
    EXPECT_THROW(read_run_progress(header_of(kSteps + "a ; vmd_start(1) ; 0\ns ; vmd_skip ; 0\n"), 5), FormatError);
    const std::string huge = "steps ; Nsteps ; 1\nfirst ; initialstep ; -9223372036854775807\na ; vmd_start(1) ; 0\n";
    // Progress minus initialstep would overflow a long here, 9223372036854775807 -
    // (-9223372036854775807), and it must be reported rather than wrap.
    EXPECT_THROW(read_run_progress(header_of(huge), 9223372036854775807L), FormatError);
}

TEST(ProgressFile, FirstLineHoldsTheStep) {
    const std::vector<std::pair<std::string, std::optional<long>>> cases = {
        {"9000\n", 9000}, {"  42  \nrest\n", 42}, {"", std::nullopt}, {"nine\n", std::nullopt}, {"12.5\n", std::nullopt},
    };
    for (const auto& [text, step] : cases) {
        std::istringstream in(text);
        if (step) {
            EXPECT_EQ(read_progress_step(in, "run/simulation_progress"), *step) << text;
            continue;
        }
        try {
            read_progress_step(in, "run/simulation_progress");
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("run/simulation_progress, line 1"), std::string::npos) << e.what();
        }
    }
}
