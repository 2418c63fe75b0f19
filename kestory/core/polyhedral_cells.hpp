#pragma once
// polyhedral_cells on faces held flat (offsets plus one array of 32-bit point
// labels), as the OpenFOAM mesh keeps them; numerics.hpp has the nested form.
#include <cstdint>
#include <span>

#include "kestory/core/flat_lists.hpp"
#include "kestory/core/numerics.hpp"

namespace kestory::numerics {

CellGeometry polyhedral_cells(const Array& points, const FlatLists<std::int32_t>& faces,
                              const std::vector<std::int64_t>& owner, const std::vector<std::int64_t>& neighbour,
                              std::size_t ninner, std::size_t ncells);
CellGeometry polyhedral_cells(const Array& points, const FlatLists<std::int32_t>& faces, std::span<const std::int32_t> owner,
                              std::span<const std::int32_t> neighbour, std::size_t ninner, std::size_t ncells);

}  // namespace kestory::numerics
