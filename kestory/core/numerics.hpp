#pragma once
// Array numerics the field operations need and no installed library offers
// in this form: reductions over chosen axes of column-major arrays, central
// differences, the Hann window and FFTs over chosen axes (through FFTW).
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestory/core/fieldarray.hpp"

namespace kestory::numerics {

using CArray = xt::xarray<std::complex<double>, xt::layout_type::column_major>;

// Axis numbers may be negative (counted from the end); returns them in
// 0 ... rank-1, or throws FormatError naming the bad one.
std::vector<std::size_t> normalise_axes(const std::vector<int>& axes, std::size_t rank);

// Adds every element of a strided input block into `out` at the position its
// index gives through `out_strides`; a stride of 0 there sums that axis away.
// Strides count elements.
void accumulate(const double* in, const std::vector<std::size_t>& shape, const std::vector<std::ptrdiff_t>& in_strides,
                double* out, const std::vector<std::ptrdiff_t>& out_strides);

// accumulate with every input value multiplied by one weight per axis it
// lies on: weights[a][i] for index i of axis a, or 1 where weights[a] is null.
void accumulate_weighted(const double* in, const std::vector<std::size_t>& shape,
                         const std::vector<std::ptrdiff_t>& in_strides, double* out,
                         const std::vector<std::ptrdiff_t>& out_strides, const std::vector<const double*>& weights);

// Sum over the flagged axes of a contiguous column-major array; the result
// keeps the other axes in order (a scalar sum has shape {}), or keeps the
// summed axes with length 1 when `keepdims`.
Array sum_over_axes(const double* data, const std::vector<std::size_t>& shape,
                    const std::vector<bool>& reduce, bool keepdims = false);
Array sum_over_axes(const Array& data, const std::vector<std::size_t>& axes, bool keepdims = false);
Array sum_over_axes(const FieldArray& data, const std::vector<std::size_t>& axes, bool keepdims = false);
// A NaN in the data makes its means NaN: a broken value shows.
Array mean_over_axes(const Array& data, const std::vector<std::size_t>& axes, bool keepdims = false);
// The mean of the values that are not NaN, NaN only where every value is: for
// readers that mask cells on purpose (grid points outside a resampled mesh).
Array mean_skipping_nan(const Array& data, const std::vector<std::size_t>& axes, bool keepdims = false);
// The mean over `axes` with each value weighted by the product of its axes'
// weights (weights[a] one per index of axis a, empty: all 1). With
// `skip_nan` the NaN values and their weights are left out, as in
// mean_skipping_nan; otherwise a NaN makes its means NaN.
Array weighted_mean(const Array& data, const std::vector<std::size_t>& axes,
                    const std::vector<std::vector<double>>& weights, bool skip_nan, bool keepdims = false);

// Derivative along `axis` with spacing h: central differences inside,
// one-sided at the two ends; an axis of length 1 gives zeros.
Array gradient(const Array& data, std::size_t axis, double h);

// The same on an axis of uneven spacing, `coords` its positions: inside, the
// second-order difference of the two neighbours weighted by their distances
// (numpy.gradient's with coordinates); one-sided at the ends.
Array gradient(const Array& data, std::size_t axis, const Axis1D& coords);

// Centres and volumes of the cells of a polyhedral mesh given by its faces
// (OpenFOAM's layout: each face a loop of point labels, owned by one cell and,
// for the first `ninner` faces, shared with a neighbour). A face's
// centre and area come from the triangles about the mean of its points, a
// cell's centre is the volume-weighted centre of the pyramids its faces make
// with the mean of its face centres: the definition OpenFOAM itself uses, so
// the centres agree with the solver's own to rounding.
struct CellGeometry {
    std::vector<std::array<double, 3>> centres;
    std::vector<double> volumes;
};
CellGeometry polyhedral_cells(const Array& points, const std::vector<std::vector<std::int64_t>>& faces,
                              const std::vector<std::int64_t>& owner, const std::vector<std::int64_t>& neighbour,
                              std::size_t ninner, std::size_t ncells);

// Symmetric Hann window of n points (a single point is 1).
std::vector<double> hann(std::size_t n);

// Unnormalised forward DFT over the given axes (none: a complex copy).
CArray fft_axes(const CArray& data, const std::vector<std::size_t>& axes);

Array to_array(const FieldArray& data);

}  // namespace kestory::numerics
