// Two runs' grids: equal within rounding, or a DataMismatch naming both.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/gridmatch.hpp"

using namespace kestory;

namespace {

// Bin centres of n bins over [0, length].
Axis1D centres(std::size_t n, double length) {
    // Bin i's centre is (i + 0.5) · length / n, so 8 bins over 10 run from 0.625 to 9.375; these
    // are the ends the mismatch message in the last test quotes.
    Axis1D a = zeros_of<Axis1D>(Axis1D::shape_type{n});
    for (std::size_t i = 0; i < n; ++i) a(i) = (static_cast<double>(i) + 0.5) * length / static_cast<double>(n);
    return a;
}

// The axis is taken by value, so the caller's copy keeps its centres.
Axis1D scaled(Axis1D a, double factor) {
    for (auto& v : a) v *= factor;
    return a;
}

}  // namespace

TEST(GridMatch, SameOnlyForTheSameBinsAndExtentsUpToRounding) {
    const std::vector<Axis1D> base{centres(8, 10), centres(16, 20)};
    struct Case {
        const char* what;
        std::vector<Axis1D> other;
        bool same;
    };
    // A relative change of 1e-9 must still count as the same grid, while stretching 16 bins over
    // 20 by 1 + 1/16 must not; fewer axes never match.
    const std::vector<Case> cases{
        {"identical", base, true},
        {"written with rounding", {scaled(centres(8, 10), 1 + 1e-9), centres(16, 20)}, true},
        {"another bin count", {centres(8, 10), centres(32, 20)}, false},
        {"another extent", {centres(8, 10), centres(16, 21)}, false},
        {"shifted by a bin", {centres(8, 10), scaled(centres(16, 20), 1.0 + 1.0 / 16)}, false},
        {"one axis fewer", {centres(8, 10)}, false},
    };
    // Every case runs in both argument orders, so same_grid has to give the same answer either way
    // round.
    for (const Case& c : cases) {
        EXPECT_EQ(same_grid(base, c.other), c.same) << c.what;
        EXPECT_EQ(same_grid(c.other, base), c.same) << c.what << " (swapped)";
    }
}

// One NaN centre makes otherwise identical axes differ, because NaN compares unequal even to
// itself.
TEST(GridMatch, NotANumberNeverMatches) {
    Axis1D broken = centres(4, 1);
    broken(2) = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Axis1D> a{centres(4, 1)}, b{broken};
    EXPECT_FALSE(same_grid(a, b));
}

TEST(GridMatch, MismatchNamesBothRunsWithTheirShapeAndExtent) {
    const std::vector<Axis1D> a{centres(8, 10), centres(16, 20)}, b{centres(8, 10), centres(4, 20)};
    try {
        // check_same_grid returns nothing on a match and throws DataMismatch otherwise, so FAIL is
        // reached only if nothing was thrown.
        check_same_grid(a, b, "slow", "fast");
        FAIL() << "no error for different grids";
    } catch (const DataMismatch& e) {
        const std::string text = e.what();
        // The first and last centre of each axis, as the bins were laid out above.
        EXPECT_NE(text.find("slow has 8 \u00d7 16 bins over [0.625, 9.375] \u00d7 [0.625, 19.38]"), std::string::npos) << text;
        // Four bins over 20 have centres 2.5 and 17.5; in the line above, 19.375 appears shortened
        // to 19.38.
        EXPECT_NE(text.find("fast has 8 \u00d7 4 bins over [0.625, 9.375] \u00d7 [2.5, 17.5]"), std::string::npos) << text;
    }
    // Equal grids pass silently whatever the two run names are.
    EXPECT_NO_THROW(check_same_grid(a, a, "slow", "fast"));
}
