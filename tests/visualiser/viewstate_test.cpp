/*
 * Tests the viewer state that sits between the controls and the data reads. ClampedWindow holds a
 * maximum record or bin, a half-width and a centre, and keeps centre ± width inside 0..max,
 * cutting the width to at most max / 2. Setting a smaller max clamps the width before the centre.
 * whole_records turns a slider value into a non-negative whole record. ComponentChoice remembers
 * the last chosen component across fields with fewer components, and component_entries and
 * component_entry place error-map entries after the plain ones.
 */
#include <gtest/gtest.h>

#include "kestory/visualiser/viewstate.hpp"

using kestory::visualiser::ClampedWindow;
using kestory::visualiser::ComponentChoice;

namespace {
// Sets max, then width, then centre, so the centre is clamped against the final width.
ClampedWindow window(long max, long centre, long width) {
    ClampedWindow w;
    w.set_max(max);
    w.set_width(width);
    w.set_centre(centre);
    return w;
}
}  // namespace

TEST(ClampedWindow, CentreStaysInsideTheData) {
    struct Case { long max, width, typed, centre; };
    const Case cases[] = {
        {100, 2, 500, 98},  // above maxrec with half-width 2
        {100, 2, -7, 2},    // a negative record
        {100, 0, 50, 50},
        {0, 0, 3, 0},       // a single record
        {10, 5, 4, 5},
    };
    for (const auto& c : cases) {
        ClampedWindow w = window(c.max, 0, c.width);
        w.set_centre(c.typed);
        EXPECT_EQ(w.centre(), c.centre) << c.max << " " << c.width << " " << c.typed;
        EXPECT_GE(w.bounds().first, 0);
        EXPECT_LE(w.bounds().second, c.max);
    }
}

TEST(ClampedWindow, WidthAboveHalfTheRangeIsCut) {
    ClampedWindow w = window(100, 10, 0);
    // A width of 70 is more than 100 / 2, so it is cut to 50, and then 50 is the only centre whose
    // window fits.
    w.set_width(70);
    EXPECT_EQ(w.width(), 50);
    EXPECT_EQ(w.centre(), 50);
    EXPECT_EQ(w.bounds(), (std::pair<long, long>{0, 100}));
    ClampedWindow single = window(0, 0, 0);
    single.set_width(3);
    EXPECT_EQ(single.width(), 0);
    EXPECT_EQ(single.bounds(), (std::pair<long, long>{0, 0}));
}

TEST(ClampedWindow, ASmallerRangeClampsTheWidthBeforeTheCentre) {
    ClampedWindow w = window(100, 60, 40);
    w.set_max(9);  // a field with ten records
    // Width 40 is cut to 9 / 2 = 4 in integer division, then centre 60 is clamped to 9 - 4 = 5.
    EXPECT_EQ(w.width(), 4);
    EXPECT_EQ(w.centre(), 5);
    EXPECT_GE(w.bounds().first, 0);
    EXPECT_LE(w.bounds().second, 9);
}

TEST(WholeRecords, FractionalAndOddValues) {
    // Values round down, and negatives become 0.
    EXPECT_EQ(kestory::visualiser::whole_records(99.5), 99);
    EXPECT_EQ(kestory::visualiser::whole_records(3.0), 3);
    EXPECT_EQ(kestory::visualiser::whole_records(-0.5), 0);
}

TEST(ComponentChoice, RemembersAcrossFieldsWithFewerComponents) {
    ComponentChoice c;
    c.refill(3);
    c.choose(2);
    // The shown component falls back to 0, but the earlier choice of 2 is kept in prev_component.
    c.refill(1);  // a scalar field
    EXPECT_EQ(c.component, 0);
    EXPECT_EQ(c.prev_component, 2);
    // Any refill with more than two entries brings component 2 back.
    c.refill(9);  // back to a field with enough components
    EXPECT_EQ(c.component, 2);
    c.refill(3);
    EXPECT_EQ(c.component, 2);
}

TEST(ComponentEntries, ErrorMapsFollowTheComponentsInTheirOrder) {
    const std::vector<std::string> names{"u", "v", "w"};
    EXPECT_EQ(kestory::visualiser::component_entries(names, false), names);
    const auto entries = kestory::visualiser::component_entries(names, true);
    ASSERT_EQ(entries.size(), 2 * names.size());
    // With 3 names, entry k stands for component k % 3, and it is an error map from k = 3 on:
    // entry 4 is "v error".
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto e = kestory::visualiser::component_entry(static_cast<int>(k), names.size());
        const std::size_t c = k % names.size();
        EXPECT_EQ(e.component, static_cast<int>(c)) << k;
        EXPECT_EQ(e.error_map, k >= names.size()) << k;
        EXPECT_EQ(entries[k], e.error_map ? names[c] + " error" : names[c]) << k;
    }
}

TEST(ComponentEntries, UntickingWhileAnErrorMapIsShownGoesBackToItLater) {
    ComponentChoice c;
    c.refill(6);  // three components and their error maps
    // Entry 4 of 6 is component 1's error map.
    c.choose(4);
    c.refill(3);  // Errors unticked
    EXPECT_FALSE(kestory::visualiser::component_entry(c.component, 3).error_map);
    // Refilling to 6 entries goes back to entry 4: component 1 with its error map.
    c.refill(6);
    EXPECT_EQ(kestory::visualiser::component_entry(c.component, 3).component, 1);
    EXPECT_TRUE(kestory::visualiser::component_entry(c.component, 3).error_map);
}
