/*
 * Field classes over the CFD solver's raw reader. The value fields share one CFD_RawData and each
 * reads its own slice of the per-cell values, a first index and a count. The derived fields
 * instead share the Raw of the field they are built on. They read it over the whole domain,
 * compute from the gradient, and trim to the bin limits only at the end through cut_to. Each
 * derived field's record count comes from its sub-field, which also checks its own ranges.
 */
#include "kestory/cfd/cfd_fields.hpp"

#include "kestory/core/field_arith.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {

// Row-major 3x3 tensor order: entry 3i + j is row i, column j, the same indexing the strain field
// uses.
const std::vector<std::string> tensor_labels{"xx", "xy", "xz", "yx", "yy", "yz", "zx", "zy", "zz"};

// Record block of component c of a Field array.
double* component(FieldArray& a, std::size_t c) {
    // Assumes the component is the slowest axis, with each component a contiguous block. For shape
    // (4, 3, 2, 5, 9) the block is 120 values, so component 7 starts at offset 840.
    return a.data() + c * a.shape(0) * a.shape(1) * a.shape(2) * a.shape(3);
}

FieldArray cut_to(const ReadOptions& options, FieldArray data) {
    // Without binlimits the array is returned as it is, so whole-domain reads never pay for a
    // copy.
    if (!options.binlimits) return data;
    return trim_binlimits(*options.binlimits, data);
}

}  // namespace

// --- values held in the files -------------------------------------------------------------

CFDField::CFDField(const std::string& fdir_) { construct(fdir_); }

void CFDField::construct(const std::string& fdir_) {
    // set_raw must come first, because fname and later calls such as reader() go through Raw.
    set_raw(std::make_shared<CFD_RawData>(fdir_));
    fname = Raw->fname;
    axislabels = {"x", "y", "z"};
    plotfreq = 1;
}

CFD_RawData& CFDField::reader() const { return static_cast<CFD_RawData&>(*Raw); }

void CFDField::require_values(long needed, const std::string& what) const {
    const CFD_RawData& raw = reader();
    // For example, a file with 4 values per cell serves velocity and pressure, while the stress
    // field, needing 5, throws here.
    if (raw.npercell >= needed) return;
    throw TooFewValuesPerCell(raw.fdir + raw.subdomlist[0] + ": " + std::to_string(raw.npercell) +
                              " values per cell; " + what + " needs " + std::to_string(needed));
}

FieldArray CFDField::read_values(long startrec, long endrec, long first, long count, const ReadOptions& options) {
    // The record range is checked against this field's count before the raw reader is asked for
    // anything.
    check_record_range(endrec);
    return reader().read_values(startrec, endrec, first, count, options);
}

CFD_vField::CFD_vField(const std::string& d) {
    construct(d);
    require_values(3, "the velocity");
    nperbin = 3;
    labels = {"u", "v", "w"};
}

FieldArray CFD_vField::read(long startrec, long endrec, const ReadOptions& options) {
    return read_values(startrec, endrec, 0, 3, options);
}

CFD_PField::CFD_PField(const std::string& d) {
    construct(d);
    require_values(4, "the pressure");
    nperbin = 1;
    labels = {"p"};
}

FieldArray CFD_PField::read(long startrec, long endrec, const ReadOptions& options) {
    return read_values(startrec, endrec, 3, 1, options);
}

CFD_StressField::CFD_StressField(const std::string& d) {
    construct(d);
    require_values(5, "the stress");
    // nperbin is everything after the pressure, which is 9 for 13-value files; labels take at most
    // the nine tensor names.
    nperbin = reader().npercell - 4;
    labels.assign(tensor_labels.begin(), tensor_labels.begin() + std::min<long>(nperbin, 9));
}

FieldArray CFD_StressField::read(long startrec, long endrec, const ReadOptions& options) {
    return read_values(startrec, endrec, 4, nperbin, options);
}

// --- derived from the velocity ------------------------------------------------------------

void CFD_complexField::inherit_parameters(const CFDField& sub) {
    SourceField::inherit_parameters(sub);
    // Runs after the sub-field's parameters are copied, so it overrides whatever cpol_bins they
    // carried.
    cpol_bins = false;
}

CFD_strainField::CFD_strainField(const std::string& d, const std::string&) {
    vField = std::make_shared<CFD_vField>(d);
    // Sharing the velocity's Raw gives this field the same dx, dy, dz and file name.
    set_raw(vField->Raw);
    fname = vField->fname;
    inherit_parameters(*vField);
    count_records_with(*vField);  // its reads check its own count
    labels = {"dudx", "dudy", "dudz", "dvdx", "dvdy", "dvdz", "dwdx", "dwdy", "dwdz"};
    nperbin = 9;
}

FieldArray CFD_strainField::read(long startrec, long endrec, const ReadOptions& options) {
    // With the window widened to the whole domain, the gradient at the window's edges uses real
    // neighbouring cells rather than one-sided differences.
    const FieldArray v = vField->read(startrec, endrec, field_arith::whole_domain(options));
    return cut_to(options, grad(v, Raw->dx, Raw->dy, Raw->dz));
}

CFD_vortField::CFD_vortField(const std::string& d, const std::string&) {
    strainField = std::make_shared<CFD_strainField>(d);
    set_raw(strainField->Raw);
    fname = strainField->fname;
    inherit_parameters(*strainField);
    count_records_with(*strainField);  // its reads check its own count
    labels = {"x", "y", "z"};
    nperbin = 3;
}

FieldArray CFD_vortField::read(long startrec, long endrec, const ReadOptions& options) {
    // The strain is read unwindowed too, so the curl is cut only once, at the end.
    FieldArray g = strainField->read(startrec, endrec, field_arith::whole_domain(options));
    FieldArray w = field_zeros(g.shape(0), g.shape(1), g.shape(2), g.shape(3), 3);
    const std::size_t block = g.shape(0) * g.shape(1) * g.shape(2) * g.shape(3);
    // (7 - 5, 2 - 6, 3 - 1): dw/dy - dv/dz, du/dz - dw/dx, dv/dx - du/dy
    const std::size_t plus[3] = {7, 2, 3}, minus[3] = {5, 6, 1};
    // For c = 0, component 7 (dw/dy) minus component 5 (dv/dz) gives the x vorticity.
    for (std::size_t c = 0; c < 3; ++c) {
        const double* a = component(g, plus[c]);
        const double* b = component(g, minus[c]);
        double* out = component(w, c);
        for (std::size_t i = 0; i < block; ++i) out[i] = a[i] - b[i];
    }
    return cut_to(options, std::move(w));
}

CFD_dissipField::CFD_dissipField(const std::string& d, const std::string&) {
    strainField = std::make_shared<CFD_strainField>(d);
    set_raw(strainField->Raw);
    fname = strainField->fname;
    inherit_parameters(*strainField);
    count_records_with(*strainField);  // its reads check its own count
    labels = {"mag"};
    nperbin = 1;
}

FieldArray CFD_dissipField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray g = strainField->read(startrec, endrec, field_arith::whole_domain(options));
    FieldArray e = field_zeros(g.shape(0), g.shape(1), g.shape(2), g.shape(3), 1);
    const std::size_t block = g.shape(0) * g.shape(1) * g.shape(2) * g.shape(3);
    double* out = component(e, 0);
    // Only components 0 to 2, du/dx, du/dy and du/dz, are summed into out, which field_zeros
    // starts at zero.
    for (std::size_t c = 0; c < 3; ++c) {
        const double* dudx = component(g, c);
        for (std::size_t i = 0; i < block; ++i) out[i] += dudx[i] * dudx[i];
    }
    return cut_to(options, std::move(e));
}

CFD_mugradvField::CFD_mugradvField(const std::string& d, const std::string&) {
    vField = std::make_shared<CFD_vField>(d);
    set_raw(vField->Raw);
    fname = vField->fname;
    inherit_parameters(*vField);
    count_records_with(*vField);  // its reads check its own count
    labels = tensor_labels;
    nperbin = 9;
}

FieldArray CFD_mugradvField::read(long startrec, long endrec, const ReadOptions& options) {
    // A missing rho does not stop the read; the result is then scaled by nu alone.
    if (!rho) say("CFD_mugradvField requires rho, set by CFD_mugradvField.set_rho(rho).");
    FieldArray g = grad(vField->read(startrec, endrec, field_arith::whole_domain(options)), Raw->dx, Raw->dy, Raw->dz);
    // For example, nu 0.1 and rho 2 give a factor of 0.2, which multiplies all nine gradient
    // components.
    double factor = reader().nu;
    if (rho) {
        factor *= *rho;
    } else {
        say("Rho not set, returning nugradv");
    }
    for (double& value : g) value *= factor;
    return cut_to(options, std::move(g));
}

}  // namespace kestory
