/*
 * Defines the LAMMPS chunk-file fields. Each primary field reads a fixed list of named columns
 * through a LAMMPS_RawData of its own. Each derived field builds primary fields on the same
 * directory and file, takes its reader and parameters from one of them, and computes its values
 * from them at read time. Density and momentum divide a part by bin volumes, velocity is the ratio
 * of the vx/vy/vz part to the Ncount part, and total energy adds kinetic and potential energy. The
 * per-volume averages divide summed quantities by summed volumes rather than averaging per-bin
 * ratios.
 */
#include "kestory/lammps/lammps_fields.hpp"

#include <algorithm>

#include "kestory/core/field_arith.hpp"

namespace kestory {

using namespace field_arith;

// --- primary fields -----------------------------------------------------------------------------

LAMMPSField::LAMMPSField(const std::string& fdir_, const std::string& fname_, const std::vector<std::string>& readnames) {
    construct(fdir_, fname_, readnames);
}

// labels are the column names read, in order, so component k of the field comes from column
// readnames[k].
void LAMMPSField::construct(const std::string& fdir_, const std::string& fname_, const std::vector<std::string>& readnames) {
    auto raw = std::make_shared<LAMMPS_RawData>(fdir_, fname_, readnames);
    set_raw(raw);
    fname = fname_;
    labels = readnames;
    axislabels = {"x", "y", "z"};
    plotfreq = raw->plotfreq;
}

// The static_cast relies on Raw holding the LAMMPS_RawData made in construct.
const LAMMPS_RawData& LAMMPSField::reader() const { return static_cast<const LAMMPS_RawData&>(*Raw); }

LAMMPS_pField::LAMMPS_pField(const std::string& d, const std::string& f) { construct(d, f, {"vx", "vy", "vz"}); }
LAMMPS_mField::LAMMPS_mField(const std::string& d, const std::string& f) { construct(d, f, {"Ncount"}); }
LAMMPS_mSurfField::LAMMPS_mSurfField(const std::string& d, const std::string& f) { construct(d, f, {"c_mSurf"}); }
LAMMPS_mWaterField::LAMMPS_mWaterField(const std::string& d, const std::string& f) { construct(d, f, {"c_mWater"}); }
LAMMPS_TField::LAMMPS_TField(const std::string& d, const std::string& f) { construct(d, f, {"temp"}); }
LAMMPS_PressureField::LAMMPS_PressureField(const std::string& d, const std::string& f) {
    // Reads components 1 to 3 of c_Pressure; LAMMPS_ShearStressField reads components 4 to 6.
    construct(d, f, {"c_Pressure[1]", "c_Pressure[2]", "c_Pressure[3]"});
}
LAMMPS_ShearStressField::LAMMPS_ShearStressField(const std::string& d, const std::string& f) {
    construct(d, f, {"c_Pressure[4]", "c_Pressure[5]", "c_Pressure[6]"});
}
LAMMPS_KineticEnergyField::LAMMPS_KineticEnergyField(const std::string& d, const std::string& f) { construct(d, f, {"c_myKE"}); }
LAMMPS_PotentialEnergyField::LAMMPS_PotentialEnergyField(const std::string& d, const std::string& f) {
    construct(d, f, {"c_eng"});
}

// --- derived fields -------------------------------------------------------------------------------

// Each part reads through a reader of its own; a derived field counts its parts' records again (refresh).
void LAMMPS_complexField::inherit_parameters(const LAMMPSField& sub) {
    // The derived field shares the part's reader pointer, so grid, volumes and bin handling come
    // from that part.
    set_raw(sub.Raw);
    fname = sub.fname;
    SourceField::inherit_parameters(sub);
}

namespace {

// The volumes summed over the spatial axes among `axes`, shaped to broadcast
// against a Field array summed over the same axes.
Array summed_volumes(const Volumes& V, const Axes& axes) {
    // V is copied into a five-axis array with singleton record and component axes, so that
    // sum_over_axes takes the same axis numbers as Field arrays.
    FieldArray v = field_zeros(V.shape(0), V.shape(1), V.shape(2), 1, 1);
    std::copy(V.data(), V.data() + V.size(), v.data());
    return numerics::sum_over_axes(v, axes);
}

// Σq / (ΣV · n), n the records summed (1 when the record axis is kept: the
// sums are then per record).
Array per_volume_of_sums(const Field::Summed& q, const Volumes& V, const Axes& axes) {
    // n is the number of records summed, found as the values counted divided by the bins per
    // record along the summed spatial axes. Summing over x with V.shape(0) = 4 and q.count = 40
    // gives n = 10.
    double n = 1;
    if (has_axis(axes, axis_rec)) {
        double per_record = 1;
        for (auto a : axes) if (a < 3) per_record *= static_cast<double>(V.shape(a));
        n = q.count / per_record;
    }
    Array vol = summed_volumes(V, axes);
    // vol has the same summed axes as q.sum, so the division broadcasts bin by bin.
    Array out = q.sum / (vol * n);
    return out;
}

template <class Self>
Array averaged_per_volume(Self& self, Field& q, long startrec, long endrec, const std::vector<int>& avgaxes,
                          const ReadOptions& options) {
    const Axes axes = numerics::normalise_axes(avgaxes, 5);
    // With no axes to average, the field's own per-bin read is returned.
    if (axes.empty()) return numerics::to_array(self.read(startrec, endrec, options));
    // Averaging over the component axis falls back to the base Field average of the per-bin
    // values.
    if (has_axis(axes, axis_comp)) return self.Field::averaged_data(startrec, endrec, avgaxes, options);
    const Field::Summed s = q.summed_data(startrec, endrec, avgaxes, options);
    // Otherwise the part's sums are divided by the summed volumes of the same bin limits, giving a
    // ratio of sums.
    return per_volume_of_sums(s, self.Raw->get_gridvolumes(options.binlimits), axes);
}

}  // namespace

LAMMPS_dField::LAMMPS_dField(const std::string& d, const std::string& f) {
    nField = std::make_shared<LAMMPS_mField>(d, f);
    inherit_parameters(*nField);
    count_records_with(*nField);
    Raw->get_gridvolumes();  // a grid without volumes offers no density
}

FieldArray LAMMPS_dField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray m = nField->read(startrec, endrec, options);
    // The volumes are taken with the same bin limits as the read, so their spatial shape matches
    // m.
    divide_by_volumes(m, Raw->get_gridvolumes(options.binlimits), 1.0);
    return m;
}

Array LAMMPS_dField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    return averaged_per_volume(*this, *nField, startrec, endrec, avgaxes, options);
}

LAMMPS_vField::LAMMPS_vField(const std::string& d, const std::string& f) {
    mField = std::make_shared<LAMMPS_mField>(d, f);
    pField = std::make_shared<LAMMPS_pField>(d, f);
    inherit_parameters(*pField);
    count_records_with(*mField);
    count_records_with(*pField);
}

FieldArray LAMMPS_vField::read(long startrec, long endrec, const ReadOptions& options) {
    // Both parts are read with the same range and options, so their shapes and missing-record
    // handling agree for the ratio.
    const FieldArray p = pField->read(startrec, endrec, options);
    const FieldArray m = mField->read(startrec, endrec, options);
    return ratio_zero_fill(p, m);
}

Array LAMMPS_vField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    return averaged_quotient(*this, *pField, *mField, startrec, endrec, avgaxes, options);
}

Field::WithErrors LAMMPS_vField::averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                                      const ReadOptions& options) {
    return quotient_with_errors(*this, *pField, *mField, startrec, endrec, avgaxes, options);
}

LAMMPS_momField::LAMMPS_momField(const std::string& d, const std::string& f) {
    pField = std::make_shared<LAMMPS_pField>(d, f);
    inherit_parameters(*pField);
    count_records_with(*pField);
    Raw->get_gridvolumes();
}

FieldArray LAMMPS_momField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray p = pField->read(startrec, endrec, options);
    divide_by_volumes(p, Raw->get_gridvolumes(options.binlimits), 1.0);
    return p;
}

Array LAMMPS_momField::averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options) {
    return averaged_per_volume(*this, *pField, startrec, endrec, avgaxes, options);
}

LAMMPS_TotalEnergyField::LAMMPS_TotalEnergyField(const std::string& d, const std::string& f) {
    KEField = std::make_shared<LAMMPS_KineticEnergyField>(d, f);
    PEField = std::make_shared<LAMMPS_PotentialEnergyField>(d, f);
    inherit_parameters(*KEField);
    count_records_with(*KEField);
    count_records_with(*PEField);
}

FieldArray LAMMPS_TotalEnergyField::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray e = KEField->read(startrec, endrec, options);
    // The potential energy is read with the same range and options and added in place to the
    // kinetic energy with scale 1.0.
    add_scaled(e, PEField->read(startrec, endrec, options), 1.0);
    return e;
}

}  // namespace kestory
