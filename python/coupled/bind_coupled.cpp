// Python bindings of coupled MD-continuum runs: the coupled fields (KOVField
// and its three subclasses) and their catalogue.
#include "python/core/bindings.hpp"
#include "kestory/coupled/kov_fields.hpp"
#include "kestory/coupled/kov_postproc.hpp"
#include "kestory/core/exceptions.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Copies a fixed-size array into a vector so that pybind11 hands Python a plain list.
template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    return {a.begin(), a.end()};
}

// A side class by name (None: the subclass's default); ValueError for a name
// the catalogue's tables do not hold.
template <class Type>
std::optional<Type> side_type(const std::optional<std::string>& name,
                              std::optional<Type> (*lookup)(const std::string&)) {
    // A None name returns empty without calling lookup, which leaves the default to the caller. An
    // empty result from lookup means an unknown name and becomes the ValueError.
    if (!name) return std::nullopt;
    auto type = lookup(*name);
    if (!type) throw pyb::value_error("no coupled side class named \"" + *name + "\"");
    return type;
}

constexpr const char* doc_init =
    "Builds the coupled field of the run in fdir: fdir + kovdir + \"coupler_header\", the MD field on\n"
    "fdir + mddir and the continuum field on fdir + cfddir. md_type and cfd_type name the side classes\n"
    "(\"MD_vField\", \"LAMMPS_momField\", \"Serial_CFD_vField\", \"OpenFOAM_vField\", ...); None takes the\n"
    "class's default.\n\n"
    "FileNotFoundError without the coupler_header; ValueError naming the header for a missing or bad\n"
    "overlap or constraint cell, or one outside the continuum grid; DataMismatch (\"KOVField Error -\n"
    "md_cfdcells is zero\") for an MD domain smaller than half a continuum cell; the sides' own errors.";

// Registers one KOVField subclass with a constructor taking the directories and optional side
// class names. Base must already be registered with pybind11, which is why bind_coupled binds
// KOVField before calling this.
template <class KOV, class Base>
void bind_kov_class(pyb::module_& m, const char* name, const char* doc) {
    pyb::class_<KOV, Base, std::shared_ptr<KOV>>(m, name, doc)
        .def(pyb::init([](const std::string& fdir, const std::string& kovdir, const std::string& mddir,
                          const std::string& cfddir, std::optional<std::string> md_type,
                          std::optional<std::string> cfd_type) {
                 // Both names are resolved before any default is chosen or the field is
                 // constructed, so a misspelt name fails first.
                 auto md = side_type<MDFieldType>(md_type, md_type_named);
                 auto cfd = side_type<CFDFieldType>(cfd_type, cfd_type_named);
                 // The subclass's defaults where no name is given.
                 if (!md || !cfd) {
                     // Only KOV_stressField takes the stress pair; KOV_vField and KOV_momField
                     // both default to the velocity classes. Each side defaults on its own. For
                     // example, KOV_stressField given only cfd_type gets md_stress_type() with the
                     // named continuum class.
                     const bool stress = std::is_same_v<KOV, KOV_stressField>;
                     if (!md) md = stress ? md_stress_type() : md_velocity_type();
                     if (!cfd) cfd = stress ? cfd_stress_type() : cfd_velocity_type();
                 }
                 // The constructor takes fdir, the two side classes and then the three
                 // subdirectories, an order that differs from the Python arguments.
                 return std::make_shared<KOV>(fdir, *md, *cfd, kovdir, mddir, cfddir);
             }),
             "fdir"_a, "kovdir"_a = "kov/", "mddir"_a = "md/results/", "cfddir"_a = "cfd/", "md_type"_a = pyb::none(),
             "cfd_type"_a = pyb::none(), doc_init);
}

// Takes Profiles by value so that its four arrays can be moved into numpy without copies, in the
// order md_pos, md_profile, cfd_pos, cfd_profile.
pyb::tuple profiles_tuple(KOVField::Profiles p) {
    return pyb::make_tuple(to_numpy(std::move(p.md_pos)), to_numpy(std::move(p.md_profile)),
                           to_numpy(std::move(p.cfd_pos)), to_numpy(std::move(p.cfd_profile)));
}

std::optional<long> optional_rec(const pyb::handle& e) {
    // None means no end record; any other value is truncated like startrec.
    if (e.is_none()) return std::nullopt;
    return record_number(e);
}

}  // namespace

void bind_coupled(pyb::module_& m) {
    // KOVField is registered with Field as its base, before the three subclasses that derive from
    // it.
    pyb::class_<KOVField, Field, std::shared_ptr<KOVField>>(
        m, "KOVField",
        "A field of a coupled run: an MD field of the lower part of the channel and a continuum field of\n"
        "the part above, shifted into one frame (MD lower edge at y = 0; the continuum's lowest olap_cells\n"
        "cells on the top of the MD domain). read() gives both merged on continuum-sized cells;\n"
        "profile_both() and profile_both_cnstinfo() give each side's own profile.")
        .def_readonly("kovdir", &KOVField::kovdir, "str: the coupler's subdirectory.")
        .def_readonly("mddir", &KOVField::mddir, "str: the MD results' subdirectory.")
        .def_readonly("cfddir", &KOVField::cfddir, "str: the continuum results' subdirectory.")
        .def_readonly("header", &KOVField::header, "HeaderData: the coupler_header.")
        .def_readonly("md_field", &KOVField::md_field, "Field: the MD side.")
        .def_readonly("cfd_field", &KOVField::cfd_field, "Field: the continuum side.")
        .def_property_readonly("cfd_halos", [](const KOVField& f) { return as_list(f.cfd_halos); }, "list of 3 ints.")
        .def_property_readonly("olap_cells", [](const KOVField& f) { return as_list(f.olap_cells); }, "list of 3 ints.")
        .def_property_readonly("cfd_dxyz", [](const KOVField& f) { return as_list(f.cfd_dxyz); }, "list of 3 floats.")
        .def_property_readonly("kov_dxyz", [](const KOVField& f) { return as_list(f.kov_dxyz); }, "list of 3 floats.")
        .def_property_readonly("md_dxyz", [](const KOVField& f) { return as_list(f.md_dxyz); }, "list of 3 floats.")
        .def_property_readonly("md_xyzL", [](const KOVField& f) { return as_list(f.md_xyzL); }, "list of 3 floats.")
        .def_property_readonly("CFD_2d", [](const KOVField& f) {
            pyb::list out;  // not through std::vector<bool>, which packs its bits
            for (bool b : f.CFD_2d) out.append(b);
            return out;
        }, "list of 3 bools: whether the continuum grid has a single cell along each axis.")
        .def_property_readonly("cfd_cells", [](const KOVField& f) { return as_list(f.cfd_cells); }, "list of 3 ints.")
        .def_property_readonly("md_cells", [](const KOVField& f) { return as_list(f.md_cells); }, "list of 3 ints.")
        .def_property_readonly("md_cfdcells", [](const KOVField& f) { return as_list(f.md_cfdcells); },
                               "list of 3 ints: continuum-sized cells covering the MD domain.")
        .def_property_readonly("kov_cells", [](const KOVField& f) { return as_list(f.kov_cells); },
                               "list of 3 ints: cells of the merged grid.")
        .def_readonly("density_cfd", &KOVField::density_cfd, "float or None: the header's density_cfd.")
        .def_property_readonly("md_grid", [](const KOVField& f) { return grid_list(f.md_grid); }, "list of 3 arrays.")
        .def_property_readonly("cfd_grid", [](const KOVField& f) { return grid_list(f.cfd_grid); }, "list of 3 arrays.")
        .def("get_grids", [](const KOVField& f) {
            auto [md, cfd] = f.get_grids();
            return pyb::make_tuple(grid_list(md), grid_list(cfd));
        }, "(MD grid, continuum grid) in the common frame.")
        .def_static("get_d_and_L", [](const pyb::handle& g) {
            // The grid may be any array-like. It is copied to an Array and then element by element
            // into a 1-D axis of a.size() values, so get_d_and_L always receives a flat axis.
            Array a = array_from_numpy(g);
            Axis1D axis = xt::empty<double>({a.size()});
            std::copy(a.begin(), a.end(), axis.begin());
            return KOVField::get_d_and_L(axis);
        }, "grid"_a, "(spacing, length) of a uniform cell-centred grid axis; ValueError for fewer than 2 points.")
        .def("get_kov_grid", [](const KOVField& f) { return grid_list(f.get_kov_grid()); }, "The merged grid.")
        .def("profile_both", [](KOVField& f, int axis, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            // Record numbers and read keywords are parsed before any profile is computed.
            return profiles_tuple(f.profile_both(axis, record_number(s), optional_rec(e), read_options(kw)));
        }, "axis"_a, "startrec"_a = 0, "endrec"_a = pyb::none(),
           "(MD positions, MD profile, continuum positions, continuum profile) along axis, each side's own\n"
           "average (the continuum's halo cells included). DataMismatch when the sides' values per cell differ.")
        .def("profile_both_cnstinfo", [](KOVField& f, int axis, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            auto p = f.profile_both_cnstinfo(axis, record_number(s), optional_rec(e), read_options(kw));
            // The four shared arrays are built through profiles_tuple and then unpacked, so the
            // result is one flat 8-tuple rather than a nested one.
            pyb::tuple both = profiles_tuple(std::move(p.both));
            return pyb::make_tuple(both[0], both[1], both[2], both[3], to_numpy(std::move(p.md_cnst_pos)),
                                   to_numpy(std::move(p.md_cnst_profile)), to_numpy(std::move(p.cfd_bc_pos)),
                                   to_numpy(std::move(p.cfd_bc_values)));
        }, "axis"_a, "startrec"_a = 0, "endrec"_a = pyb::none(),
           "The four arrays of profile_both, then the MD positions and profile inside the constrained cells\n"
           "and the continuum boundary positions and values: along y its first and last (halo) points,\n"
           "along x and z two NaN markers.");
    // The three subclasses share one constructor signature and differ only in their default side
    // classes.
    bind_kov_class<KOV_vField, KOVField>(m, "KOV_vField", "Velocity of a coupled run (MD_vField with CFD_vField by default).");
    bind_kov_class<KOV_momField, KOVField>(
        m, "KOV_momField", "Momentum of a coupled run; the continuum side takes density_cfd where it takes a density.");
    bind_kov_class<KOV_stressField, KOVField>(
        m, "KOV_stressField",
        "Stress of a coupled run (MD_stressField with CFD_mugradvField by default); the continuum side takes\n"
        "density_cfd where it takes a density.");
    // KOV_PostProc derives from PostProc, so bind_postproc_base must run before bind_coupled. Its
    // constructor takes only the results directory.
    pyb::class_<KOV_PostProc, PostProc, std::shared_ptr<KOV_PostProc>>(
        m, "KOV_PostProc",
        "The catalogue of a coupled run (marker: kov/coupler_header): \"KOV Velocity\", \"KOV Momentum\" and\n"
        "\"KOV Stress\" for the last pair of MD and continuum codes, in the order zentrim-serialcouette,\n"
        "zentrim-openfoam, zentrim-quillane, lammps-openfoam, whose fields can be built.")
        .def(pyb::init<const std::string&>(), "resultsdir"_a,
             "FileNotFoundError when resultsdir is not a directory; NoResultsInDir without kov/coupler_header.");
}

}  // namespace kestory::py
