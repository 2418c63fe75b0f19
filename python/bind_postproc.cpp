// Catalogues: plot lists come out as insertion-ordered dicts of the field objects.
#include "bindings.hpp"
#include "kestory/allpostproc.hpp"
#include "kestory/md/mdpostproc.hpp"

namespace kestory::py {

namespace {
// entries() is walked in order, and Python dicts keep insertion order, so the dict lists the
// fields as the catalogue holds them. A repeated key keeps its first position but holds the later
// field.
pyb::dict as_dict(const PlotList& list) {
    pyb::dict out;
    for (const auto& [key, field] : list.entries()) out[pyb::str(key)] = pyb::cast(field);
    return out;
}
}  // namespace

void bind_postproc(pyb::module_& m) {
    using namespace pybind11::literals;
    // Every catalogue subclass bound on this base uses the same shared_ptr holder.
    pyb::class_<PostProc, std::shared_ptr<PostProc>>(m, "PostProc")
        .def_readonly("resultsdir", &PostProc::resultsdir)
        .def_property_readonly("plotlist", [](const PostProc& p) { return as_dict(p.plotlist); })
        .def("__str__", &PostProc::text);
    pyb::class_<MD_PostProc, PostProc, std::shared_ptr<MD_PostProc>>(m, "MD_PostProc")
        .def(pyb::init<const std::string&>(), "resultsdir"_a)
        .def_readonly("potentialfiles", &MD_PostProc::potentialfiles)
        .def_readonly("fieldfiles1", &MD_PostProc::fieldfiles1)
        .def_readonly("name", &MD_PostProc::name);
    // This class does not derive from PostProc, so plotlist and __str__ are bound again here.
    pyb::class_<All_PostProc, std::shared_ptr<All_PostProc>>(m, "All_PostProc")
        .def(pyb::init<const std::string&>(), "fdir"_a)
        .def_property_readonly("plotlist", [](const All_PostProc& p) { return as_dict(p.plotlist); })
        .def("__str__", &All_PostProc::text);
}

}  // namespace kestory::py
