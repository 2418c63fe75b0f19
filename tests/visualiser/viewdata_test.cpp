/*
 * Checks profile_view and contour_view on small MD result directories written by the test helpers,
 * whose every value encodes its bin indices, record and component. Each request gives the field
 * name, normal, component, record range and bin range, and the expected averages are traced by
 * hand from that encoding. Labels are checked too: a profile's y label names the field and
 * component, and a contour's axes keep their numbers even with cylindrical bins.
 */
#include <gtest/gtest.h>

#include "../kestory/testdirs.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/visualiser/viewdata.hpp"

using namespace kestory;
using namespace kestory::visualiser;

namespace {
// Each index sits in its own decimal place: i=1, j=2, k=3, r=1, c=2 gives 1 + 20 + 300 + 1000 + 1
// = 1322, so any mean can be worked out by hand.
double value(long i, long j, long k, long r, long c) { return i + 10.0 * j + 100.0 * k + 1000.0 * r + 0.5 * c; }
}

TEST(ViewData, ProfileTakesTheComponentOverTheRecordWindow) {
    qvtest::TempDir d;
    qvtest::write_header(d.path(), {2, 3, 4, 3, 2.0, 3.0, 4.0}, "Averaging ; Nvel_ave ; 1\n");
    qvtest::write_records(d.path(), "vbins", {2, 3, 4, 3, 2.0, 3.0, 4.0}, 5, value);
    MD_pField f(d.path());
    // Normal 1, component 2, records 1 to 3. The profile has one value per bin along y, 3 here.
    ProfileView v = profile_view(f, {"vbins", 1, 2, {1, 3}, {0, 0}});
    ASSERT_EQ(v.values.size(), 3u);
    // mean over i (0..1), k (0..3), r (1..3) of the value at j = 2, component 2
    EXPECT_DOUBLE_EQ(v.values[2], 0.5 + 10.0 * 2 + 100.0 * 1.5 + 1000.0 * 2 + 1.0);
    EXPECT_EQ(v.xlabel, "y");
    EXPECT_EQ(v.ylabel, "vbins_z");
    // Component 3 is one past the last of the three (labelled _z), and FormatError is thrown.
    EXPECT_THROW(profile_view(f, {"vbins", 1, 3, {1, 3}, {0, 0}}), FormatError);
}

TEST(ViewData, ContourAveragesTheBinWindowAlongTheNormal) {
    qvtest::TempDir d;
    qvtest::write_header(d.path(), {2, 3, 4, 1, 2.0, 3.0, 4.0}, "Averaging ; Nmass_ave ; 1\n");
    qvtest::write_records(d.path(), "mbins", {2, 3, 4, 1, 2.0, 3.0, 4.0}, 2, value);
    MD_mField f(d.path());
    // Normal 1, component 0, records 0 to 1, and bins 1 to 2 averaged along the normal.
    ContourView v = contour_view(f, {"mbins", 1, 0, {0, 1}, {1, 2}});
    // The plane keeps the two axes other than the normal, and their labels are those axis numbers.
    EXPECT_EQ(v.axes, (std::array<int, 2>{0, 2}));
    EXPECT_EQ(v.xlabel, "0");
    EXPECT_EQ(v.ylabel, "2");
    ASSERT_EQ(v.values.shape(0), 2u);
    ASSERT_EQ(v.values.shape(1), 4u);
    // Cell (1, 3) means i = 1, mean j over 1..2 = 1.5 gives 15, k = 3 gives 300, and mean r over
    // 0..1 = 0.5 gives 500.
    EXPECT_DOUBLE_EQ(v.values(1, 3), 1 + 10.0 * 1.5 + 300 + 500);
    // X follows grid[0] along the first index and Y follows grid[2] along the second.
    EXPECT_DOUBLE_EQ(v.X(1, 0), f.grid[0](1));
    EXPECT_DOUBLE_EQ(v.Y(0, 3), f.grid[2](3));
}

// The colour bar carries the field and component, as the profile's value axis
// does; the axes keep their numbers, whatever names the source gives them.
TEST(ViewData, ContourLabelsNumberTheAxesAndNameTheValue) {
    struct Case {
        const char* header_extra;
        int normal;
        const char* xlabel;
        const char* ylabel;
    };
    // The third case has a cylindrical header, and its labels are still the plain numbers "1" and
    // "2" for normal 0.
    const Case cases[] = {{"", 1, "0", "2"}, {"", 2, "0", "1"}, {"Cylindrical bins ; cpol_bins ; 1\nInner ; r_oi ; 1.0\nOuter ; r_io ; 3.0\n", 0, "1", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header_extra) + " normal " + std::to_string(c.normal));
        qvtest::TempDir d;
        qvtest::write_header(d.path(), {2, 3, 4, 1, 2.0, 3.0, 4.0}, std::string("Averaging ; Nmass_ave ; 1\n") + c.header_extra);
        qvtest::write_records(d.path(), "mbins", {2, 3, 4, 1, 2.0, 3.0, 4.0}, 1, value);
        MD_mField f(d.path());
        const ContourView v = contour_view(f, {"mbins", c.normal, 0, {0, 0}, {0, 0}});
        EXPECT_EQ(v.xlabel, c.xlabel);
        EXPECT_EQ(v.ylabel, c.ylabel);
        EXPECT_EQ(v.barlabel, "mbins_mag");
    }
}
