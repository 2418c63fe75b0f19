// Python bindings of the CFD solver source: the reader of its results
// directory, the fields and the catalogue.
#include "kestory/cfd/cfd_fields.hpp"
#include "kestory/cfd/cfd_postproc.hpp"
#include "kestory/cfd/cfd_rawdata.hpp"
#include "python/core/bindings.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Shared by the CFD_RawData constructor, the CFDField constructor and every class made by
// bind_primary, since all of them read the same subdomain files.
constexpr const char* doc_field_init =
    "The subdomain files of the CFD results directory fdir.\n\n"
    "DataNotAvailable without \"report\" or subdomain files (or with only the initial state);\n"
    "FileNotFoundError without \"input\"; ValueError naming the file for a broken report, input,\n"
    "subdomain file name or size; DataMismatch when the files hold too few values per cell.";
constexpr const char* doc_derived_init =
    "As the velocity field on fdir; rectype is accepted and changes nothing.";

// Copies a fixed-size std::array into a std::vector so that pybind11 returns a Python list, used
// for xyzL and nhalos.
template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    return {a.begin(), a.end()};
}

// Registers F as a CFDField subclass whose only own member is the fdir constructor. The class_
// object is discarded, so nothing more can be chained onto it.
template <class F>
void bind_primary(pyb::module_& m, const char* name, const char* doc) {
    pyb::class_<F, CFDField, std::shared_ptr<F>>(m, name, doc).def(pyb::init<const std::string&>(), "fdir"_a, doc_field_init);
}

// Returns the class_ so that each caller can chain the attributes of its own field, such as vField
// or strainField. rectype defaults to "bins".
template <class F>
pyb::class_<F, CFD_complexField, std::shared_ptr<F>> bind_derived(pyb::module_& m, const char* name, const char* doc) {
    pyb::class_<F, CFD_complexField, std::shared_ptr<F>> cls(m, name, doc);
    cls.def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins", doc_derived_init);
    return cls;
}

// Binds CFD_RawData's attributes and adds a __getattr__ that falls back to the names read from the
// report.
void bind_rawdata(pyb::module_& m) {
    // RawData must already be registered with pybind11, because it is named as the base here.
    pyb::class_<CFD_RawData, RawData, std::shared_ptr<CFD_RawData>>(
        m, "CFD_RawData",
        "Reader of a CFD solver results directory: grid from lines 4-6 of \"report\" (\"nx 35 | ny 19 |\n"
        "nz 7\", lengths xL, yL, zL), the Reynolds number from \"input\" (the word before \"Re\"), and\n"
        "the subdomain files (names holding \"SubDom\" and one \".\" before an output counter; the lowest\n"
        "counter is the initial state, the others records 0, 1, ...). Each file is little-endian\n"
        "doubles, z fastest, then x, y, value; y holds one halo layer below and above the domain.\n"
        "read returns (nrx, nry, nrz, records, npercell); a file with an extra x and z layer is read\n"
        "without them, after a message. Other names of report lines 4-6 are attributes (text).")
        .def(pyb::init<const std::string&>(), "fdir"_a, doc_field_init)
        .def_readonly("nx", &CFD_RawData::nx, "int: grid points along x from the report (cells + 3).")
        .def_readonly("ny", &CFD_RawData::ny, "int: grid points along y.")
        .def_readonly("nz", &CFD_RawData::nz, "int: grid points along z.")
        .def_readonly("nrx", &CFD_RawData::nrx, "int: cells per record along x, nx - 3.")
        .def_readonly("nry", &CFD_RawData::nry, "int: cells per record along y, ny - 1 (two halo layers).")
        .def_readonly("nrz", &CFD_RawData::nrz, "int: cells per record along z, nz - 3.")
        .def_readonly("xL", &CFD_RawData::xL, "float: domain length along x.")
        .def_readonly("yL", &CFD_RawData::yL, "float: domain length along y.")
        .def_readonly("zL", &CFD_RawData::zL, "float: domain length along z.")
        .def_property_readonly("xyzL", [](const CFD_RawData& r) { return as_list(r.xyzL); }, "list: [xL, yL, zL].")
        .def_readonly("subdomlist", &CFD_RawData::subdomlist, "list of str: the record files in record order.")
        .def_readonly("npercell", &CFD_RawData::npercell, "int: values per cell in the record files.")
        .def_readonly("Re", &CFD_RawData::Re, "float: the Reynolds number from input.")
        .def_readonly("nu", &CFD_RawData::nu, "float: 1/Re.")
        .def_readonly("report", &CFD_RawData::report, "dict: every name and value (text) of report lines 4-6.")
        .def("__getattr__",
             [](const CFD_RawData& r, const std::string& name) {
                 // Python calls __getattr__ only after normal lookup fails. Bound members such as
                 // nx or Re therefore win over a report name spelled the same, and only names
                 // missing from both reach this search.
                 const auto it = r.report.find(name);
                 // AttributeError rather than KeyError, so hasattr(r, name) and getattr(r, name,
                 // default) behave as they do for any missing attribute.
                 if (it == r.report.end()) throw pyb::attribute_error("CFD_RawData has no attribute '" + name + "'");
                 // Returns the report's value text as it was read, with no conversion to a number.
                 return it->second;
             })
        .def("get_grid", [](const CFD_RawData& r) { return grid_list(r.get_grid()); },
             "Cell centres: x from dx/2 to xL - dx/2, y from -dy/2 to yL + dy/2 (halo centres included), z\n"
             "from dz/2 to zL - dz/2.")
        .def("get_subdomlist", &CFD_RawData::get_subdomlist, "The record files in record order.")
        .def("get_npercell", &CFD_RawData::get_npercell, "Values per cell.")
        .def("get_couette_params", &CFD_RawData::get_couette_params, "(Re, nu).");
}

// Order matters: every base is bound before the classes derived from it, as pybind11 requires.
void bind_fields(pyb::module_& m) {
    // Registered before the three primary fields and before CFD_complexField, all of which name it
    // as their base.
    pyb::class_<CFDField, Field, std::shared_ptr<CFDField>>(
        m, "CFDField",
        "The base of the CFD solver's fields: every value per cell of the subdomain files; axes x, y, z,\n"
        "plotfreq 1, nhalos (0, 1, 0): one halo layer at each side in y.")
        .def(pyb::init<const std::string&>(), "fdir"_a, doc_field_init)
        .def_readonly("fname", &CFDField::fname, "str: the record files' name before the counter.")
        .def_readonly("cpol_bins", &CFDField::cpol_bins, "bool: always False.")
        .def_property_readonly_static("nhalos", [](const pyb::object&) { return as_list(CFDField::nhalos); },
                                      "list: halo layers at each side per axis, [0, 1, 0].");
    // bind_primary gives each of these three classes only the fdir constructor with
    // doc_field_init.
    bind_primary<CFD_vField>(m, "CFD_vField", "u, v, w: values 0-2 per cell (DataMismatch with fewer than 3).");
    bind_primary<CFD_PField>(m, "CFD_PField", "p: value 3 per cell (DataMismatch with fewer than 4).");
    bind_primary<CFD_StressField>(m, "CFD_StressField",
                                  "The solver's stress: values 4 to the last per cell, labels xx ... zz (DataMismatch\n"
                                  "with fewer than 5).");

    // Bound ahead of the bind_derived calls, which all name it as the base.
    pyb::class_<CFD_complexField, CFDField, std::shared_ptr<CFD_complexField>>(
        m, "CFD_complexField", "The base of the CFD fields computed from another; gradients are taken over the\n"
                               "whole domain (halo layers included) and then cut to binlimits.")
        .def("inherit_parameters", &CFD_complexField::inherit_parameters, "subfield"_a,
             "Takes header, nperbin, plotfreq, axislabels and labels of subfield; cpol_bins False.");
    // The strain field is registered before the vorticity and dissipation fields, whose
    // strainField attributes hold a CFD_strainField.
    bind_derived<CFD_strainField>(m, "CFD_strainField", "grad v: component 3i + j is dv_i/dx_j, labels dudx ... dwdz.")
        .def_readonly("vField", &CFD_strainField::vField, "CFD_vField.");
    bind_derived<CFD_vortField>(m, "CFD_vortField", "curl v: (dw/dy - dv/dz, du/dz - dw/dx, dv/dx - du/dy).")
        .def_readonly("strainField", &CFD_vortField::strainField, "CFD_strainField.");
    bind_derived<CFD_dissipField>(m, "CFD_dissipField", "(du/dx)^2 + (du/dy)^2 + (du/dz)^2, label mag.")
        .def_readonly("strainField", &CFD_dissipField::strainField, "CFD_strainField.");
    // rho is exposed read-only, so from Python the density changes only through set_rho.
    bind_derived<CFD_mugradvField>(m, "CFD_mugradvField",
                                   "rho nu grad v once set_rho(rho) was called; nu grad v (with a message) before.")
        .def_readonly("vField", &CFD_mugradvField::vField, "CFD_vField.")
        .def_readonly("rho", &CFD_mugradvField::rho, "float or None: the density, None until set_rho.")
        .def("set_rho", &CFD_mugradvField::set_rho, "rho"_a, "Sets the density.");

    // PostProc must already be registered for this base to resolve.
    pyb::class_<CFD_PostProc, PostProc, std::shared_ptr<CFD_PostProc>>(
        m, "CFD_PostProc",
        "The catalogue of a CFD solver results directory (marker: \"report\"): CFD Velocity, CFD Pressure,\n"
        "CFD mugradv, CFD Stress, CFD Strain, CFD Vorticity, CFD Dissipation; a field the files hold too\n"
        "few values per cell for is left out.")
        .def(pyb::init<const std::string&>(), "resultsdir"_a,
             "FileNotFoundError when resultsdir is not a directory; NoResultsInDir without a readable\n"
             "report; the reader's errors otherwise.");
}
}  // namespace

// The raw reader is bound before the fields. Both rely on RawData, Field and PostProc already
// being registered with pybind11.
void bind_cfd(pyb::module_& m) {
    bind_rawdata(m);
    bind_fields(m);
}

}  // namespace kestory::py
