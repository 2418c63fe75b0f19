#pragma once
// Fields of LAMMPS chunk averages: each primary field reads named columns of
// the chunk file; the derived ones combine them with the bin volumes.
//
// What the columns mean is fixed by the LAMMPS input that wrote them. With
// the usual "fix ave/chunk ... vx vy vz", "vx" is the mean over the chunk's
// atoms, not a sum: "vsum" (LAMMPS_pField) gives those means as they are, and
// "Velocity" (LAMMPS_vField) = Σvx / ΣNcount is this source's arithmetic on
// the columns, a velocity only when the input wrote sums ("norm none").
#include <memory>
#include <string>
#include <vector>

#include "kestory/core/source_field.hpp"
#include "kestory/lammps/lammps_rawdata.hpp"

namespace kestory {

class LAMMPSField : public SourceField {
public:
    // The columns `readnames` of fdir/fname; labels are the column names.
    explicit LAMMPSField(const std::string& fdir, const std::string& fname = "3dgrid",
                         const std::vector<std::string>& readnames = {});
    std::string family() const override { return "lammpsfields"; }
    const LAMMPS_RawData& reader() const;
    // The time step of each record (its header line in the file).
    const std::vector<long>& record_steps() const { return reader().record_steps(); }

protected:
    LAMMPSField() = default;
    void construct(const std::string& fdir, const std::string& fname, const std::vector<std::string>& readnames);
    bool reads_raw_records() const override { return true; }
};

// "vx", "vy", "vz" as written (per-chunk means in the usual input; see above).
class LAMMPS_pField : public LAMMPSField {
public:
    explicit LAMMPS_pField(const std::string& fdir, const std::string& fname = "3dgrid");
};

class LAMMPS_mField : public LAMMPSField {
public:
    explicit LAMMPS_mField(const std::string& fdir, const std::string& fname = "3dgrid");
};

class LAMMPS_mSurfField : public LAMMPSField {
public:
    explicit LAMMPS_mSurfField(const std::string& fdir, const std::string& fname = "3dgrid");
};

class LAMMPS_mWaterField : public LAMMPSField {
public:
    explicit LAMMPS_mWaterField(const std::string& fdir, const std::string& fname = "3dgrid");
};

class LAMMPS_TField : public LAMMPSField {
public:
    explicit LAMMPS_TField(const std::string& fdir, const std::string& fname = "3dgrid");
};

// The diagonal of the per-chunk stress compute named "Pressure".
class LAMMPS_PressureField : public LAMMPSField {
public:
    explicit LAMMPS_PressureField(const std::string& fdir, const std::string& fname = "3dgrid");
};

// Its off-diagonal components xy, xz, yz.
class LAMMPS_ShearStressField : public LAMMPSField {
public:
    explicit LAMMPS_ShearStressField(const std::string& fdir, const std::string& fname = "3dgrid");
};

class LAMMPS_KineticEnergyField : public LAMMPSField {
public:
    explicit LAMMPS_KineticEnergyField(const std::string& fdir, const std::string& fname = "3dgrid");
};

class LAMMPS_PotentialEnergyField : public LAMMPSField {
public:
    explicit LAMMPS_PotentialEnergyField(const std::string& fdir, const std::string& fname = "3dgrid");
};

// The base of fields combining others: reader and parameters of one sub-field.
class LAMMPS_complexField : public LAMMPSField {
public:
    // nperbin, axislabels, labels and plotfreq of `sub`, and its reader.
    void inherit_parameters(const LAMMPSField& sub);

protected:
    LAMMPS_complexField() = default;
    bool reads_raw_records() const override { return false; }
    bool averages_plainly() const override { return false; }
};

// Ncount / V; averaged as ΣNcount / (ΣV · records). Bin volumes need two bins
// on each axis: a single-bin axis is DataNotAvailable at construction.
class LAMMPS_dField : public LAMMPS_complexField {
public:
    explicit LAMMPS_dField(const std::string& fdir, const std::string& fname = "3dgrid");
    std::shared_ptr<LAMMPS_mField> nField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

// (vx, vy, vz) / Ncount with 0/0 as 0; averaged as Σv / ΣNcount. With vx a
// per-chunk mean this is arithmetic on the columns, not a velocity.
class LAMMPS_vField : public LAMMPS_complexField {
public:
    explicit LAMMPS_vField(const std::string& fdir, const std::string& fname = "3dgrid");
    std::shared_ptr<LAMMPS_mField> mField;
    std::shared_ptr<LAMMPS_pField> pField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
    WithErrors averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                    const ReadOptions& options = {}) override;
};

// (vx, vy, vz) / V; averaged as Σv / (ΣV · records). Volumes as LAMMPS_dField.
// With vx a per-chunk mean this is a mean velocity per volume, not a momentum
// density: the arithmetic stays that of the columns.
class LAMMPS_momField : public LAMMPS_complexField {
public:
    explicit LAMMPS_momField(const std::string& fdir, const std::string& fname = "3dgrid");
    std::shared_ptr<LAMMPS_pField> pField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
};

// "c_myKE" + "c_eng" per bin and record; averaged by the plain mean.
class LAMMPS_TotalEnergyField : public LAMMPS_complexField {
public:
    explicit LAMMPS_TotalEnergyField(const std::string& fdir, const std::string& fname = "3dgrid");
    std::shared_ptr<LAMMPS_KineticEnergyField> KEField;
    std::shared_ptr<LAMMPS_PotentialEnergyField> PEField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

}  // namespace kestory
