// Field exports and grid mappings: binned record files, OpenDX volumes, values
// at cell vertices and faces, and wall-normal profiles between an evenly
// spaced and a cosine-clustered grid.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/numerics_interp.hpp"

namespace kestory {

// --- grid interpolator -------------------------------------------------------------

GridInterpolator::GridInterpolator(Grid grid, Array3 values) : grid_(std::move(grid)), values_(std::move(values)) {
    // The grid and values are checked once here, so each later call to operator() interpolates on
    // a grid that has already passed check_regular_grid.
    numerics::check_regular_grid(grid_, values_, "grid interpolator");
}

double GridInterpolator::operator()(double x, double y, double z) const {
    return numerics::interp_linear_3d(grid_, values_, x, y, z);
}

namespace {

// Names of the three spatial axes, indexed by axis number, used only in error messages.
const char* const kAxisNames[] = {"x", "y", "z"};

// Formats one number with a printf format; snprintf cuts output longer than the 64-byte buffer
// instead of overrunning it.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The chosen component of record `rec` of a Field array, as a 3-D block.
Array3 component_block(const FieldArray& data, std::size_t rec, std::size_t component) {
    // Assumes each record of each component holds its nx*ny*nz values contiguously, components
    // outermost and records next, in the same order the Array3 stores them.
    const std::size_t nx = data.shape(0), ny = data.shape(1), nz = data.shape(2);
    const std::size_t nxyz = nx * ny * nz;
    Array3 block = zeros_of<Array3>(Array3::shape_type{nx, ny, nz});
    // Offset of the wanted block: with nx = ny = nz = 2 (nxyz = 8), three records, component 1 and
    // rec 2 it is (1 * 3 + 2) * 8 = 40.
    const double* src = data.data() + (component * data.shape(3) + rec) * nxyz;
    std::copy(src, src + nxyz, block.data());
    return block;
}

// The lines of one OpenDX volume of vertex values.
void write_dx(std::ostream& out, const Array3& vertices, const std::array<double, 3>& origin,
              const std::array<double, 3>& width, const std::string& family) {
    const std::size_t n0 = vertices.shape(0), n1 = vertices.shape(1), n2 = vertices.shape(2);
    // Counts are written as doubles with no decimals in fields eight wide; the same text serves
    // the positions and connections objects.
    const std::string counts = format("%8.0f", static_cast<double>(n0)) + format("%8.0f", static_cast<double>(n1)) +
                               format("%8.0f", static_cast<double>(n2));
    out << "object 1 class gridpositions counts" << counts << "\n";
    // Origin, then one delta line per axis, so the volume is a regular lattice with spacing
    // width[a] along axis a only.
    out << "origin" << format("%16g", origin[0]) << format("%16g", origin[1]) << format("%16g", origin[2]) << "\n";
    out << "delta " << format("%16g", width[0]) << " 0 0\n";
    out << "delta 0 " << format("%16g", width[1]) << " 0\n";
    out << "delta 0 0 " << format("%16g", width[2]) << "\n";
    out << "object 2 class gridconnections counts" << counts << "\n";
    // "data follows": the standard OpenDX form; a bare "follows" is refused by other DX readers.
    out << "object 3 class array type double rank 0 items" << format("%8.0f", static_cast<double>(n0 * n1 * n2))
        << " data follows\n";
    // x slowest, z fastest; three values to a line.
    int on_line = 0;
    // Values go out with x slowest and z fastest, matching the delta order above.
    for (std::size_t i = 0; i < n0; ++i) {
        for (std::size_t j = 0; j < n1; ++j) {
            for (std::size_t k = 0; k < n2; ++k) {
                out << format("%16E", vertices(i, j, k));
                // A line is closed after every third value; the trailing space before the newline
                // is part of the written format.
                if (++on_line == 3) {
                    out << " \n";
                    on_line = 0;
                }
            }
        }
    }
    // When the value count is not a multiple of three the last short line is closed with padding
    // before the field object.
    if (on_line != 0) out << "           \n";
    // The closing field object is named after the family passed in.
    out << "object \"" << family << "\" class field \n";
}

}  // namespace

// --- helpers shared by the operations below ------------------------------------------

namespace {

// Spacing of the first two centres of an axis; a single bin has the reader's bin width.
double axis_width(const Field& f, std::size_t axis) {
    const Axis1D& g = f.grid[axis];
    // With two or more centres the spacing of the first two stands for the whole axis, as the DX
    // delta needs one width per axis.
    if (g.size() > 1) return g(1) - g(0);
    // A single bin has no spacing to measure, so the reader's dx, dy or dz for that axis is used.
    const std::array<double, 3> w{f.Raw->dx, f.Raw->dy, f.Raw->dz};
    return w[axis];
}

// The reader's own faces where its bins differ in width; elsewhere N + 1
// positions evenly spaced from half a width before the first centre to half
// a width beyond the last.
Axis1D face_positions(const Field& f, std::size_t axis) {
    const Axis1D& g = f.grid[axis];
    const std::vector<double> edges = f.Raw->bin_edges(axis);
    // The reader's edges are used only when there are exactly N + 1 of them for N centres; any
    // other count falls back to even spacing.
    if (edges.size() == g.size() + 1) {
        Axis1D faces = Axis1D::from_shape({edges.size()});
        std::copy(edges.begin(), edges.end(), faces.begin());
        return faces;
    }
    const double w = axis_width(f, axis);
    // For example centres 0.5, 1.5, 2.5 give w = 1 and faces linspace(0, 3, 4) = 0, 1, 2, 3.
    return linspace(g(0) - 0.5 * w, g(g.size() - 1) + 0.5 * w, static_cast<long>(g.size()) + 1);
}

// Interpolation needs one value per grid centre, so any of the three block lengths differing from
// the grid's bin counts throws.
void check_block_matches_grid(const Field& f, const Array3& block, const std::string& what) {
    for (std::size_t a = 0; a < 3; ++a) {
        if (block.shape(a) != f.grid[a].size()) {
            throw FormatError(f.fdir + ": " + what + ": data of shape " +
                              shape_text({block.shape(0), block.shape(1), block.shape(2)}) + " do not match the grid's " +
                              shape_text({f.grid[0].size(), f.grid[1].size(), f.grid[2].size()}) + " bins");
        }
    }
}

// Returns a reference into the caller's optional, so that optional must outlive every use of the
// result.
const CosineGrid& require_cosine(const Field& f, const std::optional<CosineGrid>& cosine, const std::string& what) {
    if (!cosine) {
        throw FormatError(f.fdir + ": " + what +
                          " needs the cosine grid's Ny, a and b (the wall-normal interval); "
                          "this field's reader does not provide them, so pass them in");
    }
    return *cosine;
}

void check_profile_length(std::size_t have, long Ny, const std::string& what) {
    // Ny below 1 is refused even when the value count would match it.
    if (Ny < 1 || have != static_cast<std::size_t>(Ny)) {
        throw FormatError(what + ": " + std::to_string(have) + " values given for a grid of Ny = " + std::to_string(Ny) +
                          " points");
    }
}

}  // namespace

// --- binned record files -------------------------------------------------------------

void Field::write(const FieldArray& data, const std::string& dir, const std::string& fname, const WriteOptions& options) {
    // Writing is handed straight to the reader, which owns the file format.
    Raw->write(data, dir, fname, options);
}

// --- OpenDX volumes ------------------------------------------------------------------------

std::pair<double, double> Field::write_dx_file(long startrec, long endrec, std::optional<std::string> writedir,
                                               long component, bool norm, std::optional<std::vector<double>> origin,
                                               const ReadOptions& options) {
    // The end record is excluded: records startrec to endrec - 1 are each read and written to
    // their own file.
    if (endrec <= startrec) {
        throw FormatError(fdir + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                          " (end excluded) give no volume to write");
    }
    if (origin && origin->size() != 3) {
        throw FormatError(fdir + ": the DX origin needs three coordinates, got " + std::to_string(origin->size()));
    }
    std::array<double, 3> width{}, corner{};
    for (std::size_t a = 0; a < 3; ++a) {
        // An empty axis has no centres to take a width or a minimum from, so it is refused before
        // either is used.
        if (grid[a].size() == 0) throw FormatError(fdir + ": the " + std::string(kAxisNames[a]) + " axis of the grid is empty");
        width[a] = axis_width(*this, a);
        // The corner is the given origin or, per axis, the smallest centre of the grid.
        corner[a] = origin ? (*origin)[a] : *std::min_element(grid[a].begin(), grid[a].end());
    }
    // Without writedir the files go under the field's own directory.
    const std::string dir = writedir ? with_slash(*writedir) : fdir + "vmd/vol_data/";

    std::vector<double> minima, maxima;
    for (long r = startrec; r < endrec; ++r) {
        FieldArray data = read(r, r, options);
        // The component is checked for each record read, against that read's component count.
        if (component < 0 || static_cast<std::size_t>(component) >= data.shape(4)) {
            throw FormatError(fdir + ": component " + std::to_string(component) + " does not exist (" +
                              std::to_string(data.shape(4)) + " components)");
        }
        // read(r, r) is expected to give one record, so index 0 of the record axis is the one used
        // below.
        if (data.shape(3) < 1) throw FormatError(fdir + ": record " + std::to_string(r) + " read back empty");
        Array3 block = component_block(data, 0, static_cast<std::size_t>(component));
        if (block.size() == 0) throw FormatError(fdir + ": record " + std::to_string(r) + " holds no bins");
        double* const first = block.data();
        double* const last = first + block.size();
        auto [lo_it, hi_it] = std::minmax_element(first, last);
        double lo = *lo_it, hi = *hi_it;
        // Normalisation maps the record onto [0, 1] only when its range exceeds 1e-14; for values
        // 2 to 6 each v becomes (v - 2) / 4, while a flat record keeps its values and reports its
        // own min and max.
        if (norm && hi - lo > 1e-14) {
            const double range = hi - lo;
            for (double* v = first; v != last; ++v) *v = (*v - lo) / range;
            // The extremes are measured again after scaling, so rounding shows in the returned
            // averages.
            auto [nlo, nhi] = std::minmax_element(first, last);
            lo = *nlo;
            hi = *nhi;
        }
        minima.push_back(lo);
        maxima.push_back(hi);

        // Zooming gives one more point per axis than there are centres, so the header counts are
        // vertex counts while the deltas stay the centre spacing.
        const Array3 vertices = cellcentre2vertex(block, "zoom");
        // Each record goes to its own DATA<r>.dx file in dir.
        const std::string path = dir + "DATA" + std::to_string(r) + ".dx";
        write_file_atomically(path, [&](std::ostream& out) { write_dx(out, vertices, corner, width, family()); });
    }
    // The range check above guarantees at least one record, so this mean never divides by zero.
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    };
    // The averages over the written records of each record's minimum and maximum, taken after any
    // normalisation.
    return {mean(minima), mean(maxima)};
}

// --- vertices, faces and interpolation -------------------------------------------------------

Array3 Field::cellcentre2vertex(const Array3& celldata, const std::string& method) const {
    // "zoom" works on the block alone and never compares it with the grid; only "interp" needs the
    // block to match the grid.
    if (method == "zoom") return numerics::zoom_one_more(celldata);
    if (method == "interp") {
        check_block_matches_grid(*this, celldata, "cellcentre2vertex");
        const GridInterpolator fn = field_interpolator(celldata);
        // The interpolator is evaluated at every face position on each axis, giving N + 1 values
        // along each axis, one per cell corner.
        return interp_3Darrays(fn, face_positions(*this, 0), face_positions(*this, 1), face_positions(*this, 2));
    }
    // Any method other than "zoom" or "interp" throws.
    throw FormatError("Unknown method");
}

Array4 Field::cellcentre2surface(const Array3& celldata, const std::string& method) const {
    // Only interpolation is offered here.
    if (method != "interp") throw FormatError("Unknown method");
    check_block_matches_grid(*this, celldata, "cellcentre2surface");
    const GridInterpolator fn = field_interpolator(celldata);
    const std::size_t nx = celldata.shape(0), ny = celldata.shape(1), nz = celldata.shape(2);
    // The last axis holds six faces per cell: 0 to 2 the lower x, y and z faces, 3 to 5 the upper
    // ones.
    Array4 faces = zeros_of<Array4>(Array4::shape_type{nx, ny, nz, 6});
    // Values on the N + 1 face positions of one axis at the centres of the
    // other two: entries 0 ... N-1 are the lower faces, 1 ... N the upper ones.
    for (std::size_t a = 0; a < 3; ++a) {
        // Only axis a moves to its face positions, so v has N + 1 points along a and the centre
        // counts along the other two axes.
        Grid at = grid;
        at[a] = face_positions(*this, a);
        const Array3 v = interp_3Darrays(fn, at[0], at[1], at[2]);
        // step moves one index up along axis a only; for a = 1 the upper face (i, j, k, 4) takes
        // v(i, j + 1, k).
        const std::array<std::size_t, 3> step{a == 0 ? 1u : 0u, a == 1 ? 1u : 0u, a == 2 ? 1u : 0u};
        for (std::size_t k = 0; k < nz; ++k) {
            for (std::size_t j = 0; j < ny; ++j) {
                for (std::size_t i = 0; i < nx; ++i) {
                    faces(i, j, k, a) = v(i, j, k);
                    faces(i, j, k, a + 3) = v(i + step[0], j + step[1], k + step[2]);
                }
            }
        }
    }
    return faces;
}

GridInterpolator Field::field_interpolator(const Array3& celldata) const {
    check_block_matches_grid(*this, celldata, "field_interpolator");
    // The grid is passed by value, so the interpolator holds its own grid along with the values it
    // was given.
    return GridInterpolator(grid, celldata);
}

Array3 Field::interp_3Darrays(const std::function<double(double, double, double)>& fn, const Axis1D& x, const Axis1D& y,
                              const Axis1D& z) {
    // fn is called once per point of the product of x, y and z, with x slowest and z fastest.
    Array3 out = zeros_of<Array3>(Array3::shape_type{x.size(), y.size(), z.size()});
    for (std::size_t i = 0; i < x.size(); ++i) {
        for (std::size_t j = 0; j < y.size(); ++j) {
            for (std::size_t k = 0; k < z.size(); ++k) out(i, j, k) = fn(x(i), y(j), z(k));
        }
    }
    return out;
}

// --- wall-normal profiles on the cosine grid ---------------------------------------------

Axis1D Field::map_data_lineartocosine(const Axis1D& values, long Ny, double a, double b) {
    // The values are taken as samples on Ny evenly spaced points from a to b; a cubic spline
    // through them is read off at the cosine grid's Ny points on the same interval.
    check_profile_length(values.size(), Ny, "map_data_lineartocosine");
    const Axis1D even = linspace(a, b, Ny);
    const numerics::CubicSpline spline(std::vector<double>(even.begin(), even.end()),
                                       std::vector<double>(values.begin(), values.end()));
    return spline(numerics::cosine_grid(Ny, a, b));
}

// The inverse mapping: samples on the cosine points, spline read off at Ny evenly spaced points
// from a to b.
Axis1D Field::map_data_cosinetolinear(const Axis1D& values, long Ny, double a, double b) {
    check_profile_length(values.size(), Ny, "map_data_cosinetolinear");
    const Axis1D cosine = numerics::cosine_grid(Ny, a, b);
    const numerics::CubicSpline spline(std::vector<double>(cosine.begin(), cosine.end()),
                                       std::vector<double>(values.begin(), values.end()));
    return spline(linspace(a, b, Ny));
}

FieldArray Field::map_3Ddata_cosinetolinear(const FieldArray& data, std::array<bool, 3> flipdir,
                                            std::optional<CosineGrid> cosine) const {
    const CosineGrid& cg = require_cosine(*this, cosine, "map_3Ddata_cosinetolinear");
    // The x and z flags are refused here.
    if (flipdir[0] || flipdir[2]) {
        throw FormatError(fdir + ": map_3Ddata_cosinetolinear: flipping the x or z axis is not defined "
                          "(only the y flag may be set)");
    }
    // A negative Ny compares as 0, so any data with points along y fail this check.
    if (data.shape(1) != static_cast<std::size_t>(std::max(cg.Ny, 0L))) {
        throw FormatError(fdir + ": map_3Ddata_cosinetolinear: the data have " + std::to_string(data.shape(1)) +
                          " points along y but the cosine grid has Ny = " + std::to_string(cg.Ny));
    }
    const std::size_t nx = data.shape(0), ny = data.shape(1), nz = data.shape(2), nrec = data.shape(3),
                      nc = data.shape(4);
    // The result keeps the input's shape; only the values along y change.
    FieldArray out = zeros_of<FieldArray>(FieldArray::shape_type{nx, ny, nz, nrec, nc});
    Axis1D profile = zeros_of<Axis1D>(Axis1D::shape_type{ny});
    for (std::size_t i = 0; i < nx; ++i) {
        for (std::size_t k = 0; k < nz; ++k) {
            for (std::size_t r = 0; r < nrec; ++r) {
                for (std::size_t c = 0; c < nc; ++c) {
                    // One message is printed for every (i, k, record, component) profile mapped.
                    say("(" + std::to_string(i) + ", " + std::to_string(k) + ", " + std::to_string(r) + ", " +
                        std::to_string(c) + ")");
                    for (std::size_t j = 0; j < ny; ++j) profile(j) = data(i, j, k, r, c);
                    // Each y profile is mapped on its own, with no coupling between neighbouring
                    // profiles.
                    const Axis1D mapped = map_data_cosinetolinear(profile, cg.Ny, cg.a, cg.b);
                    for (std::size_t j = 0; j < ny; ++j) out(i, j, k, r, c) = mapped(j);
                }
            }
        }
    }
    return out;
}

std::vector<std::string> Field::write_asciifield(long startrec, long endrec, std::optional<std::string> writedir,
                                                 bool maptocosine, std::array<bool, 3> flipdir,
                                                 std::optional<CosineGrid> cosine, const ReadOptions& options) {
    // cg points into the by-value cosine parameter, so it stays valid for the whole call; null
    // means no mapping.
    const CosineGrid* cg = maptocosine ? &require_cosine(*this, cosine, "write_asciifield") : nullptr;
    const std::string dir = writedir ? with_slash(*writedir) : fdir;
    std::vector<std::string> written;
    // As with the DX files the end record is excluded; an empty range writes nothing and returns
    // an empty list.
    for (long r = startrec; r < endrec; ++r) {
        FieldArray data = read(r, r, options);
        const std::size_t nx = data.shape(0), ny = data.shape(1), nz = data.shape(2), nc = data.shape(4);
        if (data.shape(3) < 1) throw FormatError(fdir + ": record " + std::to_string(r) + " read back empty");
        if (cg) {
            if (ny != static_cast<std::size_t>(std::max(cg->Ny, 0L))) {
                throw FormatError(fdir + ": write_asciifield: the data have " + std::to_string(ny) +
                                  " points along y but the cosine grid has Ny = " + std::to_string(cg->Ny));
            }
            Axis1D profile = zeros_of<Axis1D>(Axis1D::shape_type{ny});
            for (std::size_t c = 0; c < nc; ++c)
                for (std::size_t k = 0; k < nz; ++k)
                    for (std::size_t i = 0; i < nx; ++i) {
                        // This direction maps even to cosine spacing, the reverse of
                        // map_3Ddata_cosinetolinear, and overwrites record 0 in place.
                        for (std::size_t j = 0; j < ny; ++j) profile(j) = data(i, j, k, 0, c);
                        const Axis1D mapped = map_data_lineartocosine(profile, cg->Ny, cg->a, cg->b);
                        for (std::size_t j = 0; j < ny; ++j) data(i, j, k, 0, c) = mapped(j);
                    }
        }
        // Walks one axis of length n, from the top index down when flagged.
        auto index = [&](std::size_t axis, std::size_t step, std::size_t n) { return flipdir[axis] ? n - 1 - step : step; };
        // One file u<r>.asc per record, in the chosen directory.
        const std::string path = dir + "u" + std::to_string(r) + ".asc";
        write_file_atomically(path, [&](std::ostream& out) {
            char buf[40];
            // Values go out one per line with x slowest, then y, then z, and components fastest;
            // %.17g prints enough digits to read each double back exactly.
            for (std::size_t si = 0; si < nx; ++si) {
                const std::size_t i = index(0, si, nx);
                for (std::size_t sj = 0; sj < ny; ++sj) {
                    const std::size_t j = index(1, sj, ny);
                    for (std::size_t sk = 0; sk < nz; ++sk) {
                        const std::size_t k = index(2, sk, nz);
                        for (std::size_t c = 0; c < nc; ++c) {
                            std::snprintf(buf, sizeof buf, "%.17g\n", data(i, j, k, 0, c));
                            out << buf;
                        }
                    }
                }
            }
        });
        // The written paths are returned in record order.
        written.push_back(path);
    }
    return written;
}

}  // namespace kestory
