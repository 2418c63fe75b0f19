#pragma once
// MD control-volume fields: what crosses and acts on the six faces of every
// bin, turned into fluxes per unit area and time, the control-volume pressure
// and heat flux on the faces, and cell-centre quantities moved onto the faces
// so that face products (rho u u, rho u E, stress power) can be formed.
//
// Face layouts: six-value arrays are indexed by face f (x, y, z bottom, then
// x, y, z top); eighteen-value arrays by 3 f + component.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestory/md/mdcomplexfields.hpp"

namespace kestory {

// Moves cell-centre values of the whole domain onto the six faces of every
// bin with the results of Field::cellcentre2surface ("interp"): the weights of
// every face position are worked out once per axis, so each record and
// component takes a single pass over its block.
class FaceInterpolation {
public:
    // Throws FormatError for an empty or non-monotonic grid axis.
    explicit FaceInterpolation(const Field& field);
    // Input component c (of nc) of every record gives output component
    // nc f + c; only the bins inside `binlimits` are formed.
    FieldArray faces(const FieldArray& cells, const std::optional<BinLimits>& binlimits = std::nullopt) const;
    // The mean over the spatial `axes` of the faces of one record of cell
    // values [x, y, z, component]: the kept axes, then value nc f + c. Each
    // face axis averages the cells over the other averaged axes first, then
    // interpolates, so no face array of the whole grid is formed.
    Array averaged_faces(const Array& cells, const std::vector<std::size_t>& axes,
                         const std::optional<BinLimits>& binlimits = std::nullopt) const;

private:
    struct Region {
        std::array<std::size_t, 3> n{}, lo{}, hi{};
    };
    // The grid's bins and the part of them inside `binlimits`; throws
    // FormatError when the cells do not cover the grid.
    Region region(const std::array<std::size_t, 3>& cell_shape, const std::optional<BinLimits>& binlimits) const;
    struct Weights {
        std::size_t lo = 0, hi = 0;
        double wlo = 1, whi = 0;
        bool two = false;  // false on a single-bin axis: the one value as it is
    };
    std::string where_;
    std::array<std::vector<Weights>, 3> at_face_;  // N + 1 face positions per axis
};

// --- cell values at the faces ----------------------------------------------------------

// The values of one sub-field (the cells) moved onto the six faces of every
// bin: cell component c of nc gives face value nc f + c.
class MD_Fieldatsurface : public MD_complexField {
public:
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    MD_Fieldatsurface() = default;
    // Takes `cells` as the sub-field and its reader. One record of a read
    // holds `peak_values` values per bin at its peak, cells and faces together.
    void take_cells(std::shared_ptr<MDField> cells, std::size_t peak_values);
    // The options the cells are read with in `read` (averages pass the caller's).
    virtual ReadOptions cell_options(const ReadOptions& options) const { return options; }
    // The mean over records startrec..endrec of the cells over the whole
    // domain, [x, y, z, component].
    virtual Array record_mean_of_cells(long startrec, long endrec, const ReadOptions& options);
    std::size_t bytes_per_record() const override;

private:
    std::shared_ptr<MDField> cells_;
    std::size_t peak_values_ = 0;
};

// Density ("density") or raw counts ("mbins") on the six faces.
class MD_mFieldatsurface : public MD_Fieldatsurface {
public:
    explicit MD_mFieldatsurface(const std::string& fdir, const std::string& fname = "density");
    std::shared_ptr<MDField> mField;  // MD_dField or MD_mField
};

// Velocity on the faces: value 3 f + c.
class MD_vFieldatsurface : public MD_Fieldatsurface {
public:
    explicit MD_vFieldatsurface(const std::string& fdir);
    std::shared_ptr<MD_vField> vField;

protected:
    // Sums p / m record by record as the two files stream in, without
    // building the velocity of a chunk.
    Array record_mean_of_cells(long startrec, long endrec, const ReadOptions& options) override;
};

// Energy per molecule (not peculiar) on the six faces.
class MD_eFieldatsurface : public MD_Fieldatsurface {
public:
    explicit MD_eFieldatsurface(const std::string& fdir);
    std::shared_ptr<MD_EnergyField> EField;

protected:
    // The energy keeps its own (non-peculiar) default whatever the caller asks.
    ReadOptions cell_options(const ReadOptions& options) const override;
};

// --- face fluxes ------------------------------------------------------------------------

// Face densities from the "msurf" counts, or, without that file, interpolated
// from "mbins" (`interpolated`).
class MD_CVmassField : public MD_complexField {
public:
    explicit MD_CVmassField(const std::string& fdir);
    std::shared_ptr<MDField> msurf;  // MD_mfluxField "msurf" or MD_mFieldatsurface "mbins"
    bool interpolated = false;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Mass flux per unit area and time through each face, from the "mflux" counts.
class MD_CVmomField : public MD_complexField {
public:
    explicit MD_CVmomField(const std::string& fdir);
    std::shared_ptr<MD_mfluxField> mfluxField;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
};

// Face velocity "mflux" / "msurf"; averages sum both first.
class MD_CVvField : public MD_complexField {
public:
    explicit MD_CVvField(const std::string& fdir);
    std::shared_ptr<MD_mfluxField> mField;    // "msurf"
    std::shared_ptr<MD_mfluxField> momField;  // "mflux"
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
    WithErrors averaged_with_errors(long startrec, long endrec, const std::vector<int>& avgaxes,
                                    const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Advective momentum flux on the faces: value 3 f + c = F_f v_c, with the
// velocity at the face ("surfaceinterp") or at the cell centre ("centre").
class MD_rhouuCVField : public MD_complexField {
public:
    explicit MD_rhouuCVField(const std::string& fdir, const std::string& velocity_loc = "surfaceinterp");
    std::string velocity_loc;
    std::shared_ptr<MD_CVmomField> momField;
    std::shared_ptr<MD_complexField> vField;  // MD_vFieldatsurface or MD_vField
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    // The product of the plain means of the two factors.
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Control-volume pressure tensor on the faces (eighteen values) from "vflux",
// "psurface", "dsurf_vflux" or "total" (= vflux + psurface). When peculiar the
// face rho u u is removed from the kinetic part; with a moving reference the
// "dsurf_vflux" values are subtracted. `moving_ref` per call overrides the
// field's own; a field built without it builds "dsurf_vflux" when first asked.
class MD_pCVField : public MD_complexField {
public:
    MD_pCVField(const std::string& fdir, const std::string& fname, bool peculiar = true, bool moving_ref = false);
    bool peculiar = true;
    bool moving_ref = false;
    std::shared_ptr<MD_pfluxField> PField;    // the single file (absent for "total")
    std::shared_ptr<MD_pfluxField> pkField;   // "vflux" of "total"
    std::shared_ptr<MD_pfluxField> pcField;   // "psurface" of "total"
    std::shared_ptr<MD_pfluxField> pRefField; // "dsurf_vflux"

    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    FieldArray read(long startrec, long endrec, const ReadOptions& options, std::optional<bool> moving_ref);
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes, const ReadOptions& options,
                        std::optional<bool> moving_ref);

protected:
    std::size_t bytes_per_record() const override;

private:
    bool is_total() const { return fname == "total"; }
    bool has_kinetic_part() const { return fname == "vflux" || is_total(); }
    const std::shared_ptr<MD_pfluxField>& reference_field();
};

// Scalar pressure: the mean of the normal components on the three bottom
// faces of the (peculiar) control-volume pressure.
class MD_scalarPCVField : public MD_complexField {
public:
    MD_scalarPCVField(const std::string& fdir, const std::string& fname, bool peculiar = true);
    bool peculiar = true;  // kept for the callers; the pressure is always peculiar
    std::shared_ptr<MD_pCVField> PField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Energy advection on the faces: F_f e, with the energy at the face
// ("surfaceinterp") or at the cell centre ("centre").
class MD_rhouECVField : public MD_complexField {
public:
    explicit MD_rhouECVField(const std::string& fdir, const std::string& velocity_loc = "surfaceinterp");
    std::string velocity_loc;
    std::shared_ptr<MD_CVmomField> momField;
    std::shared_ptr<MD_complexField> EField;  // MD_eFieldatsurface or MD_EnergyField
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    // The product of the two factors' own averages.
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Power of the surface stresses: value f = sum over c of P(3 f + c) v_c, with
// the "total" control-volume pressure and the velocity at the face or centre.
class MD_CVStressheat_Field : public MD_complexField {
public:
    explicit MD_CVStressheat_Field(const std::string& fdir, bool peculiar = true,
                                   const std::string& velocity_loc = "surfaceinterp");
    bool peculiar = true;
    std::string velocity_loc;
    std::shared_ptr<MD_complexField> vField;  // MD_vFieldatsurface or MD_vField
    std::shared_ptr<MD_pCVField> pressureField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    // The sums of products of the plain means of velocity and pressure.
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

// Control-volume heat flux on the faces: "eflux" + "esurface", less the energy
// advection and/or the stress power when peculiar. A field built non-peculiar
// builds those two sub-fields the first time a read asks for peculiar output.
class MD_heatfluxCVField : public MD_complexField {
public:
    explicit MD_heatfluxCVField(const std::string& fdir, const std::string& fname = "total", bool peculiar = true);
    bool peculiar = true;
    std::shared_ptr<MD_efluxField> eflux;
    std::shared_ptr<MD_efluxField> esurface;
    std::shared_ptr<MD_rhouECVField> energyadvctField;
    std::shared_ptr<MD_CVStressheat_Field> CVStressheatField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;

private:
    void build_streaming_parts();
};

// Sound-speed estimate: value 3 c + a = (P(3 a + c) - P(3 (a+3) + c)) / (M(a) - M(a+3))
// from the "msurf" face counts M and the peculiar "total" pressure P;
// results that are not finite become 0.
class MD_velsoundField : public MD_complexField {
public:
    explicit MD_velsoundField(const std::string& fdir);
    std::shared_ptr<MD_mfluxField> msurf;
    std::shared_ptr<MD_pCVField> pressureField;
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    std::size_t bytes_per_record() const override;
};

}  // namespace kestory
