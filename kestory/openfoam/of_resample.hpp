#pragma once
// A mesh whose cells do not form a tensor-product grid, sampled on a regular
// grid over its bounding box: each grid point takes the value of the mesh cell
// that holds it (found with VTK's cell locator), points outside the mesh none.
#include <array>
#include <vector>

#include "kestory/core/fieldarray.hpp"
#include "kestory/openfoam/of_mesh_parser.hpp"

namespace kestory {

struct ResampledGrid {
    std::array<long, 3> n{1, 1, 1};
    std::array<double, 3> lo{}, hi{};  // the mesh's bounding box
    Grid centres;                      // n per axis, evenly spaced inside the box
    std::vector<long> cell_of;         // grid index (x fastest) -> mesh cell, -1 outside the mesh
};

// Counts of about `target` cells in all, of near-equal widths over a box of
// these lengths; an axis thinner than such a cell (a 2-D case's single layer)
// gets one.
std::array<long, 3> resample_counts(const std::array<double, 3>& lengths, long target);

ResampledGrid resample_mesh(const FoamMesh& mesh, const std::array<long, 3>& n);

}  // namespace kestory
