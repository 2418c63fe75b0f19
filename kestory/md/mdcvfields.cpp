// The MD control-volume and surface fields.
//
// Cell-to-face interpolation reads the whole domain (a face needs the bins on
// both sides) and forms only the faces of the bins asked for. Fields averaged
// with the base mean stream their records through bounded chunks of `read`;
// those whose average is a product or quotient of means go through ChunkSum
// or the sub-fields' own averages.
#include "kestory/md/mdcvfields.hpp"
#include "kestory/md/md_arith.hpp"

#include <algorithm>
#include <cmath>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {

using namespace field_arith;
using namespace md_detail;

// Only these two values match the choices made in velocity_at and in the bytes_per_record counts;
// any other value is reported through mismatch.
void check_velocity_loc(const std::string& velocity_loc) {
    if (velocity_loc == "centre" || velocity_loc == "surfaceinterp") return;
    mismatch("velocity_loc type " + velocity_loc + " not recognised, should be 'centre' or 'surfaceinterp'");
}

// --- read options ---------------------------------------------------------------------------

ReadOptions binlimits_only(const ReadOptions& options) {
    // A fresh ReadOptions keeps only the bin limits, so peculiar, verbose and every other keyword
    // fall back to their defaults for the sub-field reads.
    ReadOptions o;
    o.binlimits = options.binlimits;
    return o;
}

// Face flux F (six values) times v: value nc f + c = F_f v(nc f + c) when v is
// given per face (6 nc values), F_f v(c) when v is one cell value (nc values).
template <class A>
A face_products(const A& F, const A& v, bool per_face) {
    // Arrays here hold one block of n values per component. Example: F with 6 components and a
    // per-face v with 18 gives nc = 3 and 18 outputs, so value 7 (f = 2, c = 1) is F_2 times v(7).
    // A cell velocity with 3 components gives 7 = F_2 times v(1).
    require_components(F, 6, "the face flux");
    require_same_block(F, v);
    const std::size_t nv = components(v);
    // Per-face values come as six faces of nc components each, so a count not divisible by six
    // cannot be split into faces.
    if (per_face && nv % 6 != 0) throw FormatError("face values need six per bin and component, not " + std::to_string(nv));
    const std::size_t nc = per_face ? nv / 6 : nv;
    const std::size_t n = block_of(F);
    A out = with_components(F, 6 * nc);
    for (std::size_t f = 0; f < 6; ++f)
        for (std::size_t c = 0; c < nc; ++c) {
            const double* pf = F.data() + f * n;
            // Per face, v is laid out like the output (face-major, nc per face). A cell value is
            // the same for all six faces, so only c picks the block.
            const double* pv = v.data() + (per_face ? nc * f + c : c) * n;
            double* po = out.data() + (nc * f + c) * n;
            for (std::size_t i = 0; i < n; ++i) po[i] = pf[i] * pv[i];
        }
    return out;
}

// Stress power: value f = sum over c of P(3 f + c) v(3 f + c) (per face) or v(c).
template <class A>
A face_power(const A& P, const A& v, bool per_face) {
    // P holds three components for each of the six faces (18 values), and the result has one value
    // per face. Example: face 4, component 2 multiplies P(14) by v(14) per face, or by v(2) for a
    // cell velocity.
    require_components(P, 18, "the face pressure");
    require_components(v, per_face ? 18 : 3, "the velocity");
    require_same_block(P, v);
    const std::size_t n = block_of(P);
    A out = with_components(P, 6);
    for (std::size_t f = 0; f < 6; ++f) {
        double* po = out.data() + f * n;
        for (std::size_t c = 0; c < 3; ++c) {
            const double* pp = P.data() + (3 * f + c) * n;
            const double* pv = v.data() + (per_face ? 3 * f + c : c) * n;
            // Each face's output block gathers its three component products by adding into po.
            for (std::size_t i = 0; i < n; ++i) po[i] += pp[i] * pv[i];
        }
    }
    return out;
}

// --- header values ---------------------------------------------------------------------------

double positive_header_value(const HeaderData& h, const std::string& name) {
    const double v = h.get_double(name);
    // The negated form also rejects NaN, because every comparison with NaN is false. Zero and
    // infinity fail as well, so the divisors built from these values are finite and nonzero.
    if (!(std::isfinite(v) && v > 0)) {
        throw FormatError(h.source() + ": \"" + name + "\" is " + h.get(name) + ", not a positive number");
    }
    return v;
}

// Per face f: the sampling time delta_t * N(interval) times the area of the
// face's axis (binsize2 binsize3 for x faces, binsize1 binsize3 for y, binsize1 binsize2 for z).
std::array<double, 6> time_times_area(const HeaderData& h, const std::string& interval) {
    // The interval header value is the number of steps the counts were gathered over, so the
    // product is the sampling time.
    const double time = positive_header_value(h, "delta_t") * positive_header_value(h, interval);
    const double b1 = positive_header_value(h, "binsize1");
    const double b2 = positive_header_value(h, "binsize2");
    const double b3 = positive_header_value(h, "binsize3");
    // Example: binsizes 1, 2 and 3 give areas {6, 3, 2} for the x, y and z faces.
    const std::array<double, 3> area{b2 * b3, b1 * b3, b1 * b2};
    std::array<double, 6> out{};
    // Faces 3 to 5 are the top faces of the same axes as 0 to 2, so f % 3 gives them the same
    // area. The binsizes above give {6, 3, 2, 6, 3, 2} times the time.
    for (std::size_t f = 0; f < 6; ++f) out[f] = time * area[f % 3];
    return out;
}

// Face counts to fluxes per unit area and time, in place.
template <class A>
void counts_to_flux(A& counts, const std::array<double, 6>& divisor) {
    // Each of the six face blocks is divided by its own divisor, which turns counts into rates per
    // unit area and time.
    require_components(counts, 6, "the face counts");
    const std::size_t n = block_of(counts);
    for (std::size_t f = 0; f < 6; ++f) {
        double* p = counts.data() + f * n;
        for (std::size_t i = 0; i < n; ++i) p[i] = p[i] / divisor[f];
    }
}


// The smaller maxrec of `f` and `other` (a sub-field built after inherit_from).
void limit_maxrec(Field& f, Field* other) {
    // A null pointer is a sub-field that was not built, so it places no limit on the records.
    if (!other) return;
    f.maxrec = std::min(f.maxrec, other->maxrec);
    // This keeps the record counting in step with the new input, as inherit_from does for each of
    // its inputs.
    f.count_records_with(*other);
}

}  // namespace

// --- FaceInterpolation -------------------------------------------------------------------------
// The weights are those of the grid interpolator at the face positions of
// cellcentre2surface: along the face's axis two neighbours (or, at the
// boundary, the outermost two extrapolated), along the other two axes the
// bin's own centre with weight exactly 1, so the results agree bit for bit.

namespace {
// Used only to name the failing axis in error messages.
const char* const kAxisNames[] = {"x", "y", "z"};

// The direction comes from the first two centres, and a single bin counts as ascending. Every
// centre must be finite and carry on that direction strictly. Example: centres 0.5, 1.5, 1.5 fail
// at bin 2.
void check_axis(const Axis1D& g, std::size_t a, const std::string& where) {
    if (g.size() == 0) throw FormatError(where + ": the " + std::string(kAxisNames[a]) + " axis of the grid is empty");
    const bool ascending = g.size() < 2 || g(1) > g(0);
    for (std::size_t i = 0; i < g.size(); ++i) {
        const bool ok = std::isfinite(g(i)) && (i == 0 || (ascending ? g(i) > g(i - 1) : g(i) < g(i - 1)));
        if (!ok) {
            throw FormatError(where + ": the " + std::string(kAxisNames[a]) +
                              " bin centres are not finite and strictly monotonic at bin " + std::to_string(i));
        }
    }
}
}  // namespace

// Builds n + 1 evenly spaced face positions for each axis and the two-point linear weights that
// give each face. where_ names the reader's file in later errors.
FaceInterpolation::FaceInterpolation(const Field& field) : where_(field.fdir + field.Raw->fname) {
    const std::array<double, 3> reader_width{field.Raw->dx, field.Raw->dy, field.Raw->dz};
    for (std::size_t a = 0; a < 3; ++a) {
        const Axis1D& g = field.grid[a];
        check_axis(g, a, where_);
        const std::size_t n = g.size();
        // Faces lie half the first gap beyond the outermost centres. With a single bin there is no
        // gap, so the reader's bin width along that axis is used.
        const double w = n > 1 ? g(1) - g(0) : reader_width[a];
        // Example: centres 0.5, 1.5 and 2.5 give w = 1 and faces at 0, 1, 2 and 3.
        const Axis1D at = linspace(g(0) - 0.5 * w, g(n - 1) + 0.5 * w, static_cast<long>(n) + 1);
        auto& weights = at_face_[a];
        weights.resize(n + 1);
        // n - 2 below would wrap round for a single bin, so this axis keeps the entries that
        // resize made.
        if (n == 1) continue;  // one bin: both faces take its value
        const bool ascending = g(n - 1) > g(0);
        const double* begin = g.data();
        const double* end = begin + n;
        for (std::size_t p = 0; p <= n; ++p) {
            const double x = at(p);
            const double* first_past =
                ascending ? std::upper_bound(begin, end, x)
                          : std::upper_bound(begin, end, x, [](double v, double e) { return v > e; });
            const auto k = static_cast<std::size_t>(first_past - begin);
            // Clamping into [0, n - 2] makes lo + 1 always a bin. Faces beyond the outer centres
            // extrapolate from the outermost pair, with t below 0 or above 1.
            const std::size_t lo = std::min(k == 0 ? 0 : k - 1, n - 2);
            // With the centres 0.5, 1.5 and 2.5: face 0 at x = 0 gives lo = 0 and t = -0.5, so the
            // weights are 1.5 and -0.5. Face 1 at x = 1 gives 0.5 and 0.5. Face 3 at x = 3 gives
            // lo = 1, t = 1.5, so the weights are -0.5 and 1.5.
            const double t = (x - g(lo)) / (g(lo + 1) - g(lo));
            weights[p] = {lo, lo + 1, 1.0 - t, t, true};
        }
    }
}

namespace {
// The interpolated value along one axis from the values at stride `stride`;
// a zero weight takes nothing, not even a NaN, as in the grid interpolator.
template <class W>
inline double along(const W& w, const double* v, std::size_t stride) {
    // Only nonzero weights are applied. A face that falls exactly on a centre therefore ignores a
    // NaN in the neighbour whose weight is zero.
    double s = 0;
    if (w.wlo != 0) s += w.wlo * v[w.lo * stride];
    if (w.two && w.whi != 0) s += w.whi * v[w.hi * stride];
    return s;
}
}  // namespace

// Works out the grid's bin counts and, for each axis, the half-open window [lo, hi) of bins to
// keep, which is all bins unless binlimits restricts that axis.
FaceInterpolation::Region FaceInterpolation::region(const std::array<std::size_t, 3>& cell_shape,
                                                    const std::optional<BinLimits>& binlimits) const {
    Region g;
    for (std::size_t a = 0; a < 3; ++a) g.n[a] = at_face_[a].size() - 1;
    // The cell data must cover the whole grid, because the face weights index bins over the full
    // axis.
    if (cell_shape != g.n) {
        throw FormatError(where_ + ": cell data of shape " + shape_text({cell_shape[0], cell_shape[1], cell_shape[2]}) +
                          " do not match the grid's " + shape_text({g.n[0], g.n[1], g.n[2]}) + " bins");
    }
    for (std::size_t a = 0; a < 3; ++a) {
        g.lo[a] = 0;
        g.hi[a] = g.n[a];
        if (binlimits && (*binlimits)[a]) {
            check_binrange(*(*binlimits)[a], a, g.n[a]);
            g.lo[a] = static_cast<std::size_t>((*binlimits)[a]->first);
            // second is used as the exclusive end in every loop over the window.
            g.hi[a] = static_cast<std::size_t>((*binlimits)[a]->second);
        }
    }
    return g;
}

// Takes cells for the whole domain and writes, for each kept bin, record and component, its six
// face values. Faces 0 to 2 are the bottom x, y and z faces and 3 to 5 the top ones. Face f of
// component c goes to component nc f + c.
FieldArray FaceInterpolation::faces(const FieldArray& cells, const std::optional<BinLimits>& binlimits) const {
    const auto [n, lo, hi] = region({cells.shape(0), cells.shape(1), cells.shape(2)}, binlimits);
    const std::size_t nrec = cells.shape(3), nc = cells.shape(4);
    // Not zero-filled: the loop below writes every value.
    FieldArray out(FieldArray::shape_type{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], nrec, 6 * nc});
    const std::size_t nx = n[0], nxy = n[0] * n[1];
    const std::size_t in_block = nxy * n[2];
    const std::size_t out_block = out.shape(0) * out.shape(1) * out.shape(2);
    const auto& wx = at_face_[0];
    const auto& wy = at_face_[1];
    const auto& wz = at_face_[2];
    for (std::size_t c = 0; c < nc; ++c) {
        for (std::size_t r = 0; r < nrec; ++r) {
            // The cell data are stored with x fastest, then y, z, record and component, so each
            // (component, record) pair is one contiguous grid block.
            const double* v = cells.data() + (c * nrec + r) * in_block;
            std::array<double*, 6> dst{};
            // Face f of component c for record r starts at block (nc f + c) nrec + r of the
            // output, which has the same record-then-component order.
            for (std::size_t f = 0; f < 6; ++f) dst[f] = out.data() + ((nc * f + c) * nrec + r) * out_block;
            // o walks the kept window with x fastest, which matches the output's shape.
            std::size_t o = 0;
            for (std::size_t k = lo[2]; k < hi[2]; ++k) {
                for (std::size_t j = lo[1]; j < hi[1]; ++j) {
                    // row is bin (0, j, k). column and pillar, plus i, step through y with stride
                    // nx and through z with stride nxy, so the same along call serves every axis.
                    const double* row = v + k * nxy + j * nx;    // along x
                    const double* column = v + k * nxy;          // along y, plus i
                    const double* pillar = v + j * nx;           // along z, plus i
                    for (std::size_t i = lo[0]; i < hi[0]; ++i, ++o) {
                        dst[0][o] = along(wx[i], row, 1);
                        // Bin i's bottom face along an axis is face i of that axis and its top
                        // face is face i + 1, so neighbouring bins share face values.
                        dst[3][o] = along(wx[i + 1], row, 1);
                        dst[1][o] = along(wy[j], column + i, nx);
                        dst[4][o] = along(wy[j + 1], column + i, nx);
                        dst[2][o] = along(wz[k], pillar + i, nxy);
                        dst[5][o] = along(wz[k + 1], pillar + i, nxy);
                    }
                }
            }
        }
    }
    return out;
}

// Turns record-mean cell values [x, y, z, component] into mean faces. For each face axis it first
// averages the cells over the averaged other axes, keeping every bin along the face axis, then
// interpolates the faces of the kept bins. An averaged face axis sums each kept bin's faces times
// 1 / (number of kept bins).
Array FaceInterpolation::averaged_faces(const Array& cells, const std::vector<std::size_t>& axes,
                                        const std::optional<BinLimits>& binlimits) const {
    if (cells.dimension() != 4) throw FormatError(where_ + ": cell values need [x, y, z, component] axes");
    const auto [n, lo, hi] = region({cells.shape(0), cells.shape(1), cells.shape(2)}, binlimits);
    const std::size_t nc = cells.shape(3);
    std::array<bool, 3> averaged{};
    // at() throws for an axis above 2. Callers pass only spatial axes.
    for (std::size_t a : axes) averaged.at(a) = true;
    std::vector<std::size_t> shape;
    std::array<std::size_t, 3> out_stride{};
    std::size_t out_block = 1;
    // The output keeps the non-averaged spatial axes in x, y, z order, then 6 nc face components.
    // An averaged axis keeps stride 0, so all its bins fall on one output entry.
    for (std::size_t a = 0; a < 3; ++a) {
        if (averaged[a]) continue;
        shape.push_back(hi[a] - lo[a]);
        out_stride[a] = out_block;
        out_block *= hi[a] - lo[a];
    }
    shape.push_back(6 * nc);
    Array out = array_zeros(shape);
    std::vector<double> line_means;  // reused by the three face axes
    for (std::size_t a = 0; a < 3; ++a) {
        // Along the face's axis every bin of the grid (the faces need their
        // neighbours); along the others the kept bins, or their mean.
        std::array<std::size_t, 3> d{}, first{};
        // others is the number of bins averaged together on the non-face axes. Example: a kept x
        // window of 2 to 5 averaged while faces run along y gives others = 3.
        double others = 1;
        for (std::size_t b = 0; b < 3; ++b) {
            first[b] = b == a ? 0 : lo[b];
            d[b] = b == a ? n[b] : averaged[b] ? 1 : hi[b] - lo[b];
            if (b != a && averaged[b]) others *= static_cast<double>(hi[b] - lo[b]);
        }
        // Along the face axis the sum runs over the whole grid, so the outermost kept bins still
        // have both neighbours.
        const std::array<std::size_t, 3> last{a == 0 ? n[0] : hi[0], a == 1 ? n[1] : hi[1], a == 2 ? n[2] : hi[2]};
        const std::size_t block = d[0] * d[1] * d[2];
        line_means.assign(block * nc, 0.0);
        // Maps a grid index to a line_means index: the offset from first on the face axis and on
        // kept axes, and 0 on averaged axes, where all bins pile into one sum.
        auto at = [&](std::size_t b, std::size_t i) { return b == a || !averaged[b] ? i - first[b] : 0; };
        for (std::size_t c = 0; c < nc; ++c)
            for (std::size_t k = first[2]; k < last[2]; ++k)
                for (std::size_t j = first[1]; j < last[1]; ++j) {
                    // Indexing v[i] from cells(0, j, k, c) relies on x being the contiguous axis
                    // for each (j, k, c).
                    const double* v = &cells(0, j, k, c);
                    double* m = line_means.data() + c * block + d[0] * (at(1, j) + d[1] * at(2, k));
                    for (std::size_t i = first[0]; i < last[0]; ++i) m[at(0, i)] += v[i];
                }
        // Turns the sums over the averaged bins into means. Bins along the face axis and on kept
        // axes were never combined, so they divide by nothing more.
        for (double& m : line_means) m /= others;
        // Interpolate along a at each kept bin's two faces; an averaged face
        // axis adds each bin's share of the mean.
        const std::size_t stride_a = a == 0 ? 1 : a == 1 ? d[0] : d[0] * d[1];
        // When the face axis is averaged too, each kept bin adds its share of the mean, e.g. 1/4
        // for four kept bins.
        const double share = averaged[a] ? 1.0 / static_cast<double>(hi[a] - lo[a]) : 1.0;
        for (std::size_t side = 0; side < 2; ++side) {
            // Side 0 is the bottom face a, with weights of face q[a]. Side 1 is the top face a +
            // 3, with weights of face q[a] + 1.
            const std::size_t f = a + 3 * side;
            for (std::size_t c = 0; c < nc; ++c) {
                double* o = out.data() + (nc * f + c) * out_block;
                const double* m = line_means.data() + c * block;
                for (std::size_t z = 0; z < d[2]; ++z)
                    for (std::size_t y = 0; y < d[1]; ++y)
                        for (std::size_t x = 0; x < d[0]; ++x) {
                            const std::array<std::size_t, 3> q{x, y, z};
                            // Bins outside the window along the face axis only serve as neighbours
                            // for the interpolation. They get no faces of their own.
                            if (q[a] < lo[a] || q[a] >= hi[a]) continue;
                            std::array<std::size_t, 3> kept = q;
                            kept[a] -= lo[a];
                            // line_start points at bin 0 of the line through q along a, so the
                            // weights' absolute bin indices lo and hi can be stepped with
                            // stride_a.
                            const std::size_t line_start = x + d[0] * (y + d[1] * z) - q[a] * stride_a;
                            o[out_stride[0] * kept[0] + out_stride[1] * kept[1] + out_stride[2] * kept[2]] +=
                                share * along(at_face_[a][q[a] + side], m + line_start, stride_a);
                        }
            }
        }
    }
    return out;
}

namespace {
// Faces are a linear map of each record's cell values, and so is a mean over
// bins: the mean of the faces over records and bins is the mean faces of the
// records' mean cell values, without a face array of every record and bin.
Array averaged_faces_of_record_mean(const Field& self, const Array& cells, const std::vector<int>& avgaxes,
                                    const ReadOptions& options) {
    std::vector<std::size_t> spatial;
    // Only the spatial axes are passed on; the record axis was already averaged into the cell
    // mean.
    for (std::size_t a : numerics::normalise_axes(avgaxes, 5)) if (a < 3) spatial.push_back(a);
    return FaceInterpolation(self).averaged_faces(cells, spatial, options.binlimits);
}

// True only when the records are averaged and the components are not. Only then can the mean be
// taken before interpolating, because a component mean would mix faces and components.
bool averages_records_only_spatially(const std::vector<int>& avgaxes) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    return has_axis(axes, axis_rec) && !has_axis(axes, axis_comp);
}
}  // namespace

// --- cell values at the faces --------------------------------------------------------------------

void MD_Fieldatsurface::take_cells(std::shared_ptr<MDField> cells, std::size_t peak_values) {
    // The cell field must be set before inherit_from, which takes its reader and limits the record
    // range to it.
    cells_ = std::move(cells);
    // Example: the mass surface field passes 1 + 6, one cell value plus its six faces per bin and
    // record.
    peak_values_ = peak_values;
    inherit_from(*cells_, {cells_.get()});
}

std::size_t MD_Fieldatsurface::bytes_per_record() const { return record_bytes(*this, peak_values_); }

Array MD_Fieldatsurface::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                       const ReadOptions& options) {
    // Every other choice of axes goes through the base mean, which reads this field's faces record
    // by record.
    if (!averages_records_only_spatially(avgaxes)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    return averaged_faces_of_record_mean(*this, record_mean_of_cells(startrec, endrec, options), avgaxes, options);
}

Array MD_Fieldatsurface::record_mean_of_cells(long startrec, long endrec, const ReadOptions& options) {
    const std::vector<int> records{axis_rec};
    ChunkSum sum(records);
    // Cells are read for the whole domain in every chunk, because the kept bins' faces need their
    // neighbours. The sum runs over records only.
    for (auto [s, e] : reduction_chunks(*this, startrec, endrec, records)) sum.add(cells_->read(s, e, whole_domain(options)));
    return sum.mean();
}

FieldArray MD_Fieldatsurface::read(long startrec, long endrec, const ReadOptions& options) {
    // cell_options lets a subclass change what the cell field is asked for. The bin limits apply
    // only to the faces afterwards.
    const FieldArray cells = cells_->read(startrec, endrec, whole_domain(cell_options(options)));
    return FaceInterpolation(*this).faces(cells, options.binlimits);
}

MD_mFieldatsurface::MD_mFieldatsurface(const std::string& fdir, const std::string& fname_) {
    // "density" interpolates the density field's values and "mbins" the raw mass counts. Any other
    // name is reported through mismatch before take_cells.
    if (fname_ == "density") {
        mField = std::make_shared<MD_dField>(fdir);
    } else if (fname_ == "mbins") {
        mField = std::make_shared<MD_mField>(fdir, "mbins");
    } else {
        mismatch("MD_mFieldatsurface type " + fname_ + " not recognised, should be 'density' or 'mbins'");
    }
    take_cells(mField, 1 + 6);
    fname = fname_;
    labels = face_labels();
    nperbin = 6;
}

MD_vFieldatsurface::MD_vFieldatsurface(const std::string& fdir) {
    vField = std::make_shared<MD_vField>(fdir);
    // 7 + 18: the velocity field's cell-level values plus the 18 face values.
    take_cells(vField, 7 + 18);
    labels = face_vector_labels();
    nperbin = 18;
}

namespace {
// Calls fn(bin, record, component, value) for every value of a streamed block,
// bin counted over the whole grid `n`, record within the window.
template <class Fn>
void for_each_value(const RecordBlock& b, const std::array<std::size_t, 3>& n, Fn&& fn) {
    // The block's local indices plus its offset give each value's bin over the whole grid, x + nx
    // (y + ny z). Example: offset (2, 0, 1), nx = 10, ny = 4, j = 3, k = 0 gives base bin 2 + 10
    // (3 + 4) = 72, and i = 1 gives bin 73.
    for (std::size_t c = 0; c < b.shape[4]; ++c)
        for (std::size_t r = 0; r < b.shape[3]; ++r)
            for (std::size_t k = 0; k < b.shape[2]; ++k)
                for (std::size_t j = 0; j < b.shape[1]; ++j) {
                    const double* v = b.data + c * b.strides[4] + r * b.strides[3] + k * b.strides[2] + j * b.strides[1];
                    const std::size_t bin = b.offset[0] + n[0] * (b.offset[1] + j + n[1] * (b.offset[2] + k));
                    for (std::size_t i = 0; i < b.shape[0]; ++i) fn(bin + i, b.offset[3] + r, b.offset[4] + c, v[i * b.strides[0]]);
                }
}

void require_window(const RecordBlock& b, const std::array<std::size_t, 3>& n, std::size_t nc, const Field& f) {
    // The streamed window must cover the whole grid and all nc components, because the bins and
    // components are indexed over the full grid and masses is sized for it.
    if (b.window[0] != n[0] || b.window[1] != n[1] || b.window[2] != n[2] || b.window[4] != nc) {
        throw FormatError(f.fdir + f.Raw->fname + ": records of shape " + shape_text({b.window[0], b.window[1], b.window[2]}) +
                          " x " + std::to_string(b.window[4]) + " do not match the grid's " +
                          shape_text({n[0], n[1], n[2]}) + " x " + std::to_string(nc));
    }
}
}  // namespace

// Finds the record-mean cell velocity without a velocity array for every record. For each chunk,
// the masses are streamed into a buffer and then each momentum value is divided by its bin's mass
// and added to a running sum.
Array MD_vFieldatsurface::record_mean_of_cells(long startrec, long endrec, const ReadOptions& options) {
    const ReadOptions whole = whole_domain(options);
    const std::array<std::size_t, 3> n{grid[0].size(), grid[1].size(), grid[2].size()};
    const std::size_t bins = n[0] * n[1] * n[2];
    Array sum = array_zeros({n[0], n[1], n[2], 3});
    std::vector<double> masses;  // of the chunk's records, reused
    long records = 0;
    for (auto [s, e] : reduction_chunks(*this, startrec, endrec, {axis_rec})) {
        // The buffer holds one mass per bin and record of the chunk, at bin + bins r.
        masses.assign(bins * static_cast<std::size_t>(e - s + 1), 0.0);
        // The mass stream runs first, so every mass is in place before the momentum stream divides
        // by it.
        vField->mField->stream_records(s, e, whole, [&](const RecordBlock& b) {
            require_window(b, n, 1, *vField->mField);
            for_each_value(b, n, [&](std::size_t bin, std::size_t r, std::size_t, double m) { masses[bin + bins * r] = m; });
        });
        // The value stream_records returns is added up as the number of records taken, which later
        // divides the sum.
        records += vField->pField->stream_records(s, e, whole, [&](const RecordBlock& b) {
            require_window(b, n, 3, *vField->pField);
            for_each_value(b, n, [&](std::size_t bin, std::size_t r, std::size_t c, double p) {
                const double u = p / masses[bin + bins * r];
                // Example: zero momentum over zero mass gives NaN and counts as zero, so an empty
                // bin lowers that bin's mean instead of making it NaN.
                sum.data()[bin + bins * c] += std::isnan(u) ? 0.0 : u;  // zero-filled as in MD_vField::read
            });
        });
    }
    if (records == 0) {
        // Reading the range from the mass field lets its reader report its own error first. If
        // that read succeeds, the missing records are reported here.
        vField->mField->read(startrec, endrec, whole);  // the reader's own range error
        throw DataNotAvailable(fdir + Raw->fname + ": no records between " + std::to_string(startrec) + " and " +
                               std::to_string(endrec));
    }
    sum /= static_cast<double>(records);
    return sum;
}

MD_eFieldatsurface::MD_eFieldatsurface(const std::string& fdir) {
    // Built non-peculiar; cell_options below also clears the peculiar keyword of each read.
    EField = std::make_shared<MD_EnergyField>(fdir, false);
    take_cells(EField, 3 + 6);
    labels = face_labels();
    nperbin = 6;
}

ReadOptions MD_eFieldatsurface::cell_options(const ReadOptions& options) const {
    // The read's peculiar keyword is cleared, so the energy cells are always read with the cell
    // field's own setting.
    return with_peculiar(options, std::nullopt);
}

// --- MD_CVmassField --------------------------------------------------------------------------------

MD_CVmassField::MD_CVmassField(const std::string& fdir) {
    try {
        // Without a msurf file the field falls back to interpolated mass. interpolated then
        // selects a different scaling in read and a different record size.
        msurf = std::make_shared<MD_mfluxField>(fdir, "msurf");
    } catch (const DataNotAvailable&) {
        say("Warning, no msurf detected, interpolating from mbins");
        msurf = std::make_shared<MD_mFieldatsurface>(fdir, "mbins");
        interpolated = true;
    }
    inherit_from(*msurf, {msurf.get()});
    labels = face_labels();
    nperbin = 6;
}

// Interpolated faces hold the cell value plus six faces at their peak; read face counts hold six.
std::size_t MD_CVmassField::bytes_per_record() const { return record_bytes(*this, interpolated ? 1 + 6 : 6); }

FieldArray MD_CVmassField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray faces = msurf->read(startrec, endrec, options);
    if (interpolated) {
        // Interpolated faces are mass values, not crossing counts, so they are scaled through the
        // cell volumes and plotfreq instead of the face area and time.
        divide_by_volumes(faces, Raw->get_gridvolumes(options.binlimits), static_cast<double>(plotfreq));
    } else {
        // Example: delta_t 0.005, Nsurfm_ave 100 and x faces of area 2 divide the x-face counts by
        // 1.
        counts_to_flux(faces, time_times_area(*header, "Nsurfm_ave"));
    }
    return faces;
}

// --- MD_CVmomField ----------------------------------------------------------------------------------

MD_CVmomField::MD_CVmomField(const std::string& fdir) {
    mfluxField = std::make_shared<MD_mfluxField>(fdir, "mflux");
    inherit_from(*mfluxField, {mfluxField.get()});
    labels = face_labels();
    nperbin = 6;
}

// Fluxes are counts over a fixed time and area: their mean is the summed
// counts' mean, scaled once.
Array MD_CVmomField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                   const ReadOptions& options) {
    if (!averages_records_only_spatially(avgaxes)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    // Example: counts 4 and 6 over two records with divisor 2 give (10 / 2) / 2 = 2.5, the mean of
    // the scaled values 2 and 3.
    Summed s = mfluxField->summed_data(startrec, endrec, avgaxes, options);
    s.sum /= s.count;
    counts_to_flux(s.sum, time_times_area(*header, "Nmflux_ave"));
    return std::move(s.sum);
}

FieldArray MD_CVmomField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray counts = mfluxField->read(startrec, endrec, options);
    counts_to_flux(counts, time_times_area(*header, "Nmflux_ave"));
    return counts;
}

// --- MD_CVvField -------------------------------------------------------------------------------------

MD_CVvField::MD_CVvField(const std::string& fdir) {
    mField = std::make_shared<MD_mfluxField>(fdir, "msurf");
    momField = std::make_shared<MD_mfluxField>(fdir, "mflux");
    // The two files must be sampled over the same interval for their quotient to match record by
    // record.
    if (mField->plotfreq != momField->plotfreq) mismatch("Error in MD_CVvField -- Nmass_ave*tplot differs from Nmflux_ave");
    // The reader and parameters come from mflux, and the record range is the shorter of the two
    // files.
    inherit_from(*momField, {mField.get(), momField.get()});
    labels = face_labels();
    nperbin = 6;
}

// At peak: the six mass values, the six momentum values and the six results.
std::size_t MD_CVvField::bytes_per_record() const { return record_bytes(*this, 6 + 6 + 6); }

FieldArray MD_CVvField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray m = mField->read(startrec, endrec, options);
    const FieldArray mflux = momField->read(startrec, endrec, options);
    // Momentum flux over mass flux on each face, with ratio_zero_fill handling bins where the
    // division fails.
    return ratio_zero_fill(mflux, m);
}

Array MD_CVvField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    // The quotient is formed from means of momentum and mass, not as a mean of per-record ratios.
    // Example: masses 1 and 3 with fluxes 2 and 3 give 5/4 = 1.25 from the means, and 1.5 as a
    // mean of the ratios.
    return averaged_quotient(*this, *momField, *mField, startrec, endrec, avgaxes, options);
}

Field::WithErrors MD_CVvField::averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                                    const ReadOptions& options) {
    return quotient_with_errors(*this, *momField, *mField, startrec, endrec, avgaxes, options);
}

// --- MD_rhouuCVField ----------------------------------------------------------------------------------

namespace {
// The velocity at the faces or at the cell centre.
std::shared_ptr<MD_complexField> velocity_at(const std::string& fdir, const std::string& velocity_loc) {
    // Callers check velocity_loc first, so anything other than "centre" here is "surfaceinterp".
    // The velocity then has 18 face components instead of 3.
    if (velocity_loc == "centre") return std::make_shared<MD_vField>(fdir);
    return std::make_shared<MD_vFieldatsurface>(fdir);
}

// Plain means over `avgaxes` of two fields read chunk by chunk for the same records.
std::pair<Array, Array> means_of_two(const Field& self, Field& a, Field& b, long startrec, long endrec,
                                     const std::vector<int>& avgaxes, const ReadOptions& a_options,
                                     const ReadOptions& b_options) {
    // Here each field's own averaged_data may take a shorter way, such as interpolating from mean
    // cells.
    if (averages_records_only_spatially(avgaxes)) {  // the fields' own means may take shorter ways
        return {a.averaged_data(startrec, endrec, avgaxes, a_options), b.averaged_data(startrec, endrec, avgaxes, b_options)};
    }
    // For other axes both fields are read for the same chunk of records, so their sums cover the
    // same records before the means are taken.
    ChunkSum sa(avgaxes), sb(avgaxes);
    for (auto [s, e] : reduction_chunks(self, startrec, endrec, avgaxes)) {
        sa.add(a.read(s, e, a_options));
        sb.add(b.read(s, e, b_options));
    }
    return {sa.mean(), sb.mean()};
}
}  // namespace

MD_rhouuCVField::MD_rhouuCVField(const std::string& fdir, const std::string& velocity_loc_)
    : velocity_loc(velocity_loc_) {
    check_velocity_loc(velocity_loc);
    momField = std::make_shared<MD_CVmomField>(fdir);
    vField = velocity_at(fdir, velocity_loc);
    // The reader comes from the momentum flux, and both sub-fields limit the record range.
    inherit_from(*momField, {momField.get(), vField.get()});
    labels = face_vector_labels();
    nperbin = 18;
}

std::size_t MD_rhouuCVField::bytes_per_record() const {
    // Momentum flux 6, the velocity's own peak (7 at the centre, 7 + 18 at the faces) and the 18
    // results.
    return record_bytes(*this, 6 + (velocity_loc == "centre" ? 7 : 25) + 18);
}

FieldArray MD_rhouuCVField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray F = momField->read(startrec, endrec, options);
    const FieldArray v = vField->read(startrec, endrec, options);
    // With surface velocities each face's flux multiplies that face's three components. With a
    // centre velocity all six faces use the cell's three. Either way there are 18 values.
    return face_products(F, v, velocity_loc == "surfaceinterp");
}

Array MD_rhouuCVField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                     const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    // No averaging: the plain read, converted to an Array.
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    // A mean over components cannot be built from the means of the two factors, so it goes through
    // the base mean of read.
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    // The result is the product of the mean flux and the mean velocity.
    auto [F, v] = means_of_two(*this, *momField, *vField, startrec, endrec, avgaxes, options, options);
    return face_products(F, v, velocity_loc == "surfaceinterp");
}

// --- MD_pCVField ----------------------------------------------------------------------------------------

MD_pCVField::MD_pCVField(const std::string& fdir, const std::string& fname_, bool peculiar_, bool moving_ref_)
    : peculiar(peculiar_), moving_ref(moving_ref_) {
    try {
        // The named file is tried first. Only "total" falls back to the kinetic "vflux" and
        // configurational "psurface" parts; any other name lets the missing-data error through.
        PField = std::make_shared<MD_pfluxField>(fdir, fname_);
    } catch (const DataNotAvailable&) {
        if (fname_ != "total") throw;
        pkField = std::make_shared<MD_pfluxField>(fdir, "vflux");
        pcField = std::make_shared<MD_pfluxField>(fdir, "psurface");
    }
    // The moving-reference term is built up front only when asked for. reference_field builds it
    // later if a read asks for it.
    if (moving_ref) pRefField = std::make_shared<MD_pfluxField>(fdir, "dsurf_vflux");
    // When the file is missing, the kinetic part takes the single file's place as the source of
    // reader and parameters.
    inherit_from(PField ? *PField : *pkField);
    for (Field* f : {static_cast<Field*>(PField.get()), static_cast<Field*>(pkField.get()),
                     static_cast<Field*>(pcField.get()), static_cast<Field*>(pRefField.get())}) {
        limit_maxrec(*this, f);
    }
    fname = fname_;
}

std::size_t MD_pCVField::bytes_per_record() const {
    std::size_t values = 18 + 18;                       // the file and the result
    // 49 is the rho u u face field's peak: 6 flux values, 25 for the face velocity and 18 results.
    if (has_kinetic_part() && peculiar) values += 49;  // the face rho u u and its inputs
    if (is_total()) values += 18;
    if (moving_ref) values += 18;
    return record_bytes(*this, values);
}

// Builds the moving-reference field the first time a read asks for it, when the field was
// constructed without one.
const std::shared_ptr<MD_pfluxField>& MD_pCVField::reference_field() {
    if (!pRefField) pRefField = std::make_shared<MD_pfluxField>(fdir, "dsurf_vflux");
    return pRefField;
}

FieldArray MD_pCVField::read(long startrec, long endrec, const ReadOptions& options) {
    // nullopt makes the read fall back to the moving_ref member.
    return read(startrec, endrec, options, std::nullopt);
}

namespace {
// What the parts of the pressure read: the field's own keywords (peculiar,
// verbose) stay with it.
ReadOptions pressure_part_options(const ReadOptions& options) {
    // The parts are read without the peculiar keyword and quietly. Only this field decides whether
    // rho u u is removed.
    ReadOptions sub = with_peculiar(options, std::nullopt);
    sub.verbose = false;
    return sub;
}
}  // namespace

FieldArray MD_pCVField::read(long startrec, long endrec, const ReadOptions& options, std::optional<bool> moving_ref_) {
    const ReadOptions sub = pressure_part_options(options);
    // For "total", the kinetic part comes first and the configurational part is added below.
    FieldArray P = (is_total() ? pkField : PField)->read(startrec, endrec, sub);
    if (has_kinetic_part()) {
        // A read's peculiar keyword overrides the field's own setting.
        if (peculiar_of(options).value_or(peculiar)) {
            // Built anew at every read: its files may have appeared or changed since.
            MD_rhouuCVField streaming(fdir);
            // Subtracting the face rho u u from the kinetic pressure leaves the peculiar part.
            add_scaled(P, streaming.read(startrec, endrec, sub), -1.0);
        }
        if (is_total()) add_scaled(P, pcField->read(startrec, endrec, sub), 1.0);
    }
    // A moving_ref_ argument overrides the member for this call only.
    if (moving_ref_.value_or(moving_ref)) add_scaled(P, reference_field()->read(startrec, endrec, sub), -1.0);
    return P;
}

Array MD_pCVField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                 const ReadOptions& options) {
    return averaged_data(startrec, endrec, avgaxes, options, std::nullopt);
}

Array MD_pCVField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options,
                                 std::optional<bool> moving_ref_) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    // No averaging: the plain read, using the same moving_ref_ choice.
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options, moving_ref_));
    const ReadOptions sub = pressure_part_options(options);
    // Every term is averaged by its own field and then combined. The sum is linear, so this
    // matches the mean of the combined reads, with the rho u u term taken as that field's product
    // of means.
    Array P = (is_total() ? pkField : PField)->averaged_data(startrec, endrec, avgaxes, sub);
    if (has_kinetic_part()) {
        if (peculiar_of(options).value_or(peculiar)) {
            MD_rhouuCVField streaming(fdir);
            add_scaled(P, streaming.averaged_data(startrec, endrec, avgaxes, sub), -1.0);
        }
        if (is_total()) add_scaled(P, pcField->averaged_data(startrec, endrec, avgaxes, sub), 1.0);
    }
    if (moving_ref_.value_or(moving_ref)) {
        add_scaled(P, reference_field()->averaged_data(startrec, endrec, avgaxes, sub), -1.0);
    }
    return P;
}

// --- MD_scalarPCVField -------------------------------------------------------------------------------------

MD_scalarPCVField::MD_scalarPCVField(const std::string& fdir, const std::string& fname_, bool peculiar_)
    : peculiar(peculiar_) {
    // The pressure field is built with its own defaults for peculiar and the moving reference.
    PField = std::make_shared<MD_pCVField>(fdir, fname_);
    inherit_from(*PField, {PField.get()});
    fname = "P";
    labels = {"P"};
    nperbin = 1;
}

// Five face pressure arrays of 18, the rho u u peak of 49 and the one scalar.
std::size_t MD_scalarPCVField::bytes_per_record() const { return record_bytes(*this, 18 * 5 + 49 + 1); }

FieldArray MD_scalarPCVField::read(long startrec, long endrec, const ReadOptions& options) {
    // The peculiar keyword is cleared, so the pressure field's own peculiar setting decides the
    // kinetic term.
    const FieldArray P = PField->read(startrec, endrec, with_peculiar(options, std::nullopt));
    require_components(P, 18, "the face pressure");
    const std::size_t n = block_of(P);
    FieldArray out = with_components(P, 1);
    // The normal components on the x-, y- and z-bottom faces.
    for (std::size_t i = 0; i < n; ++i) out.data()[i] = (P.data()[i] + P.data()[4 * n + i] + P.data()[8 * n + i]) / 3.0;
    return out;
}

// --- MD_rhouECVField -----------------------------------------------------------------------------------------

MD_rhouECVField::MD_rhouECVField(const std::string& fdir, const std::string& velocity_loc_)
    : velocity_loc(velocity_loc_) {
    check_velocity_loc(velocity_loc);
    momField = std::make_shared<MD_CVmomField>(fdir);
    // A centre energy has one value per bin. The surface energy has six, one per face.
    if (velocity_loc == "centre") EField = std::make_shared<MD_EnergyField>(fdir, false);
    else EField = std::make_shared<MD_eFieldatsurface>(fdir);
    inherit_from(*momField, {momField.get(), EField.get()});
    labels = face_labels();
    nperbin = 6;
}

std::size_t MD_rhouECVField::bytes_per_record() const {
    // Flux 6, the energy's peak (3 at the centre, 3 + 6 at the faces) and the 6 results.
    return record_bytes(*this, 6 + (velocity_loc == "centre" ? 3 : 9) + 6);
}

FieldArray MD_rhouECVField::read(long startrec, long endrec, const ReadOptions& options) {
    // The peculiar keyword is cleared so the energy field keeps its non-peculiar setting.
    const ReadOptions sub = with_peculiar(options, std::nullopt);
    const FieldArray F = momField->read(startrec, endrec, sub);
    const FieldArray e = EField->read(startrec, endrec, sub);
    // The energy has a single component, so the output has six values, one per face.
    return face_products(F, e, velocity_loc == "surfaceinterp");
}

Array MD_rhouECVField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                     const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    const ReadOptions sub = with_peculiar(options, std::nullopt);
    // The result is the product of the mean flux and the mean energy, each averaged by its own
    // field.
    const Array F = momField->averaged_data(startrec, endrec, avgaxes, sub);
    const Array e = EField->averaged_data(startrec, endrec, avgaxes, sub);
    return face_products(F, e, velocity_loc == "surfaceinterp");
}

// --- MD_CVStressheat_Field ------------------------------------------------------------------------------------

MD_CVStressheat_Field::MD_CVStressheat_Field(const std::string& fdir, bool peculiar_, const std::string& velocity_loc_)
    : peculiar(peculiar_), velocity_loc(velocity_loc_) {
    check_velocity_loc(velocity_loc);
    vField = velocity_at(fdir, velocity_loc);
    pressureField = std::make_shared<MD_pCVField>(fdir, "total");
    // The reader comes from the velocity field, and the pressure limits the record range too.
    inherit_from(*vField, {vField.get(), pressureField.get()});
    labels = face_labels();
    nperbin = 6;
}

std::size_t MD_CVStressheat_Field::bytes_per_record() const {
    // The velocity peak, four 18-value pressure arrays, the rho u u peak of 49 and the six
    // results.
    return record_bytes(*this, (velocity_loc == "centre" ? 7 : 25) + 18 * 4 + 49 + 6);
}

FieldArray MD_CVStressheat_Field::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray v = vField->read(startrec, endrec, with_peculiar(options, std::nullopt));
    // Only the pressure gets the peculiar choice, resolved from the read or the member, so it
    // decides whether rho u u is removed. The velocity is read plainly.
    const FieldArray P = pressureField->read(startrec, endrec, with_peculiar(options, peculiar_of(options).value_or(peculiar)));
    // Face power sums pressure times velocity over the three components of each face, giving six
    // values.
    return face_power(P, v, velocity_loc == "surfaceinterp");
}

Array MD_CVStressheat_Field::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                           const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    // The power is formed from the mean velocity and the mean pressure.
    auto [v, P] = means_of_two(*this, *vField, *pressureField, startrec, endrec, avgaxes,
                               with_peculiar(options, std::nullopt),
                               with_peculiar(options, peculiar_of(options).value_or(peculiar)));
    return face_power(P, v, velocity_loc == "surfaceinterp");
}

// --- MD_heatfluxCVField ------------------------------------------------------------------------------------------

MD_heatfluxCVField::MD_heatfluxCVField(const std::string& fdir, const std::string& fname_, bool peculiar_)
    : peculiar(peculiar_) {
    if (fname_ != "total" && fname_ != "eflux" && fname_ != "esurface") {
        // The name selects which streaming terms a peculiar read removes.
        mismatch("Output type '" + fname_ + "' not recognised in MD_heatfluxCVField, should be total, eflux or esurface");
    }
    eflux = std::make_shared<MD_efluxField>(fdir, "eflux");
    esurface = std::make_shared<MD_efluxField>(fdir, "esurface");
    // A non-peculiar field leaves the streaming parts unbuilt until a read asks for peculiar
    // output.
    if (peculiar) build_streaming_parts();
    inherit_from(*esurface, {eflux.get(), esurface.get()});
    // Either pointer may be null, in which case it places no limit.
    limit_maxrec(*this, energyadvctField.get());
    limit_maxrec(*this, CVStressheatField.get());
    fname = fname_;
}

void MD_heatfluxCVField::build_streaming_parts() {
    // The directory is taken from the energy flux field, which the constructor always builds.
    const std::string dir = eflux->fdir;
    // Each part is built only once; later calls keep the existing objects.
    if (!energyadvctField) energyadvctField = std::make_shared<MD_rhouECVField>(dir);
    if (!CVStressheatField) CVStressheatField = std::make_shared<MD_CVStressheat_Field>(dir);
}

std::size_t MD_heatfluxCVField::bytes_per_record() const {
    std::size_t values = 6 + 6 + 6;
    // The peaks of the energy advection, the face velocity, the total pressure with its rho u u,
    // and the stress power.
    if (peculiar) values += 21 + 25 + 18 * 4 + 49 + 6;
    return record_bytes(*this, values);
}

FieldArray MD_heatfluxCVField::read(long startrec, long endrec, const ReadOptions& options) {
    const ReadOptions plain = with_peculiar(options, std::nullopt);
    // The plain heat flux is the sum of the eflux and esurface files, read without the peculiar
    // keyword.
    FieldArray E = eflux->read(startrec, endrec, plain);
    add_scaled(E, esurface->read(startrec, endrec, plain), 1.0);
    // The streaming terms are subtracted only when the read, or failing that the field, asks for
    // peculiar output.
    if (!peculiar_of(options).value_or(peculiar)) return E;
    build_streaming_parts();
    // The sub-fields get peculiar explicitly set to true, so the stress power's pressure has rho u
    // u removed.
    const ReadOptions sub = with_peculiar(options, true);
    // "esurface" keeps the energy advection and "eflux" keeps the stress power. "total" removes
    // both.
    if (fname != "esurface") add_scaled(E, energyadvctField->read(startrec, endrec, sub), -1.0);
    if (fname != "eflux") add_scaled(E, CVStressheatField->read(startrec, endrec, sub), -1.0);
    return E;
}

Array MD_heatfluxCVField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                        const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    // No averaging: the plain read.
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    const ReadOptions plain = with_peculiar(options, std::nullopt);
    // Each term is averaged by its own field, and the averages are combined with the same signs as
    // in read.
    Array E = eflux->averaged_data(startrec, endrec, avgaxes, plain);
    add_scaled(E, esurface->averaged_data(startrec, endrec, avgaxes, plain), 1.0);
    if (!peculiar_of(options).value_or(peculiar)) return E;
    build_streaming_parts();
    const ReadOptions sub = with_peculiar(options, true);
    if (fname != "esurface") add_scaled(E, energyadvctField->averaged_data(startrec, endrec, avgaxes, sub), -1.0);
    if (fname != "eflux") add_scaled(E, CVStressheatField->averaged_data(startrec, endrec, avgaxes, sub), -1.0);
    return E;
}

// --- MD_velsoundField ---------------------------------------------------------------------------------------------

MD_velsoundField::MD_velsoundField(const std::string& fdir) {
    msurf = std::make_shared<MD_mfluxField>(fdir, "msurf");
    pressureField = std::make_shared<MD_pCVField>(fdir, "total");
    // The reader comes from the pressure field, and the mass file limits the record range too.
    inherit_from(*pressureField, {msurf.get(), pressureField.get()});
    labels = {"cxx", "cxy", "cxz", "cyx", "cyy", "cyz", "czx", "czy", "czz"};
    nperbin = 9;
}

// Six mass values, four 18-value pressure arrays, the rho u u peak of 49 and the nine results.
std::size_t MD_velsoundField::bytes_per_record() const { return record_bytes(*this, 6 + 18 * 4 + 49 + 9); }

FieldArray MD_velsoundField::read(long startrec, long endrec, const ReadOptions& options) {
    // Both sub-fields are read with only the bin limits, so the pressure uses its own peculiar
    // setting.
    const ReadOptions limits = binlimits_only(options);
    const FieldArray M = msurf->read(startrec, endrec, limits);
    const FieldArray P = pressureField->read(startrec, endrec, limits);
    require_components(M, 6, "the face counts");
    require_components(P, 18, "the face pressure");
    require_same_block(M, P);
    const std::size_t n = block_of(M);
    FieldArray out = with_components(M, 9);
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t c = 0; c < 3; ++c) {
            // For each axis a and component c: the pressure difference between the bottom and top
            // faces over the mass difference between them. The result goes to value 3 c + a.
            const double* Mb = M.data() + a * n;
            const double* Mt = M.data() + (a + 3) * n;
            // Example: a = 1, c = 0 uses mass faces 1 and 4 and pressure values 3 and 12, and
            // writes value 1.
            const double* Pb = P.data() + (3 * a + c) * n;
            const double* Pt = P.data() + (3 * (a + 3) + c) * n;
            double* o = out.data() + (3 * c + a) * n;
            for (std::size_t i = 0; i < n; ++i) {
                const double ratio = (Pb[i] - Pt[i]) / (Mb[i] - Mt[i]);
                // A zero mass difference gives an infinite or NaN ratio, which becomes 0.
                o[i] = std::isfinite(ratio) ? ratio : 0.0;
            }
        }
    return out;
}

}  // namespace kestory
