/*
 * Builds the OpenFOAM field objects. Every constructor goes through construct, which opens one
 * OpenFOAM_RawData reader for the named volume field and copies its header and coupler ratio into
 * the Field set-up. Plain fields then read through the base Field::read. The momentum field scales
 * that result by a density. The viscous-stress field reads the velocity through its own
 * OpenFOAM_vField, differentiates it over the whole domain and only then cuts it to the requested
 * bins.
 */
#include "kestory/openfoam/openfoam_fields.hpp"

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

// --- the base ----------------------------------------------------------------------------------

void OpenFOAMField::construct(const std::string& fdir_, const std::string& fname_, long values, std::optional<bool> parallel_run,
                              std::vector<std::string> labels_) {
    // The reader comes first because header and plotfreq are copied from it; set_raw hands it to
    // the Field base, where reader() later casts it back, so reader() holds only after construct
    // has run.
    auto raw = std::make_shared<OpenFOAM_RawData>(fdir_, fname_, values, parallel_run);
    set_raw(raw);
    fname = fname_;
    header = raw->header;
    nperbin = values;
    labels = std::move(labels_);
    axislabels = {"x", "y", "z"};
    plotfreq = raw->Nave;
}

const OpenFOAM_RawData& OpenFOAMField::reader() const { return static_cast<const OpenFOAM_RawData&>(*Raw); }

OpenFOAM_ScalarField::OpenFOAM_ScalarField(const std::string& fdir, const std::string& fname, std::optional<bool> parallel_run) {
    construct(fdir, fname, 1, parallel_run, {"scalar"});
}

OpenFOAM_VectorField::OpenFOAM_VectorField(const std::string& fdir, const std::string& fname, std::optional<bool> parallel_run) {
    construct(fdir, fname, 3, parallel_run, {"x", "y", "z"});
}

OpenFOAM_SymmTensorField::OpenFOAM_SymmTensorField(const std::string& fdir, const std::string& fname,
                                                   std::optional<bool> parallel_run) {
    construct(fdir, fname, 6, parallel_run, {"xx", "xy", "xz", "yy", "yz", "zz"});
}

OpenFOAM_vField::OpenFOAM_vField(const std::string& fdir, std::optional<bool> parallel_run) {
    construct(fdir, "U", 3, parallel_run, {"u", "v", "w"});
}

OpenFOAM_momField::OpenFOAM_momField(const std::string& fdir, std::optional<bool> parallel_run) {
    construct(fdir, "U", 3, parallel_run, {"u", "v", "w"});
}

FieldArray OpenFOAM_momField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray v = Field::read(startrec, endrec, options);
    if (!rho) say("WARNING FROM OpenFOAM_momField, NEEDS RHO, ASSUMING 0.8");
    const double density = rho.value_or(0.8);
    // Every value of every record is scaled, so a velocity component of 2 becomes 1.6 under the
    // default density.
    for (double& x : v) x *= density;
    return v;
}

OpenFOAM_FField::OpenFOAM_FField(const std::string& fdir, std::optional<bool> parallel_run) {
    construct(fdir, "F", 3, parallel_run, {"Fx", "Fy", "Fz"});
}

OpenFOAM_PField::OpenFOAM_PField(const std::string& fdir, std::optional<bool> parallel_run) {
    construct(fdir, "p", 1, parallel_run, {"p"});
}

OpenFOAM_epsField::OpenFOAM_epsField(const std::string& fdir, std::optional<bool> parallel_run) {
    construct(fdir, "eps", 1, parallel_run, {"eps"});
}

// The dummy field lets the reader detect the run kind whatever it is asked.
OpenFOAMdummyField::OpenFOAMdummyField(const std::string& fdir, std::optional<bool>) {
    construct(fdir, "dummy", 1, std::nullopt, {""});
    // Replaces the reader's Nave that construct just stored.
    plotfreq = 1;
}

// --- viscous stress ------------------------------------------------------------------------------

namespace {

// Value 3i + j: d v_i / d x_j with central differences inside and one-sided
// ones at the first and last cell; zero along an axis of one cell. An uneven
// axis takes its steps from the cell centres.
FieldArray velocity_gradient(const FieldArray& v, const OpenFOAM_RawData& r) {
    const std::array<double, 3> h{r.dx, r.dy, r.dz};
    const auto step = [&](std::size_t axis, std::size_t from, std::size_t to) {
        // An even axis spans (to - from) cells of width h, so a central difference divides by 2*dy
        // on the y axis; an uneven one uses the distance between the two cell centres.
        if (r.evenly_spaced(axis)) return static_cast<double>(to - from) * h[axis];
        return r.grid[axis](to) - r.grid[axis](from);
    };
    const std::array<std::size_t, 3> n{v.shape(0), v.shape(1), v.shape(2)};
    const std::size_t nrec = v.shape(3);
    FieldArray out = field_zeros(n[0], n[1], n[2], nrec, 9);
    const std::array<std::size_t, 3> stride{1, n[0], n[0] * n[1]};
    const std::size_t block = n[0] * n[1] * n[2];
    for (std::size_t r = 0; r < nrec; ++r)
        for (std::size_t i = 0; i < 3; ++i) {
            // Values are component-major: component i of record r is one block of cells with x
            // fastest, hence this offset and the strides {1, n0, n0*n1}.
            const double* f = v.data() + (i * nrec + r) * block;
            for (std::size_t j = 0; j < 3; ++j) {
                // An axis of one cell has no neighbour to difference with, so its derivatives keep
                // the zeros of field_zeros.
                if (n[j] < 2) continue;
                double* d = out.data() + ((3 * i + j) * nrec + r) * block;
                for (std::size_t c = 0; c < block; ++c) {
                    // The cell's position along axis j: with n = (4, 3, 2), j = 1 and c = 5, k =
                    // (5 / 4) % 3 = 1, a middle cell, so it takes (f[9] - f[1]) / step(1, 0, 2).
                    const std::size_t k = (c / stride[j]) % n[j];
                    const std::size_t s = stride[j];
                    if (k == 0) d[c] = (f[c + s] - f[c]) / step(j, 0, 1);
                    else if (k + 1 == n[j]) d[c] = (f[c] - f[c - s]) / step(j, k - 1, k);
                    else d[c] = (f[c + s] - f[c - s]) / step(j, k - 1, k + 1);
                }
            }
        }
    return out;
}

}  // namespace

OpenFOAM_mugradvField::OpenFOAM_mugradvField(const std::string& fdir) {
    vField = std::make_shared<OpenFOAM_vField>(fdir);
    construct(fdir, "U", 9, std::nullopt, {"xx", "xy", "xz", "yx", "yy", "yz", "zx", "zy", "zz"});
}

FieldArray OpenFOAM_mugradvField::read(long startrec, long endrec, const ReadOptions& options) {
    if (!rho) say("OpenFOAM_mugradvField requires rho, set by OpenFOAM_mugradvField.set_rho(rho).");
    ReadOptions whole = options;
    // Dropping the bin limits gives the gradient the full domain, so cells at a window's edge
    // still difference with their outside neighbours.
    whole.binlimits.reset();
    const FieldArray v = vField->read(startrec, endrec, whole);
    const OpenFOAM_RawData& r = vField->reader();
    FieldArray stress = velocity_gradient(v, r);
    // nu is taken from the velocity's reader, the one that supplied v.
    for (double& x : stress) x *= r.nu;
    if (rho) for (double& x : stress) x *= *rho;
    if (!rho) say("Rho not set, returning nugradv");
    // The cut comes last, after differentiation and scaling.
    return options.binlimits ? Field::trim_binlimits(*options.binlimits, stress) : stress;
}

}  // namespace kestory
