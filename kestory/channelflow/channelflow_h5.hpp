#pragma once
// What the reader takes from a channelflow HDF5 file, without HDF5's headers:
// the root attributes, the /geom points and the velocity dataset. Every call
// goes through one lock (Debian's serial HDF5 is not thread-safe) and HDF5's
// own error printing is off: a broken file is a FormatError naming it.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestory::channelflow_h5 {

// The root attributes that are single numbers (Nx, Ny, Nz, Nxpad, Lx, a, ...),
// and the lengths of /geom/x, /geom/y, /geom/z when the file has them as 1-D
// datasets.
struct FileGeometry {
    std::map<std::string, double> attributes;
    std::array<std::optional<std::size_t>, 3> point_counts;
};
FileGeometry read_geometry(const std::string& path);

// /geom/x, /geom/y or /geom/z (axis 0, 1, 2), which must hold `count` points:
// the caller checks the length first, so nothing is sized by the file alone.
std::vector<double> read_points(const std::string& path, int axis, std::size_t count);

// The declared dimensions of the first member (in name order) of the group
// "data". FormatError naming the file when it is not HDF5, has no group
// "data" or that member is not a dataset of reals.
std::vector<std::size_t> velocity_extent(const std::string& path);

// Reads the velocity dataset in storage order, one component (the slowest
// axis) at a time into `values`, which holds `per_component` doubles, handing
// each to `take(component)`; FormatError when the dataset is not 3 components
// of `per_component` values or cannot be read.
void read_velocity(const std::string& path, double* values, std::size_t per_component,
                   const std::function<void(std::size_t component)>& take);

}  // namespace kestory::channelflow_h5
