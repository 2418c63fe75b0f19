/*
 * Decides whether two runs' result grids agree coordinate by coordinate and, when they do not,
 * raises an error that describes both grids. same_grid compares the axis lists pair by pair
 * through same_axis, which allows a slack scaled by each axis' range or size. check_same_grid
 * wraps that test and, on failure, builds its message from grid_text for each side.
 */
#include "kestory/core/gridmatch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kestory/core/exceptions.hpp"

namespace kestory {
namespace {

std::string short_number(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", x);
    return buf;
}

bool same_axis(const Axis1D& a, const Axis1D& b) {
    if (a.size() != b.size()) return false;
    if (a.size() == 0) return true;
    // The scale comes from a alone. For example, with a = {5.0}, the extent is 0 and the scale is
    // 5, so b(0) may differ by up to 5e-6. The 1e-300 floor keeps the scale positive when every
    // coordinate is zero.
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    // A single bin has no extent: its centre's size sets the scale instead.
    const double scale = std::max({*hi - *lo, std::abs(*lo), std::abs(*hi), 1e-300});
    // The test is written as !(diff <= limit) so that a NaN in either axis fails the match instead
    // of passing.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a(i) - b(i)) <= grid_tolerance * scale)) return false;
    return true;
}

}  // namespace

std::string grid_text(std::span<const Axis1D> axes) {
    std::string counts, extents;
    for (const Axis1D& axis : axes) {
        // The separator goes only between axes, and the same one joins both the counts and the
        // extents.
        const std::string sep = counts.empty() ? "" : " \u00d7 ";
        counts += sep + std::to_string(axis.size());
        // An empty axis shows as [], so axis(0) is never read on it.
        extents += sep + (axis.size() == 0 ? std::string("[]")
                                           : "[" + short_number(axis(0)) + ", " + short_number(axis(axis.size() - 1)) + "]");
    }
    return counts + " bins over " + extents;
}

bool same_grid(std::span<const Axis1D> a, std::span<const Axis1D> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_axis(a[k], b[k])) return false;
    return true;
}

void check_same_grid(std::span<const Axis1D> a, std::span<const Axis1D> b, const std::string& name_a,
                     const std::string& name_b) {
    if (same_grid(a, b)) return;
    throw DataMismatch("The runs lie on different grids, so " + name_a + " \u2212 " + name_b + " has no meaning: " +
                       name_a + " has " + grid_text(a) + ", " + name_b + " has " + grid_text(b));
}

}  // namespace kestory
