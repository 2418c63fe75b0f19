#pragma once
// MD flow diagnostics from gradients of the velocity and the temperature: the
// velocity-gradient tensor, vorticity, dissipation, the temperature gradient,
// a model heat flux built from both, and the velocity fluctuation about
// laminar Couette flow.
//
// Gradients are plain Cartesian differences along the three bin axes, also
// for cylindrical bins (r, theta, z): there they are d/dr, d/dtheta and d/dz
// with no metric terms, so they are not the physical gradient components.
//
// Derivative layout: value 3c + a is d(component c)/d(axis a); an axis with a
// single bin contributes zeros, so "dudy" stays right on a 1 x ny x 1 grid.
//
// The `rectype` constructor arguments are kept for the callers' sake; these
// fields always use the binned files ("mbins", "vbins", "Tbins").
#include <memory>
#include <string>
#include <vector>

#include "kestory/core/gradient_field.hpp"
#include "kestory/md/mdcomplexfields.hpp"

namespace kestory {

// Coefficients of the model heat flux: q = (c G1 t1, (k + 3 f G1^2) t1, 0)
// with G1 = du_x/dy and t1 = dT/dy.
struct HeatfluxCoefficients {
    double k = 0.5;
    double c = 0.0;
    double f = 0.0;
};

// The gradient fields of the MD source (see GradientField for their per-call options).
using MD_gradientField = GradientField<MD_complexField>;

// Velocity-gradient tensor ("Strain"): 9 values, "dudx" ... "dwdz".
class MD_strainField : public MD_gradientField {
public:
    explicit MD_strainField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<MD_vField> vField;

protected:
    FieldArray read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                              const ReadOptions& options) override;
};

// Vorticity: (dw/dy - dv/dz, du/dz - dw/dx, dv/dx - du/dy).
class MD_vortField : public MD_gradientField {
public:
    explicit MD_vortField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<MD_vField> vField;
    std::shared_ptr<MD_strainField> strainField;

protected:
    FieldArray read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                              const ReadOptions& options) override;
};

// Dissipation measure: the sum of the squares of the nine velocity gradients.
class MD_dissipField : public MD_gradientField {
public:
    explicit MD_dissipField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<MD_vField> vField;
    std::shared_ptr<MD_strainField> strainField;

protected:
    FieldArray read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                              const ReadOptions& options) override;
};

// Temperature gradient "dTdx", "dTdy", "dTdz", with the reader's bin widths as
// spacings. The temperature is read with the bin limits and `peculiar` only:
// a missing record is always an error, whatever `missingrec` asks for.
class MD_dTdrField : public MD_gradientField {
public:
    explicit MD_dTdrField(const std::string& fdir, const std::string& rectype = "bins", bool peculiar = true);
    std::shared_ptr<MD_TField> TField;

protected:
    FieldArray read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                              const ReadOptions& options) override;
};

// Model heat flux "qx", "qy", "qz" from the temperature and velocity
// gradients (see HeatfluxCoefficients); q_y has the sign of dT/dy, as the
// model is defined. Averages apply the formula to the two averaged gradients.
class MD_heatfluxapprox : public MD_gradientField {
public:
    explicit MD_heatfluxapprox(const std::string& fdir);
    std::shared_ptr<MD_dTdrField> dTdrField;
    std::shared_ptr<MD_strainField> dudrField;
    HeatfluxCoefficients coefficient_defaults;

    using MD_gradientField::averaged_data;
    using MD_gradientField::read;
    FieldArray read(long startrec, long endrec, const HeatfluxCoefficients& coefficients,
                    const GradientOptions& gradient = {}, const ReadOptions& options = {});
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes,
                        const HeatfluxCoefficients& coefficients, const GradientOptions& gradient = {},
                        const ReadOptions& options = {});

protected:
    // With the call default coefficients.
    FieldArray read_gradients(long startrec, long endrec, const GradientOptions& gradient,
                              const ReadOptions& options) override;
    Array average_gradients(long startrec, long endrec, const std::vector<int>& avgaxes, const GradientOptions& gradient,
                            const ReadOptions& options) override;
};

// Velocity less the laminar Couette profile of walls moving at -1 and +1:
// u_x - y', with y' from -1 to 1 across the bins of axis 1; u_y, u_z unchanged.
class MD_ufluctField : public MD_complexField {
public:
    explicit MD_ufluctField(const std::string& fdir, const std::string& rectype = "bins");
    std::shared_ptr<MD_vField> vField;

    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

}  // namespace kestory
