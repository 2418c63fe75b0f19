// The derived MD fields: ratios and combinations of the primary binned fields.
//
// Averages that are ratios of sums take the sums from the sub-fields'
// `summed_data`, which streams each file straight from its reader. Where a
// value has to be formed per bin and record before it is summed (u^2, E - K/2,
// plain means of a ratio) the records go through bounded chunks and ChunkSum.
#include "kestory/md/mdcomplexfields.hpp"
#include "kestory/md/md_arith.hpp"

#include <algorithm>
#include <cmath>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {

using namespace field_arith;
using namespace md_detail;

// Value 3j + k = a_j * b_k.
template <class A>
A outer3(const A& a, const A& b) {
    // Both factors must have three components, each stored as its own contiguous block.
    require_components(a, 3, "the outer product");
    require_components(b, 3, "the outer product");
    require_same_block(a, b);
    // n is the number of values in one component's block; component c starts at offset c·n.
    const std::size_t n = block_of(a);
    A out = with_components(a, 9);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t k = 0; k < 3; ++k) {
            const double* pa = a.data() + j * n;
            const double* pb = b.data() + k * n;
            // For example, j = 1 and k = 2 fill component 5 with a_y·b_z.
            double* po = out.data() + (3 * j + k) * n;
            for (std::size_t i = 0; i < n; ++i) po[i] = pa[i] * pb[i];
        }
    return out;
}

// Component j = sum over i of P_(3j+i) u_i.
template <class A>
A contract(const A& P, const A& u) {
    require_components(P, 9, "the tensor of a contraction");
    require_components(u, 3, "the vector of a contraction");
    require_same_block(P, u);
    const std::size_t n = block_of(P);
    A out = with_components(u, 3);
    // Component 0, for example, gets P_0·u_0 + P_1·u_1 + P_2·u_2, bin by bin, using the row-major
    // tensor layout of outer3.
    for (std::size_t j = 0; j < 3; ++j) {
        double* po = out.data() + j * n;
        for (std::size_t i = 0; i < 3; ++i) {
            const double* pp = P.data() + (3 * j + i) * n;
            const double* pu = u.data() + i * n;
            for (std::size_t b = 0; b < n; ++b) po[b] += pp[b] * pu[b];
        }
    }
    return out;
}

// Every component of `v` times the one-component `s`.
template <class A>
A times_scalar(const A& v, const A& s) {
    require_components(s, 1, "the scalar factor");
    require_same_block(v, s);
    const std::size_t n = block_of(v);
    // A copy of v scaled in place; the one block of s is reused for every component.
    A out = v;
    for (std::size_t c = 0; c < components(v); ++c) {
        double* po = out.data() + c * n;
        for (std::size_t i = 0; i < n; ++i) po[i] *= s.data()[i];
    }
    return out;
}

// A third of the trace of a nine-component tensor.
FieldArray mean_diagonal(const FieldArray& P) {
    require_components(P, 9, "the pressure");
    const std::size_t n = block_of(P);
    FieldArray out = with_components(P, 1);
    // Components 0, 4 and 8 are the diagonal of the row-major 3×3 layout.
    for (std::size_t i = 0; i < n; ++i) out.data()[i] = (P.data()[i] + P.data()[4 * n + i] + P.data()[8 * n + i]) / 3.0;
    return out;
}

// Squared streaming speed u^2 per bin and record, u = (p / fv) / (m / fm) with
// zero fill; `rescale` = fm / fv (1 when both files share their interval).
FieldArray streaming_speed_squared(const FieldArray& m, const FieldArray& p, double rescale) {
    require_components(m, 1, "the mass");
    require_components(p, 3, "the momentum");
    require_same_block(p, m);
    const std::size_t n = block_of(m);
    FieldArray u2 = with_components(m, 1);
    double* out = u2.data();
    for (std::size_t c = 0; c < 3; ++c) {
        const double* pc = p.data() + c * n;
        for (std::size_t i = 0; i < n; ++i) {
            // A bin with no mass gives 0/0 = NaN, which is replaced by 0 so that an empty bin adds
            // nothing to u^2.
            double u = pc[i] / m.data()[i];
            if (std::isnan(u)) u = 0.0;
            // The rescale applies after the division: p = 6, m = 2 and rescale 2 give u = 6, which
            // adds 36 to u^2.
            u *= rescale;
            // The squares of the three components are summed into the one output component.
            out[i] += u * u;
        }
    }
    return u2;
}

// num / den with zero fill, then times `factor`.
template <class A>
A scaled_ratio(const A& num, const A& den, double factor) {
    A out = ratio_zero_fill(num, den);
    scale(out, factor);
    return out;
}

// --- bin volumes ----------------------------------------------------------------------------

// The volumes summed over `axes` of a Field array, shaped to broadcast against
// that array summed over the same axes (record and component axes of length 1).
Array summed_volumes(const Volumes& V, const Axes& axes) {
    // The volumes become a five-axis array with one record and one component, so sum_over_axes
    // reduces the same axes as it does for the data.
    FieldArray v = field_zeros(V.shape(0), V.shape(1), V.shape(2), 1, 1);
    std::copy(V.data(), V.data() + V.size(), v.data());
    return numerics::sum_over_axes(v, axes);
}

// Σq / (f · ΣV · n): a bin-averaged density of summed quantity q, n the number
// of records summed (1 when records are kept).
Array density_of_sums(const Field::Summed& q, const Volumes& V, const Axes& axes, double f, double n) {
    Array vol = summed_volumes(V, axes);
    // For example, q.sum = 120, ΣV = 4, f = 10 and n = 3 give 120 / (4·30) = 1.
    Array out = q.sum / (vol * (f * n));
    return out;
}

// Records behind each entry of a sum over `axes` that include the record axis.
double records_summed(const Field::Summed& q, const Volumes& V, const Axes& axes) {
    double per_record = 1;
    // Only spatial axes count: summing over x with 10 bins and over records, a count of 50 gives 5
    // records.
    for (auto a : axes) if (a < 3) per_record *= static_cast<double>(V.shape(a));
    // Rounded, because count / per_record is computed in floating point.
    return std::round(q.count / per_record);
}

}  // namespace

// --- MD_vField ---------------------------------------------------------------------------------

MD_vField::MD_vField(const std::string& fdir, const std::string& rectype) {
    // The record type chooses the file pair; any other value throws DataNotAvailable after a
    // message.
    if (rectype == "bins") {
        mField = std::make_shared<MD_mField>(fdir, "mbins");
        pField = std::make_shared<MD_pField>(fdir, "vbins");
    } else if (rectype == "snap") {
        mField = std::make_shared<MD_mField>(fdir, "msnap");
        pField = std::make_shared<MD_pField>(fdir, "vsnap");
    } else {
        say("Record type " + rectype + " not understood");
        throw DataNotAvailable("Record type " + rectype + " not understood");
    }
    // read divides p by m with no rescale, so both files must share their averaging interval.
    if (mField->plotfreq != pField->plotfreq) mismatch("Error in MD_vfield -- Nmass_ave differs from Nvel_ave");
    inherit_from(*pField, {mField.get(), pField.get()});
    // Three components, named after the velocity, replace the labels inherited from pField.
    labels = {"u", "v", "w"};
    nperbin = 3;
}

FieldArray MD_vField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray m = mField->read(startrec, endrec, options);
    const FieldArray p = pField->read(startrec, endrec, options);
    // A ratio per bin and record, with zero wherever the mass is zero.
    return ratio_zero_fill(p, m);
}

Array MD_vField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    // The momentum is the numerator and the mass the denominator.
    return averaged_quotient(*this, *pField, *mField, startrec, endrec, avgaxes, options);
}

Field::WithErrors MD_vField::averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                                  const ReadOptions& options) {
    return quotient_with_errors(*this, *pField, *mField, startrec, endrec, avgaxes, options);
}

// --- MD_Centre_of_Mass_Field -----------------------------------------------------------------
// The position and mass sums may come from different intervals; each is taken
// per sample before dividing.

MD_Centre_of_Mass_Field::MD_Centre_of_Mass_Field(const std::string& fdir) {
    mField = std::make_shared<MD_mField>(fdir);
    comField = std::make_shared<MD_comField>(fdir);
    inherit_from(*comField, {mField.get(), comField.get()});
    labels.assign(axislabels.begin(), axislabels.end());
    nperbin = 3;
}

FieldArray MD_Centre_of_Mass_Field::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray m = mField->read(startrec, endrec, options);
    const FieldArray c = comField->read(startrec, endrec, options);
    // The factor turns sums into per-sample values: m over 10 steps and com over 5 give (c/5) /
    // (m/10) = 2c/m.
    return scaled_ratio(c, m, static_cast<double>(mField->plotfreq) / static_cast<double>(comField->plotfreq));
}

Array MD_Centre_of_Mass_Field::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                             const ReadOptions& options) {
    return averaged_quotient(*this, *comField, *mField, startrec, endrec, avgaxes, options,
                             static_cast<double>(mField->plotfreq) / static_cast<double>(comField->plotfreq));
}

Field::WithErrors MD_Centre_of_Mass_Field::averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                                                const ReadOptions& options) {
    return quotient_with_errors(*this, *comField, *mField, startrec, endrec, avgaxes, options, static_cast<double>(mField->plotfreq) / static_cast<double>(comField->plotfreq));
}

// --- MD_momField ----------------------------------------------------------------------------------

MD_momField::MD_momField(const std::string& fdir, const std::string& fname) {
    pField = std::make_shared<MD_pField>(fdir, fname);
    inherit_from(*pField, {pField.get()});
    labels.assign(axislabels.begin(), axislabels.end());
}

FieldArray MD_momField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray p = pField->read(startrec, endrec, options);
    // The bin volumes follow the same bin limits as the read, so the shapes match.
    divide_by_volumes(p, Raw->get_gridvolumes(options.binlimits), static_cast<double>(plotfreq));
    return p;
}

Array MD_momField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    // With no axes the plain read is returned; averaging over components goes to the base Field's
    // generic average.
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    const Summed p = pField->summed_data(startrec, endrec, avgaxes, options);
    const Volumes V = Raw->get_gridvolumes(options.binlimits);
    // The record count divides only when the record axis is among the summed axes; otherwise every
    // entry is one record.
    const double n = has_axis(axes, axis_rec) ? records_summed(p, V, axes) : 1.0;
    return density_of_sums(p, V, axes, static_cast<double>(plotfreq), n);
}

// --- MD_dField -------------------------------------------------------------------------------------

MD_dField::MD_dField(const std::string& fdir, const std::string& fname) {
    mField = std::make_shared<MD_mField>(fdir, fname);
    inherit_from(*mField, {mField.get()});
    labels = {"mag"};
}

FieldArray MD_dField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray m = mField->read(startrec, endrec, options);
    divide_by_volumes(m, Raw->get_gridvolumes(options.binlimits), static_cast<double>(plotfreq));
    return m;
}

Array MD_dField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    const Summed m = mField->summed_data(startrec, endrec, avgaxes, options);
    const Volumes V = Raw->get_gridvolumes(options.binlimits);
    double n = 1.0;
    if (has_axis(axes, axis_rec)) {
        n = records_summed(m, V, axes);
        // The count derived from the sums is used even when it differs from the requested span;
        // the message only reports the difference.
        if (n != static_cast<double>(endrec - startrec + 1)) say("Missing record detected so normalising by number of records");
    }
    return density_of_sums(m, V, axes, static_cast<double>(plotfreq), n);
}

// --- MD_rhouuField ------------------------------------------------------------------------------------

MD_rhouuField::MD_rhouuField(const std::string& fdir) {
    vField = std::make_shared<MD_vField>(fdir);
    momField = std::make_shared<MD_momField>(fdir);
    inherit_from(*vField, {vField.get(), momField.get()});
    labels = {"rhouu", "rhouv", "rhouw", "rhovu", "rhovv", "rhovw", "rhowu", "rhowv", "rhoww"};
    nperbin = 9;
}

std::size_t MD_rhouuField::bytes_per_record() const { return record_bytes(*this, 16); }

FieldArray MD_rhouuField::read(long startrec, long endrec, const ReadOptions& options) {
    // momField's read divides by volumes while vField's does not, so the product carries the
    // density once.
    const FieldArray rhou = momField->read(startrec, endrec, options);
    const FieldArray u = vField->read(startrec, endrec, options);
    return outer3(rhou, u);
}

// The product of the plain means of rho u and of u.
Array MD_rhouuField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                   const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    // Each is averaged separately, so the result is the product of the means, not the mean of the
    // products.
    ChunkSum rhou(avgaxes), u(avgaxes);
    // The chunks bound how many records each pair of reads loads at once.
    for (auto [s, e] : reduction_chunks(*this, startrec, endrec, avgaxes)) {
        rhou.add(momField->read(s, e, options));
        u.add(vField->read(s, e, options));
    }
    return outer3(rhou.mean(), u.mean());
}

// --- MD_pVAField -------------------------------------------------------------------------------------------

MD_pVAField::MD_pVAField(const std::string& fdir, const std::string& fname_, bool peculiar_) : peculiar(peculiar_) {
    try {
        // Only the default name "pVA" may fall back to the kinetic and configurational parts; any
        // other name rethrows.
        PField = std::make_shared<MD_PField>(fdir, fname_);
    } catch (const DataNotAvailable&) {
        if (fname_ != "pVA") throw;
        say("Attempting to combine pVA_k and pVA_c");
        pkField = std::make_shared<MD_PField>(fdir, "pVA_k");
        pcField = std::make_shared<MD_PField>(fdir, "pVA_c");
        combined = true;
    }
    if (combined) inherit_from(*pkField, {pkField.get(), pcField.get()});
    else inherit_from(*PField, {PField.get()});
    fname = fname_;
}

bool MD_pVAField::removes_streaming(const ReadOptions& options) const {
    // A peculiar option overrides the constructor's default. Streaming is removed only from the
    // combined pressure or the "pVA_k" file: "pVA_c" with peculiar true is returned as read.
    return peculiar_of(options).value_or(peculiar) && (combined || fname == "pVA_k");
}

FieldArray MD_pVAField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray P;
    if (combined) {
        P = pkField->read(startrec, endrec, options);
        add_scaled(P, pcField->read(startrec, endrec, options), 1.0);
    } else {
        P = PField->read(startrec, endrec, options);
    }
    if (!removes_streaming(options)) return P;
    FieldArray rhouu;
    try {
        // Built for each call from the default files in fdir. Only DataNotAvailable is caught, and
        // it returns P unchanged after a message.
        MD_rhouuField streaming(fdir);
        rhouu = streaming.read(startrec, endrec, options);
    } catch (const DataNotAvailable&) {
        say("Velocity field not found, cannot subtract streaming velocity");
        return P;
    }
    // P minus rho u u, component by component.
    add_scaled(P, rhouu, -1.0);
    return P;
}

Array MD_pVAField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    Array P;
    if (combined) {
        P = pkField->averaged_data(startrec, endrec, avgaxes, options);
        add_scaled(P, pcField->averaged_data(startrec, endrec, avgaxes, options), 1.0);
    } else {
        P = PField->averaged_data(startrec, endrec, avgaxes, options);
    }
    if (!removes_streaming(options)) return P;
    Array rhouu;
    try {
        MD_rhouuField streaming(fdir);
        // In averages, rho u u is the product of the mean rho u and the mean u, as MD_rhouuField
        // computes it.
        rhouu = streaming.averaged_data(startrec, endrec, avgaxes, options);
    } catch (const DataNotAvailable&) {
        say("Velocity field not found, cannot subtract streaming velocity");
        return P;
    }
    add_scaled(P, rhouu, -1.0);
    return P;
}

// --- MD_TField ----------------------------------------------------------------------------------------------
// K and m may have been accumulated over different intervals; T is formed from
// their per-sample values, T = (K / fK) / (3 m / fm).

MD_TField::MD_TField(const std::string& fdir, bool peculiar_) : peculiar(peculiar_) {
    mField = std::make_shared<MD_mField>(fdir);
    pField = std::make_shared<MD_pField>(fdir);
    KEField = std::make_shared<MD_EField>(fdir, "Tbins");
    // Thrown only when m and K share an interval, the default is peculiar, and p uses a different
    // one.
    if (mField->plotfreq == KEField->plotfreq && peculiar && mField->plotfreq != pField->plotfreq) {
        mismatch("Error in MD_Tfield -- Nmass_ave differs from Nvel_ave");
    }
    inherit_from(*KEField, {mField.get(), pField.get(), KEField.get()});
    labels = {"mag"};
}

std::size_t MD_TField::bytes_per_record() const { return record_bytes(*this, 8); }

FieldArray MD_TField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray m = mField->read(startrec, endrec, options);
    const FieldArray K = KEField->read(startrec, endrec, options);
    FieldArray T = ratio_zero_fill(K, m);
    const double rescale = static_cast<double>(mField->plotfreq) / static_cast<double>(KEField->plotfreq);
    // T = K/m · rescale / 3: K = 12, m = 2 and rescale 1 give T = 2.
    for (double& t : T) t = t / 3.0 * rescale;
    if (peculiar_of(options).value_or(peculiar)) {
        const FieldArray p = pField->read(startrec, endrec, options);
        const double u_rescale = static_cast<double>(mField->plotfreq) / static_cast<double>(pField->plotfreq);
        // T minus u^2/3: with T = 2 and u^2 = 3 this gives 1.
        add_scaled(T, streaming_speed_squared(m, p, u_rescale), -1.0 / 3.0);
    }
    return T;
}

Array MD_TField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    const double rescale = static_cast<double>(mField->plotfreq) / static_cast<double>(KEField->plotfreq);
    // Without the streaming term, T is the ratio of the summed K and m, scaled as in read.
    if (!peculiar_of(options).value_or(peculiar)) {
        const Summed m = mField->summed_data(startrec, endrec, avgaxes, options);
        const Summed K = KEField->summed_data(startrec, endrec, avgaxes, options);
        Array T = ratio_zero_fill(K.sum, m.sum);
        for (double& t : T) t = t / 3.0 * rescale;
        return T;
    }
    const double u_rescale = static_cast<double>(mField->plotfreq) / static_cast<double>(pField->plotfreq);
    ChunkSum m(avgaxes), K(avgaxes), u2(avgaxes);
    for (auto [s, e] : reduction_chunks(*this, startrec, endrec, avgaxes)) {
        const FieldArray mc = mField->read(s, e, options);
        const FieldArray pc = pField->read(s, e, options);
        K.add(KEField->read(s, e, options));
        // u^2 is formed per bin and record before summing, so it cannot come from summed_data.
        u2.add(streaming_speed_squared(mc, pc, u_rescale));
        m.add(mc);
    }
    Array T = ratio_zero_fill(K.sum(), m.sum());
    for (double& t : T) t = t / 3.0 * rescale;
    // The mean of the per-record u^2 is subtracted, not the square of a mean velocity.
    add_scaled(T, u2.mean(), -1.0 / 3.0);
    return T;
}

// --- MD_rhoTField ---------------------------------------------------------------------------------------------

MD_rhoTField::MD_rhoTField(const std::string& fdir, bool peculiar_) : peculiar(peculiar_) {
    // The constructor stops the program when the default asks for peculiar; read checks the option
    // again.
    if (peculiar) end_program("Peculiar not developed for MD_rhoTField");
    KEField = std::make_shared<MD_EField>(fdir, "Tbins");
    inherit_from(*KEField, {KEField.get()});
    labels = {"mag"};
}

FieldArray MD_rhoTField::read(long startrec, long endrec, const ReadOptions& options) {
    if (peculiar_of(options).value_or(peculiar)) end_program("Peculiar not developed for MD_rhoTField");
    FieldArray K = KEField->read(startrec, endrec, options);
    divide_by_volumes(K, Raw->get_gridvolumes(options.binlimits), static_cast<double>(plotfreq));
    // The volume division and the factor 1/3 both apply, as K/(3V).
    for (double& v : K) v /= 3.0;
    return K;
}

// --- MD_EnergyField ---------------------------------------------------------------------------------------------

MD_EnergyField::MD_EnergyField(const std::string& fdir, bool peculiar_) : peculiar(peculiar_) {
    mField = std::make_shared<MD_mField>(fdir);
    pField = std::make_shared<MD_pField>(fdir);
    EField = std::make_shared<MD_EField>(fdir, "ebins");
    // read and the non-peculiar average divide E by m with no rescale, so the intervals must
    // match.
    if (mField->plotfreq != EField->plotfreq) mismatch("Error in MD_EField -- Nmass_ave differs from Nenergy_ave");
    // Checked only for a peculiar default, since only then is u^2 needed.
    if (peculiar && pField->plotfreq != EField->plotfreq) {
        mismatch("Error in MD_EField -- Nvel_ave differs from Nenergy_ave and peculiar=True ");
    }
    inherit_from(*EField, {mField.get(), pField.get(), EField.get()});
    labels = {"mag"};
}

std::size_t MD_EnergyField::bytes_per_record() const { return record_bytes(*this, 8); }

FieldArray MD_EnergyField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray m = mField->read(startrec, endrec, options);
    const FieldArray E = EField->read(startrec, endrec, options);
    // e = E/m, then minus u^2/2 when peculiar.
    FieldArray e = ratio_zero_fill(E, m);
    if (peculiar_of(options).value_or(peculiar)) {
        const FieldArray p = pField->read(startrec, endrec, options);
        const double u_rescale = static_cast<double>(mField->plotfreq) / static_cast<double>(pField->plotfreq);
        add_scaled(e, streaming_speed_squared(m, p, u_rescale), -0.5);
    }
    return e;
}

Array MD_EnergyField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                    const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    if (!peculiar_of(options).value_or(peculiar)) {
        const Summed m = mField->summed_data(startrec, endrec, avgaxes, options);
        const Summed E = EField->summed_data(startrec, endrec, avgaxes, options);
        // No rescale factor, unlike MD_TField: the constructor demands equal intervals.
        return ratio_zero_fill(E.sum, m.sum);
    }
    const double u_rescale = static_cast<double>(mField->plotfreq) / static_cast<double>(pField->plotfreq);
    ChunkSum m(avgaxes), E(avgaxes), u2(avgaxes);
    for (auto [s, e] : reduction_chunks(*this, startrec, endrec, avgaxes)) {
        const FieldArray mc = mField->read(s, e, options);
        const FieldArray pc = pField->read(s, e, options);
        E.add(EField->read(s, e, options));
        u2.add(streaming_speed_squared(mc, pc, u_rescale));
        m.add(mc);
    }
    Array energy = ratio_zero_fill(E.sum(), m.sum());
    // Subtracts half the mean of the per-record u^2.
    add_scaled(energy, u2.mean(), -0.5);
    return energy;
}

// --- MD_potEnergyField -----------------------------------------------------------------------------------------

MD_potEnergyField::MD_potEnergyField(const std::string& fdir) {
    mField = std::make_shared<MD_mField>(fdir);
    TField = std::make_shared<MD_EField>(fdir, "Tbins");
    EField = std::make_shared<MD_EField>(fdir, "ebins");
    // Both checks let E - K/2 and the division by m combine sums from the same interval without
    // rescaling.
    if (mField->plotfreq != EField->plotfreq) mismatch("Error in MD_EField -- Nmass_ave differs from Nenergy_ave");
    if (TField->plotfreq != EField->plotfreq) mismatch("Error in MD_EField -- NTave differs from Nenergy_ave ");
    inherit_from(*EField, {mField.get(), TField.get(), EField.get()});
    labels = {"mag"};
}

std::size_t MD_potEnergyField::bytes_per_record() const { return record_bytes(*this, 5); }

FieldArray MD_potEnergyField::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray m = mField->read(startrec, endrec, options);
    const FieldArray K = TField->read(startrec, endrec, options);
    FieldArray E = EField->read(startrec, endrec, options);
    add_scaled(E, K, -0.5);  // E - K/2
    // (E - K/2) / m: E = 10, K = 4 and m = 2 give 4.
    return ratio_zero_fill(E, m);
}

Array MD_potEnergyField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                       const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    ChunkSum m(avgaxes), potential(avgaxes);
    for (auto [s, e] : reduction_chunks(*this, startrec, endrec, avgaxes)) {
        m.add(mField->read(s, e, options));
        const FieldArray K = TField->read(s, e, options);
        FieldArray E = EField->read(s, e, options);
        add_scaled(E, K, -0.5);  // E - K/2
        // E - K/2 is formed per record before it is summed, so the two sums cannot be taken
        // separately.
        potential.add(E);
    }
    // The ratio of the summed E - K/2 to the summed mass.
    return ratio_zero_fill(potential.sum(), m.sum());
}

// --- MD_rhoEnergyField --------------------------------------------------------------------------------------------

MD_rhoEnergyField::MD_rhoEnergyField(const std::string& fdir, bool peculiar_) : peculiar(peculiar_) {
    momField = std::make_shared<MD_momField>(fdir);
    EField = std::make_shared<MD_EField>(fdir, "ebins");
    inherit_from(*EField, {momField.get(), EField.get()});
    labels = {"mag"};
}

FieldArray MD_rhoEnergyField::read(long startrec, long endrec, const ReadOptions& options) {
    if (peculiar_of(options).value_or(peculiar)) end_program("Peculiar not developed for MD_rhoEnergyField");
    FieldArray E = EField->read(startrec, endrec, options);
    // The energy divided by the bin volumes, scaled by plotfreq as in the other densities.
    divide_by_volumes(E, Raw->get_gridvolumes(options.binlimits), static_cast<double>(plotfreq));
    return E;
}

Array MD_rhoEnergyField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                       const ReadOptions& options) {
    if (peculiar_of(options).value_or(peculiar)) end_program("Peculiar not developed for MD_rhoEnergyField");
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    const Summed E = EField->summed_data(startrec, endrec, avgaxes, options);
    const Volumes V = Raw->get_gridvolumes(options.binlimits);
    // The record count divides only when the record axis is summed.
    const double n = has_axis(axes, axis_rec) ? records_summed(E, V, axes) : 1.0;
    return density_of_sums(E, V, axes, static_cast<double>(plotfreq), n);
}

// --- MD_enthalpyField ----------------------------------------------------------------------------------------------
// The pressure field keeps its own default, so that "pVA" read from its file
// and "pVA_k" + "pVA_c" give the same pressure.

MD_enthalpyField::MD_enthalpyField(const std::string& fdir, bool peculiar_) : peculiar(peculiar_) {
    // Built with the default name, so it may fall back to combining the two part files.
    pVAField = std::make_shared<MD_pVAField>(fdir, "pVA");
    EField = std::make_shared<MD_potEnergyField>(fdir);
    // read adds pressure to energy with no rescale, so the intervals must match.
    if (pVAField->plotfreq != EField->plotfreq) mismatch("Error in MD_EField -- NpVA_ave differs from Nenergy_ave");
    inherit_from(*EField, {pVAField.get(), EField.get()});
    labels = {"mag"};
    nperbin = 1;
}

std::size_t MD_enthalpyField::bytes_per_record() const {
    return record_bytes(*this, 8 + (pVAField->combined ? 40 : 10));
}

FieldArray MD_enthalpyField::read(long startrec, long endrec, const ReadOptions& options) {
    // The peculiar option is cleared, so each sub-field uses its own default.
    const ReadOptions sub = with_peculiar(options, std::nullopt);
    FieldArray h = EField->read(startrec, endrec, sub);
    // A third of the trace, one value per bin and record.
    const FieldArray P = mean_diagonal(pVAField->read(startrec, endrec, sub));
    require_same_block(h, P);
    const Volumes V = Raw->get_gridvolumes(options.binlimits);
    for (std::size_t a = 0; a < 3; ++a) {
        // The volumes must match the spatial shape, since the loop below picks each bin's volume
        // by index.
        if (h.shape(a) != V.shape(a)) throw FormatError("the bin volumes do not cover the bins read");
    }
    const std::size_t nxyz = V.size();
    for (std::size_t i = 0; i < h.size(); ++i) {
        // i % nxyz gives the bin, because x, y and z come first in the layout and repeat for each
        // record and component.
        const double v = V.data()[i % nxyz];
        // (h + P/v)·v: h = 1, P = 6 and v = 2 give (1 + 3)·2 = 8.
        h.data()[i] = (h.data()[i] + P.data()[i] / v) * v;
    }
    return h;
}

// --- MD_pVAheat_Field -------------------------------------------------------------------------------------------------

MD_pVAheat_Field::MD_pVAheat_Field(const std::string& fdir, bool peculiar_) : peculiar(peculiar_) {
    vField = std::make_shared<MD_vField>(fdir);
    pVA = std::make_shared<MD_pVAField>(fdir, "pVA");
    inherit_from(*vField, {vField.get(), pVA.get()});
    labels = {"Pi_dot_u", "Pi_dot_v", "Pi_dot_w"};
    nperbin = 3;
}

FieldArray MD_pVAheat_Field::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray u = vField->read(startrec, endrec, options);
    // The resolved value is passed on explicitly, so pVA follows this field's default rather than
    // its own.
    const FieldArray P = pVA->read(startrec, endrec, with_peculiar(options, peculiar_of(options).value_or(peculiar)));
    return contract(P, u);
}

Array MD_pVAheat_Field::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                      const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    const Array u = vField->averaged_data(startrec, endrec, avgaxes, options);
    const Array P = pVA->averaged_data(startrec, endrec, avgaxes, with_peculiar(options, peculiar_of(options).value_or(peculiar)));
    // The averaged pressure tensor contracted with the averaged velocity.
    return contract(P, u);
}

// --- MD_energyadvct_Field -----------------------------------------------------------------------------------------------

MD_energyadvct_Field::MD_energyadvct_Field(const std::string& fdir) {
    pField = std::make_shared<MD_momField>(fdir);
    eField = std::make_shared<MD_EnergyField>(fdir);
    inherit_from(*eField, {pField.get(), eField.get()});
    labels = {"rhouE", "rhovE", "rhowE"};
    nperbin = 3;
}

FieldArray MD_energyadvct_Field::read(long startrec, long endrec, const ReadOptions& options) {
    const FieldArray rhou = pField->read(startrec, endrec, options);
    // The energy is always taken without the streaming correction.
    const FieldArray e = eField->read(startrec, endrec, with_peculiar(options, false));
    // Each component of rho u times the scalar energy per bin.
    return times_scalar(rhou, e);
}

Array MD_energyadvct_Field::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                          const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    const Array rhou = pField->averaged_data(startrec, endrec, avgaxes, options);
    const Array e = eField->averaged_data(startrec, endrec, avgaxes, with_peculiar(options, false));
    return times_scalar(rhou, e);
}

// --- MD_heatfluxVAField -------------------------------------------------------------------------------------------------

MD_heatfluxVAField::MD_heatfluxVAField(const std::string& fdir, const std::string& fname_, bool peculiar_)
    : peculiar(peculiar_) {
    try {
        PField = std::make_shared<MD_hfVAField>(fdir, fname_);
    } catch (const DataNotAvailable&) {
        // As for pVA, only the default name falls back to the "_k" and "_c" part files.
        if (fname_ != "hfVA") throw;
        pkField = std::make_shared<MD_hfVAField>(fdir, "hfVA_k");
        pcField = std::make_shared<MD_hfVAField>(fdir, "hfVA_c");
        combined = true;
    }
    // The streaming parts are built here only for a peculiar default; build_streaming_parts
    // creates them later when an option asks.
    if (peculiar) {
        pVAheatField = std::make_shared<MD_pVAheat_Field>(fdir);
        energyadvctField = std::make_shared<MD_energyadvct_Field>(fdir);
    }
    // Takes its parameters from whichever heat-flux file was opened, then bounds maxrec by every
    // sub-field that exists.
    inherit_from(combined ? static_cast<MDField&>(*pkField) : *PField);
    for (Field* f : {static_cast<Field*>(PField.get()), static_cast<Field*>(pkField.get()),
                     static_cast<Field*>(pcField.get()), static_cast<Field*>(pVAheatField.get()),
                     static_cast<Field*>(energyadvctField.get())}) {
        // Sub-fields that were never built are null and are skipped.
        if (!f) continue;
        maxrec = std::min(maxrec, f->maxrec);
        count_records_with(*f);
    }
    fname = fname_;
}

void MD_heatfluxVAField::build_streaming_parts() {
    if (!pVAheatField) pVAheatField = std::make_shared<MD_pVAheat_Field>(fdir);
    if (!energyadvctField) energyadvctField = std::make_shared<MD_energyadvct_Field>(fdir);
}

FieldArray MD_heatfluxVAField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray q;
    if (combined) {
        q = pkField->read(startrec, endrec, options);
        add_scaled(q, pcField->read(startrec, endrec, options), 1.0);
    } else {
        q = PField->read(startrec, endrec, options);
    }
    if (!peculiar_of(options).value_or(peculiar)) return q;
    build_streaming_parts();
    // The sub-reads are forced to peculiar, so the pressure in the P·u term has its streaming part
    // removed.
    const ReadOptions sub = with_peculiar(options, true);
    // The name decides what is subtracted: the energy advection for "hfVA_k", P·u for "hfVA_c",
    // and both for any other name.
    if (fname == "hfVA_k") {
        add_scaled(q, energyadvctField->read(startrec, endrec, sub), -1.0);
    } else if (fname == "hfVA_c") {
        add_scaled(q, pVAheatField->read(startrec, endrec, sub), -1.0);
    } else {
        FieldArray streaming = pVAheatField->read(startrec, endrec, sub);
        add_scaled(streaming, energyadvctField->read(startrec, endrec, sub), 1.0);
        add_scaled(q, streaming, -1.0);
    }
    return q;
}

Array MD_heatfluxVAField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                        const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    if (axes.empty()) return numerics::to_array(read(startrec, endrec, options));
    if (has_axis(axes, axis_comp)) return Field::averaged_data(startrec, endrec, avgaxes, options);
    Array q;
    if (combined) {
        q = pkField->averaged_data(startrec, endrec, avgaxes, options);
        add_scaled(q, pcField->averaged_data(startrec, endrec, avgaxes, options), 1.0);
    } else {
        q = PField->averaged_data(startrec, endrec, avgaxes, options);
    }
    if (!peculiar_of(options).value_or(peculiar)) return q;
    build_streaming_parts();
    const ReadOptions sub = with_peculiar(options, true);
    if (fname == "hfVA_k") {
        add_scaled(q, energyadvctField->averaged_data(startrec, endrec, avgaxes, sub), -1.0);
    } else if (fname == "hfVA_c") {
        // The same choice of streaming part as in read, applied to averaged arrays.
        add_scaled(q, pVAheatField->averaged_data(startrec, endrec, avgaxes, sub), -1.0);
    } else {
        Array streaming = pVAheatField->averaged_data(startrec, endrec, avgaxes, sub);
        add_scaled(streaming, energyadvctField->averaged_data(startrec, endrec, avgaxes, sub), 1.0);
        add_scaled(q, streaming, -1.0);
    }
    return q;
}

// --- MD_polyconcField ----------------------------------------------------------------------------------------------------
// Only the bin limits reach the two count files, so a missing record raises.

MD_polyconcField::MD_polyconcField(const std::string& fdir) {
    // Two count files, one per species.
    mpolyField = std::make_shared<MD_mField>(fdir, "mpoly");
    msolvField = std::make_shared<MD_mField>(fdir, "msolv");
    inherit_from(*msolvField, {mpolyField.get(), msolvField.get()});
    labels = {"mag"};
}

namespace {
template <class A>
A concentration(A poly, const A& solv) {
    require_same_block(poly, solv);
    // c = poly / (poly + solv): 3 and 1 give 0.75.
    for (std::size_t i = 0; i < poly.size(); ++i) poly.data()[i] = poly.data()[i] / (poly.data()[i] + solv.data()[i]);
    return poly;
}

ReadOptions binlimits_only(const ReadOptions& options) {
    ReadOptions o;
    // Every other option, the peculiar setting among them, takes its default.
    o.binlimits = options.binlimits;
    return o;
}
}  // namespace

FieldArray MD_polyconcField::read(long startrec, long endrec, const ReadOptions& options) {
    const ReadOptions o = binlimits_only(options);
    return concentration(mpolyField->read(startrec, endrec, o), msolvField->read(startrec, endrec, o));
}

Array MD_polyconcField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                                      const ReadOptions& options) {
    const ReadOptions o = binlimits_only(options);
    // The concentration of the averages: mean poly over mean poly plus mean solv, not a mean of
    // per-record concentrations.
    return concentration(mpolyField->averaged_data(startrec, endrec, avgaxes, o),
                         msolvField->averaged_data(startrec, endrec, avgaxes, o));
}

}  // namespace kestory
