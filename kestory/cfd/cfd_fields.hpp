#pragma once
// Fields of the CFD solver's results: the values the subdomain files hold
// (velocity, pressure, the solver's stress) and those derived from the
// velocity's gradient (strain rate, vorticity, dissipation, viscous stress).
// Gradients are taken over the whole domain, halo layers included, and cut
// to the bin limits afterwards, so a window never sees its own edges as the
// domain's.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "kestory/cfd/cfd_rawdata.hpp"
#include "kestory/core/source_field.hpp"

namespace kestory {

class CFDField : public SourceField {
public:
    // Halo layers on each side per axis: one in y.
    static constexpr std::array<long, 3> nhalos{0, 1, 0};

    // Every value per cell of the subdomain files in fdir.
    explicit CFDField(const std::string& fdir);
    std::string family() const override { return "cfdfields"; }
    CFD_RawData& reader() const;

protected:
    CFDField() = default;
    void construct(const std::string& fdir);
    // TooFewValuesPerCell (naming the first record file and both counts)
    // when the files hold fewer than `needed` values per cell.
    void require_values(long needed, const std::string& what) const;
    FieldArray read_values(long startrec, long endrec, long first, long count, const ReadOptions& options);
};

// u, v, w: values 0-2 per cell.
class CFD_vField : public CFDField {
public:
    explicit CFD_vField(const std::string& fdir);
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// p: value 3 per cell.
class CFD_PField : public CFDField {
public:
    explicit CFD_PField(const std::string& fdir);
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// The solver's stress: values 4 to the last per cell (nine for its 13-value files).
class CFD_StressField : public CFDField {
public:
    explicit CFD_StressField(const std::string& fdir);
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// The base of the fields computed from another CFD field.
class CFD_complexField : public CFDField {
public:
    // header, nperbin, plotfreq, axislabels and labels of `sub`; cpol_bins false.
    void inherit_parameters(const CFDField& sub);

protected:
    CFD_complexField() = default;
};

// Component 3i + j is dv_i/dx_j (central differences inside, one-sided at the ends).
class CFD_strainField : public CFD_complexField {
public:
    // The record-type word is accepted for the callers' sake and changes nothing.
    explicit CFD_strainField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<CFD_vField> vField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// Curl of v: (dw/dy - dv/dz, du/dz - dw/dx, dv/dx - du/dy).
class CFD_vortField : public CFD_complexField {
public:
    explicit CFD_vortField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<CFD_strainField> strainField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// (du/dx)^2 + (du/dy)^2 + (du/dz)^2: the gradient of u alone, as the solver's
// users have always had it.
class CFD_dissipField : public CFD_complexField {
public:
    explicit CFD_dissipField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<CFD_strainField> strainField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// rho * nu * grad v once rho is set; nu * grad v (with a message) until then.
class CFD_mugradvField : public CFD_complexField {
public:
    explicit CFD_mugradvField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<CFD_vField> vField;
    std::optional<double> rho;
    void set_rho(double value) { rho = value; }
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

}  // namespace kestory
