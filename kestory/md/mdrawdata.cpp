/*
 * Turns a simulation header into the MD bin grid and serves it to MD_RawData. md_cpol_bins
 * resolves the cylindrical flag, storing a default when the header lacks it. md_gridtopology
 * validates the bin counts and the size of one record, chooses Cartesian or cylindrical domain
 * lengths, and lays out centred coordinates. md_gridvolumes multiplies the bin widths, scaling by
 * radius for cylindrical bins, and cuts the result to bin limits. MD_RawData's constructor runs
 * these steps in order after locating its files, then caches the widths, counts and maxrec.
 */
#include "kestory/md/mdrawdata.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"
#include <xtensor/xview.hpp>

namespace kestory {

namespace {

// A NaN, zero or negative length would give NaN, empty or reversed grids without a word.
double domain_length(const HeaderData& header, const std::string& key) {
    const double L = header.get_double(key);
    if (!std::isfinite(L) || L <= 0) {
        throw FormatError(header.source() + ": \"" + key + "\" is " + header.get(key) +
                          ", not a finite positive length");
    }
    return L;
}

double cylinder_thickness(const HeaderData& header) {
    const double outer = header.get_double("r_io"), inner = header.get_double("r_oi");
    // Equal radii are rejected too, since they would give a zero radial thickness.
    if (!std::isfinite(outer) || !std::isfinite(inner) || !(outer > inner)) {
        throw FormatError(header.source() + ": the outer radius \"r_io\" (" + header.get("r_io") +
                          ") must be finite and greater than the inner radius \"r_oi\" (" + header.get("r_oi") + ")");
    }
    return outer - inner;
}

}  // namespace

bool md_cpol_bins(HeaderData& header) {
    // Any nonzero integer counts as cylindrical.
    if (header.has("cpol_bins")) return header.get_int("cpol_bins") != 0;
    // The default is written back into the header so that later lookups of "cpol_bins" succeed;
    // this is why the header is taken by non-const reference.
    header.set("cpol_bins", "0");
    return false;
}

MDGridTopology md_gridtopology(const HeaderData& header, bool cpol_bins, long nperbin) {
    MDGridTopology topo;
    // 2^24 is 16,777,216 bins per axis.
    constexpr long max_bins = 1L << 24;
    for (int a = 0; a < 3; ++a) {
        const std::string key = "gnbins" + std::to_string(a + 1);
        topo.nbins[a] = header.get_int(key);
        if (topo.nbins[a] < 1 || topo.nbins[a] > max_bins) {
            throw FormatError(header.source() + ": \"" + key + "\" is " + std::to_string(topo.nbins[a]) +
                              ", not a bin count between 1 and " + std::to_string(max_bins));
        }
    }
    // The product is computed in 128 bits so it cannot overflow. nperbin below 1 is counted as 1,
    // so the bin count alone is still bounded. Two axes at 2^24 each already give 2^48, which is
    // over the 2^40 limit.
    const __int128 total = static_cast<__int128>(topo.nbins[0]) * topo.nbins[1] * topo.nbins[2] * std::max(nperbin, 1L);
    if (total > (static_cast<__int128>(1) << 40)) {
        throw FormatError(header.source() + ": bin counts " + std::to_string(topo.nbins[0]) + " x " +
                          std::to_string(topo.nbins[1]) + " x " + std::to_string(topo.nbins[2]) +
                          " are too many for one record");
    }
    std::array<double, 3>& domain = topo.domain;
    if (cpol_bins) {
        // Cylindrical bins span the radial thickness, a full 2π of angle, and the axial length
        // from globaldomain3.
        domain = {cylinder_thickness(header), 2.0 * std::numbers::pi, domain_length(header, "globaldomain3")};
    } else {
        domain = {domain_length(header, "globaldomain1"), domain_length(header, "globaldomain2"),
                  domain_length(header, "globaldomain3")};
    }
    for (int a = 0; a < 3; ++a) {
        const double L = domain[a];
        const double w = L / static_cast<double>(topo.nbins[a]);
        topo.widths[a] = w;
        // Centres run from -L/2 + w/2 to L/2 - w/2, so the grid is centred on zero. For example, L
        // = 10 and 4 bins give w = 2.5 and centres at -3.75, -1.25, 1.25 and 3.75.
        topo.centres[a] = linspace(-L / 2 + w / 2, static_cast<double>(topo.nbins[a]) * w - L / 2 - w / 2, topo.nbins[a]);
    }
    return topo;
}

Volumes md_gridvolumes(const Grid& grid, const std::array<double, 3>& widths, bool cpol_bins, const HeaderData& header,
                       const std::optional<BinLimits>& binlimits) {
    std::array<double, 3> width = widths;
    for (int a = 0; a < 3; ++a) {
        // The spacing of the grid itself takes precedence over the passed widths whenever an axis
        // has at least two points.
        if (grid[a].size() > 1) width[a] = grid[a](1) - grid[a](0);
    }
    const std::size_t nx = grid[0].size(), ny = grid[1].size(), nz = grid[2].size();
    Volumes vol = zeros_of<Volumes>(Volumes::shape_type{nx, ny, nz, 1});
    // The radial centres are offsets about zero, so adding the mid radius gives the actual radius.
    // For example, r_oi = 1, r_io = 3 and 4 bins give a mid radius of 2, width 0.5, and radii
    // 1.25, 1.75, 2.25 and 2.75.
    const double mid_radius = cpol_bins ? 0.5 * (header.get_double("r_oi") + header.get_double("r_io")) : 0.0;
    for (std::size_t i = 0; i < nx; ++i) {
        const double base = width[0] * width[1] * width[2];
        // The cylindrical volume is taken as r dr dθ dz at the bin centre.
        const double v = cpol_bins ? (grid[0](i) + mid_radius) * base : base;
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t k = 0; k < nz; ++k) vol(i, j, k, 0) = v;
    }
    if (!binlimits) return vol;
    std::array<std::size_t, 3> lo{0, 0, 0}, hi{nx, ny, nz};
    for (std::size_t a = 0; a < 3; ++a) {
        if (!(*binlimits)[a]) continue;
        // The limit pair is validated against the axis length before it is used. xt::range treats
        // `second` as exclusive.
        check_binrange(*(*binlimits)[a], a, hi[a]);
        lo[a] = static_cast<std::size_t>((*binlimits)[a]->first);
        hi[a] = static_cast<std::size_t>((*binlimits)[a]->second);
    }
    // The trailing axis of length 1 is kept whole.
    return xt::view(vol, xt::range(lo[0], hi[0]), xt::range(lo[1], hi[1]), xt::range(lo[2], hi[2]), xt::all());
}

MD_RawData::MD_RawData(const std::string& fdir_in, const std::string& fname_in, const std::string& dtype_in,
                       long nperbin_in)
    : BinnedRawData(dtype_in, nperbin_in) {
    // locate_files must run first, because it sets fdir and separate_outfiles, which the header
    // read and maxrec_is_real depend on.
    locate_files(fdir_in, fname_in);
    header = read_header(fdir);
    cpol_bins = md_cpol_bins(*header);
    // The layout is checked before the topology is derived from the header.
    check_layout();
    GridTopology topo = get_gridtopology();
    nbins = topo.nbins;
    grid = topo.centres;
    dx = topo.widths[0];
    dy = topo.widths[1];
    dz = topo.widths[2];
    maxrec = get_maxrec();
    // maxrec is treated as real only when all records are in one file.
    maxrec_is_real = !separate_outfiles;
}

std::shared_ptr<HeaderData> MD_RawData::read_header(const std::string& dir) {
    return std::make_shared<MDHeaderData>(dir);
}

GridTopology MD_RawData::get_gridtopology() {
    MDGridTopology topo = md_gridtopology(*header, cpol_bins, nperbin);
    domain = topo.domain;
    return topo;
}

Volumes MD_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    return md_gridvolumes(grid, {dx, dy, dz}, cpol_bins, *header, binlimits);
}

GridTopology MD_RawData::get_bintopology() {
    // Prints a deprecation notice on every call, then forwards to get_gridtopology.
    say("Call to get_bintopology are depreciated, please use get_gridtopology instead");
    return get_gridtopology();
}

Volumes MD_RawData::get_binvolumes(const std::optional<BinLimits>& binlimits) {
    say("Calls to get_binvolumes are deprecated, please use get_gridvolumes instead");
    return get_gridvolumes(binlimits);
}

}  // namespace kestory
