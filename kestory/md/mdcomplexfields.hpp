#pragma once
// MD fields derived from the primary ones: ratios and combinations of counts,
// summed velocities, energies and pressure tensors, with sum-first averaging.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kestory/md/mdfields.hpp"

namespace kestory {

// The base of every derived MD field. It builds its sub-fields first, then
// takes the reader of one of them (`inherit_from`).
class MD_complexField : public MDField {
protected:
    MD_complexField() = default;
    // Takes `source`'s reader and parameters; maxrec becomes the smallest
    // maxrec of `inputs` (the reader's own when empty).
    void inherit_from(MDField& source, std::initializer_list<Field*> inputs = {});
    bool reads_raw_records() const override { return false; }
    // Most derived fields average sum first; those whose error is known say so.
    bool averages_plainly() const override { return false; }
};

// --- derived fields ------------------------------------------------------------------
// Sub-fields are public, as the attributes that scripts and the catalogue read.
// Fields with a streaming part take `peculiar` as their default; a read's
// MDReadOptions::peculiar overrides it for that call.

// Velocity u = p / m; averages sum p and m first.
class MD_vField : public MD_complexField {
public:
    explicit MD_vField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<MD_mField> mField;
    std::shared_ptr<MD_pField> pField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
    WithErrors averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                    const ReadOptions& options = {}) override;
};

// Mean molecule position in the bin: c / m, sums first.
class MD_Centre_of_Mass_Field : public MD_complexField {
public:
    explicit MD_Centre_of_Mass_Field(const std::string& fdir);
    std::shared_ptr<MD_mField> mField;
    std::shared_ptr<MD_comField> comField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
    WithErrors averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                    const ReadOptions& options = {}) override;
};

// Momentum density p / (f V).
class MD_momField : public MD_complexField {
public:
    explicit MD_momField(const std::string& fdir, const std::string& fname = "vbins");
    std::shared_ptr<MD_pField> pField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

// Density m / (f V).
class MD_dField : public MD_complexField {
public:
    explicit MD_dField(const std::string& fdir, const std::string& fname = "mbins");
    std::shared_ptr<MD_mField> mField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

// Advective momentum flux: value 3j + k = (rho u)_j u_k.
class MD_rhouuField : public MD_complexField {
public:
    explicit MD_rhouuField(const std::string& fdir);
    std::shared_ptr<MD_vField> vField;
    std::shared_ptr<MD_momField> momField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Volume-average pressure tensor, from "pVA" or from its kinetic and
// configurational parts; the kinetic part may have rho u u removed.
class MD_pVAField : public MD_complexField {
public:
    MD_pVAField(const std::string& fdir, const std::string& fname, bool peculiar = true);
    bool peculiar = true;
    bool combined = false;  // built from "pVA_k" + "pVA_c"
    std::shared_ptr<MD_PField> PField;   // the single file (absent when combined)
    std::shared_ptr<MD_PField> pkField;  // the two parts (present only when combined)
    std::shared_ptr<MD_PField> pcField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

private:
    bool removes_streaming(const ReadOptions& options) const;
};

// Temperature K / (3 m), less u^2 / 3 when peculiar.
class MD_TField : public MD_complexField {
public:
    explicit MD_TField(const std::string& fdir, bool peculiar = true);
    bool peculiar = true;
    std::shared_ptr<MD_mField> mField;
    std::shared_ptr<MD_pField> pField;
    std::shared_ptr<MD_EField> KEField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// rho T = K / (3 f V). Averages are plain means of `read`.
class MD_rhoTField : public MD_complexField {
public:
    explicit MD_rhoTField(const std::string& fdir, bool peculiar = false);
    bool peculiar = false;
    std::shared_ptr<MD_EField> KEField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// Energy per molecule E / m, less u^2 / 2 when peculiar.
class MD_EnergyField : public MD_complexField {
public:
    explicit MD_EnergyField(const std::string& fdir, bool peculiar = false);
    bool peculiar = false;
    std::shared_ptr<MD_mField> mField;
    std::shared_ptr<MD_pField> pField;
    std::shared_ptr<MD_EField> EField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Potential energy per molecule (E - K/2) / m.
class MD_potEnergyField : public MD_complexField {
public:
    explicit MD_potEnergyField(const std::string& fdir);
    std::shared_ptr<MD_mField> mField;
    std::shared_ptr<MD_EField> TField;
    std::shared_ptr<MD_EField> EField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Energy density E / (f V).
class MD_rhoEnergyField : public MD_complexField {
public:
    explicit MD_rhoEnergyField(const std::string& fdir, bool peculiar = false);
    bool peculiar = false;
    std::shared_ptr<MD_momField> momField;  // built, not read
    std::shared_ptr<MD_EField> EField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

// h = (e + P / V) V with e the potential energy and P a third of the pressure
// tensor's trace. Averages are plain means of `read`.
class MD_enthalpyField : public MD_complexField {
public:
    explicit MD_enthalpyField(const std::string& fdir, bool peculiar = false);
    bool peculiar = false;
    std::shared_ptr<MD_pVAField> pVAField;
    std::shared_ptr<MD_potEnergyField> EField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Pressure heat: component j = sum over i of Pi_ji u_i.
class MD_pVAheat_Field : public MD_complexField {
public:
    explicit MD_pVAheat_Field(const std::string& fdir, bool peculiar = true);
    bool peculiar = true;
    std::shared_ptr<MD_vField> vField;
    std::shared_ptr<MD_pVAField> pVA;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

// Energy advection: (rho u)_j e.
class MD_energyadvct_Field : public MD_complexField {
public:
    explicit MD_energyadvct_Field(const std::string& fdir);
    std::shared_ptr<MD_momField> pField;
    std::shared_ptr<MD_EnergyField> eField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

// Volume-average heat flux, from "hfVA" or its two parts; when peculiar the
// pressure heat and energy advection are removed. A field built non-peculiar
// builds those two sub-fields the first time a read asks for peculiar output.
class MD_heatfluxVAField : public MD_complexField {
public:
    explicit MD_heatfluxVAField(const std::string& fdir, const std::string& fname = "hfVA", bool peculiar = true);
    bool peculiar = true;
    bool combined = false;
    std::shared_ptr<MD_hfVAField> PField;
    std::shared_ptr<MD_hfVAField> pkField;
    std::shared_ptr<MD_hfVAField> pcField;
    std::shared_ptr<MD_pVAheat_Field> pVAheatField;
    std::shared_ptr<MD_energyadvct_Field> energyadvctField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

private:
    void build_streaming_parts();
};

// Polymer concentration mpoly / (mpoly + msolv), not zero-filled.
class MD_polyconcField : public MD_complexField {
public:
    explicit MD_polyconcField(const std::string& fdir);
    std::shared_ptr<MD_mField> mpolyField;
    std::shared_ptr<MD_mField> msolvField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

}  // namespace kestory
