#pragma once
// Arithmetic shared by the fields derived from other fields, whatever their
// source: zero-filled quotients, sums over record chunks, and value-by-value
// operations on arrays whose last axis holds the components (Field arrays and
// their reductions alike). Component c of an array with `block` values per
// component starts at c * block.
#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/numerics.hpp"

namespace kestory {

// Element-wise num / den where den has one component (it divides every
// component of num) or as many as num. 0/0 and other not-a-number results
// become 0; x/0 keeps its infinity.
FieldArray ratio_zero_fill(const FieldArray& num, const FieldArray& den);
// The same for reduced arrays whose last axis is the component axis.
Array ratio_zero_fill(const Array& num, const Array& den);

// Accumulates sums over fixed axes of a sequence of record chunks of Field
// arrays. With the record axis among the axes any chunking gives the same
// sums; without it there must be a single chunk.
class ChunkSum {
public:
    explicit ChunkSum(const std::vector<int>& avgaxes);
    void add(const FieldArray& chunk);
    const Array& sum() const { return sum_; }
    // Values summed into each entry: records seen times the other summed lengths.
    double count() const;
    Array mean() const;
    double records() const { return records_; }

private:
    std::vector<std::size_t> axes_;
    bool over_records_ = false;
    Array sum_;
    double per_record_ = 0;  // product of the summed lengths other than records
    double records_ = 0;
    bool started_ = false;
};

// averaged_with_errors of a quotient num / den (times `factor`) averaged sum
// first: each block's value is the ratio of its sums of num and den, and the
// blocking is done on those ratios.
Field::WithErrors quotient_with_errors(Field& self, Field& num, Field& den, long startrec, long endrec,
                                       const std::vector<int>& avgaxes, const ReadOptions& options, double factor = 1.0);

// Record ranges for a derived field's reduction over `avgaxes`: chunks of
// about `chunk_bytes` when records are averaged, the whole range otherwise.
std::vector<std::pair<long, long>> reduction_chunks(const Field& f, long startrec, long endrec,
                                                    const std::vector<int>& avgaxes);

}  // namespace kestory

namespace kestory::field_arith {

using Axes = std::vector<std::size_t>;

inline bool has_axis(const Axes& axes, std::size_t a) { return std::find(axes.begin(), axes.end(), a) != axes.end(); }

inline ReadOptions whole_domain(ReadOptions options) {
    options.binlimits.reset();
    return options;
}

// Bytes of `values` doubles per bin over the whole grid: what one record of a
// field's read holds at its peak, to size the streamed chunks.
inline std::size_t record_bytes(const Field& f, std::size_t values) {
    std::size_t n = sizeof(double) * values;
    for (const auto& g : f.grid) n *= std::max<std::size_t>(g.size(), 1);
    return n;
}

template <class A>
std::size_t components(const A& a) {
    return a.dimension() ? a.shape(a.dimension() - 1) : 1;
}

template <class A>
std::size_t block_of(const A& a) {
    const std::size_t nc = components(a);
    return nc ? a.size() / nc : 0;
}

// Zeros shaped as `like` with `nc` components.
template <class A>
A with_components(const A& like, std::size_t nc) {
    std::vector<std::size_t> shape(like.shape().begin(), like.shape().end());
    if (shape.empty()) shape.push_back(nc);
    else shape.back() = nc;
    if constexpr (std::is_same_v<A, FieldArray>) return field_zeros(shape[0], shape[1], shape[2], shape[3], shape[4]);
    else return array_zeros(shape);
}

template <class A>
void require_components(const A& a, std::size_t nc, const std::string& what) {
    if (a.dimension() == 0 || components(a) != nc) {
        throw FormatError(what + " needs " + std::to_string(nc) + " components, not " +
                          std::to_string(a.dimension() ? components(a) : 0));
    }
}

// The two arrays must cover the same bins and records.
template <class A>
void require_same_block(const A& a, const A& b) {
    bool same = block_of(a) == block_of(b) && a.dimension() == b.dimension();
    for (std::size_t ax = 0; same && ax + 1 < a.dimension(); ++ax) same = a.shape(ax) == b.shape(ax);
    if (!same) throw FormatError("the arrays combined cover different bins or records");
}

template <class A>
void scale(A& a, double factor) {
    if (factor == 1.0) return;
    for (double& v : a) v *= factor;
}

// a += k * b, value by value.
template <class A>
void add_scaled(A& a, const A& b, double k) {
    require_same_block(a, b);
    if (a.size() != b.size()) throw FormatError("the arrays combined have different numbers of components");
    double* pa = a.data();
    const double* pb = b.data();
    for (std::size_t i = 0; i < a.size(); ++i) pa[i] += k * pb[i];
}

// The mean over `avgaxes` of one whole array.
inline Array mean_of(const FieldArray& data, const std::vector<int>& avgaxes) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(data);
    return numerics::mean_over_axes(numerics::to_array(data), axes);
}

// Divides every record and component of `data` by f, then by the bin volume.
void divide_by_volumes(FieldArray& data, const Volumes& V, double f);

// The mean over `avgaxes` of a field that is the quotient num / den (times
// `factor`): both are summed first and divided once, unless no axis is averaged
// (the field's own read) or the components are (the base mean of that read).
template <class Self>
Array averaged_quotient(Self& self, Field& num, Field& den, long startrec, long endrec, const std::vector<int>& avgaxes,
                        const ReadOptions& options, double factor = 1.0) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(self.read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return self.Field::averaged_data(startrec, endrec, avgaxes, options);
    const Field::Summed d = den.summed_data(startrec, endrec, avgaxes, options);
    const Field::Summed n = num.summed_data(startrec, endrec, avgaxes, options);
    Array out = ratio_zero_fill(n.sum, d.sum);
    scale(out, factor);
    return out;
}

}  // namespace kestory::field_arith
