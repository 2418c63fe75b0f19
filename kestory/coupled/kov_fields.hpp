#pragma once
// Fields of a coupled run: one MD field of the lower part of a channel and one
// continuum field of the part above it, of the same quantity, shifted into
// one frame (the MD domain's lower edge at y = 0, the continuum's lowest
// overlap cells on the top of the MD domain). They give both profiles side by
// side and a merged array on continuum-sized cells over the whole channel.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "kestory/core/field.hpp"
#include "kestory/coupled/coupler_header.hpp"

namespace kestory {

// One side's field class: its name for messages and how it is built on a
// results directory. A continuum class also says its halo layers and domain
// lengths, and how it takes a density (when it takes one).
struct ContinuumSide {
    std::shared_ptr<Field> field;
    std::array<long, 3> nhalos{};
    std::array<double, 3> xyzL{};
    std::function<void(double)> set_rho;  // empty: the class takes no density
};

struct MDFieldType {
    std::string name;
    std::function<std::shared_ptr<Field>(const std::string& fdir)> make;
};

struct CFDFieldType {
    std::string name;
    // `decomposed`: ask for a decomposed case where the class reads one.
    std::function<ContinuumSide(const std::string& fdir, bool decomposed)> make;
};

class KOVField : public Field {
public:
    std::string kovdir, mddir, cfddir;
    std::shared_ptr<HeaderData> header;
    CouplerCells coupler;
    std::shared_ptr<Field> md_field, cfd_field;
    std::array<long, 3> cfd_halos{}, olap_cells{};
    std::array<double, 3> cfd_dxyz{}, kov_dxyz{}, md_dxyz{}, md_xyzL{};
    std::array<bool, 3> CFD_2d{};
    std::optional<double> density_cfd;
    Grid md_grid, cfd_grid;
    std::array<long, 3> cfd_cells{}, md_cells{}, md_cfdcells{}, kov_cells{};

    // The two fields' grids in the common frame (each MD axis from its lower
    // edge at 0, the continuum raised in y by the MD height less the overlap
    // height).
    std::pair<Grid, Grid> get_grids() const;
    // Spacing and length of a uniform cell-centred grid axis.
    static std::pair<double, double> get_d_and_L(const Axis1D& g);
    // Cell centres of the merged grid.
    Grid get_kov_grid() const;

    // Records of both sides on the merged grid: the MD side resampled linearly
    // to continuum-sized cells below, the continuum cells above the overlap's
    // top cell (that one included) above it.
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

    struct Profiles {
        Axis1D md_pos;
        Array md_profile;
        Axis1D cfd_pos;
        Array cfd_profile;
    };
    // Each side's own profile along `axis` (the continuum's halo cells included).
    Profiles profile_both(int axis, long startrec = 0, std::optional<long> endrec = std::nullopt,
                          const ReadOptions& options = {});

    struct ConstraintProfiles {
        Profiles both;
        // The MD points inside the constrained cells along `axis` (a continuum
        // of one cell there spans its whole length).
        Axis1D md_cnst_pos;
        Array md_cnst_profile;
        // Along y the continuum's first and last points (its halo values);
        // along x and z empty markers (NaN) with as many values as components.
        Axis1D cfd_bc_pos;
        Array cfd_bc_values;
    };
    ConstraintProfiles profile_both_cnstinfo(int axis, long startrec = 0, std::optional<long> endrec = std::nullopt,
                                             const ReadOptions& options = {});

    std::string family() const override { return "kovfields"; }
    // The class that derives directly from KOVField on this field's line
    // (each of them names itself): the viewer draws the coupled profile only
    // for a field of exactly that class, not for one derived from it further.
    virtual const std::type_info& direct_subclass() const = 0;

protected:
    KOVField(const std::string& fdir, MDFieldType md_type, CFDFieldType cfd_type, const std::string& kovdir,
             const std::string& mddir, const std::string& cfddir, long nperbin);
    bool reads_raw_records() const override { return false; }
    std::size_t bytes_per_record() const override;
    // The continuum side's density setter (empty when it takes none).
    std::function<void(double)> cfd_set_rho_;

private:
    void build_sides(const MDFieldType& md_type, const CFDFieldType& cfd_type);
    void measure_grids();
    // OutsideRecRange past the shorter side's last record.
    void check_coupled_range(long endrec) const;
    std::array<double, 3> cfd_xyzL_{};
};

// The default classes of each side, by quantity.
MDFieldType md_velocity_type();
MDFieldType md_stress_type();
CFDFieldType cfd_velocity_type();
CFDFieldType cfd_stress_type();

class KOV_vField : public KOVField {
public:
    explicit KOV_vField(const std::string& fdir, MDFieldType md_type = md_velocity_type(),
                        CFDFieldType cfd_type = cfd_velocity_type(), const std::string& kovdir = "kov/",
                        const std::string& mddir = "md/results/", const std::string& cfddir = "cfd/");
    const std::type_info& direct_subclass() const override { return typeid(KOV_vField); }
};

// The continuum side's density is the header's density_cfd, where the class
// takes one (the OpenFOAM momentum otherwise assumes its own).
class KOV_momField : public KOVField {
public:
    explicit KOV_momField(const std::string& fdir, MDFieldType md_type = md_velocity_type(),
                          CFDFieldType cfd_type = cfd_velocity_type(), const std::string& kovdir = "kov/",
                          const std::string& mddir = "md/results/", const std::string& cfddir = "cfd/");
    const std::type_info& direct_subclass() const override { return typeid(KOV_momField); }
};

// The continuum stress scaled by density_cfd, where the class takes a density.
class KOV_stressField : public KOVField {
public:
    explicit KOV_stressField(const std::string& fdir, MDFieldType md_type = md_stress_type(),
                             CFDFieldType cfd_type = cfd_stress_type(), const std::string& kovdir = "kov/",
                             const std::string& mddir = "md/results/", const std::string& cfddir = "cfd/");
    const std::type_info& direct_subclass() const override { return typeid(KOV_stressField); }
};

// Field classes as side types.
template <class F>
MDFieldType md_field_type(std::string name) {
    return {std::move(name), [](const std::string& fdir) -> std::shared_ptr<Field> { return std::make_shared<F>(fdir); }};
}

template <class F>
CFDFieldType cfd_field_type(std::string name) {
    return {std::move(name), [](const std::string& fdir, bool decomposed) {
                std::shared_ptr<F> f;
                if constexpr (std::is_constructible_v<F, std::string, std::optional<bool>>) {
                    f = decomposed ? std::make_shared<F>(fdir, std::optional<bool>(true)) : std::make_shared<F>(fdir);
                } else {
                    f = std::make_shared<F>(fdir);
                }
                ContinuumSide side{f, F::nhalos, f->reader().xyzL, {}};
                if constexpr (requires { f->set_rho(1.0); }) side.set_rho = [f](double rho) { f->set_rho(rho); };
                return side;
            }};
}

}  // namespace kestory
