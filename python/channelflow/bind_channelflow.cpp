// Python bindings of the channelflow source: the HDF5 record reader, the
// velocity and its derived fields, and the catalogue.
#include "python/core/bindings.hpp"
#include "kestory/channelflow/channelflow_fields.hpp"
#include "kestory/channelflow/channelflow_postproc.hpp"
#include "kestory/channelflow/channelflow_rawdata.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Shared by Channelflow_vField and every derived field built by bind_derived.
constexpr const char* doc_field_init =
    "The records u<time>.h5 of fdir (see Channelflow_RawData); rectype is accepted and ignored.";

// Most members are plain read-only attributes. read, read_h5field, read_asciifield, cosinegrid and
// get_binvolumes return numpy arrays through to_numpy, and get_grid returns a tuple through
// topology_tuple.
void bind_rawdata(pyb::module_& m) {
    // Named with RawData as the base and a shared_ptr holder, so RawData must be registered with
    // pybind11 first.
    pyb::class_<Channelflow_RawData, RawData, std::shared_ptr<Channelflow_RawData>>(
        m, "Channelflow_RawData",
        "Reader of a channelflow run: one HDF5 file u<time>.h5 per output time (u12.500.h5 for a time\n"
        "with decimals), records ordered by that time. The file holds the deviation from the run's\n"
        "base flow at the grid points; read adds the base flow (Ubase.asc beside the records, else\n"
        "U(y) = y) to u. The grid is the file's own points, y rising from the lower wall.")
        .def(pyb::init<const std::string&>(), "fdir"_a,
             "DataNotAvailable when fdir has no record, a .h5 name is not u + time + .h5 (\"Unrecognised\n"
             "fileno:\"), or the geometry is neither in the first file's attributes nor to be had from\n"
             "channelflow's fieldprops ($KESTORY_CHANNELFLOW_BIN, then PATH); ValueError naming the file when\n"
             "it is not HDF5, lacks the group \"data\" or its array does not have the grid's shape.")
        .def("read",
             [](Channelflow_RawData& r, pyb::handle s, pyb::handle e, pyb::handle binlimits, bool verbose,
                const std::string& missingrec, long wallnormaldir) {
                 // A fresh ReadOptions filled only from the named arguments. There is no **kwargs
                 // here, so pybind11 itself raises TypeError for an unknown keyword.
                 ReadOptions o;
                 o.binlimits = binlimits_from(binlimits);
                 o.verbose = verbose;
                 // parse_missingrec turns the text into the mode; "raise" is the default.
                 o.missingrec = parse_missingrec(missingrec);
                 // Attaches the wall-normal axis as a channelflow-specific option, the same kind
                 // of option the "wallnormaldir" keyword registered in bind_channelflow stores for
                 // Field reads; it defaults to 1.
                 o.set(ChannelflowReadOptions{wallnormaldir});
                 // record_number converts the Python startrec and endrec before the read.
                 return to_numpy(r.read(record_number(s), record_number(e), o));
             },
             "startrec"_a, "endrec"_a, "binlimits"_a = pyb::none(), "verbose"_a = false, "missingrec"_a = "raise",
             "wallnormaldir"_a = 1,
             "Records startrec..endrec as (nx, ny, nz, records, 3), the base flow added to u along axis\n"
             "wallnormaldir. missingrec \"skip\" is refused (DataNotAvailable \"Skip not developed in\n"
             "Channelflow_rawdata class\") when a record is missing.")
        .def_readonly("subdomlist", &Channelflow_RawData::subdomlist, "list of str: record file names in record order.")
        .def_readonly("plotfreq", &Channelflow_RawData::plotfreq,
                      "float: time between the first two records (1.0 for a run of one record).")
        .def_readonly("npercell", &Channelflow_RawData::npercell, "int: 3.")
        .def_readonly("filename", &Channelflow_RawData::filename, "str: record 0, whose geometry is read.")
        .def_readonly("geometry_from", &Channelflow_RawData::geometry_from,
                      "str: \"attributes\", or the fieldprops command that gave the geometry.")
        .def_readonly("fieldprops", &Channelflow_RawData::fieldprops, "str: the fieldprops program, when it was needed.")
        .def_readonly("nx", &Channelflow_RawData::nx, "int: x points stored in the files.")
        .def_readonly("ny", &Channelflow_RawData::ny, "int: y points, walls included.")
        .def_readonly("nz", &Channelflow_RawData::nz, "int: z points stored in the files.")
        .def_readonly("nrx", &Channelflow_RawData::nrx, "int: x points of a record (nx).")
        .def_readonly("nry", &Channelflow_RawData::nry, "int: y points of a record (ny).")
        .def_readonly("nrz", &Channelflow_RawData::nrz, "int: z points of a record (nz).")
        .def_readonly("xL", &Channelflow_RawData::xL, "float: the periodic length in x.")
        .def_readonly("yL", &Channelflow_RawData::yL, "float: the distance between the walls.")
        .def_readonly("zL", &Channelflow_RawData::zL, "float: the periodic length in z.")
        .def_readonly("a", &Channelflow_RawData::a, "float: the lower wall.")
        .def_readonly("b", &Channelflow_RawData::b, "float: the upper wall.")
        .def_property_readonly("base_flow", [](const Channelflow_RawData& r) { return r.base_flow; },
                               "list of float: the base flow U added to u, at the rising y points.")
        .def_readonly("base_flow_from", &Channelflow_RawData::base_flow_from, "str: the Ubase.asc read, or \"U(y) = y\".")
        .def("read_h5field", [](const Channelflow_RawData& r, const std::string& p) { return to_numpy(r.read_h5field(p)); },
             "path"_a, "One record file as stored (no base flow), shape (nx, ny, nz, 3), y rising.")
        .def("read_asciifield", [](const Channelflow_RawData& r, const std::string& p) { return to_numpy(r.read_asciifield(p)); },
             "path"_a, "The same from an ASCII copy: nx*ny*nz*3 numbers, x slowest, the component fastest.")
        .def("convert", &Channelflow_RawData::convert, "path"_a,
             "The ASCII copy of path: the .asc beside it, else made by a field2ascii program; FileNotFoundError\n"
             "when neither (channelflow 2.0.2 has no field2ascii).")
        .def_static("cosinegrid", [](double a, double b, long n) { return to_numpy(Channelflow_RawData::cosinegrid(a, b, n)); },
                    "a"_a, "b"_a, "Npoints"_a, "Npoints positions (a+b)/2 - (b-a)/2 cos(k pi/(Npoints-1)).")
        .def("get_geom", &Channelflow_RawData::get_geom, "dict: the numbers the geometry came from.")
        .def("get_subdomlist", &Channelflow_RawData::get_subdomlist, "(record file names, plotfreq).")
        .def("get_grid", [](Channelflow_RawData& r) { return topology_tuple(r.get_grid()); }, "Depreciated: get_gridtopology.")
        .def("get_binvolumes",
             [](Channelflow_RawData& r, pyb::handle bl) { return to_numpy(r.get_binvolumes(binlimits_from(bl))); },
             "binlimits"_a = pyb::none(), "Depreciated: get_gridvolumes.");
}

// Returns the class_ so that each caller chains its own vField or strainField attribute. The
// constructor takes fdir plus a rectype that defaults to "bins".
template <class F>
pyb::class_<F, Channelflow_complexField, std::shared_ptr<F>> bind_derived(pyb::module_& m, const char* name, const char* doc) {
    return pyb::class_<F, Channelflow_complexField, std::shared_ptr<F>>(m, name, doc)
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "rectype"_a = "bins", doc_field_init);
}

// Order matters: ChannelflowField comes before its two subclasses, and Channelflow_complexField
// before the bind_derived calls, because pybind11 needs a base bound before anything derived from
// it.
void bind_fields(pyb::module_& m) {
    // Field must already be registered. No constructor is bound here, so Python builds only the
    // subclasses.
    pyb::class_<ChannelflowField, Field, std::shared_ptr<ChannelflowField>>(m, "ChannelflowField",
                                                                             "The base of the channelflow fields.")
        .def_readonly("fname", &ChannelflowField::fname, "str: \"u\", the records' name.")
        .def_readonly("cpol_bins", &ChannelflowField::cpol_bins, "bool: False, the grid is Cartesian.");
    // The velocity constructor takes fdir alone, unlike the derived fields, which also accept
    // rectype.
    pyb::class_<Channelflow_vField, ChannelflowField, std::shared_ptr<Channelflow_vField>>(
        m, "Channelflow_vField", "u, v, w: the stored deviation with the run's base flow added to u.")
        .def(pyb::init<const std::string&>(), "fdir"_a, doc_field_init);
    // No constructor is bound; each derived class gets its own from bind_derived.
    pyb::class_<Channelflow_complexField, ChannelflowField, std::shared_ptr<Channelflow_complexField>>(
        m, "Channelflow_complexField", "The base of the fields derived from the channelflow velocity.")
        .def("inherit_parameters", &Channelflow_complexField::inherit_parameters, "subfield"_a,
             "Takes header, nperbin, plotfreq, axislabels, labels and the reader of subfield; cpol_bins False.");
    // Bound before the vorticity and dissipation fields, which expose a strainField attribute of
    // this type.
    bind_derived<Channelflow_strainField>(m, "Channelflow_strainField",
                                          "Component 3i+j = dv_i/dx_j on the grid's points, over the whole domain, then cut.")
        .def_readonly("vField", &Channelflow_strainField::vField, "Channelflow_vField: the velocity differentiated.");
    // Built on vField directly rather than on the strain field.
    bind_derived<Channelflow_uuField>(m, "Channelflow_uuField", "Component 3j+k = v_j v_k.").def_readonly("vField", &Channelflow_uuField::vField,
                                                                                                    "Channelflow_vField.");
    bind_derived<Channelflow_vortField>(m, "Channelflow_vortField", "The curl of v, from the strain rate.")
        .def_readonly("strainField", &Channelflow_vortField::strainField, "Channelflow_strainField.");
    bind_derived<Channelflow_dissipField>(m, "Channelflow_dissipField", "The sum of the squares of the nine strain components.")
        .def_readonly("strainField", &Channelflow_dissipField::strainField, "Channelflow_strainField.");

    // PostProc must already be registered for this base to resolve.
    pyb::class_<channelflow_PostProc, PostProc, std::shared_ptr<channelflow_PostProc>>(
        m, "channelflow_PostProc",
        "The catalogue of a channelflow run: any .h5 file marks it; \"channelflow Velocity\",\n"
        "\"Channelflow strain\", \"Channelflow uu\", \"Channelflow vorticity\", \"Channelflow Dissipation\".")
        .def(pyb::init([](const std::string& resultsdir, const pyb::args&, const pyb::kwargs&) {
                 // With py::args and py::kwargs in the factory, callers may pass extra positional
                 // or keyword arguments, which are dropped; only resultsdir reaches the
                 // constructor.
                 return std::make_shared<channelflow_PostProc>(resultsdir);
             }),
             "resultsdir"_a,
             "Further arguments are ignored. FileNotFoundError when resultsdir is not a directory;\n"
             "NoResultsInDir when it has no .h5 file or no field could be built (the reason in the text).");
}

}  // namespace

// The keyword is registered at module set-up, so it is in place before Python code can call any
// read.
void bind_channelflow(pyb::module_& m) {
    // read_options calls this handler when a caller passes wallnormaldir to a Field method. The
    // value is cast to long, so a value with no integer conversion fails in the cast instead of
    // being stored.
    register_read_keyword("wallnormaldir", [](ReadOptions& options, const pyb::handle& value) {
        options.set(ChannelflowReadOptions{value.cast<long>()});
    });
    // Both bindings rely on RawData, Field and PostProc already being registered by the core.
    bind_rawdata(m);
    bind_fields(m);
}

}  // namespace kestory::py
