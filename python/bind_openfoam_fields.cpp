// The OpenFOAM fields and their catalogue.
#include "bindings.hpp"
#include "kestory/openfoam/openfoam_fields.hpp"
#include "kestory/openfoam/openfoam_postproc.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// parallel_run: None lets the reader decide, True/False force the run kind.
template <class F>
void bind_named(pyb::module_& m, const char* name) {
    // None maps to an empty std::optional, and True or False map to an engaged one.
    pyb::class_<F, OpenFOAMField, std::shared_ptr<F>>(m, name)
        .def(pyb::init<const std::string&, const std::string&, std::optional<bool>>(), "fdir"_a, "fname"_a,
             "parallel_run"_a = pyb::none());
}

template <class F>
void bind_fixed(pyb::module_& m, const char* name) {
    // Fixed fields take no fname, only the directory and the run-kind override.
    pyb::class_<F, OpenFOAMField, std::shared_ptr<F>>(m, name)
        .def(pyb::init<const std::string&, std::optional<bool>>(), "fdir"_a, "parallel_run"_a = pyb::none());
}
}  // namespace

void bind_openfoam_fields(pyb::module_& m) {
    // Every attribute is read-only here, unlike MDField, where the same-named attributes are
    // writable.
    pyb::class_<OpenFOAMField, Field, std::shared_ptr<OpenFOAMField>>(m, "OpenFOAMField")
        .def_readonly("fname", &OpenFOAMField::fname)
        .def_readonly("dtype", &OpenFOAMField::dtype)
        .def_readonly("header", &OpenFOAMField::header)
        .def_readonly("cpol_bins", &OpenFOAMField::cpol_bins)
        .def_property_readonly_static("nhalos", [](const pyb::object&) {
            // nhalos is a static property, readable on the class itself. Each access copies the
            // static array into a new list.
            return std::vector<long>(OpenFOAMField::nhalos.begin(), OpenFOAMField::nhalos.end());
        });
    bind_named<OpenFOAM_ScalarField>(m, "OpenFOAM_ScalarField");
    bind_named<OpenFOAM_VectorField>(m, "OpenFOAM_VectorField");
    bind_named<OpenFOAM_SymmTensorField>(m, "OpenFOAM_SymmTensorField");
    bind_fixed<OpenFOAM_vField>(m, "OpenFOAM_vField");
    bind_fixed<OpenFOAM_momField>(m, "OpenFOAM_momField");
    bind_fixed<OpenFOAM_FField>(m, "OpenFOAM_FField");
    bind_fixed<OpenFOAM_PField>(m, "OpenFOAM_PField");
    bind_fixed<OpenFOAM_epsField>(m, "OpenFOAM_epsField");
    bind_fixed<OpenFOAMdummyField>(m, "OpenFOAMdummyField");
    // No constructor is bound, so OpenFOAM_complexField serves only as the Python base of
    // OpenFOAM_mugradvField.
    pyb::class_<OpenFOAM_complexField, OpenFOAMField, std::shared_ptr<OpenFOAM_complexField>>(m, "OpenFOAM_complexField");
    // rho is read-only as an attribute, so set_rho is the only way to change it from Python.
    pyb::class_<OpenFOAM_mugradvField, OpenFOAM_complexField, std::shared_ptr<OpenFOAM_mugradvField>>(m, "OpenFOAM_mugradvField")
        .def(pyb::init<const std::string&>(), "fdir"_a)
        .def("set_rho", &OpenFOAM_mugradvField::set_rho, "rho"_a)
        .def_readonly("rho", &OpenFOAM_mugradvField::rho)
        .def_readonly("vField", &OpenFOAM_mugradvField::vField);

    // OpenFOAM_PostProc takes a results directory, and its four run-description attributes can
    // only be read.
    pyb::class_<OpenFOAM_PostProc, PostProc, std::shared_ptr<OpenFOAM_PostProc>>(m, "OpenFOAM_PostProc")
        .def(pyb::init<const std::string&>(), "resultsdir"_a)
        .def_readonly("parallel_run", &OpenFOAM_PostProc::parallel_run)
        .def_readonly("writecontrol", &OpenFOAM_PostProc::writecontrol)
        .def_readonly("first_write_time", &OpenFOAM_PostProc::first_write_time)
        .def_readonly("first_record_dir", &OpenFOAM_PostProc::first_record_dir);
}

}  // namespace kestory::py
