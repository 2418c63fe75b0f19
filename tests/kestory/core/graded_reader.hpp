#pragma once
// An MD reader told that its bins differ in width along some axes, as a
// graded mesh's reader says: means over those axes weight the bins.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kestory/md/mdrawdata.hpp"

namespace qvtest {

// Per axis the n + 1 bin edges, or none where the bins are even.
using BinEdges = std::array<std::vector<double>, 3>;

class GradedReader : public kestory::MD_RawData {
public:
    GradedReader(const std::string& dir, long nperbin, BinEdges edges, bool masks = false)
        : MD_RawData(dir, "vbins", "d", nperbin), edges_(std::move(edges)), masks_(masks) {}
    std::vector<double> bin_edges(std::size_t axis) const override { return axis < 3 ? edges_[axis] : std::vector<double>{}; }
    bool masks_cells() const override { return masks_; }

private:
    BinEdges edges_;
    bool masks_;
};

}  // namespace qvtest
