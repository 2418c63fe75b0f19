/*
 * Builds a coupled field from one MD field and one continuum field. The constructor parses the
 * coupler header, builds both sides, measures their grids, shifts them into one frame, and works
 * out how many continuum-sized cells span the MD domain. read takes the same records from both
 * sides. It resamples each MD record's component onto continuum-sized cells and stacks the
 * continuum rows from the top overlap cell upward on top of them. profile_both returns each side's
 * own profile, and profile_both_cnstinfo also picks out the MD points inside the constrained band
 * and the continuum's end values along y. measure_grids relies on build_sides having run, and on
 * md_grid still being empty when it calls get_grids.
 */
#include "kestory/coupled/kov_fields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <xtensor/xmath.hpp>
#include <xtensor/xview.hpp>

#include "kestory/cfd/cfd_fields.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/numerics_interp.hpp"
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/mdfields.hpp"

namespace kestory {

// Each default side type pairs a class name with a builder made by the templates of the header.
MDFieldType md_velocity_type() { return md_field_type<MD_vField>("MD_vField"); }
MDFieldType md_stress_type() { return md_field_type<MD_stressField>("MD_stressField"); }
CFDFieldType cfd_velocity_type() { return cfd_field_type<CFD_vField>("CFD_vField"); }
CFDFieldType cfd_stress_type() { return cfd_field_type<CFD_mugradvField>("CFD_mugradvField"); }

namespace {

// The reader's bin width, for an MD axis of a single bin.
double md_bin_width(const Field& md, int a) {
    // Without a raw reader the width is 0, which makes md_cfdcells zero along that axis, and
    // measure_grids then rejects it.
    if (!md.Raw) return 0.0;
    return a == 0 ? md.Raw->dx : a == 1 ? md.Raw->dy : md.Raw->dz;
}

std::string axis_name(int a) { return std::string(1, "xyz"[a]); }

// Lengths as printed in messages.
std::string triple_text(const std::array<double, 3>& v) {
    return "(" + repr_double(v[0]) + ", " + repr_double(v[1]) + ", " + repr_double(v[2]) + ")";
}

// The cell centres of `n` cells of size `d` from `edge` on.
Axis1D cell_centres(double edge, double d, long n) {
    // A negative n gives an empty axis instead of a huge size from the cast. For example, edge 0,
    // d 0.5 and n 3 give centres 0.25, 0.75 and 1.25.
    Axis1D c = xt::empty<double>({static_cast<std::size_t>(std::max(n, 0L))});
    for (long k = 0; k < n; ++k) c(static_cast<std::size_t>(k)) = edge + (static_cast<double>(k) + 0.5) * d;
    return c;
}

// The MD side's bins resampled linearly onto continuum-sized cells, axis by
// axis; the scratch blocks live as long as the resampler, so that every
// record and component of a read reuses them.
class MDToContinuumCells {
public:
    MDToContinuumCells(const Grid& md, const std::array<Axis1D, 3>& to) {
        // Each axis gets its own linear resampler from the MD bin centres to the target centres.
        for (int a = 0; a < 3; ++a) axes_[a] = numerics::LinearAxisResampler(md[a], to[a]);
        // after_x_ holds x resampled with y and z still in MD bins, after_y_ holds x and y
        // resampled, and out_ holds all three.
        after_x_.resize(axes_[0].to_size() * axes_[1].from_size() * axes_[2].from_size());
        after_y_.resize(axes_[0].to_size() * axes_[1].to_size() * axes_[2].from_size());
        out_.resize(axes_[0].to_size() * axes_[1].to_size() * axes_[2].to_size());
    }
    // `block` holds one record's component in the MD bins (x fastest); the
    // result has to_size cells along each axis (x fastest).
    const double* operator()(const double* block) {
        const std::size_t nx = axes_[0].to_size(), ny = axes_[1].to_size();
        // The passes run x, then y, then z. The second argument is the count of values below the
        // axis in the current layout (1, then nx, then nx·ny), and the third is the count of lines
        // above it. Each pass reads the block the previous one wrote.
        axes_[0].apply(block, 1, axes_[1].from_size() * axes_[2].from_size(), after_x_.data());
        axes_[1].apply(after_x_.data(), nx, axes_[2].from_size(), after_y_.data());
        axes_[2].apply(after_y_.data(), nx * ny, 1, out_.data());
        return out_.data();
    }
    // The number of resampled y rows, used to step through the result's planes.
    std::size_t rows() const { return axes_[1].to_size(); }

private:
    std::array<numerics::LinearAxisResampler, 3> axes_;
    std::vector<double> after_x_, after_y_, out_;
};

}  // namespace

KOVField::KOVField(const std::string& fdir_in, MDFieldType md_type, CFDFieldType cfd_type, const std::string& kov,
                   const std::string& md, const std::string& cfd, long values_per_cell)
    : kovdir(with_slash(kov)), mddir(with_slash(md)), cfddir(with_slash(cfd)) {
    // fdir must end in a slash before the header and side paths are joined onto it.
    fdir = with_slash(fdir_in);
    header = std::make_shared<CouplerHeaderData>(fdir + kovdir);
    coupler = coupler_cells(*header);
    // The sides must exist before measure_grids reads and rewrites their grids.
    build_sides(md_type, cfd_type);
    measure_grids();
    nperbin = values_per_cell;
    // A record belongs to the coupled run only when both sides hold it.
    maxrec = std::min(md_field->maxrec, cfd_field->maxrec);
    labels = md_field->labels;
    axislabels = md_field->axislabels;
    Raw = md_field->Raw;
    count_records_with(*md_field);
    count_records_with(*cfd_field);
    plotfreq = md_field->plotfreq;
    // Relies on kov_dxyz and kov_cells, which measure_grids has set.
    grid = get_kov_grid();
}

void KOVField::build_sides(const MDFieldType& md_type, const CFDFieldType& cfd_type) {
    md_field = md_type.make(fdir + mddir);
    ContinuumSide side;
    // A decomposed continuum case is tried first. If that raises FileError or DataNotAvailable,
    // the whole case is read instead.
    try {
        side = cfd_type.make(fdir + cfddir, true);
    } catch (const FileError&) {
        side = cfd_type.make(fdir + cfddir, false);  // no processor directories: the whole case
    } catch (const DataNotAvailable&) {
        side = cfd_type.make(fdir + cfddir, false);
    }
    cfd_field = side.field;
    cfd_halos = side.nhalos;
    cfd_xyzL_ = side.xyzL;
    cfd_set_rho_ = side.set_rho;
    // Kept on the field so that the derived constructors can hand it to the continuum's density
    // setter.
    density_cfd = coupler.density_cfd;
}

void KOVField::measure_grids() {
    const std::string source = header->source();
    for (int a = 0; a < 3; ++a) {
        olap_cells[a] = coupler.olap[a].count();
        const Axis1D& g = cfd_field->grid[a];
        // An axis with fewer than two points is treated as two-dimensional, and its cell size
        // becomes the continuum domain length there.
        CFD_2d[a] = g.size() < 2;
        cfd_dxyz[a] = CFD_2d[a] ? cfd_xyzL_[a] : g(1) - g(0);
        // The negation also catches a NaN size.
        if (!(cfd_dxyz[a] > 0)) {
            throw FormatError(fdir + cfddir + ": the continuum cells along " + axis_name(a) + " have size " +
                              repr_double(cfd_dxyz[a]));
        }
    }
    kov_dxyz = cfd_dxyz;
    // md_grid has not been set yet, so get_grids applies the shift. The shifted grids are then
    // written back into both sides.
    std::tie(md_grid, cfd_grid) = get_grids();
    md_field->grid = md_grid;
    cfd_field->grid = cfd_grid;
    for (int a = 0; a < 3; ++a) {
        if (md_grid[a].size() >= 2) {
            std::tie(md_dxyz[a], md_xyzL[a]) = get_d_and_L(md_grid[a]);
        } else {
            // A single-bin MD axis takes the reader's bin width as both its spacing and its
            // length.
            md_dxyz[a] = md_xyzL[a] = md_bin_width(*md_field, a);
        }
        cfd_cells[a] = static_cast<long>(cfd_grid[a].size());
        md_cells[a] = static_cast<long>(md_grid[a].size());
        // For example, an MD length of 10 with continuum cells of 4 gives 2.5, which rounds to 2.
        md_cfdcells[a] = static_cast<long>(std::nearbyint(md_xyzL[a] / cfd_dxyz[a]));  // halves to even
    }
    // A zero means the MD domain spans at most half a continuum cell along some axis, so the MD
    // side would have no cells to resample onto.
    if (std::find(md_cfdcells.begin(), md_cfdcells.end(), 0L) != md_cfdcells.end()) {
        throw DataMismatch("KOVField Error - md_cfdcells is zero\nMD domain= " + triple_text(md_xyzL) +
                           "\nCFD cell= " + triple_text(cfd_dxyz) + "\n(" + fdir + mddir + " and " + fdir + cfddir +
                           ")");
    }
    for (int a = 0; a < 3; ++a) {
        // Every band must lie inside the continuum grid (halo cells not counted).
        const long cells = cfd_cells[a] - 2 * cfd_halos[a];
        for (const auto& [band, range] : {std::pair{"olap", coupler.olap[a]}, std::pair{"cnst", coupler.cnst[a]}}) {
            if (range.max > cells) {
                const std::string name = std::string(1, "ijk"[a]) + "cmax_" + band;
                throw FormatError(source + ": " + name + " = " + std::to_string(range.max) +
                                  " is outside the continuum grid of " + std::to_string(cells) + " cells along " +
                                  axis_name(a) + " (" + fdir + cfddir + ")");
            }
        }
        // The count is the MD domain's continuum-sized cells plus the continuum cells, less the
        // overlap and one halo layer. For example, 8 + 20 − 3 − 1 = 24. Along y this equals the
        // rows that read builds.
        kov_cells[a] = md_cfdcells[a] + cfd_cells[a] - olap_cells[a] - cfd_halos[a];
    }
}

// The length counts half a cell beyond each end centre. For example, centres 0.5, 1.5 and 2.5 give
// d = 1 and L = 2.5 − 0.5 + 1 = 3.
std::pair<double, double> KOVField::get_d_and_L(const Axis1D& g) {
    if (g.size() < 2) throw FormatError("a grid axis of " + std::to_string(g.size()) + " point(s) has no spacing");
    const double d = g(1) - g(0);
    return {d, g(g.size() - 1) - g(0) + d};
}

std::pair<Grid, Grid> KOVField::get_grids() const {
    Grid md = md_field->grid, cfd = cfd_field->grid;
    if (!md_grid[1].size()) {  // not shifted yet
        // The MD code centres its bins on zero; the continuum's cells start at
        // zero. Every MD axis starts at its lower edge, so that the two agree
        // along x and z as well.
        for (int a = 0; a < 3; ++a) {
            if (md[a].size() == 0) continue;
            const double d = md[a].size() > 1 ? md[a](1) - md[a](0) : md_bin_width(*md_field, a);
            // Each axis moves so that its first centre sits half a spacing above zero. For
            // example, centres −1, 0 and 1 become 0.5, 1.5 and 2.5.
            md[a] = md[a] - md[a](0) + d / 2;
        }
        const double dy_md = md[1].size() > 1 ? md[1](1) - md[1](0) : md_bin_width(*md_field, 1);
        // The MD height is the full length of a multi-bin axis, or else the single bin's width.
        const double md_height = md[1].size() > 1 ? get_d_and_L(md[1]).second : dy_md;
        const double olap_height = static_cast<double>(coupler.olap[1].count()) * cfd_dxyz[1];
        // The continuum's y = 0 moves to the MD height less the overlap height. For example, an MD
        // height of 10 and three overlap cells of 2 move it to 4.
        cfd[1] = cfd[1] + (md_height - olap_height);
    }
    return {md, cfd};
}

Grid KOVField::get_kov_grid() const {
    Grid g;
    // Merged cells start at 0 and use the continuum cell size on every axis.
    for (int a = 0; a < 3; ++a) g[a] = cell_centres(0.0, kov_dxyz[a], kov_cells[a]);
    return g;
}

std::size_t KOVField::bytes_per_record() const {
    // Both sides are read for each record.
    std::size_t md = 1, cfd = 1;
    for (int a = 0; a < 3; ++a) {
        // An empty axis counts as one, and nperbin below 1 counts as 1, so the estimate never
        // drops to zero.
        md *= std::max<std::size_t>(md_grid[a].size(), 1);
        cfd *= std::max<std::size_t>(cfd_grid[a].size(), 1);
    }
    return sizeof(double) * static_cast<std::size_t>(std::max(nperbin, 1L)) * (md + cfd);
}

namespace {

// Compares the component count, then the record count, then, along x and z, the MD domain's
// continuum-sized cells against the continuum cells. y is left out because the two sides are
// stacked along it.
void check_same_layout(const FieldArray& md, const FieldArray& cfd, const std::array<long, 3>& md_cfdcells,
                       const std::string& md_path, const std::string& cfd_path) {
    const auto ms = md.shape(), cs = cfd.shape();
    std::string why;
    if (ms[4] != cs[4]) {
        why = std::to_string(ms[4]) + " values per bin against " + std::to_string(cs[4]) + " per cell";
    } else if (ms[3] != cs[3]) {
        why = std::to_string(ms[3]) + " records against " + std::to_string(cs[3]);
    } else {
        for (int a : {0, 2}) {
            if (static_cast<std::size_t>(md_cfdcells[a]) != cs[a]) {
                why = std::to_string(md_cfdcells[a]) + " continuum-sized cells of the MD domain along " + axis_name(a) +
                      " against " + std::to_string(cs[a]) + " continuum cells";
            }
        }
    }
    if (!why.empty()) throw DataMismatch(md_path + " and " + cfd_path + " do not join: " + why);
}

}  // namespace

// maxrec is the shorter side's count, so any record up to it exists on both sides.
void KOVField::check_coupled_range(long endrec) const {
    if (static_cast<double>(endrec) <= maxrec) return;
    // Named after the side that ends first.
    const bool md_short = md_field->maxrec <= cfd_field->maxrec;
    throw OutsideRecRange((md_short ? fdir + mddir : fdir + cfddir) + ": record " + std::to_string(endrec) +
                          " is greater than the maximum available of the coupled run (" +
                          std::to_string(static_cast<long>(maxrec)) + ")");
}

FieldArray KOVField::read(long startrec, long endrec, const ReadOptions& options_in) {
    check_coupled_range(endrec);
    ReadOptions options = options_in;
    // Both sides are read whole, because the shape checks and the stacking below expect full
    // sides. The caller's bin limits are applied to the merged array at the end.
    options.binlimits.reset();
    const FieldArray md = md_field->read(startrec, endrec, options);
    const FieldArray cfd = cfd_field->read(startrec, endrec, options);
    check_same_layout(md, cfd, md_cfdcells, fdir + mddir, fdir + cfddir);

    // MD bin centres to continuum-sized cell centres over the MD domain.
    std::array<Axis1D, 3> to;
    for (int a = 0; a < 3; ++a) {
        // Targets start at the MD domain's lower edge, half an MD bin below its first centre, and
        // step by the continuum cell size.
        const double edge = md_grid[a](0) - md_dxyz[a] / 2;
        to[a] = cell_centres(edge, cfd_dxyz[a], md_cfdcells[a]);
    }
    const std::size_t nrec = md.shape(3), nc = md.shape(4);
    // The MD side's top continuum-sized cell is dropped, and the continuum's top overlap cell
    // takes its place.
    const std::size_t md_rows = static_cast<std::size_t>(md_cfdcells[1] - 1);
    // This is the index of the top overlap cell among the continuum rows, past the lower halo
    // layers. For example, 3 overlap cells and 1 halo layer give row 3.
    const std::size_t first_cfd_row = static_cast<std::size_t>(olap_cells[1] - 1 + cfd_halos[1]);
    const std::size_t cfd_rows = cfd.shape(1) - first_cfd_row;
    const std::size_t nx = cfd.shape(0), nz = cfd.shape(2);
    // Every value is written below: no fill first.
    FieldArray out(FieldArray::shape_type{nx, md_rows + cfd_rows, nz, nrec, nc});
    // Column-major arrays: each record's component is one contiguous block,
    // and each (x row, z) of it a run of x values, copied as such.
    for (int a = 0; a < 3; ++a) {
        // The resampler is built on md_grid, so the read must hold exactly one bin per grid point.
        if (md.shape(a) != md_grid[a].size()) {
            throw DataMismatch(fdir + mddir + ": the read holds " + std::to_string(md.shape(a)) + " bins along " +
                               axis_name(a) + " but the grid " + std::to_string(md_grid[a].size()));
        }
    }
    const std::size_t md_block = md.shape(0) * md.shape(1) * md.shape(2);
    const std::size_t cfd_ny = cfd.shape(1), out_ny = md_rows + cfd_rows;
    MDToContinuumCells resample(md_grid, to);
    for (std::size_t r = 0; r < nrec; ++r) {
        for (std::size_t c = 0; c < nc; ++c) {
            // Records vary faster than components, so component c of record r starts c·nrec + r
            // blocks in.
            const double* cells = resample(md.data() + (c * nrec + r) * md_block);
            const std::size_t cells_ny = resample.rows();
            double* dst = out.data() + (c * nrec + r) * nx * out_ny * nz;
            const double* cfd_rc = cfd.data() + (c * nrec + r) * nx * cfd_ny * nz;
            for (std::size_t k = 0; k < nz; ++k) {
                // Resampled MD rows go at the bottom, and continuum rows from the top overlap cell
                // upward go above them.
                for (std::size_t j = 0; j < md_rows; ++j)
                    std::copy_n(cells + (k * cells_ny + j) * nx, nx, dst + (k * out_ny + j) * nx);
                for (std::size_t j = 0; j < cfd_rows; ++j)
                    std::copy_n(cfd_rc + (k * cfd_ny + first_cfd_row + j) * nx, nx, dst + (k * out_ny + md_rows + j) * nx);
            }
        }
    }
    // Trimming uses the caller's limits and verbosity on the merged array.
    if (options_in.binlimits) return trim_binlimits_verbose(*options_in.binlimits, out, options_in.verbose);
    return out;
}

KOVField::Profiles KOVField::profile_both(int axis, long startrec, std::optional<long> endrec,
                                          const ReadOptions& options) {
    if (axis < 0 || axis > 2) throw FormatError("profile axis must be 0, 1 or 2, not " + std::to_string(axis));
    // Without endrec the profiles run to the coupled run's last record.
    const long last = endrec.value_or(static_cast<long>(maxrec));
    check_coupled_range(last);
    auto [md_pos, md_profile] = md_field->profile(axis, startrec, last, options);
    auto [cfd_pos, cfd_profile] = cfd_field->profile(axis, startrec, last, options);
    // A one-dimensional profile counts as one component.
    const std::size_t md_nc = md_profile.dimension() > 1 ? md_profile.shape(1) : 1;
    const std::size_t cfd_nc = cfd_profile.dimension() > 1 ? cfd_profile.shape(1) : 1;
    if (md_nc != cfd_nc) {
        throw DataMismatch(fdir + mddir + " and " + fdir + cfddir + " do not join: " + std::to_string(md_nc) +
                           " values per bin against " + std::to_string(cfd_nc) + " per cell");
    }
    return {md_pos, std::move(md_profile), cfd_pos, std::move(cfd_profile)};
}

namespace {

// Copies the chosen rows in the order given; an empty list gives an array with no rows.
Array rows_of(const Array& profile, const std::vector<std::size_t>& rows) {
    const std::size_t nc = profile.shape(1);
    Array out = array_zeros({rows.size(), nc});
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t c = 0; c < nc; ++c) out(i, c) = profile(rows[i], c);
    return out;
}

}  // namespace

KOVField::ConstraintProfiles KOVField::profile_both_cnstinfo(int axis, long startrec, std::optional<long> endrec,
                                                             const ReadOptions& options) {
    ConstraintProfiles out;
    out.both = profile_both(axis, startrec, endrec, options);
    const Axis1D& cfd_pos = out.both.cfd_pos;
    // A continuum of one cell along the axis: that cell's size is its length there.
    const double dx = cfd_pos.size() > 1 ? cfd_pos(1) - cfd_pos(0) : cfd_dxyz[axis];
    // Constraint cells counted from 1 become continuum indices past the halo. For example, a first
    // cnst cell of 2 with 1 halo layer gives index 2.
    const auto lo = static_cast<std::size_t>(coupler.cnst[axis].min - 1 + cfd_halos[axis]);
    const auto hi = static_cast<std::size_t>(coupler.cnst[axis].max - 1 + cfd_halos[axis]);
    // The band reaches half a cell beyond its first and last centres. MD points strictly inside it
    // are kept, so a point on an edge is dropped.
    const double bottom = cfd_pos(lo) - dx / 2, top = cfd_pos(hi) + dx / 2;
    std::vector<std::size_t> inside;
    for (std::size_t i = 0; i < out.both.md_pos.size(); ++i)
        if (out.both.md_pos(i) > bottom && out.both.md_pos(i) < top) inside.push_back(i);
    out.md_cnst_pos = xt::empty<double>({inside.size()});
    for (std::size_t i = 0; i < inside.size(); ++i) out.md_cnst_pos(i) = out.both.md_pos(inside[i]);
    out.md_cnst_profile = rows_of(out.both.md_profile, inside);
    const std::size_t nc = out.both.cfd_profile.shape(1);
    if (axis == 1) {
        // The continuum's first and last rows are taken as they are.
        const std::vector<std::size_t> ends{0, cfd_pos.size() - 1};
        out.cfd_bc_pos = Axis1D({cfd_pos(0), cfd_pos(cfd_pos.size() - 1)});
        out.cfd_bc_values = rows_of(out.both.cfd_profile, ends);
    } else {
        const double none = std::numeric_limits<double>::quiet_NaN();
        out.cfd_bc_pos = Axis1D({none, none});
        // Shaped 2 × components, as along y, so callers can index it the same way on every axis.
        out.cfd_bc_values = array_zeros({2, nc});
        std::fill(out.cfd_bc_values.begin(), out.cfd_bc_values.end(), none);
    }
    return out;
}

// Velocity carries three components per cell; the stress field below carries nine.
KOV_vField::KOV_vField(const std::string& fdir, MDFieldType md_type, CFDFieldType cfd_type, const std::string& kovdir,
                       const std::string& mddir, const std::string& cfddir)
    : KOVField(fdir, std::move(md_type), std::move(cfd_type), kovdir, mddir, cfddir, 3) {}

KOV_momField::KOV_momField(const std::string& fdir, MDFieldType md_type, CFDFieldType cfd_type,
                           const std::string& kovdir, const std::string& mddir, const std::string& cfddir)
    : KOVField(fdir, std::move(md_type), std::move(cfd_type), kovdir, mddir, cfddir, 3) {
    // Runs after the base constructor has built the continuum side. Without density_cfd or a
    // setter, the continuum keeps its own density.
    if (density_cfd && cfd_set_rho_) cfd_set_rho_(*density_cfd);
}

KOV_stressField::KOV_stressField(const std::string& fdir, MDFieldType md_type, CFDFieldType cfd_type,
                                 const std::string& kovdir, const std::string& mddir, const std::string& cfddir)
    : KOVField(fdir, std::move(md_type), std::move(cfd_type), kovdir, mddir, cfddir, 9) {
    // Follows the same rule as the momentum field.
    if (density_cfd && cfd_set_rho_) cfd_set_rho_(*density_cfd);
}

}  // namespace kestory
