// The compiled part of the Python package `kestory`: the spine first, then
// every source of the source table in its order (a source's bindings may
// use the spine's classes as bases), then the detection across all sources
// and the viewer's text outputs.
#include "kestory/allpostproc.hpp"
#include "python/core/bindings.hpp"

namespace kestory::py {
void bind_core(pyb::module_& m);
#define KESTORY_DECLARE_BINDING(folder, Catalogue) void bind_##folder(pyb::module_& m);
KESTORY_SOURCES(KESTORY_DECLARE_BINDING)
#undef KESTORY_DECLARE_BINDING
void bind_visualiser_text(pyb::module_& m);
void bind_molecules(pyb::module_& m);
void bind_vmd(pyb::module_& m);
void bind_gridmatch(pyb::module_& m);
}  // namespace kestory::py

namespace {

void bind_allpostproc(pybind11::module_& m) {
    using namespace pybind11::literals;
    using kestory::All_PostProc;
    pybind11::class_<All_PostProc, std::shared_ptr<All_PostProc>>(m, "All_PostProc", R"doc(
The merged catalogue of every source found in a results directory.

All_PostProc(fdir) tries each source's catalogue in a fixed order and merges
their plot lists. Raises NoResultsInDir when the directory does not exist or
no source finds anything. A source whose files cannot be read is skipped with
a message saying why. Each found catalogue's listing is printed; str() gives
them all.)doc")
        .def(pybind11::init<const std::string&>(), "fdir"_a,
             "Searches fdir with every source's catalogue; NoResultsInDir when none finds anything.")
        .def_property_readonly("plotlist", [](const All_PostProc& p) { return kestory::py::plotlist_dict(p.plotlist); },
                               "dict: display name -> field object, in the order the sources found them.")
        .def("__str__", &All_PostProc::text);
}

}  // namespace

PYBIND11_MODULE(_kestory, m) {
    m.doc() = "Readers, fields and reductions of simulation results.";
    kestory::py::bind_core(m);
#define KESTORY_CALL_BINDING(folder, Catalogue) kestory::py::bind_##folder(m);
    KESTORY_SOURCES(KESTORY_CALL_BINDING)
#undef KESTORY_CALL_BINDING
    bind_allpostproc(m);
    kestory::py::bind_visualiser_text(m);
    kestory::py::bind_molecules(m);
    kestory::py::bind_vmd(m);
    kestory::py::bind_gridmatch(m);
}
