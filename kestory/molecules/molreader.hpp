#pragma once
// What the molecule view asks of every molecule source: positions by record,
// one type and one tag per molecule, and bonded pairs.
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <xtensor/xtensor.hpp>

#include "kestory/core/fieldarray.hpp"

namespace kestory {

// [molecule, axis, record], molecule fastest: a frame of the raw trajectory
// (all x, then all y, then all z) is one contiguous block, so reads land in place.
using Positions = xt::xtensor<float, 3, xt::layout_type::column_major, BigArrayAllocator<float>>;

Positions positions_zeros(std::size_t n, std::size_t nrec);

// One record of positions, as get_connections looks at it.
struct FrameRef {
    const float* data = nullptr;
    std::size_t n = 0;
    float at(std::size_t molecule, std::size_t axis) const { return data[axis * n + molecule]; }
};
FrameRef frame_of(const Positions& pos, std::size_t rec = 0);

// 0-based molecule indices; (0, 0) alone means nothing to connect.
using BondPairs = std::vector<std::pair<long, long>>;

class MoleculeReader {
public:
    virtual ~MoleculeReader() = default;
    // Last record available, counted from 0.
    virtual long maxrec() const = 0;
    // Counts again the frames now complete on disk (a run still writing) and
    // returns the new maxrec; a frame being written is not counted, and a
    // frame once counted stays counted. Sources that do not grow keep theirs.
    virtual long refresh() { return maxrec(); }
    virtual long n() const = 0;
    virtual std::vector<std::string> labels() const = 0;
    // Records start ... end inclusive.
    virtual Positions read_pos(long start, long end) = 0;
    virtual std::vector<std::string> read_moltype() = 0;
    virtual std::vector<double> read_tags() = 0;
    virtual BondPairs read_chains(const FrameRef& pos) = 0;
};

}  // namespace kestory
