/*
 * Array helpers for analysis: axis numbering, sums and means over chosen axes, finite-difference
 * gradients, the Hann window, in-place multidimensional FFTs and FieldArray-to-Array copies. The
 * summing, gradient and FFT code all treat axis 0 as contiguous (stride 1), with each later axis's
 * stride being the product of the extents before it. `mean_over_axes` divides the result of
 * `sum_over_axes`, and the two `sum_over_axes` overloads for whole arrays both fall through to the
 * pointer-and-shape version.
 */
#include "kestory/numerics.hpp"

#include <fftw3.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "kestory/exceptions.hpp"

namespace kestory::numerics {

std::vector<std::size_t> normalise_axes(const std::vector<int>& axes, std::size_t rank) {
    std::vector<std::size_t> out;
    for (int a : axes) {
        // Negative axes count from the end: -1 on three axes gives 2. Repeats are kept.
        const long n = a < 0 ? a + static_cast<long>(rank) : a;
        if (n < 0 || n >= static_cast<long>(rank)) {
            throw FormatError("axis " + std::to_string(a) + " does not exist in an array of " + std::to_string(rank) + " axes");
        }
        out.push_back(static_cast<std::size_t>(n));
    }
    return out;
}

namespace {
// Sum of a contiguous run with four partial sums: faster, and rounding grows more slowly.
double run_sum(const double* p, std::size_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += p[i];
        s1 += p[i + 1];
        s2 += p[i + 2];
        s3 += p[i + 3];
    }
    // The last n % 4 values, for example 3 of 7, go into the first partial sum.
    for (; i < n; ++i) s0 += p[i];
    return (s0 + s1) + (s2 + s3);
}
}  // namespace

Array sum_over_axes(const double* data, const std::vector<std::size_t>& shape, const std::vector<bool>& reduce,
                    bool keepdims) {
    const std::size_t rank = shape.size();
    std::vector<std::size_t> out_shape, kept_shape;
    // Kept axes get output strides from the kept extents; reduced axes get stride 0, so moving
    // along one leaves the output slot unchanged and values accumulate. For example, shape {4, 3,
    // 2} reducing axis 1 gives output shape {4, 2} and strides {1, 0, 4}.
    std::vector<std::size_t> out_stride(rank, 0);
    std::size_t stride = 1;
    for (std::size_t a = 0; a < rank; ++a) {
        if (reduce[a]) {
            if (keepdims) out_shape.push_back(1);
            continue;
        }
        out_shape.push_back(shape[a]);
        out_stride[a] = stride;
        stride *= shape[a];
    }
    Array out = xt::zeros<double>(out_shape);
    const std::size_t total = std::accumulate(shape.begin(), shape.end(), std::size_t{1}, std::multiplies<>());
    // Any zero extent leaves the output as zeros of the output shape.
    if (total == 0) return out;
    if (rank == 0) {
        // A rank-0 input is one value, copied as its own sum.
        out() = *data;
        return out;
    }
    double* o = out.data();
    const std::size_t n0 = shape[0];
    std::vector<std::size_t> idx(rank, 0);
    std::size_t obase = 0;
    // Each pass handles one contiguous run of n0 values along axis 0.
    for (std::size_t pos = 0; pos < total; pos += n0) {
        const double* in = data + pos;
        // A reduced axis 0 collapses the run into one slot. A kept axis 0 has output stride 1, so
        // the run adds to n0 consecutive slots.
        if (reduce[0]) {
            o[obase] += run_sum(in, n0);
        } else {
            double* dst = o + obase;
            for (std::size_t i = 0; i < n0; ++i) dst[i] += in[i];
        }
        // Moves to the next run, carrying into the next axis like an odometer.
        for (std::size_t a = 1; a < rank; ++a) {  // odometer over the outer axes
            if (++idx[a] < shape[a]) {
                obase += out_stride[a];
                break;
            }
            // On wrapping, obase steps back (extent − 1) strides to the axis's start.
            obase -= out_stride[a] * (shape[a] - 1);
            idx[a] = 0;
        }
    }
    return out;
}

Array sum_over_axes(const Array& data, const std::vector<std::size_t>& axes, bool keepdims) {
    std::vector<bool> reduce(data.dimension(), false);
    // at() throws on an axis beyond the array's rank.
    for (auto a : axes) reduce.at(a) = true;
    std::vector<std::size_t> shape(data.shape().begin(), data.shape().end());
    return sum_over_axes(data.data(), shape, reduce, keepdims);
}

Array sum_over_axes(const FieldArray& data, const std::vector<std::size_t>& axes, bool keepdims) {
    std::vector<bool> reduce(5, false);
    for (auto a : axes) reduce.at(a) = true;
    std::vector<std::size_t> shape(data.shape().begin(), data.shape().end());
    return sum_over_axes(data.data(), shape, reduce, keepdims);
}

Array mean_over_axes(const Array& data, const std::vector<std::size_t>& axes, bool keepdims) {
    std::vector<bool> reduce(data.dimension(), false);
    for (auto a : axes) reduce.at(a) = true;
    double count = 1;
    // The divisor is the product of the reduced extents: shape {4, 3} reduced over axis 0 divides
    // by 4.
    for (std::size_t a = 0; a < reduce.size(); ++a) if (reduce[a]) count *= static_cast<double>(data.shape(a));
    Array sum = sum_over_axes(data, axes, keepdims);
    sum /= count;
    return sum;
}

// One-sided differences at both ends, central differences inside: f = 0, 1, 4 with h = 1 gives 1,
// 2, 3.
Array gradient(const Array& data, std::size_t axis, double h) {
    Array out = xt::zeros<double>(data.shape());
    const std::size_t n = data.shape(axis);
    // Fewer than two points give all zeros.
    if (n < 2) return out;
    std::size_t inner = 1, outer = 1;
    // `inner` is the step along `axis` (the product of earlier extents), and `outer` is the count
    // of blocks above it.
    for (std::size_t a = 0; a < axis; ++a) inner *= data.shape(a);
    for (std::size_t a = axis + 1; a < data.dimension(); ++a) outer *= data.shape(a);
    const double* f = data.data();
    double* g = out.data();
    for (std::size_t o = 0; o < outer; ++o) {
        for (std::size_t i = 0; i < inner; ++i) {
            const std::size_t base = o * n * inner + i;
            auto at = [&](std::size_t k) { return base + k * inner; };
            g[at(0)] = (f[at(1)] - f[at(0)]) / h;
            g[at(n - 1)] = (f[at(n - 1)] - f[at(n - 2)]) / h;
            for (std::size_t k = 1; k + 1 < n; ++k) g[at(k)] = (f[at(k + 1)] - f[at(k - 1)]) / (2.0 * h);
        }
    }
    return out;
}

std::vector<double> hann(std::size_t n) {
    // The window is symmetric with zero ends: n = 5 gives 0, 0.5, 1, 0.5, 0. n = 1 gives {1}, and
    // n = 0 gives an empty window.
    if (n == 1) return {1.0};
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    }
    return w;
}

CArray fft_axes(const CArray& data, const std::vector<std::size_t>& axes) {
    // The copy is transformed in place, and the input is left unchanged.
    CArray out = data;
    if (axes.empty() || out.size() == 0) return out;
    std::vector<bool> chosen(out.dimension(), false);
    for (auto a : axes) chosen.at(a) = true;
    std::vector<fftw_iodim64> dims, loops;
    std::ptrdiff_t stride = 1;
    for (std::size_t a = 0; a < out.dimension(); ++a) {
        const auto n = static_cast<std::ptrdiff_t>(out.shape(a));
        (chosen[a] ? dims : loops).push_back({n, stride, stride});
        stride *= n;
    }
    // Transform the slowest axis first as FFTW lists them row-major; order is immaterial for a DFT.
    auto* p = reinterpret_cast<fftw_complex*>(out.data());
    // FFTW_ESTIMATE plans without trying transforms on the buffer, so the copied data is intact
    // when executed. The forward transform is unnormalised.
    fftw_plan plan = fftw_plan_guru64_dft(static_cast<int>(dims.size()), dims.data(), static_cast<int>(loops.size()),
                                          loops.data(), p, p, FFTW_FORWARD, FFTW_ESTIMATE);
    if (!plan) throw FormatError("FFT over the requested axes could not be planned");
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

Array to_array(const FieldArray& data) {
    Array out(std::vector<std::size_t>(data.shape().begin(), data.shape().end()));
    // Copies the elements in storage order into an Array of the same shape.
    std::copy(data.data(), data.data() + data.size(), out.data());
    return out;
}

}  // namespace kestory::numerics
