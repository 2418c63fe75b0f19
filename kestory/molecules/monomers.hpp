#pragma once
// The MD code's monomer files (chains of bonded molecules) and its moving
// surface grid.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestory/molecules/molreader.hpp"

namespace kestory {

// All monomer lines of all files, row after row; every row has `ncols` integers.
struct Monomers {
    std::size_t ncols = 0;
    std::vector<long> values;
    std::size_t rows() const { return ncols == 0 ? 0 : values.size() / ncols; }
    long at(std::size_t row, std::size_t col) const { return values[row * ncols + col]; }
};

// The files fdir + filename + "_*", in directory-listing order (none: no rows).
// FormatError naming the file and line for a word that is not an integer, a row
// of another length than the first, fewer than two columns, or a bond-flag word
// (the last four of seven or more columns) outside 0 ... 2^31 - 1.
Monomers read_monomers(const std::string& fdir, const std::string& filename = "monomers");

// The paths read_monomers reads, in its order.
std::vector<std::string> monomer_files(const std::string& fdir, const std::string& filename = "monomers");
// Appends the lines of one monomer file to `m`, with read_monomers' checks.
void append_monomer_file(Monomers& m, const std::string& path);

// The monomer rows of a directory, read again only when a monomer file
// appears, goes or changes size or time: the molecule view asks for the
// chains at every record change, and the files hold a row per molecule.
class MonomerCache {
public:
    const Monomers& get(const std::string& fdir, const std::string& filename = "monomers");
    long reads() const { return reads_; }

private:
    struct Stamp {
        std::string path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time{};
        bool operator==(const Stamp&) const = default;
    };
    static std::vector<Stamp> stamps_of(const std::vector<std::string>& paths);
    std::string where_;
    std::vector<Stamp> stamps_;
    Monomers rows_;
    bool held_ = false;
    long reads_ = 0;
};

// Consecutive rows of one chain (non-zero) whose molecules lie closer than
// maxdist, as 0-based index pairs; nothing found gives the single pair (0, 0).
BondPairs get_connections(const Monomers& chains, const FrameRef& pos, double maxdist = 5.0);

// The grid points of the surface at record `rec`, in the order that draws it
// as one line tracing a mesh: 2 * ny * nz points each.
struct SurfaceLine {
    std::vector<double> x, y, z;
};
SurfaceLine read_grid(long rec, const std::string& filename = "./results/surface.grid", long ny = 100, long nz = 100);

}  // namespace kestory
