// The OpenFOAM case reader.
#include "bindings.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Any array-like of numbers, flattened in row order (one row per point or cell).
std::vector<double> flat_rows(const pyb::handle& obj) {
    // ensure converts any array-like (list, nested lists, ints, a float32 array) into a C-ordered
    // float64 array, copying only when it must; on failure it returns an empty handle with the
    // Python error cleared, so the check below raises a plain TypeError instead.
    auto arr = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>::ensure(obj);
    if (!arr) throw pyb::type_error("expected an array of numbers");
    // The range data() to data() + size() spans every element of every dimension in row order:
    // [[1, 2, 3], [4, 5, 6]] gives 1, 2, 3, 4, 5, 6. The shape is dropped and only the values go
    // on.
    return std::vector<double>(arr.data(), arr.data() + arr.size());
}

// Copies a fixed-size std::array into a std::vector so that pybind11 hands Python a list, as
// procxyz, xyzL and get_proc_topology below need.
template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    return std::vector<T>(a.begin(), a.end());
}
}  // namespace

void bind_openfoam_rawdata(pyb::module_& m) {
    // RawData is named as the base with the same shared_ptr holder. pybind11 therefore needs
    // RawData registered before this runs, and any Python code that takes a RawData accepts this
    // reader.
    pyb::class_<OpenFOAM_RawData, RawData, std::shared_ptr<OpenFOAM_RawData>>(m, "OpenFOAM_RawData")
        .def(pyb::init<const std::string&, const std::string&, long, std::optional<bool>>(), "fdir"_a, "fname"_a, "nperbin"_a,
             "parallel_run"_a = pyb::none())
        .def(
            "read",
            [](OpenFOAM_RawData& r, pyb::handle s, pyb::handle e, pyb::handle binlimits, bool verbose, const pyb::kwargs& kwargs) {
                // binlimits and verbose are named parameters, so they never sit in kwargs.
                // read_options turns the other keywords into options, and these two are set on top
                // of them.
                ReadOptions o = read_options(kwargs);
                o.binlimits = binlimits_from(binlimits);
                o.verbose = verbose;
                return to_numpy(r.read(record_number(s), record_number(e), o));
            },
            "startrec"_a, "endrec"_a, "binlimits"_a = pyb::none(), "verbose"_a = false)
        .def(
            "read_halo",
            [](OpenFOAM_RawData& r, pyb::handle s, pyb::handle e, const std::string& haloname, const std::string& missingrec) {
                // Options start at their defaults, so read_halo runs with no binlimits and no
                // verbose output; only missingrec is taken from the caller, "raise" unless another
                // mode is named.
                ReadOptions o;
                o.missingrec = parse_missingrec(missingrec);
                return to_numpy(r.read_halo(record_number(s), record_number(e), haloname, o));
            },
            "startrec"_a, "endrec"_a, "haloname"_a, "missingrec"_a = "raise")
        .def_readonly("MeshObj", &OpenFOAM_RawData::MeshObj)
        .def_readonly("parallel_run", &OpenFOAM_RawData::parallel_run)
        .def_property_readonly("procxyz", [](const OpenFOAM_RawData& r) { return as_list(r.procxyz); })
        .def_readonly("procs", &OpenFOAM_RawData::procs)
        .def_readonly("ngx", &OpenFOAM_RawData::ngx)
        .def_readonly("ngy", &OpenFOAM_RawData::ngy)
        .def_readonly("ngz", &OpenFOAM_RawData::ngz)
        .def_readonly("ncx", &OpenFOAM_RawData::ncx)
        .def_readonly("ncy", &OpenFOAM_RawData::ncy)
        .def_readonly("ncz", &OpenFOAM_RawData::ncz)
        .def_readonly("xL", &OpenFOAM_RawData::xL)
        .def_readonly("yL", &OpenFOAM_RawData::yL)
        .def_readonly("zL", &OpenFOAM_RawData::zL)
        .def_property_readonly("xyzL", [](const OpenFOAM_RawData& r) { return as_list(r.xyzL); })
        .def_readonly("cellmap", &OpenFOAM_RawData::cellmap)
        .def_readonly("reclist", &OpenFOAM_RawData::reclist)
        .def_readonly("npercell", &OpenFOAM_RawData::npercell)
        .def_readonly("delta_t", &OpenFOAM_RawData::delta_t)
        .def_readonly("nu", &OpenFOAM_RawData::nu)
        .def_readonly("Nave", &OpenFOAM_RawData::Nave)
        .def("get_reclist", &OpenFOAM_RawData::get_reclist, "skip_inital"_a = false)
        .def("get_grid", [](OpenFOAM_RawData& r) { return grid_list(r.get_grid()); })
        .def("get_proc_topology", [](const OpenFOAM_RawData& r) { return as_list(r.get_proc_topology()); })
        .def("get_nu", &OpenFOAM_RawData::get_nu)
        .def("get_npercell", &OpenFOAM_RawData::get_npercell)
        .def(
            "reshape_list_to_grid",
            [](const OpenFOAM_RawData& r, pyb::handle values, long count) {
                // The values reach the reader only as the flat row-order sequence from flat_rows
                // together with count, whatever shape they had in Python.
                return to_numpy(r.reshape_list_to_grid(flat_rows(values), count));
            },
            "values"_a, "count"_a)
        .def(
            "reshape_list_to_cells",
            [](const OpenFOAM_RawData& r, pyb::handle values, long count, bool global) {
                // Same conversion as reshape_list_to_grid, with global passed on unchanged (False
                // unless given).
                return to_numpy(r.reshape_list_to_cells(flat_rows(values), count, global));
            },
            "values"_a, "count"_a, "global"_a = false);
}

}  // namespace kestory::py
