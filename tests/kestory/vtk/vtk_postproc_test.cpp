// The VTK catalogue and its place in the detection across sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestory/allpostproc.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/vtk/vtk_fields.hpp"
#include "kestory/vtk/vtk_postproc.hpp"
#include "testdirs.hpp"

using namespace kestory;
namespace fs = std::filesystem;

namespace {

// Root of the VTK test data. Each case appends a subdirectory that ends in a slash, so the
// catalogue receives a directory path ready for file names to be joined on.
const std::string kData = std::string(QV_TEST_DATA) + "/vtk/";

TEST(VTKPostProc, OneFieldPerReadableSeries) {
    struct Case {
        std::string dir;
        std::vector<std::string> names;
    };
    // keys() is compared as an ordered vector, so each expected list must be given in the order
    // the catalogue reports its series, not just as the same set.
    const Case cases[] = {
        {"default/", {"rho", "vel"}},
        // Every broken series whose first file is sound; "other" is left out.
        {"bad/", {"blocks", "cut", "cutxml", "empty", "moved", "regrid", "renamed", "short", "twocomp"}},
    };
    for (const Case& c : cases) {
        // Captures messages so that the warnings the broken series raise while the catalogue is
        // built do not reach the test output.
        qvtest::MessageCapture messages;
        const VTK_PostProc catalogue(kData + c.dir);
        EXPECT_EQ(catalogue.plotlist.keys(), c.names) << c.dir;
        for (const auto& [name, field] : catalogue.plotlist.entries()) {
            // dynamic_cast returns nullptr unless the stored field really is a VTKField, so this
            // checks that every entry came from the VTK reader.
            EXPECT_NE(dynamic_cast<const VTKField*>(field.get()), nullptr) << name;
        }
    }
}

TEST(VTKPostProc, NothingReadableIsNoResultsAndNoDirectoryIsFileNotFound) {
    qvtest::TempDir empty;
    qvtest::TempDir unreadable;
    // The only file here is the "other" series, whose first file holds an array the reader
    // refuses. The directory therefore has files but no readable series.
    fs::copy(kData + "bad/other.00000000.vtr", unreadable / "other.00000000.vtr");
    qvtest::MessageCapture messages;
    EXPECT_THROW(VTK_PostProc(empty.path()), NoResultsInDir);
    EXPECT_THROW(VTK_PostProc(unreadable.path()), NoResultsInDir);
    // A directory that does not exist is a separate case: it throws FileNotFound, not
    // NoResultsInDir, and also leaves a message that names the path.
    EXPECT_THROW(VTK_PostProc(empty / "nothere/"), FileNotFound);
    EXPECT_TRUE(messages.saw("Directory " + (empty / "nothere/") + " not found"));
}

TEST(VTKPostProc, TheDetectionFindsTheSeries) {
    qvtest::MessageCapture messages;
    // The generic detection is given the ascii directory and must settle on the VTK catalogue
    // alone, which produces exactly one listing.
    const All_PostProc all(kData + "ascii/");
    EXPECT_EQ(all.plotlist.keys(), (std::vector<std::string>{"rho", "vel"}));
    ASSERT_EQ(all.listings.size(), 1u);
    EXPECT_NE(all.listings[0].find("Available outputs in " + kData + "ascii/"), std::string::npos);
    // The detection tries the VTK catalogue last.
    EXPECT_EQ(source_catalogues().back().name, "VTK_PostProc");
}

}  // namespace
