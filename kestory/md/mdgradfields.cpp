// The gradient-derived MD fields. Each reads its whole range at once (see
// GradientField); only the input (velocity, temperature) is streamed in record
// chunks while it is averaged over the records.
#include "kestory/md/mdgradfields.hpp"
#include "kestory/md/md_arith.hpp"

#include <algorithm>
#include <cmath>

#include "kestory/core/exceptions.hpp"

namespace kestory {

namespace {

using namespace field_arith;
using namespace md_detail;

// The pre-averaged axes as distinct numbers 0 ... 3; `what` names the field.
Axes checked_preavgaxes(const std::vector<int>& preavgaxes, const std::string& what) {
    // Errors from normalise_axes are raised again with the field's name in front.
    Axes axes;
    try {
        axes = numerics::normalise_axes(preavgaxes, 5);
    } catch (const FormatError& e) {
        throw FormatError(what + ": preavgaxes: " + e.what());
    }
    // The component axis cannot be averaged first, because the gradient is taken of each component
    // separately.
    if (has_axis(axes, axis_comp)) {
        throw FormatError(what + ": preavgaxes cannot hold the component axis (4): each component is differentiated");
    }
    // Sorts and removes duplicates, so {3, 0, 3} becomes {0, 3}.
    std::sort(axes.begin(), axes.end());
    axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
    return axes;
}

FieldArray cut(const FieldArray& data, const ReadOptions& options) {
    // Without binlimits the data is returned unchanged.
    return options.binlimits ? trim_binlimits(*options.binlimits, data) : data;
}

// A reduced array back in Field layout: the averaged axes of `axes` with length 1.
FieldArray keepdims_fieldarray(const Array& reduced, const Axes& axes) {
    // For example, reduced shape (nx, nz, nrec, 3) with axes {1} becomes (nx, 1, nz, nrec, 3).
    // Inserting length-1 axes keeps the element order, so a flat copy is enough.
    std::array<std::size_t, 5> shape{};
    std::size_t next = 0;
    for (std::size_t a = 0; a < 5; ++a) shape[a] = has_axis(axes, a) ? 1 : reduced.shape(next++);
    FieldArray out(shape);
    std::copy(reduced.data(), reduced.data() + reduced.size(), out.data());
    return out;
}

// Records startrec..endrec of `input` averaged over `axes` (kept with length 1).
// Averages over the records go through bounded chunks.
FieldArray preaveraged(Field& input, long startrec, long endrec, const Axes& axes, const ReadOptions& options) {
    // Nothing to average, so this is a plain read.
    if (axes.empty()) return input.read(startrec, endrec, options);
    // The records stay, so one read of the whole range is averaged at once.
    if (!has_axis(axes, axis_rec)) {
        const Array mean = numerics::mean_over_axes(numerics::to_array(input.read(startrec, endrec, options)), axes);
        return keepdims_fieldarray(mean, axes);
    }
    // Averaging over records feeds the reads chunk by chunk into a running sum, so only one chunk
    // is held at a time.
    const std::vector<int> avg(axes.begin(), axes.end());
    ChunkSum sum(avg);
    for (auto [s, e] : reduction_chunks(input, startrec, endrec, avg)) sum.add(input.read(s, e, options));
    // If the chunks held no records at all, there is nothing to differentiate.
    if (sum.records() == 0) {
        throw DataNotAvailable(input.fdir + input.Raw->fname + ": no records between " + std::to_string(startrec) +
                               " and " + std::to_string(endrec) + " to average before differencing");
    }
    return keepdims_fieldarray(sum.mean(), axes);
}

// Bin width `name` of the header, needed only along an axis of several bins.
double header_spacing(const MDField& f, const std::string& name, std::size_t nbins) {
    const double h = f.header->get_double(name);
    // The width is checked only along an axis with several bins; on a single bin the gradient is
    // zero, so a width of 0 there is accepted.
    if (nbins > 1 && !(std::isfinite(h) && h > 0)) {
        throw FormatError(f.fdir + "simulation_header: " + name + " is " + repr_double(h) + ", not a bin width");
    }
    return h;
}

// --- the gradient tensor, value 3c + a per bin ----------------------------------

// Value 3c + a of the velocity gradient in bin i.
template <class A>
double gradient_at(const A& G, std::size_t slot, std::size_t i) {
    // The slot is the slowest index, with block_of(G) values per slot, so slot 3c + a, bin i sits
    // at slot * block + i.
    return G.data()[slot * block_of(G) + i];
}

template <class A>
A vorticity_of(const A& G) {
    require_components(G, 9, "the vorticity");
    A w = with_components(G, 3);
    const std::size_t n = block_of(G);
    for (std::size_t i = 0; i < n; ++i) {
        // Slots 7 and 5 are dw/dy and dv/dz, 2 and 6 are du/dz and dw/dx, and 3 and 1 are dv/dx
        // and du/dy.
        w.data()[i] = gradient_at(G, 7, i) - gradient_at(G, 5, i);
        w.data()[n + i] = gradient_at(G, 2, i) - gradient_at(G, 6, i);
        w.data()[2 * n + i] = gradient_at(G, 3, i) - gradient_at(G, 1, i);
    }
    return w;
}

template <class A>
A dissipation_of(const A& G) {
    require_components(G, 9, "the dissipation");
    A d = with_components(G, 1);
    const std::size_t n = block_of(G);
    // Adds the squares of all nine slots for each bin.
    for (std::size_t s = 0; s < 9; ++s)
        for (std::size_t i = 0; i < n; ++i) d.data()[i] += gradient_at(G, s, i) * gradient_at(G, s, i);
    return d;
}

template <class A>
A heatflux_of(const A& dTdr, const A& G, const HeatfluxCoefficients& k) {
    require_components(dTdr, 3, "the model heat flux's temperature gradient");
    require_components(G, 9, "the model heat flux's velocity gradient");
    const std::size_t n = block_of(dTdr);
    bool same = n == block_of(G) && dTdr.dimension() == G.dimension();
    // Every axis except the last, the component axis, must match, so both gradients cover the same
    // bins and records.
    for (std::size_t a = 0; same && a + 1 < G.dimension(); ++a) same = dTdr.shape(a) == G.shape(a);
    if (!same) throw FormatError("the temperature and velocity gradients of the model heat flux cover different bins or records");
    A q = with_components(dTdr, 3);
    for (std::size_t i = 0; i < n; ++i) {
        // Slot 1 is du/dy, and value n + i of dTdr is dT/dy. With the defaults k 0.5, c 0 and f 0,
        // q_x is 0 and q_y is 0.5 dT/dy.
        const double dudy = gradient_at(G, 1, i);
        const double dTdy = dTdr.data()[n + i];
        q.data()[i] = k.c * dudy * dTdy;
        q.data()[n + i] = (k.k + 3.0 * k.f * dudy * dudy) * dTdy;
    }
    return q;
}

}  // namespace

// --- MD_strainField --------------------------------------------------------------------

MD_strainField::MD_strainField(const std::string& fdir, const std::string&) {
    // The velocity field is shared with the parent, which takes its set-up from it.
    vField = std::make_shared<MD_vField>(fdir);
    inherit_from(*vField, {vField.get()});
    // These labels stay Cartesian also on cylindrical bins.
    labels = {"dudx", "dudy", "dudz", "dvdx", "dvdy", "dvdz", "dwdx", "dwdy", "dwdz"};
    nperbin = 9;
}

FieldArray MD_strainField::read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                                          const ReadOptions& options) {
    const Axes axes = checked_preavgaxes(gradient.preavgaxes, fdir + fname);
    // Axes and record range are checked first, so a bad call fails before any chunk is read.
    check_record_range(endrec);  // before any chunk is read
    // The velocity is read over the whole domain so that differences near the bin limits use real
    // neighbours; cut trims afterwards.
    const FieldArray u = preaveraged(*vField, startrec, endrec, axes, whole_domain(options));
    // Spacings come from the preaveraged shape, so an axis averaged down to length 1 needs no
    // valid width.
    const double dx = header_spacing(*this, "binsize1", u.shape(0));
    const double dy = header_spacing(*this, "binsize2", u.shape(1));
    const double dz = header_spacing(*this, "binsize3", u.shape(2));
    return cut(grad(u, dx, dy, dz), options);
}

// --- MD_vortField -------------------------------------------------------------------------

MD_vortField::MD_vortField(const std::string& fdir, const std::string&) {
    vField = std::make_shared<MD_vField>(fdir);
    strainField = std::make_shared<MD_strainField>(fdir);
    inherit_from(*vField, {vField.get(), strainField.get()});
    // Takes its parameters from the strain field it reads through.
    inherit_parameters(*strainField);
    labels = {"x", "y", "z"};
    nperbin = 3;
}

FieldArray MD_vortField::read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                                        const ReadOptions& options) {
    // The strain read has already trimmed the bin limits; vorticity works bin by bin, so the trim
    // carries over.
    return vorticity_of(strainField->read(startrec, endrec, gradient, options));
}

// --- MD_dissipField ---------------------------------------------------------------------------

MD_dissipField::MD_dissipField(const std::string& fdir, const std::string&) {
    vField = std::make_shared<MD_vField>(fdir);
    strainField = std::make_shared<MD_strainField>(fdir);
    inherit_from(*vField, {vField.get(), strainField.get()});
    inherit_parameters(*strainField);
    labels = {"mag"};
    nperbin = 1;
}

FieldArray MD_dissipField::read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                                          const ReadOptions& options) {
    // Works bin by bin on the trimmed strain, like the vorticity.
    return dissipation_of(strainField->read(startrec, endrec, gradient, options));
}

// --- MD_dTdrField ------------------------------------------------------------------------------

MD_dTdrField::MD_dTdrField(const std::string& fdir, const std::string&, bool peculiar) {
    // peculiar is passed on to the temperature field.
    TField = std::make_shared<MD_TField>(fdir, peculiar);
    inherit_from(*TField, {TField.get()});
    labels = {"dTdx", "dTdy", "dTdz"};
    nperbin = 3;
}

FieldArray MD_dTdrField::read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                                        const ReadOptions& options) {
    const Axes axes = checked_preavgaxes(gradient.preavgaxes, fdir + fname);
    check_record_range(endrec);  // before any chunk is read
    ReadOptions plain;  // missing records raise, whatever the caller asked for
    plain.set(options.get<MDReadOptions>());
    // plain carries no bin limits, so the gradient sees the whole domain before cut trims it.
    const FieldArray T = preaveraged(*TField, startrec, endrec, axes, plain);
    return cut(grad(T), options);
}

// --- MD_heatfluxapprox ----------------------------------------------------------------------------

MD_heatfluxapprox::MD_heatfluxapprox(const std::string& fdir) {
    // The temperature gradient is built with its default peculiar setting.
    dTdrField = std::make_shared<MD_dTdrField>(fdir);
    dudrField = std::make_shared<MD_strainField>(fdir);
    inherit_from(*dTdrField, {dTdrField.get(), dudrField.get()});
    labels = {"qx", "qy", "qz"};
    nperbin = 3;
}

FieldArray MD_heatfluxapprox::read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                                             const ReadOptions& options) {
    // Reads with the member coefficient_defaults, so changing that member changes what the plain
    // read gives.
    return read(startrec, endrec, coefficient_defaults, gradient, options);
}

FieldArray MD_heatfluxapprox::read(long startrec, long endrec, const HeatfluxCoefficients& coefficients,
                                   const GradientOptions& gradient, const ReadOptions& options) {
    const FieldArray dTdr = dTdrField->read(startrec, endrec, gradient, options);
    // Both gradients use the same records and options, so heatflux_of's shape check passes for
    // matching grids.
    const FieldArray G = dudrField->read(startrec, endrec, gradient, options);
    return heatflux_of(dTdr, G, coefficients);
}

Array MD_heatfluxapprox::average_gradients(long startrec, long endrec, const std::vector<int>& avgaxes,
                                           const GradientOptions& gradient, const ReadOptions& options) {
    return averaged_data(startrec, endrec, avgaxes, coefficient_defaults, gradient, options);
}

Array MD_heatfluxapprox::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                       const HeatfluxCoefficients& coefficients, const GradientOptions& gradient,
                                       const ReadOptions& options) {
    // Averaging the components away leaves nothing to combine: take the mean of the flux itself.
    if (has_axis(numerics::normalise_axes(avgaxes, 5), axis_comp)) {
        return mean_of(read(startrec, endrec, coefficients, gradient, options), avgaxes);
    }
    // Otherwise each gradient is averaged first and the formula is applied to the means. Where f
    // is not 0, the du/dy squared term makes this differ from the mean of q.
    const Array dTdr = dTdrField->averaged_data(startrec, endrec, avgaxes, gradient, options);
    const Array G = dudrField->averaged_data(startrec, endrec, avgaxes, gradient, options);
    return heatflux_of(dTdr, G, coefficients);
}

// --- MD_ufluctField -------------------------------------------------------------------------------

MD_ufluctField::MD_ufluctField(const std::string& fdir, const std::string&) {
    vField = std::make_shared<MD_vField>(fdir);
    inherit_from(*vField, {vField.get()});
    labels = {"x", "y", "z"};
    nperbin = 3;
}

FieldArray MD_ufluctField::read(long startrec, long endrec, const ReadOptions& options) {
    // The whole domain is read so the laminar profile spans every bin of axis 1: ny = 5 gives -1,
    // -0.5, 0, 0.5, 1. Only component 0 is shifted, then cut trims the result.
    FieldArray u = vField->read(startrec, endrec, whole_domain(options));
    const Axis1D laminar = linspace(-1.0, 1.0, static_cast<long>(u.shape(1)));
    for (std::size_t r = 0; r < u.shape(3); ++r)
        for (std::size_t k = 0; k < u.shape(2); ++k)
            for (std::size_t j = 0; j < u.shape(1); ++j)
                for (std::size_t i = 0; i < u.shape(0); ++i) u(i, j, k, r, 0) -= laminar(j);
    return cut(u, options);
}

}  // namespace kestory
