// The MD field base, the primary MD fields and the header-only grid reader.
#include "bindings.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/md/mdheadergrid.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Copies a fixed three-element std::array into a std::vector so pybind11 hands Python a list. For
// example, nbins {4, 8, 2} becomes [4, 8, 2]. Each call builds a fresh vector, so editing the
// returned list never changes the header.
template <class T>
std::vector<T> as_list(const std::array<T, 3>& a) {
    return {a.begin(), a.end()};
}

// A primary field whose file name has a default.
template <class F>
void bind_named_field(pyb::module_& m, const char* name, const char* default_fname) {
    // Each class derives from MDField in Python, and the default name becomes the keyword default.
    // So MD_mField(fdir) is the same call as MD_mField(fdir, fname="mbins").
    pyb::class_<F, MDField, std::shared_ptr<F>>(m, name)
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = default_fname);
}

// A primary field whose file name must be given.
template <class F>
void bind_required_name_field(pyb::module_& m, const char* name) {
    // fname has no default, so omitting it raises a TypeError from pybind11's argument matching.
    pyb::class_<F, MDField, std::shared_ptr<F>>(m, name).def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a);
}
}  // namespace

void bind_mdfields(pyb::module_& m) {
    // nperbin is a long defaulting to 1, and maxrec is a double defaulting to 100. nbins and
    // domain are rebuilt as new lists on every access.
    pyb::class_<MD_HeaderRawData, RawData, std::shared_ptr<MD_HeaderRawData>>(m, "MD_HeaderRawData")
        .def(pyb::init<const std::string&, long, double>(), "fdir"_a, "nperbin"_a = 1, "maxrec"_a = 100)
        .def_readonly("nperbin", &MD_HeaderRawData::nperbin)
        .def_property_readonly("nbins", [](const MD_HeaderRawData& r) { return as_list(r.nbins); })
        .def_readonly("cpol_bins", &MD_HeaderRawData::cpol_bins)
        .def_property_readonly("domain", [](const MD_HeaderRawData& r) { return as_list(r.domain); });

    // All four attributes are writable here, whereas OpenFOAMField exposes its same-named
    // attributes read-only.
    pyb::class_<MDField, Field, std::shared_ptr<MDField>>(m, "MDField")
        .def_readwrite("fname", &MDField::fname)
        .def_readwrite("dtype", &MDField::dtype)
        .def_readwrite("header", &MDField::header)
        .def_readwrite("cpol_bins", &MDField::cpol_bins);

    m.def("check_dtype", &check_dtype, "fdir"_a,
          "The element type of the directory's count files: \"i\" for results from before 25/02/2015, else \"d\".");

    // The file-name defaults follow the field kind: "mbins" for mass, "vbins" for momentum.
    bind_named_field<MD_mField>(m, "MD_mField", "mbins");
    bind_named_field<MD_pField>(m, "MD_pField", "vbins");
    bind_named_field<MD_FField>(m, "MD_FField", "Fext");
    bind_required_name_field<MD_EField>(m, "MD_EField");
    bind_named_field<MD_comField>(m, "MD_comField", "combin");
    bind_named_field<MD_mfluxField>(m, "MD_mfluxField", "mflux");
    bind_required_name_field<MD_pfluxField>(m, "MD_pfluxField");
    bind_required_name_field<MD_efluxField>(m, "MD_efluxField");
    bind_named_field<MD_PField>(m, "MD_PField", "pVA");
    // This class registers MD_PField as its Python base, so it must follow the MD_PField binding
    // above. Its default fname matches MD_PField's "pVA".
    pyb::class_<MD_stressField, MD_PField, std::shared_ptr<MD_stressField>>(m, "MD_stressField")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "pVA");
    bind_named_field<MD_hfVAField>(m, "MD_hfVAField", "hfVA");
    // MD_exampleField and MD_dummyField take only fdir, with no file-name argument.
    pyb::class_<MD_exampleField, MDField, std::shared_ptr<MD_exampleField>>(m, "MD_exampleField")
        .def(pyb::init<const std::string&>(), "fdir"_a);
    pyb::class_<MD_dummyField, MDField, std::shared_ptr<MD_dummyField>>(m, "MD_dummyField")
        .def(pyb::init<const std::string&>(), "fdir"_a);
}

}  // namespace kestory::py
