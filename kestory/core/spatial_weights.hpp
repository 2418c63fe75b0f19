#pragma once
// The weights a streamed sum gives the summed spatial axes whose bins differ
// in width (Field::bin_weights); where every summed axis is even the pieces
// are summed exactly as before, through numerics::accumulate.
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "kestory/core/field.hpp"
#include "kestory/core/numerics.hpp"

namespace kestory {

class SpatialWeights {
public:
    SpatialWeights(const Field& f, const std::array<bool, 5>& reduce, const ReadOptions& options) {
        auto w = f.bin_weights(options);
        for (std::size_t a = 0; a < 3; ++a) if (reduce[a]) weights_[a] = std::move(w[a]);
    }
    // Data whose bins are not the reader's (a field on a grid of its own) are summed plainly.
    void fit(const std::array<std::size_t, 5>& window) {
        for (std::size_t a = 0; a < 3; ++a) if (weights_[a].size() != window[a]) weights_[a].clear();
    }
    bool any() const {
        return std::any_of(weights_.begin(), weights_.end(), [](const auto& w) { return !w.empty(); });
    }
    // Adds the piece `in` (of `b`, laid out by `shape` and b's strides) into `out`.
    void add(const RecordBlock& b, const double* in, const std::vector<std::size_t>& shape, double* out,
             const std::vector<std::ptrdiff_t>& out_strides) const {
        const std::vector<std::ptrdiff_t> in_strides(b.strides.begin(), b.strides.end());
        if (!any()) {
            numerics::accumulate(in, shape, in_strides, out, out_strides);
            return;
        }
        std::vector<const double*> w(5, nullptr);
        for (std::size_t a = 0; a < 3; ++a) if (!weights_[a].empty()) w[a] = weights_[a].data() + b.offset[a];
        numerics::accumulate_weighted(in, shape, in_strides, out, out_strides, w);
    }

private:
    std::array<std::vector<double>, 3> weights_;
};

}  // namespace kestory
