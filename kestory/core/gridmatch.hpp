#pragma once
// Whether two runs' results lie on one grid, so that they may be subtracted
// bin by bin. Coordinates written by different runs agree only to rounding, so
// "the same" allows a relative slack; a different bin count or extent never
// passes.
#include <span>
#include <string>

#include "kestory/core/fieldarray.hpp"

namespace kestory {

// Coordinates may differ by this share of the axis' extent and still count as one grid.
inline constexpr double grid_tolerance = 1e-6;

// "8 × 16 × 4 bins over [0.625, 9.375] × [0.625, 19.38] × [0.625, 4.375]": the
// count and the first and last bin centre along each axis.
std::string grid_text(std::span<const Axis1D> axes);

// Same number of axes, of points along each, every coordinate within rounding.
bool same_grid(std::span<const Axis1D> a, std::span<const Axis1D> b);

// DataMismatch naming both runs and their grids when they differ.
void check_same_grid(std::span<const Axis1D> a, std::span<const Axis1D> b, const std::string& name_a,
                     const std::string& name_b);

}  // namespace kestory
