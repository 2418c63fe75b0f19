/*
 * Reads the serial solver's binned records through BinnedRawData, taking cell counts and lengths
 * from the header and adding one halo layer of cells below and one above in y. The constructor's
 * order matters: take_header_sizes sets nrx, nry and the lengths that get_gridtopology divides,
 * and get_gridtopology sets the dx, dy and dz that get_gridvolumes multiplies. Each count and
 * length is checked before the grid is sized from it.
 */
#include "kestory/serial_cfd/serial_cfd_rawdata.hpp"

#include <cmath>
#include <cstdio>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"
#include <xtensor/xview.hpp>

namespace kestory {

namespace {

// Bounds a cell count read from the header, so that no allocation follows
// from a damaged number before a file's size has borne it out.
long cell_count(const HeaderData& header, const std::string& key) {
    // 2^24 = 16777216 cells per axis at most; zero, a negative count or a larger one is a
    // FormatError naming the key.
    constexpr long max_cells = 1L << 24;
    const long n = header.get_int(key);
    if (n < 1 || n > max_cells) {
        throw FormatError(header.source() + ": \"" + key + "\" is " + std::to_string(n) +
                          ", not a cell count between 1 and " + std::to_string(max_cells));
    }
    return n;
}

double length(const HeaderData& header, const std::string& key) {
    const double L = header.get_double(key);
    // The isfinite test catches NaN and infinity, and L <= 0 rejects zero, which would make a cell
    // width zero.
    if (!std::isfinite(L) || L <= 0) {
        throw FormatError(header.source() + ": \"" + key + "\" is " + header.get(key) + ", not a finite positive length");
    }
    return L;
}

std::string positions_text(const Axis1D& y) {
    std::string out = "[";
    for (std::size_t j = 0; j < y.size(); ++j) out += (j ? ", " : "") + repr_double(y(j));
    return out + "]";
}

}  // namespace

Serial_CFD_RawData::Serial_CFD_RawData(const std::string& fdir_in, const std::string& fname_in,
                                       const std::string& dtype_in, long nperbin_in)
    : BinnedRawData(dtype_in, nperbin_in) {
    locate_files(fdir_in, fname_in);
    header = read_header(fdir);
    check_layout();
    take_header_sizes();
    GridTopology topo = get_gridtopology();
    nbins = topo.nbins;
    grid = topo.centres;
    say("yL = " + repr_double(yL) + " ny = " + std::to_string(nry - 2) + " dy = " + repr_double(dy) +
        " y positions = " + positions_text(grid[1]));
    maxrec = get_maxrec();
    maxrec_is_real = !separate_outfiles;
}

std::shared_ptr<HeaderData> Serial_CFD_RawData::read_header(const std::string& dir) {
    try {
        return std::make_shared<Serial_CFD_HeaderData>(dir);
    } catch (const FileNotFound& err) {
        throw DataNotAvailable(std::string(err.what()) + " (the serial solver's header)");
    }
}

void Serial_CFD_RawData::take_header_sizes() {
    const long hx = cell_count(*header, "nx"), hy = cell_count(*header, "ny"), hz = cell_count(*header, "nz");
    nx = hx + halox;
    ny = hy + haloy;
    nz = hz + haloz;
    // The solver is two-dimensional: a record holds one layer in z, whatever nz says.
    nrx = hx;
    // With ny = 20 in the header, a record holds 22 cells in y, while ny becomes 21 by adding
    // haloy.
    nry = hy + 2;
    nrz = 1;
    xL = length(*header, "lx");
    yL = length(*header, "ly");
    zL = length(*header, "lz");
    xyzL = {xL, yL, zL};
    // Taken in 128 bits so the product of the counts and nperbin cannot wrap before it is compared
    // with 2^40 values.
    const __int128 values = static_cast<__int128>(nrx) * nry * nrz * nperbin;
    if (values > (static_cast<__int128>(1) << 40)) {
        throw FormatError(header->source() + ": " + std::to_string(nrx) + " x " + std::to_string(nry) +
                          " cells are too many for one record");
    }
}

GridTopology Serial_CFD_RawData::get_gridtopology() {
    dx = xL / static_cast<double>(nrx);
    // dy divides by the interior cells only: yL = 1 and ny = 20 give dy = 0.05, and the 22 centres
    // run from -0.025 to 1.025 in steps of 0.05.
    dy = yL / static_cast<double>(nry - 2);
    // One layer spans all of z, so its width is zL and its single centre is zL / 2.
    dz = zL;
    GridTopology topo;
    topo.nbins = {nrx, nry, nrz};
    topo.widths = {dx, dy, dz};
    topo.centres[0] = linspace(dx / 2, xL - dx / 2, nrx);
    // A record holds one halo layer below the fixed wall (y = 0) and one above
    // the moving one (y = yL): the halo-inclusive centres run from -dy/2 to
    // yL + dy/2, as the solver computes them.
    topo.centres[1] = linspace(-0.5 * dy, yL + dy / 2, nry);
    topo.centres[2] = linspace(zL / 2, zL / 2, 1);
    return topo;
}

GridTopology Serial_CFD_RawData::get_grid() {
    say("Call to get_grid are depreciated, please use get_gridtopology instead");
    return get_gridtopology();
}

Volumes Serial_CFD_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    const auto n = [](long v) { return static_cast<std::size_t>(v); };
    Volumes vol(Volumes::shape_type{n(nrx), n(nry), n(nrz), 1});
    // Every cell, halo cells included, has the same volume dx * dy * dz.
    std::fill_n(vol.data(), vol.size(), dx * dy * dz);
    if (!binlimits) return vol;
    std::array<std::size_t, 3> lo{0, 0, 0}, hi{n(nrx), n(nry), n(nrz)};
    for (std::size_t a = 0; a < 3; ++a) {
        if (!(*binlimits)[a]) continue;
        check_binrange(*(*binlimits)[a], a, hi[a]);
        lo[a] = static_cast<std::size_t>((*binlimits)[a]->first);
        hi[a] = static_cast<std::size_t>((*binlimits)[a]->second);
    }
    // Each axis given in binlimits narrows the volumes to the range from first to second, with
    // second excluded by xt::range; axes without limits keep all their cells.
    return xt::view(vol, xt::range(lo[0], hi[0]), xt::range(lo[1], hi[1]), xt::range(lo[2], hi[2]), xt::all());
}

}  // namespace kestory
