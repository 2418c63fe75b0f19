#pragma once
// Interpolation numerics behind the field exports: 1-D cubic splines, the
// separable spline zoom that moves cell-centred blocks onto cell vertices,
// piecewise-linear interpolation on a regular 3-D grid, and the
// cosine-clustered wall-normal grid.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <xtensor/xtensor.hpp>

#include "kestory/core/fieldarray.hpp"

namespace kestory::numerics {

// A 3-D block of values [x, y, z], first axis fastest.
using Block3 = xt::xtensor<double, 3, xt::layout_type::column_major>;

// Interpolating cubic spline (natural ends) through points given in any order;
// they are sorted by position first. Two points interpolate linearly and one
// point is a constant. Beyond the outermost positions the value of the nearer
// end is returned. Throws FormatError for no points, positions that are not
// finite, repeated positions or a count mismatch.
class CubicSpline {
public:
    CubicSpline(std::vector<double> x, std::vector<double> y);
    ~CubicSpline();
    CubicSpline(CubicSpline&& other) noexcept;
    CubicSpline& operator=(CubicSpline&& other) noexcept;
    CubicSpline(const CubicSpline&) = delete;
    CubicSpline& operator=(const CubicSpline&) = delete;

    double operator()(double xq) const;
    Axis1D operator()(const Axis1D& xq) const;

private:
    struct Spline;  // the GSL state, present with three points or more
    std::vector<double> x_, y_;  // sorted by x
    std::unique_ptr<Spline> spline_;
};

// Resamples a block from N to N + 1 points on every axis, corner-aligned:
// output point j of an axis sits at input position j (N - 1) / N, so the first
// and last points keep the input's outermost values. Each axis in turn is
// interpolated with a cubic spline (N = 2: linearly; N = 1: replicated).
// Throws FormatError for a block with an empty axis.
Block3 zoom_one_more(const Block3& block);

// Piecewise-linear interpolation of values on the grid of centre coordinates
// (each axis strictly increasing or strictly decreasing), extrapolated
// linearly from the outermost cells; a single-point axis is constant along it.
// The caller guarantees that the block's shape matches the grid.
double interp_linear_3d(const Grid& grid, const Block3& values, double x, double y, double z);

// Throws FormatError unless every axis of the grid is non-empty and strictly
// monotonic and the block's shape matches the axis lengths. `what` names the
// data in the message.
void check_regular_grid(const Grid& grid, const Block3& values, const std::string& what);

// Linear interpolation along one axis from the positions `from` to `to`,
// both increasing, with xt::interp's values (beyond the outermost positions
// those of the nearer end). The stencil is taken from xt::interp once, so that
// many blocks of the same grids resample without searching again.
class LinearAxisResampler {
public:
    LinearAxisResampler() = default;
    // Throws FormatError when `from` is empty.
    LinearAxisResampler(const Axis1D& from, const Axis1D& to);
    std::size_t from_size() const { return from_size_; }
    std::size_t to_size() const { return lower_.size(); }
    // `in` holds inner x from_size x outer values (first fastest); `out`
    // receives inner x to_size x outer.
    void apply(const double* in, std::size_t inner, std::size_t outer, double* out) const;

private:
    std::size_t from_size_ = 0;
    std::vector<std::size_t> lower_;  // per target: the position below it
    std::vector<double> fraction_;    // and how far towards the next one
};

// Ny points from a to b clustered towards both ends: point k is
// (b + a)/2 - (b - a)/2 cos(k pi / (Ny - 1)); the ends are exactly a and b.
// Ny = 1 gives {a}; Ny < 1 throws FormatError.
Axis1D cosine_grid(long Ny, double a, double b);

}  // namespace kestory::numerics
