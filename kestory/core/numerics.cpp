/*
 * Supplies numeric kernels for arrays stored column-major, with the first axis fastest: sums,
 * plain and weighted means over chosen axes, finite-difference gradients, polyhedral cell centres
 * and volumes, a Hann window and an in-place FFT. The reductions share one path. reduction_of
 * derives input strides, and output strides that are zero along summed axes. accumulate or
 * accumulate_weighted then walks every row through for_each_row and adds each input value into the
 * output slot those strides select. The means divide such a sum by a count or a weight total built
 * the same way.
 */
#include "kestory/core/numerics.hpp"
#include "kestory/core/polyhedral_cells.hpp"

#include <fftw3.h>

#include <xsimd/xsimd.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "kestory/core/exceptions.hpp"

namespace kestory::numerics {

// Negative axes count from the end. With rank 3, -1 becomes 2 and -3 becomes 0, while -4 or 3
// throws. Duplicates are kept as given.
std::vector<std::size_t> normalise_axes(const std::vector<int>& axes, std::size_t rank) {
    std::vector<std::size_t> out;
    for (int a : axes) {
        const long n = a < 0 ? a + static_cast<long>(rank) : a;
        if (n < 0 || n >= static_cast<long>(rank)) {
            throw FormatError("axis " + std::to_string(a) + " does not exist in an array of " + std::to_string(rank) + " axes");
        }
        out.push_back(static_cast<std::size_t>(n));
    }
    return out;
}

namespace {
// Sum of a contiguous run in SIMD lanes: fast, and rounding grows more slowly
// than in one running sum.
double run_sum(const double* p, std::size_t n) {
    using batch = xsimd::batch<double>;
    // Four independent accumulators take 4*w values per pass, and the fewer than 4*w that remain
    // are added one by one. For example, with w = 4 and n = 37, two passes take 32 values and five
    // are left for the scalar loop.
    constexpr std::size_t w = batch::size;
    batch s0(0.0), s1(0.0), s2(0.0), s3(0.0);
    std::size_t i = 0;
    for (; i + 4 * w <= n; i += 4 * w) {
        s0 += batch::load_unaligned(p + i);
        s1 += batch::load_unaligned(p + i + w);
        s2 += batch::load_unaligned(p + i + 2 * w);
        s3 += batch::load_unaligned(p + i + 3 * w);
    }
    double s = xsimd::hadd((s0 + s1) + (s2 + s3));
    for (; i < n; ++i) s += p[i];
    return s;
}

// The innermost axis of `accumulate`: one row of the input into `out`.
void accumulate_row(const double* in, std::size_t n, std::ptrdiff_t in_stride, double* out, std::ptrdiff_t out_stride) {
    // An output stride of 0 means the whole row folds into one slot, so it is summed first, using
    // SIMD when the input is contiguous. Unit strides on both sides give a plain element-wise add,
    // and any other case uses general strided indexing.
    if (out_stride == 0 && in_stride == 1) {
        *out += run_sum(in, n);
    } else if (out_stride == 0) {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i) s += in[static_cast<std::ptrdiff_t>(i) * in_stride];
        *out += s;
    } else if (out_stride == 1 && in_stride == 1) {
        for (std::size_t i = 0; i < n; ++i) out[i] += in[i];
    } else {
        for (std::size_t i = 0; i < n; ++i) out[static_cast<std::ptrdiff_t>(i) * out_stride] += in[static_cast<std::ptrdiff_t>(i) * in_stride];
    }
}
}  // namespace

namespace {
// Calls row(in, out, idx) for every row along axis 0 of a strided input and
// its output, the outer axes stepped like an odometer (idx their indices).
template <class Row>
void for_each_row(const double* in, const std::vector<std::size_t>& shape, const std::vector<std::ptrdiff_t>& in_strides,
                  double* out, const std::vector<std::ptrdiff_t>& out_strides, const Row& row) {
    const std::size_t rank = shape.size();
    // Any zero-length axis means there are no rows, so row is never called and the output stays
    // untouched.
    for (auto n : shape) if (n == 0) return;
    std::vector<std::size_t> idx(rank, 0);
    while (true) {
        row(in, out, idx);
        // Axis 0 is the row itself, so stepping starts at axis 1. Each axis that rolls over
        // rewinds both pointers by (shape-1) strides and carries into the next axis. For example,
        // shape {4,2,3} visits (idx1, idx2) = (0,0), (1,0), (0,1), (1,1), (0,2), (1,2).
        std::size_t a = 1;
        for (; a < rank; ++a) {
            if (++idx[a] < shape[a]) {
                in += in_strides[a];
                out += out_strides[a];
                break;
            }
            const auto back = static_cast<std::ptrdiff_t>(shape[a] - 1);
            in -= in_strides[a] * back;
            out -= out_strides[a] * back;
            idx[a] = 0;
        }
        // a == rank means every outer axis rolled over, so all rows are done. For rank 1 the inner
        // loop never runs, so the single row is processed once.
        if (a == rank) return;
    }
}
}  // namespace

void accumulate(const double* in, const std::vector<std::size_t>& shape, const std::vector<std::ptrdiff_t>& in_strides,
                double* out, const std::vector<std::ptrdiff_t>& out_strides) {
    // Rank 0 adds a single scalar.
    if (shape.empty()) {
        *out += *in;
        return;
    }
    for_each_row(in, shape, in_strides, out, out_strides, [&](const double* i, double* o, const std::vector<std::size_t>&) {
        accumulate_row(i, shape[0], in_strides[0], o, out_strides[0]);
    });
}

void accumulate_weighted(const double* in, const std::vector<std::size_t>& shape,
                         const std::vector<std::ptrdiff_t>& in_strides, double* out,
                         const std::vector<std::ptrdiff_t>& out_strides, const std::vector<const double*>& weights) {
    if (shape.empty()) {
        *out += *in;
        return;
    }
    // A null weights[a] means a weight of 1 along axis a; weights needs one entry per axis.
    const double* row_weights = weights[0];
    for_each_row(in, shape, in_strides, out, out_strides, [&](const double* i, double* o, const std::vector<std::size_t>& idx) {
        double outer = 1;  // the weight the outer axes give this row
        // The weight of a row is the product of weights[a][idx[a]] over the outer axes. For
        // example, weights {2,3} on axis 1 at idx[1] = 1 give outer = 3, which is then multiplied
        // by each row weight.
        for (std::size_t a = 1; a < shape.size(); ++a) if (weights[a]) outer *= weights[a][idx[a]];
        for (std::size_t k = 0; k < shape[0]; ++k) {
            const double w = row_weights ? outer * row_weights[k] : outer;
            o[static_cast<std::ptrdiff_t>(k) * out_strides[0]] += w * i[static_cast<std::ptrdiff_t>(k) * in_strides[0]];
        }
    });
}

namespace {
// How a sum over the `reduce` axes of a column-major array of `shape` is laid
// out: the output's shape and both arrays' strides (0 along the summed axes).
struct Reduction {
    std::vector<std::size_t> out_shape;
    std::vector<std::ptrdiff_t> in_strides, out_strides;
};

Reduction reduction_of(const std::vector<std::size_t>& shape, const std::vector<bool>& reduce, bool keepdims) {
    const std::size_t rank = shape.size();
    // out_strides start at 0, so every value along a summed axis lands in the same output slot.
    Reduction r{{}, std::vector<std::ptrdiff_t>(rank), std::vector<std::ptrdiff_t>(rank, 0)};
    std::ptrdiff_t in_stride = 1, out_stride = 1;
    // For example, shape {4,5,6} reduced over axis 1 gives in_strides {1,4,20}, out_strides
    // {1,0,4}, and out_shape {4,6}, or {4,1,6} with keepdims. The kept size-1 axis needs no
    // stride.
    for (std::size_t a = 0; a < rank; ++a) {
        r.in_strides[a] = in_stride;
        in_stride *= static_cast<std::ptrdiff_t>(shape[a]);
        if (reduce[a]) {
            if (keepdims) r.out_shape.push_back(1);
            continue;
        }
        r.out_shape.push_back(shape[a]);
        r.out_strides[a] = out_stride;
        out_stride *= static_cast<std::ptrdiff_t>(shape[a]);
    }
    return r;
}
}  // namespace

Array sum_over_axes(const double* data, const std::vector<std::size_t>& shape, const std::vector<bool>& reduce,
                    bool keepdims) {
    const Reduction r = reduction_of(shape, reduce, keepdims);
    // The output must start at zero, because accumulate only adds into it.
    Array out = array_zeros(r.out_shape);
    accumulate(data, shape, r.in_strides, out.data(), r.out_strides);
    return out;
}

Array sum_over_axes(const Array& data, const std::vector<std::size_t>& axes, bool keepdims) {
    std::vector<bool> reduce(data.dimension(), false);
    // at() throws for an axis past the rank, and a repeated axis is simply marked twice.
    for (auto a : axes) reduce.at(a) = true;
    std::vector<std::size_t> shape(data.shape().begin(), data.shape().end());
    return sum_over_axes(data.data(), shape, reduce, keepdims);
}

Array sum_over_axes(const FieldArray& data, const std::vector<std::size_t>& axes, bool keepdims) {
    // The mask is sized for five axes, the fixed rank this overload takes a FieldArray to have.
    std::vector<bool> reduce(5, false);
    for (auto a : axes) reduce.at(a) = true;
    std::vector<std::size_t> shape(data.shape().begin(), data.shape().end());
    return sum_over_axes(data.data(), shape, reduce, keepdims);
}

Array weighted_mean(const Array& data, const std::vector<std::size_t>& axes,
                    const std::vector<std::vector<double>>& weights, bool skip_nan, bool keepdims) {
    const std::size_t rank = data.dimension();
    std::vector<std::size_t> shape(data.shape().begin(), data.shape().end());
    std::vector<const double*> w(rank, nullptr);
    // An empty weight list, or a missing one past weights.size(), leaves that axis unweighted; a
    // list of the wrong length throws.
    for (std::size_t a = 0; a < rank && a < weights.size(); ++a) {
        if (weights[a].empty()) continue;
        if (weights[a].size() != shape[a]) {
            throw DataMismatch("weights of " + std::to_string(weights[a].size()) + " bins for axis " + std::to_string(a) +
                               " of " + std::to_string(shape[a]));
        }
        w[a] = weights[a].data();
    }
    Array values = data;
    Array present = array_zeros(shape);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A skipped NaN becomes 0 in values and 0 in present, so it adds to neither the numerator
        // nor the denominator. Without skip_nan, a NaN spreads into its mean.
        const bool left_out = skip_nan && std::isnan(values.data()[i]);
        present.data()[i] = left_out ? 0.0 : 1.0;
        if (left_out) values.data()[i] = 0.0;
    }
    std::vector<bool> reduce(rank, false);
    for (std::size_t a : axes) reduce.at(a) = true;
    const Reduction r = reduction_of(shape, reduce, keepdims);
    Array sum = array_zeros(r.out_shape);
    Array total_weight = array_zeros(r.out_shape);
    accumulate_weighted(values.data(), shape, r.in_strides, sum.data(), r.out_strides, w);
    // The denominator is the weight of the present values only. For example, with weights {1,3} on
    // axis 0 and values {2, NaN} under skip_nan, the mean is 2/1 = 2; with values {2,4} it is
    // (2+12)/4 = 3.5.
    accumulate_weighted(present.data(), shape, r.in_strides, total_weight.data(), r.out_strides, w);
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const double t = total_weight.data()[i];
        // A total of zero or below, as when every value was skipped, gives NaN.
        sum.data()[i] = t > 0 ? sum.data()[i] / t : std::numeric_limits<double>::quiet_NaN();
    }
    return sum;
}

Array mean_skipping_nan(const Array& data, const std::vector<std::size_t>& axes, bool keepdims) {
    Array values = data;
    // Works like weighted_mean with unit weights. For example, {1, NaN, 3} gives 4/2 = 2, and an
    // all-NaN line gives NaN.
    Array counted = array_zeros({data.shape().begin(), data.shape().end()});
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool nan = std::isnan(values.data()[i]);
        counted.data()[i] = nan ? 0.0 : 1.0;
        if (nan) values.data()[i] = 0.0;
    }
    Array sum = sum_over_axes(values, axes, keepdims);
    const Array count = sum_over_axes(counted, axes, keepdims);
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum.data()[i] = count.data()[i] > 0 ? sum.data()[i] / count.data()[i] : std::numeric_limits<double>::quiet_NaN();
    return sum;
}

Array mean_over_axes(const Array& data, const std::vector<std::size_t>& axes, bool keepdims) {
    std::vector<bool> reduce(data.dimension(), false);
    for (auto a : axes) reduce.at(a) = true;
    // count is the product of the summed axes' lengths; for shape {4,5,6} over axes {0,2} it is
    // 24. NaNs are not skipped here.
    double count = 1;
    for (std::size_t a = 0; a < reduce.size(); ++a) if (reduce[a]) count *= static_cast<double>(data.shape(a));
    Array sum = sum_over_axes(data, axes, keepdims);
    sum /= count;
    return sum;
}

namespace {

// Runs `line(f, g, stride)` over every line of `data` along `axis` (f and g at
// the line's first value in the input and the output, values `stride` apart);
// an axis shorter than 2 gives zeros.
template <class Line>
Array along_lines(const Array& data, std::size_t axis, Line&& line) {
    Array out = array_zeros({data.shape().begin(), data.shape().end()});
    const std::size_t n = data.shape(axis);
    if (n < 2) return out;
    // inner is the stride of the axis and outer the number of blocks after it. For example, shape
    // {3,4,5} along axis 1 gives 15 lines of 4 values, each 3 apart.
    std::size_t inner = 1, outer = 1;
    for (std::size_t a = 0; a < axis; ++a) inner *= data.shape(a);
    for (std::size_t a = axis + 1; a < data.dimension(); ++a) outer *= data.shape(a);
    for (std::size_t o = 0; o < outer; ++o)
        for (std::size_t i = 0; i < inner; ++i) line(data.data() + o * n * inner + i, out.data() + o * n * inner + i, inner);
    return out;
}

}  // namespace

Array gradient(const Array& data, std::size_t axis, double h) {
    const std::size_t n = data.shape(axis);
    return along_lines(data, axis, [&](const double* f, double* g, std::size_t s) {
        // One-sided differences are used at the ends and central ones inside. For example, f =
        // {0,1,4,9} with h = 1 gives g = {1,2,4,5}. With n = 2, both ends get (f1−f0)/h.
        g[0] = (f[s] - f[0]) / h;
        g[(n - 1) * s] = (f[(n - 1) * s] - f[(n - 2) * s]) / h;
        for (std::size_t k = 1; k + 1 < n; ++k) g[k * s] = (f[(k + 1) * s] - f[(k - 1) * s]) / (2.0 * h);
    });
}

Array gradient(const Array& data, std::size_t axis, const Axis1D& coords) {
    const std::size_t n = data.shape(axis);
    // Positions are checked only when n ≥ 2, because shorter axes return zeros without reading
    // coords.
    if (n >= 2 && coords.size() != n)
        throw FormatError("gradient: " + std::to_string(coords.size()) + " positions for an axis of " + std::to_string(n));
    return along_lines(data, axis, [&](const double* f, double* g, std::size_t s) {
        g[0] = (f[s] - f[0]) / (coords(1) - coords(0));
        g[(n - 1) * s] = (f[(n - 1) * s] - f[(n - 2) * s]) / (coords(n - 1) - coords(n - 2));
        for (std::size_t k = 1; k + 1 < n; ++k) {
            // Second order on uneven steps (exact for a parabola), as numpy.gradient with coordinates.
            const double hs = coords(k) - coords(k - 1), hd = coords(k + 1) - coords(k);
            // For example, coords {0,1,3} with f = x² = {0,1,9} gives hs = 1 and hd = 2, so (9 +
            // 3·1 − 0)/6 = 2, which is 2x at x = 1. The two end values stay first order.
            g[k * s] = (hs * hs * f[(k + 1) * s] + (hd * hd - hs * hs) * f[k * s] - hd * hd * f[(k - 1) * s]) /
                       (hs * hd * (hd + hs));
        }
    });
}

namespace {

using Vec3 = std::array<double, 3>;

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

struct FaceGeometry {
    Vec3 centre{};
    Vec3 area{};  // normal times area, pointing out of the owner
};

FaceGeometry face_geometry(const Array& points, std::span<const std::int32_t> face) {
    const auto point = [&](std::int64_t p) {
        const auto i = static_cast<std::size_t>(p);
        return Vec3{points(i, 0), points(i, 1), points(i, 2)};
    };
    const std::size_t n = face.size();
    // A triangle gets its centroid and half the cross product directly.
    if (n == 3) {
        const Vec3 a = point(face[0]), b = point(face[1]), c = point(face[2]);
        return {(1.0 / 3.0) * (a + b + c), 0.5 * cross(b - a, c - a)};
    }
    // Any other polygon is cut into the triangles (mean, p, next) fanned about its point mean. The
    // area vector is half the sum of their normals, which follow the right-hand rule in point
    // order.
    Vec3 mean{};
    for (std::int32_t p : face) mean = mean + point(p);
    mean = (1.0 / static_cast<double>(n)) * mean;
    Vec3 sum_n{}, sum_ac{};
    double sum_a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p = point(face[i]), next = point(face[(i + 1) % n]);
        const Vec3 normal = cross(next - p, mean - p);
        const double a = norm(normal);
        sum_n = sum_n + normal;
        sum_a += a;
        // Each term is 3 × centroid × (twice the triangle area); the factor 2 cancels in the
        // ratio, and the 3 is removed when dividing by 3·sum_a.
        sum_ac = sum_ac + a * (p + next + mean);
    }
    // A degenerate face (no area) keeps the mean of its points.
    const Vec3 centre = sum_a > 1e-300 ? (1.0 / (3.0 * sum_a)) * sum_ac : mean;
    return {centre, 0.5 * sum_n};
}

// Cell numbers in 64 bits (as given by hand) or 32 (as a mesh holds them).
template <class Cells>
CellGeometry cells_of_faces(const Array& points, const FlatLists<std::int32_t>& faces, const Cells& owner, const Cells& neighbour,
                            std::size_t ninner, std::size_t ncells) {
    std::vector<FaceGeometry> fg(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) fg[f] = face_geometry(points, faces[f]);
    // ninner is capped by the neighbour and face counts, so neighbour and fg are never indexed
    // past their ends.
    ninner = std::min({ninner, neighbour.size(), faces.size()});
    // First estimate: the mean of each cell's face centres.
    std::vector<Vec3> estimate(ncells);
    std::vector<double> nfaces(ncells, 0.0);
    const auto add_face = [&](std::int64_t cell, std::size_t f) {
        const auto c = static_cast<std::size_t>(cell);
        estimate[c] = estimate[c] + fg[f].centre;
        nfaces[c] += 1;
    };
    // Every face counts for its owner, and the first ninner faces count for their neighbour as
    // well.
    for (std::size_t f = 0; f < owner.size() && f < faces.size(); ++f) add_face(owner[f], f);
    for (std::size_t f = 0; f < ninner; ++f) add_face(neighbour[f], f);
    for (std::size_t c = 0; c < ncells; ++c)
        if (nfaces[c] > 0) estimate[c] = (1.0 / nfaces[c]) * estimate[c];

    CellGeometry out;
    out.centres.assign(ncells, Vec3{});
    out.volumes.assign(ncells, 0.0);
    // Each face with the estimate makes a pyramid: three times its volume, and its centre.
    const auto add_pyramid = [&](std::int64_t cell, std::size_t f, double sign) {
        const auto c = static_cast<std::size_t>(cell);
        // Area·(face centre − apex) is three times the pyramid's volume. A neighbour uses sign −1
        // because the area vector points out of the owner and into the neighbour.
        const double vol3 = sign * dot(fg[f].area, fg[f].centre - estimate[c]);
        // A pyramid's centroid lies three quarters of the way from its apex to the centroid of its
        // base.
        out.centres[c] = out.centres[c] + vol3 * (0.75 * fg[f].centre + 0.25 * estimate[c]);
        out.volumes[c] += vol3;
    };
    for (std::size_t f = 0; f < owner.size() && f < faces.size(); ++f) add_pyramid(owner[f], f, 1.0);
    for (std::size_t f = 0; f < ninner; ++f) add_pyramid(neighbour[f], f, -1.0);
    for (std::size_t c = 0; c < ncells; ++c) {
        const double v = out.volumes[c];
        // A cell with near-zero volume keeps its estimate. For example, a unit cube has six
        // pyramids of 1 × 0.5 each, so v = 3 and the volume is 1.
        out.centres[c] = std::abs(v) > 1e-300 ? (1.0 / v) * out.centres[c] : estimate[c];
        out.volumes[c] = v / 3.0;
    }
    return out;
}

}  // namespace

CellGeometry polyhedral_cells(const Array& points, const FlatLists<std::int32_t>& faces,
                              const std::vector<std::int64_t>& owner, const std::vector<std::int64_t>& neighbour,
                              std::size_t ninner, std::size_t ncells) {
    return cells_of_faces(points, faces, owner, neighbour, ninner, ncells);
}

CellGeometry polyhedral_cells(const Array& points, const FlatLists<std::int32_t>& faces, std::span<const std::int32_t> owner,
                              std::span<const std::int32_t> neighbour, std::size_t ninner, std::size_t ncells) {
    return cells_of_faces(points, faces, owner, neighbour, ninner, ncells);
}

CellGeometry polyhedral_cells(const Array& points, const std::vector<std::vector<std::int64_t>>& faces,
                              const std::vector<std::int64_t>& owner, const std::vector<std::int64_t>& neighbour,
                              std::size_t ninner, std::size_t ncells) {
    // Nested face lists are first flattened into 32-bit FlatLists.
    return polyhedral_cells(points, FlatLists<std::int32_t>::from_nested(faces), owner, neighbour, ninner, ncells);
}

std::vector<double> hann(std::size_t n) {
    // n = 1 is handled apart because the divisor n−1 would be zero. The window is symmetric with
    // zeros at both ends; for n = 5 it is {0, 0.5, 1, 0.5, 0}.
    if (n == 1) return {1.0};
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    }
    return w;
}

CArray fft_axes(const CArray& data, const std::vector<std::size_t>& axes) {
    CArray out = data;
    if (axes.empty() || out.size() == 0) return out;
    std::vector<bool> chosen(out.dimension(), false);
    for (auto a : axes) chosen.at(a) = true;
    // Each axis gets one iodim with column-major strides, identical for input and output because
    // the transform runs in place. Chosen axes become transform dimensions and the rest become
    // loop dimensions.
    std::vector<fftw_iodim64> dims, loops;
    std::ptrdiff_t stride = 1;
    for (std::size_t a = 0; a < out.dimension(); ++a) {
        const auto n = static_cast<std::ptrdiff_t>(out.shape(a));
        (chosen[a] ? dims : loops).push_back({n, stride, stride});
        stride *= n;
    }
    // Transform the slowest axis first as FFTW lists them row-major; order is immaterial for a DFT.
    auto* p = reinterpret_cast<fftw_complex*>(out.data());
    // FFTW_ESTIMATE plans without writing to the array, so planning directly on the data leaves it
    // intact. The forward transform is not normalised.
    fftw_plan plan = fftw_plan_guru64_dft(static_cast<int>(dims.size()), dims.data(), static_cast<int>(loops.size()),
                                          loops.data(), p, p, FFTW_FORWARD, FFTW_ESTIMATE);
    if (!plan) throw FormatError("FFT over the requested axes could not be planned");
    fftw_execute(plan);
    // A plan is made and destroyed on every call.
    fftw_destroy_plan(plan);
    return out;
}

Array to_array(const FieldArray& data) {
    // The values are copied in their stored order into an Array of the same shape.
    Array out(std::vector<std::size_t>(data.shape().begin(), data.shape().end()));
    std::copy(data.data(), data.data() + data.size(), out.data());
    return out;
}

}  // namespace kestory::numerics
