// Every broken input of tests/data/molecules/bad gives the library's error
// naming the file (and the record or line), or the partial result with its
// message; never a crash.
#include <gtest/gtest.h>

#include <functional>

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/final_state.hpp"
#include "kestory/molecules/monomers.hpp"
#include "kestory/molecules/vmdreader.hpp"
#include "testdirs.hpp"

namespace {

// Every case directory lives under this root, and the test looks for this same prefix, plus the
// case's directory and file, inside the error text.
const std::string bad = std::string(QV_TEST_DATA) + "/molecules/bad/";

// Which exception a case expects: a FormatError or a FileError.
enum class Kind { format, file };

// One broken input: its directory under bad, the reader run on it, and the expected kind plus two
// pieces of text the message must contain.
struct ErrorCase {
    const char* dir;
    std::function<void(const std::string& dir)> read;
    Kind kind;
    std::string file;   // named in the text, relative to the case's directory
    std::string piece;  // also in the text
};

// Runs the case's reader and turns the outcome into text. The expected kind gives its bare
// message, and the other library exception gets its type name in front. Any other exception is
// labelled, and if nothing is thrown the result is "no error", so the checks below fail and print
// that text.
std::string error_of(const ErrorCase& c) {
    try {
        c.read(bad + c.dir + "/");
    } catch (const kestory::FileError& e) {
        return (c.kind == Kind::file ? "" : "FileError: ") + std::string(e.what());
    } catch (const kestory::FormatError& e) {
        return (c.kind == Kind::format ? "" : "FormatError: ") + std::string(e.what());
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

}  // namespace

TEST(MoleculeBadInput, CleanErrorsNamingTheFile) {
    using kestory::VMDReader;
    // Builds final_state for the directory and reads its molecule data, which is where the header
    // and data checks of these cases run.
    const auto state = [](const std::string& d) { kestory::final_state(d, "final_state").read_moldata(); };
    const ErrorCase cases[] = {
        {"state_start_outside", state, Kind::format, "final_state", "header start 1000000, outside the file"},
        {"state_header_misfit", state, Kind::format, "final_state", "does not fit the layout"},
        {"state_data_short", state, Kind::format, "final_state", "the molecule data end inside molecule 1 of 2 (14 values)"},
        {"dcd_wrong_count", [](const std::string& d) { VMDReader r(d); }, Kind::file, "vmd_out.dcd",
         "is not in expected format: record 3 gives 5 molecules"},
        {"dcd_header_framing", [](const std::string& d) { VMDReader r(d); }, Kind::file, "vmd_out.dcd",
         "record 1: its framing lengths disagree (84 before, 83 after)"},
        {"raw_partial_frame", [](const std::string& d) { VMDReader(d).read_pos(0, 2); }, Kind::format,
         "vmd_temp.dcd", "record 2 is beyond its 2 whole frames"},
        {"psf_beyond_count", [](const std::string& d) { VMDReader(d).read_moltype(); }, Kind::format,
         "vmd_out.psf", "line 8: molecule 4 is beyond the count of 3"},
        {"monomer_not_integer", [](const std::string& d) { kestory::read_monomers(d); }, Kind::format,
         "monomers_0", "line 2: \"1.5\" is not an integer"},
        {"monomer_negative_flag", [](const std::string& d) { kestory::read_monomers(d); }, Kind::format,
         "monomers_0", "line 2: bond flag word -1"},
        {"surface_grid_empty", [](const std::string& d) { kestory::read_grid(0, d + "surface.grid", 2, 2); },
         Kind::format, "surface.grid", "is empty"},
    };
    // Captures the messages the readers print while the cases run.
    qvtest::MessageCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string text = error_of(c);
        // The check uses the full path, so the message must name the file together with its
        // directory and not only its base name.
        EXPECT_NE(text.find(bad + c.dir + "/" + c.file), std::string::npos) << text;
        EXPECT_NE(text.find(c.piece), std::string::npos) << text;
    }
}

// A DCD with a damaged frame still opens. Reading frames 0 to 1 returns frame 0, zeros for frame
// 1, and a message naming the damaged record and the reason.
TEST(MoleculeBadInput, BrokenDcdFramesGiveThePartialResult) {
    struct Case {
        const char* dir;
        std::string reason;
    };
    for (const Case& c : {Case{"dcd_framing_disagree", "record 10: its framing lengths disagree (16 before, 15 after)"},
                         Case{"dcd_cut_in_frame", "record 8: the file ends inside it"}}) {
        SCOPED_TRACE(c.dir);
        const std::string dir = bad + c.dir + "/";
        kestory::VMDReader r(dir);
        // Only frame 0 counts as readable, so the last record index is 0.
        EXPECT_EQ(r.maxrec(), 0);
        qvtest::MessageCapture messages;
        const auto pos = r.read_pos(0, 1);
        EXPECT_FLOAT_EQ(pos(3, 2, 0), 0.2f + 0.03f);  // frame 0, z of molecule 3
        // The second requested frame cannot be read and comes back as zeros.
        EXPECT_EQ(pos(3, 2, 1), 0.0f);
        // Exactly two messages are expected. The second must start with the given text exactly as
        // written, because rfind(…, 0) only matches at position 0.
        ASSERT_EQ(messages.lines.size(), 2u);
        EXPECT_EQ(messages.lines[1].rfind("Corruped data at record= 1  in " + dir + "vmd_out.dcd  Error is  " + c.reason, 0), 0u)
            << messages.lines[1];
    }
}

// 120 bytes in frames of 48 bytes makes 2 whole frames (96 bytes) with 24 bytes left over. maxrec
// is the index of the last whole frame, which is 1.
TEST(MoleculeBadInput, PartialRawFrameIsNotCounted) {
    qvtest::MessageCapture messages;
    kestory::VMDReader r(bad + "raw_partial_frame/");
    EXPECT_EQ(r.maxrec(), 1);
    EXPECT_TRUE(messages.saw(bad + "raw_partial_frame/vmd_temp.dcd: 120 bytes are not a whole number of frames of 48 "
                                   "bytes; the partial frame at the end is not read"));
    // Record 1, the second whole frame, can still be read.
    EXPECT_EQ(r.read_pos(1, 1)(0, 0, 0), 12.0f);
}
