/*
 * Divides summed arrays component by component, turning NaN quotients into zero, and accumulates
 * reductions of streamed record chunks. ChunkSum keeps a running sum and the number of values
 * behind each entry, so its mean can be taken once every chunk has been added. reduction_chunks
 * splits a record range into chunks only when the record axis is among the reduced axes.
 * divide_by_volumes scales data by a factor and by each bin's volume.
 */
#include "kestory/core/field_arith.hpp"

#include <cmath>

namespace kestory {

namespace {
// 0/0 and NaN inputs become 0, while a nonzero value over zero stays ±inf.
double zero_filled_quotient(double n, double d) {
    const double q = n / d;
    return std::isnan(q) ? 0.0 : q;
}

// Divides `num` (components along the slowest axis, `ncomp` of them) by `den`
// with one block or as many as num.
template <class A>
A divide_blocks(const A& num, const A& den, std::size_t ncomp_num, std::size_t ncomp_den) {
    if (ncomp_den != 1 && ncomp_den != ncomp_num) {
        throw FormatError("cannot divide " + std::to_string(ncomp_num) + " components by " + std::to_string(ncomp_den));
    }
    // block is one component's length. For example, 12 values in 3 components give a block of 4,
    // and a single-component den of 4 values is reused for all three.
    const std::size_t block = ncomp_num ? num.size() / ncomp_num : 0;
    if (den.size() != block * ncomp_den) throw FormatError("the two arrays of a ratio cover different bins or records");
    A out = num;
    for (std::size_t c = 0; c < ncomp_num; ++c) {
        const double* d = den.data() + (ncomp_den == 1 ? 0 : c) * block;
        double* o = out.data() + c * block;
        for (std::size_t i = 0; i < block; ++i) o[i] = zero_filled_quotient(o[i], d[i]);
    }
    return out;
}
}  // namespace

FieldArray ratio_zero_fill(const FieldArray& num, const FieldArray& den) {
    for (std::size_t a = 0; a < 4; ++a) {
        if (num.shape(a) != den.shape(a)) throw FormatError("the two arrays of a ratio cover different bins or records");
    }
    return divide_blocks(num, den, num.shape(4), den.shape(4));
}

Array ratio_zero_fill(const Array& num, const Array& den) {
    // A zero-dimensional array counts as one component.
    if (num.dimension() == 0) return divide_blocks(num, den, 1, 1);
    return divide_blocks(num, den, num.shape(num.dimension() - 1), den.shape(den.dimension() - 1));
}

ChunkSum::ChunkSum(const std::vector<int>& avgaxes) : axes_(numerics::normalise_axes(avgaxes, 5)) {
    over_records_ = std::find(axes_.begin(), axes_.end(), std::size_t{axis_rec}) != axes_.end();
}

void ChunkSum::add(const FieldArray& chunk) {
    Array part = numerics::sum_over_axes(chunk, axes_);
    if (!started_) {
        sum_ = std::move(part);
        per_record_ = 1;
        // Only the first chunk sets per_record_, as the product of the summed spatial lengths.
        // Summing axes 0 and 1 of a 4×8 grid gives 32.
        for (auto a : axes_) if (a != axis_rec) per_record_ *= static_cast<double>(chunk.shape(a));
        started_ = true;
    } else {
        sum_ += part;
    }
    // Records are counted for every chunk, even when the record axis is not summed.
    records_ += static_cast<double>(chunk.shape(axis_rec));
}

// With records summed, 32 values per record over 10 records gives 320.
double ChunkSum::count() const { return over_records_ ? per_record_ * records_ : per_record_; }

Array ChunkSum::mean() const {
    Array m = sum_;
    m /= count();
    return m;
}

std::vector<std::pair<long, long>> reduction_chunks(const Field& f, long startrec, long endrec,
                                                    const std::vector<int>& avgaxes) {
    const auto axes = numerics::normalise_axes(avgaxes, 5);
    // Without the record axis among the summed axes, the whole range is read as a single piece.
    if (std::find(axes.begin(), axes.end(), std::size_t{axis_rec}) == axes.end()) return {{startrec, endrec}};
    return f.record_chunks(startrec, endrec);
}

namespace field_arith {

void divide_by_volumes(FieldArray& data, const Volumes& V, double f) {
    for (std::size_t a = 0; a < 3; ++a) {
        if (data.shape(a) != V.shape(a)) throw FormatError("the bin volumes do not cover the bins read");
    }
    const std::size_t nxyz = V.size();
    const std::size_t blocks = nxyz ? data.size() / nxyz : 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        double* d = data.data() + b * nxyz;
        // Every component and record block shares the same bin volumes.
        for (std::size_t i = 0; i < nxyz; ++i) d[i] = d[i] / f / V.data()[i];
    }
}

}  // namespace field_arith

}  // namespace kestory
