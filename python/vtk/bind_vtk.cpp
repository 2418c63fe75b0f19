// Python bindings of the VTK source: the series reader, its field and the catalogue.
#include "python/core/bindings.hpp"
#include "kestory/vtk/vtk_fields.hpp"
#include "kestory/vtk/vtk_postproc.hpp"
#include "kestory/vtk/vtk_rawdata.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Copies the array's N elements in order into a vector, which pybind11 returns as a Python list,
// e.g. the three cell counts of nbins.
template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// The reader derives from RawData and is held by shared_ptr, so RawData must be registered in the
// module before this runs.
void bind_vtk_rawdata(pyb::module_& m) {
    pyb::class_<VTK_RawData, RawData, std::shared_ptr<VTK_RawData>>(m, "VTK_RawData",
        "Reader of a series of VTK rectilinear-grid files fdir/<fname>.<step>.vtr, one file per output\n"
        "step, each holding one cell array \"Scalar\" or \"Vector\" (any encoding VTK writes).\n\n"
        "Record r is the r-th file in step order; values on the cell centres of the first file's grid.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a,
             "DataNotAvailable when no file of the series is there; OSError \"VTK format is not Scalar or\n"
             "Vector\" when the first file's first cell array is neither; ValueError naming the file when\n"
             "VTK cannot read it or two files have the same step.")
        .def_readonly("filelist", &VTK_RawData::filelist, "list of str: the series' files in step order.")
        .def_readonly("steps", &VTK_RawData::steps, "list of int: the output step of each record.")
        .def_readonly("plotfreq", &VTK_RawData::plotfreq,
                      "int: step of the second file minus that of the first; 1 for a series of one file.")
        .def_readonly("nperbin", &VTK_RawData::nperbin, "int: 1 for \"Scalar\", 3 for \"Vector\".")
        .def_readonly("key", &VTK_RawData::key, "str: the cell array read from every file.")
        .def_property_readonly("nbins", [](const VTK_RawData& r) { return as_list(r.nbins); }, "list: cells along x, y, z.")
        .def_property_readonly("domain", [](const VTK_RawData& r) { return as_list(r.domain); },
                               "list: the last point coordinate along x, y, z.")
        .def("get_plotfreq", &VTK_RawData::get_plotfreq, "plotfreq.")
        .def("get_nperbin", &VTK_RawData::get_nperbin, "nperbin.")
        .def("get_maxrecNo", &VTK_RawData::get_maxrecNo, "The step of the last file.");
}

// VTKField is registered before VTK_PostProc; per its docstring, the catalogue builds one VTKField
// per readable series.
void bind_vtk_fields(pyb::module_& m) {
    pyb::class_<VTKField, Field, std::shared_ptr<VTKField>>(m, "VTKField",
        "The field of one VTK series: labels \"component\" for a \"Scalar\" series, \"x\", \"y\", \"z\" for a\n"
        "\"Vector\" one; plotfreq is the reader's.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a, "The series fname in fdir (see VTK_RawData).")
        .def_readonly("fname", &VTKField::fname, "str: the series name.");

    pyb::class_<VTK_PostProc, PostProc, std::shared_ptr<VTK_PostProc>>(m, "VTK_PostProc",
        "The catalogue of VTK rectilinear-grid series: one VTKField per series <name>.<step>.vtr of the\n"
        "results directory; a series that cannot be read is left out with a message.")
        .def(pyb::init([](const std::string& resultsdir, const pyb::args&, const pyb::kwargs&) {
                 // Accepts and drops any extra positional or keyword arguments, so a call with
                 // more arguments than resultsdir still succeeds; make_shared matches the class's
                 // shared_ptr holder.
                 return std::make_shared<VTK_PostProc>(resultsdir);
             }),
             "resultsdir"_a,
             "Further arguments are ignored. FileNotFoundError when the directory does not exist,\n"
             "NoResultsInDir when no series in it can be read.");
}

}  // namespace

// Binds the reader first, then the field and catalogue classes; each group needs only its RawData,
// Field or PostProc base registered earlier in m.
void bind_vtk(pyb::module_& m) {
    bind_vtk_rawdata(m);
    bind_vtk_fields(m);
}

}  // namespace kestory::py
