/*
 * Interpolation and resampling built on GSL and xtensor: a 1-D cubic spline that holds its end
 * values outside its points, a zoom of a 3-D block from N to N + 1 points per axis, trilinear
 * lookup on a rectilinear grid, a check of such a grid, a cosine-clustered axis and a linear
 * resampler along one axis. CubicSpline sorts its points and owns the GSL state through Spline.
 * zoom_axis builds one spline per line of the block, and zoom_one_more chains three zoom_axis
 * passes, each feeding the next. interp_linear_3d checks nothing itself and expects axes that
 * check_regular_grid accepts. LinearAxisResampler works out its weights once in the constructor
 * and apply reuses them for every line.
 */
#include "kestory/core/numerics_interp.hpp"

#include <gsl/gsl_interp.h>
#include <xtensor/xbuilder.hpp>
#include <xtensor/xmath.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/rawdata.hpp"

namespace kestory::numerics {

// --- 1-D cubic spline -------------------------------------------------------------

struct CubicSpline::Spline {
    // Null until gsl_interp_alloc succeeds; the destructor frees only a state that was allocated.
    gsl_interp* interp = nullptr;
    ~Spline() {
        if (interp) gsl_interp_free(interp);
    }
};

CubicSpline::CubicSpline(std::vector<double> x, std::vector<double> y) {
    if (x.size() != y.size()) {
        throw FormatError("cubic spline: " + std::to_string(x.size()) + " positions but " + std::to_string(y.size()) +
                          " values");
    }
    if (x.empty()) throw FormatError("cubic spline: no points to interpolate");
    for (double v : x) {
        if (!std::isfinite(v)) throw FormatError("cubic spline: position " + repr_double(v) + " is not a finite number");
    }
    // Sorting an index permutation keeps each value with its position, and leaves equal positions
    // next to each other for the duplicate check below.
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return x[i] < x[j]; });
    x_.reserve(x.size());
    y_.reserve(y.size());
    for (std::size_t i : order) {
        x_.push_back(x[i]);
        y_.push_back(y[i]);
    }
    for (std::size_t i = 1; i < x_.size(); ++i) {
        if (x_[i] == x_[i - 1]) throw FormatError("cubic spline: position " + repr_double(x_[i]) + " appears twice");
    }
    // GSL's own error handler would end the process; everything it could
    // object to is ruled out above or here.
    if (!std::isfinite(x_.back() - x_.front())) throw FormatError("cubic spline: positions span more than a double holds");
    // GSL's cubic spline needs at least three points; with one or two, operator() answers from the
    // end values or a straight line and no GSL state exists.
    if (x_.size() >= 3) {
        spline_ = std::make_unique<Spline>();
        spline_->interp = gsl_interp_alloc(gsl_interp_cspline, x_.size());
        if (!spline_->interp) throw FormatError("cubic spline: out of memory");
        gsl_interp_init(spline_->interp, x_.data(), y_.data(), x_.size());
    }
}

CubicSpline::~CubicSpline() = default;
CubicSpline::CubicSpline(CubicSpline&& other) noexcept = default;
CubicSpline& CubicSpline::operator=(CubicSpline&& other) noexcept = default;

// NaN passes through and queries at or beyond either end return that end's value, so with one
// point the spline is never reached. With two points, x {0, 1} and y {2, 4}, a query of 0.25 gives
// t = 0.25 and 2.5.
double CubicSpline::operator()(double xq) const {
    if (std::isnan(xq)) return xq;
    if (xq <= x_.front()) return y_.front();
    if (xq >= x_.back()) return y_.back();
    if (x_.size() == 2) {
        const double t = (xq - x_[0]) / (x_[1] - x_[0]);
        return y_[0] + t * (y_[1] - y_[0]);
    }
    return gsl_interp_eval(spline_->interp, x_.data(), y_.data(), xq, nullptr);
}

Axis1D CubicSpline::operator()(const Axis1D& xq) const {
    Axis1D out = zeros_of<Axis1D>(Axis1D::shape_type{xq.size()});
    for (std::size_t i = 0; i < xq.size(); ++i) out(i) = (*this)(xq(i));
    return out;
}

// --- zoom onto one more point per axis --------------------------------------------

namespace {

// Resamples axis `axis` of a column-major block from N to N + 1 points.
Block3 zoom_axis(const Block3& in, std::size_t axis) {
    // Column-major, so axis `axis` has stride `inner` and element (o, k, i) sits at (o n + k)
    // inner + i; shape {4, 5, 6} zoomed on axis 1 gives inner 4 and outer 6.
    const std::size_t n = in.shape(axis);
    std::array<std::size_t, 3> shape{in.shape(0), in.shape(1), in.shape(2)};
    shape[axis] = n + 1;
    Block3 out = zeros_of<Block3>(shape);
    std::size_t inner = 1, outer = 1;
    for (std::size_t a = 0; a < axis; ++a) inner *= in.shape(a);
    for (std::size_t a = axis + 1; a < 3; ++a) outer *= in.shape(a);

    std::vector<double> pos(n), at(n + 1), line(n);
    for (std::size_t i = 0; i < n; ++i) pos[i] = static_cast<double>(i);
    // Output j lies at input position j (N - 1) / N; the last is exactly N - 1.
    for (std::size_t j = 0; j <= n; ++j) at[j] = static_cast<double>(j * (n - 1)) / static_cast<double>(n);

    const double* src = in.data();
    double* dst = out.data();
    for (std::size_t o = 0; o < outer; ++o) {
        for (std::size_t i = 0; i < inner; ++i) {
            for (std::size_t k = 0; k < n; ++k) line[k] = src[(o * n + k) * inner + i];
            // Each line gets its own spline, which costs a sort and, for n of 3 or more, a GSL
            // allocation.
            const CubicSpline spline(pos, line);
            for (std::size_t j = 0; j <= n; ++j) dst[(o * (n + 1) + j) * inner + i] = spline(at[j]);
        }
    }
    return out;
}

}  // namespace

Block3 zoom_one_more(const Block3& block) {
    for (std::size_t a = 0; a < 3; ++a) {
        if (block.shape(a) == 0) {
            throw FormatError("cannot resample a block with an empty axis (shape " +
                              shape_text({block.shape(0), block.shape(1), block.shape(2)}) + ")");
        }
    }
    // Each pass lengthens one axis, so shape {4, 5, 6} becomes {5, 6, 7}.
    Block3 out = zoom_axis(block, 0);
    out = zoom_axis(out, 1);
    return zoom_axis(out, 2);
}

// --- linear interpolation on a regular grid ---------------------------------------------

namespace {

// The default stands for an axis of one point: index 0 with weight 1 and a single corner.
struct Bracket {
    std::size_t lo = 0, hi = 0;
    double wlo = 1, whi = 0;
    int count = 1;  // corners that take part along this axis
};

// upper_bound finds the first grid value past x in the axis's own direction. lo is clamped to 0
// ... n - 2, so a point outside the grid extrapolates from the end interval. For g {0, 1, 2}: x =
// 1.5 gives lo 1 and t 0.5, x = 2 gives lo 1 and t 1, and x = -1 gives lo 0 and t -1, so the
// weights are 2 and -1.
Bracket bracket(const Axis1D& g, double x) {
    const std::size_t n = g.size();
    if (n == 1) return {};
    const double* begin = g.data();
    const double* end = begin + n;
    const bool ascending = g(n - 1) > g(0);
    const double* first_past = ascending ? std::upper_bound(begin, end, x)
                                         : std::upper_bound(begin, end, x, [](double v, double e) { return v > e; });
    const std::size_t k = static_cast<std::size_t>(first_past - begin);
    const std::size_t lo = std::min(k == 0 ? 0 : k - 1, n - 2);
    const double t = (x - g(lo)) / (g(lo + 1) - g(lo));
    return {lo, lo + 1, 1.0 - t, t, 2};
}

}  // namespace

// Adds up to eight corners, each weighted by the product of its three per-axis weights; an axis of
// one point adds no corners.
double interp_linear_3d(const Grid& grid, const Block3& values, double x, double y, double z) {
    const std::array<Bracket, 3> b{bracket(grid[0], x), bracket(grid[1], y), bracket(grid[2], z)};
    double sum = 0;
    for (int ci = 0; ci < b[0].count; ++ci) {
        const std::size_t i = ci ? b[0].hi : b[0].lo;
        const double wi = ci ? b[0].whi : b[0].wlo;
        for (int cj = 0; cj < b[1].count; ++cj) {
            const std::size_t j = cj ? b[1].hi : b[1].lo;
            const double wj = cj ? b[1].whi : b[1].wlo;
            for (int ck = 0; ck < b[2].count; ++ck) {
                const std::size_t k = ck ? b[2].hi : b[2].lo;
                const double w = wi * wj * (ck ? b[2].whi : b[2].wlo);
                // A point on a grid line takes nothing from across it, even a NaN.
                if (w != 0) sum += w * values(i, j, k);
            }
        }
    }
    return sum;
}

// Each axis must be non-empty, as long as the data along it, finite, and strictly monotonic in the
// direction its first two points set; equal first points fail at point 1.
void check_regular_grid(const Grid& grid, const Block3& values, const std::string& what) {
    static const char* names[] = {"x", "y", "z"};
    for (std::size_t a = 0; a < 3; ++a) {
        const Axis1D& g = grid[a];
        if (g.size() == 0) throw FormatError(what + ": the " + std::string(names[a]) + " axis of the grid is empty");
        if (values.shape(a) != g.size()) {
            throw FormatError(what + ": data of shape " + shape_text({values.shape(0), values.shape(1), values.shape(2)}) +
                              " do not match the grid's " +
                              shape_text({grid[0].size(), grid[1].size(), grid[2].size()}) + " points");
        }
        if (g.size() == 1) {
            if (!std::isfinite(g(0))) throw FormatError(what + ": the " + std::string(names[a]) + " axis is not finite");
            continue;
        }
        const bool ascending = g(1) > g(0);
        for (std::size_t i = 1; i < g.size(); ++i) {
            const bool ok = std::isfinite(g(i)) && std::isfinite(g(i - 1)) && (ascending ? g(i) > g(i - 1) : g(i) < g(i - 1));
            if (!ok) {
                throw FormatError(what + ": the " + std::string(names[a]) +
                                  " coordinates are not strictly monotonic at point " + std::to_string(i));
            }
        }
    }
}

// --- cosine-clustered grid -------------------------------------------------------------------

Axis1D cosine_grid(long Ny, double a, double b) {
    // Point k is mid - half cos(k π / (Ny - 1)), so the points cluster towards both ends. The ends
    // are set exactly so that rounding in cos cannot shift them; Ny = 3 on [0, 2] gives 0, about
    // 1, and 2.
    if (Ny < 1) throw FormatError("a cosine grid needs at least one point, not " + std::to_string(Ny));
    Axis1D out = zeros_of<Axis1D>(Axis1D::shape_type{static_cast<std::size_t>(Ny)});
    out(0) = a;
    if (Ny == 1) return out;
    const double mid = 0.5 * (b + a);
    const double half = 0.5 * (b - a);
    for (long k = 1; k < Ny - 1; ++k) {
        out(k) = mid - half * std::cos(static_cast<double>(k) * std::numbers::pi / static_cast<double>(Ny - 1));
    }
    out(Ny - 1) = b;
    return out;
}

// lower_[j] is the first source index with a non-zero weight for target j, and fraction_[j] is the
// weight of the next index. A target with a single non-zero weight keeps fraction 0 and copies
// that source point. Building the weights calls xt::interp once per source point over every
// target.
LinearAxisResampler::LinearAxisResampler(const Axis1D& from, const Axis1D& to)
    : from_size_(from.size()), lower_(to.size(), 0), fraction_(to.size(), 0.0) {
    if (from.size() == 0) throw FormatError("cannot resample from an axis of no points");
    if (from.size() == 1) return;  // constant along the axis
    // Column i of the interpolation matrix is xt::interp of the i-th unit
    // vector; each target has at most two neighbouring non-zero weights.
    std::vector<bool> seen(to.size(), false);
    Axis1D unit = xt::zeros<double>({from.size()});
    for (std::size_t i = 0; i < from.size(); ++i) {
        unit(i) = 1.0;
        const Axis1D weights = xt::interp(to, from, unit);
        unit(i) = 0.0;
        for (std::size_t j = 0; j < to.size(); ++j) {
            if (weights(j) == 0.0) continue;
            if (!seen[j]) {
                seen[j] = true;
                lower_[j] = i;
            } else if (i == lower_[j] + 1) {
                fraction_[j] = weights(j);
            }
        }
    }
}

// The input is `outer` slabs of n_in rows, each row holding `inner` contiguous values, and the
// output has the same layout with n_out rows. Row lower + 1 is read only when the fraction is
// non-zero. From {0, 1, 2} to {0.5}, each output is the mean of rows 0 and 1.
void LinearAxisResampler::apply(const double* in, std::size_t inner, std::size_t outer, double* out) const {
    const std::size_t n_in = from_size_, n_out = lower_.size();
    for (std::size_t o = 0; o < outer; ++o) {
        const double* src = in + o * inner * n_in;
        double* dst = out + o * inner * n_out;
        for (std::size_t j = 0; j < n_out; ++j) {
            const double* a = src + lower_[j] * inner;
            const double t = fraction_[j];
            double* d = dst + j * inner;
            if (t == 0.0) {
                std::copy_n(a, inner, d);
                continue;
            }
            const double* b = a + inner;
            for (std::size_t i = 0; i < inner; ++i) d[i] = a[i] + (b[i] - a[i]) * t;
        }
    }
}

}  // namespace kestory::numerics
