#pragma once
// Fields of OpenFOAM cases: each wraps an OpenFOAM_RawData reader of one
// volume field; the viscous stress is differentiated from the velocity.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "kestory/core/source_field.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"

namespace kestory {

class OpenFOAMField : public SourceField {
public:
    // OpenFOAM records carry no halo cells (the coupled fields read this).
    static constexpr std::array<long, 3> nhalos{0, 0, 0};

    std::string family() const override { return "openfoamfields"; }
    const OpenFOAM_RawData& reader() const;

protected:
    OpenFOAMField() = default;
    // A reader on (fdir, fname, nperbin, parallel_run), then the Field set-up,
    // the labels and plotfreq (the reader's coupler time-step ratio).
    void construct(const std::string& fdir, const std::string& fname, long nperbin, std::optional<bool> parallel_run,
                   std::vector<std::string> labels);
    bool reads_raw_records() const override { return true; }
};

class OpenFOAM_ScalarField : public OpenFOAMField {
public:
    OpenFOAM_ScalarField(const std::string& fdir, const std::string& fname, std::optional<bool> parallel_run = std::nullopt);
};

class OpenFOAM_VectorField : public OpenFOAMField {
public:
    OpenFOAM_VectorField(const std::string& fdir, const std::string& fname, std::optional<bool> parallel_run = std::nullopt);
};

class OpenFOAM_SymmTensorField : public OpenFOAMField {
public:
    OpenFOAM_SymmTensorField(const std::string& fdir, const std::string& fname,
                             std::optional<bool> parallel_run = std::nullopt);
};

class OpenFOAM_vField : public OpenFOAMField {
public:
    explicit OpenFOAM_vField(const std::string& fdir, std::optional<bool> parallel_run = std::nullopt);
};

// The velocity times the density set by set_rho (a coupled run's header
// gives one); 0.8, with a warning, while none is set: the case holds none.
class OpenFOAM_momField : public OpenFOAMField {
public:
    explicit OpenFOAM_momField(const std::string& fdir, std::optional<bool> parallel_run = std::nullopt);
    std::optional<double> rho;
    void set_rho(double value) { rho = value; }
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    bool reads_raw_records() const override { return false; }
};

class OpenFOAM_FField : public OpenFOAMField {
public:
    explicit OpenFOAM_FField(const std::string& fdir, std::optional<bool> parallel_run = std::nullopt);
};

class OpenFOAM_PField : public OpenFOAMField {
public:
    explicit OpenFOAM_PField(const std::string& fdir, std::optional<bool> parallel_run = std::nullopt);
};

class OpenFOAM_epsField : public OpenFOAMField {
public:
    explicit OpenFOAM_epsField(const std::string& fdir, std::optional<bool> parallel_run = std::nullopt);
};

class OpenFOAMdummyField : public OpenFOAMField {
public:
    explicit OpenFOAMdummyField(const std::string& fdir, std::optional<bool> parallel_run = std::nullopt);
};

// The base of fields derived from other OpenFOAM fields. `inherit_parameters`
// leaves the bins Cartesian: no OpenFOAM field has cylindrical ones.
class OpenFOAM_complexField : public OpenFOAMField {
protected:
    OpenFOAM_complexField() = default;
    bool reads_raw_records() const override { return false; }
};

// The viscous stress rho nu grad(u) (nu grad(u) until rho is set): value 3i + j
// is d u_i / d x_j, differentiated over the whole domain before the bin limits
// cut it, so a window of a few cells keeps its derivatives.
class OpenFOAM_mugradvField : public OpenFOAM_complexField {
public:
    explicit OpenFOAM_mugradvField(const std::string& fdir);
    std::shared_ptr<OpenFOAM_vField> vField;
    std::optional<double> rho;
    void set_rho(double value) { rho = value; }
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

}  // namespace kestory
