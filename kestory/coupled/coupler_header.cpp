/*
 * Reads the coupler header and turns its cell bounds into checked ranges. header_cell checks one
 * named cell index, and header_range pairs an axis's first and last cell for one band.
 * coupler_cells gathers the overlap and constraint bands of all three axes, plus an optional
 * continuum density. Any missing, non-positive or reversed entry raises FormatError naming the
 * file and the entry.
 */
#include "kestory/coupled/coupler_header.hpp"

#include <cmath>

#include "kestory/core/exceptions.hpp"

namespace kestory {

CouplerHeaderData::CouplerHeaderData(const std::string& kovdir) { parse_file(kovdir, "coupler_header"); }

namespace {

long header_cell(const HeaderData& header, const std::string& name) {
    if (!header.has(name)) throw FormatError(header.source() + " defines no \"" + name + "\"");
    const long cell = header.get_int(name);
    if (cell < 1) {
        throw FormatError(header.source() + ": " + name + " = " + std::to_string(cell) +
                          ", cells are counted from 1");
    }
    return cell;
}

CellRange header_range(const HeaderData& header, char axis, const std::string& band) {
    // For axis 'j' and band "olap" the names are jcmin_olap and jcmax_olap.
    const std::string lo = std::string(1, axis) + "cmin_" + band, hi = std::string(1, axis) + "cmax_" + band;
    const CellRange range{header_cell(header, lo), header_cell(header, hi)};
    if (range.max < range.min) {
        throw FormatError(header.source() + ": " + hi + " = " + std::to_string(range.max) + " is below " + lo + " = " +
                          std::to_string(range.min));
    }
    return range;
}

}  // namespace

CouplerCells coupler_cells(const HeaderData& header) {
    CouplerCells cells;
    const char axes[3] = {'i', 'j', 'k'};
    for (int a = 0; a < 3; ++a) {
        cells.olap[a] = header_range(header, axes[a], "olap");
        cells.cnst[a] = header_range(header, axes[a], "cnst");
    }
    if (header.has("density_cfd")) {
        const double rho = header.get_double("density_cfd");
        // The test is written as a negation so that a NaN, which fails rho > 0, is rejected as
        // well.
        if (!(rho > 0) || !std::isfinite(rho)) {
            throw FormatError(header.source() + ": density_cfd = " + header.get("density_cfd") +
                              " is not a positive number");
        }
        cells.density_cfd = rho;
    }
    return cells;
}

}  // namespace kestory
