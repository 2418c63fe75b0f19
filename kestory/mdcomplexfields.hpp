#pragma once
// MD fields derived from the primary ones: ratios and combinations of counts,
// summed velocities, energies and pressure tensors, with sum-first averaging.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kestory/mdfields.hpp"

namespace kestory {

// The base of every derived MD field. It builds its sub-fields first, then
// takes the reader of one of them (`inherit_from`).
class MD_complexField : public MDField {
protected:
    MD_complexField() = default;
    // Takes `source`'s reader and parameters; maxrec becomes the smallest
    // maxrec of `inputs` (the reader's own when empty).
    void inherit_from(const MDField& source, std::initializer_list<const Field*> inputs = {});
    // header, nperbin, cpol_bins, plotfreq, axislabels and labels of `sub`.
    void inherit_parameters(const MDField& sub);
    bool reads_raw_records() const override { return false; }
};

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

// Record ranges for a derived field's reduction over `avgaxes`: chunks of
// about `chunk_bytes` when records are averaged, the whole range otherwise.
std::vector<std::pair<long, long>> reduction_chunks(const Field& f, long startrec, long endrec,
                                                    const std::vector<int>& avgaxes);

}  // namespace kestory
