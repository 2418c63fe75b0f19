#pragma once
// The coupler's "kov/coupler_header": the continuum cells (counted from 1) of
// the overlap band and of the band where the MD is constrained, per axis, and
// the continuum density.
#include <array>
#include <optional>
#include <string>

#include "kestory/core/headerdata.hpp"

namespace kestory {

class CouplerHeaderData : public HeaderData {
public:
    // Parses kovdir + "coupler_header"; FileNotFound when it is missing.
    explicit CouplerHeaderData(const std::string& kovdir);
};

struct CellRange {
    long min = 1, max = 1;  // first and last cell, counted from 1
    long count() const { return max - min + 1; }
};

struct CouplerCells {
    std::array<CellRange, 3> olap, cnst;
    // Nothing when the header gives none.
    std::optional<double> density_cfd;
};

// The ranges of `header`. FormatError naming the file and the name when one is
// missing or not a whole number, a first cell below 1 or a last cell before
// the first; the same for a density that is not a positive number.
CouplerCells coupler_cells(const HeaderData& header);

}  // namespace kestory
