#pragma once
// One VTK XML rectilinear-grid file (.vtr) read with VTK's own reader, so that
// every encoding VTK writes is read. VTK reports problems through events and
// its output window, not exceptions: here they become library exceptions
// naming the file, and none of VTK's text reaches the terminal.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kestory {

// Point coordinates along each axis.
using VtrPoints = std::array<std::vector<double>, 3>;

struct VtrContents {
    VtrPoints points;
    std::vector<std::string> cell_arrays;  // names, in file order
};

// Where a cell array goes: value c of cell t (x fastest, then y, then z) to
// planes[c][t]. The file must hold `points` (within rounding) and the array
// with planes.size() values per cell, else a FormatError naming the file.
struct VtrArrayRequest {
    std::string name;
    const VtrPoints* points = nullptr;
    std::vector<double*> planes;
};

// The file's grid and array names; with a request, the array copied as it says.
// FileError when the file cannot be opened, FormatError when VTK cannot read it
// or it does not hold what the request asks.
VtrContents read_vtr(const std::string& path, const VtrArrayRequest* request = nullptr);

}  // namespace kestory
