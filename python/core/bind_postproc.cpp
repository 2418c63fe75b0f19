// The catalogue base: plot lists come out as insertion-ordered dicts of the field objects.
#include "kestory/core/postproc.hpp"
#include "python/core/bindings.hpp"

namespace kestory::py {

// Builds the dict in the list's own order, which Python dicts keep. A name that occurred twice
// would replace the earlier value but keep its first position.
pyb::dict plotlist_dict(const PlotList& list) {
    pyb::dict out;
    for (const auto& [key, field] : list.entries()) out[pyb::str(key)] = pyb::cast(field);
    return out;
}

void bind_postproc_base(pyb::module_& m) {
    // Held by shared_ptr so that catalogues such as KOV_PostProc can derive from it on the Python
    // side.
    pyb::class_<PostProc, std::shared_ptr<PostProc>>(m, "PostProc",
                                                  "The base of the sources' catalogues: the fields a results directory offers.\n\n"
                                                  "str() lists the field names, sorted, each with its maxrec.")
        .def_readonly("resultsdir", &PostProc::resultsdir, "str: the results directory searched.")
        .def_property_readonly("plotlist", [](const PostProc& p) { return plotlist_dict(p.plotlist); },
                               "dict: display name -> field object, in the order the catalogue found them.")
        .def("__str__", &PostProc::text);
}

}  // namespace kestory::py
