// Python bindings of the LAMMPS source: the chunk-file reader, the fields and
// the catalogue.
#include "python/core/bindings.hpp"
#include "kestory/lammps/lammps_fields.hpp"
#include "kestory/lammps/lammps_postproc.hpp"
#include "kestory/lammps/lammps_rawdata.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Shared constructor docstring for every field class this file binds: bind_field, LAMMPSField and
// the four combining fields all pass it. Editing it changes the help text of all of them at once.
constexpr const char* doc_field_init =
    "The columns of the chunk file fdir/fname.\n\n"
    "FileNotFoundError when it is missing; DataNotAvailable when it is empty, has no\n"
    "\"Chunk Coord1 Coord2 Coord3\" column header or no complete record; ValueError naming the\n"
    "file for a column it lacks or a broken record (line and record named).";

// Copies a fixed-size std::array into a std::vector, which the bindings hand to Python as a list;
// used for the nbins and domain properties of the reader.
template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    // Builds the vector from the iterator range, so the list keeps the array's N elements in their
    // order; a three-element array gives a three-element list.
    return {a.begin(), a.end()};
}

// Registers one single-column field class F under `name` with base `Base`. Only the two-string
// constructor is exposed, with fname defaulting to "3dgrid". pybind11 requires Base to be
// registered already when this runs, or module import fails on the unknown base type.
template <class F, class Base>
void bind_field(pyb::module_& m, const char* name, const char* doc) {
    // The std::shared_ptr holder matches the one every other class here uses. The default "3dgrid"
    // is converted to a Python str once, at registration, and reused for every call.
    pyb::class_<F, Base, std::shared_ptr<F>>(m, name, doc)
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "3dgrid", doc_field_init);
}

// Registers the LAMMPS chunk-file reader under its RawData base, which must already be bound.
// Vector and scalar members are plain read-only attributes. The std::array members nbins and
// domain, and the grid from get_grid, go through converter lambdas.
void bind_rawdata(pyb::module_& m) {
    // The constructor has no defaults, so readnames must always be passed. record_steps is bound
    // as a read-only property computed by a member function on each access, not as a stored field.
    pyb::class_<LAMMPS_RawData, RawData, std::shared_ptr<LAMMPS_RawData>>(
        m, "LAMMPS_RawData",
        "Reader of columns of a LAMMPS chunk-average file (fix ave/chunk over chunk/atom bin/3d).\n\n"
        "One text file holds all records: three comment lines (the third names the columns), then\n"
        "per record a header line \"step N count\" and N data lines, Coord3 varying fastest. A last\n"
        "record with fewer lines than announced (a run still writing) is not counted.")
        .def(pyb::init<const std::string&, const std::string&, const std::vector<std::string>&>(), "fdir"_a, "fname"_a,
             "readnames"_a,
             "Opens fdir/fname and finds its records; readnames: the columns to read, in order.\n\n"
             "FileNotFoundError when missing; DataNotAvailable when empty, without the column header\n"
             "or without a complete record; ValueError for a column the header lacks, a record header\n"
             "whose count disagrees with its lines, or chunks out of order (file and line named).")
        .def_readonly("readnames", &LAMMPS_RawData::readnames, "list of str: the columns read.")
        .def_readonly("recoffsets", &LAMMPS_RawData::recoffsets, "list of int: byte offset of each record's header line.")
        .def_readonly("plotfreq", &LAMMPS_RawData::plotfreq, "int: the time step of the first record.")
        .def_property_readonly("nbins", [](const LAMMPS_RawData& r) { return as_list(r.nbins); }, "list of three ints.")
        .def_readonly("readindices", &LAMMPS_RawData::readindices, "list of int: the column of each of readnames.")
        .def_readonly("nperbin", &LAMMPS_RawData::nperbin, "int: the number of columns read.")
        .def_property_readonly("domain", [](const LAMMPS_RawData& r) { return as_list(r.domain); },
                               "list of three floats: the largest bin centre on each axis.")
        .def_property_readonly("record_steps", &LAMMPS_RawData::record_steps,
                               "list of int: the time step of each record, from its header line.")
        .def("get_recoffsets", &LAMMPS_RawData::get_recoffsets, "Byte offsets of the records' header lines.")
        .def("get_plotfreq", &LAMMPS_RawData::get_plotfreq, "The first record's time step.")
        .def("get_grid", [](const LAMMPS_RawData& r) { return grid_list(r.get_grid()); },
             "The bin centres of the first record: three 1-D arrays, values in order of first appearance.")
        .def("get_readindices", &LAMMPS_RawData::get_readindices, "readnames"_a,
             "The column of each name; ValueError naming the file for a name the header lacks.");
}

// Registers the field hierarchy in dependency order. LAMMPSField comes first, since the nine
// single-column classes and LAMMPS_complexField derive from it. LAMMPS_complexField must precede
// the four combining fields, and PostProc must already be bound for the catalogue.
void bind_fields(pyb::module_& m) {
    // readnames defaults to an empty list. Because pybind11 stores the default once, each call
    // without readnames receives a fresh std::vector converted from it.
    pyb::class_<LAMMPSField, Field, std::shared_ptr<LAMMPSField>>(
        m, "LAMMPSField",
        "The base of the LAMMPS fields: named columns of a chunk file, labels the column names, axes\n"
        "x, y, z, plotfreq the first record's time step. What a column means is set by the LAMMPS\n"
        "input: with \"ave/chunk ... vx\" the vx written is the mean over the chunk's atoms.")
        .def(pyb::init<const std::string&, const std::string&, const std::vector<std::string>&>(), "fdir"_a,
             "fname"_a = "3dgrid", "readnames"_a = std::vector<std::string>{}, doc_field_init)
        .def_readonly("fname", &LAMMPSField::fname, "str: the chunk file's name.")
        .def_property_readonly("record_steps", &LAMMPSField::record_steps, "list of int: the time step of each record.");
    // Each of these nine calls registers a subclass of LAMMPSField that takes only fdir and fname;
    // the column names are fixed by the C++ class, not passed from Python.
    bind_field<LAMMPS_pField, LAMMPSField>(m, "LAMMPS_pField", "Columns vx, vy, vz as written (per-chunk means in the usual input).");
    bind_field<LAMMPS_mField, LAMMPSField>(m, "LAMMPS_mField", "Column Ncount: atoms per chunk.");
    bind_field<LAMMPS_mSurfField, LAMMPSField>(m, "LAMMPS_mSurfField", "Column c_mSurf.");
    bind_field<LAMMPS_mWaterField, LAMMPSField>(m, "LAMMPS_mWaterField", "Column c_mWater.");
    bind_field<LAMMPS_TField, LAMMPSField>(m, "LAMMPS_TField", "Column temp.");
    bind_field<LAMMPS_PressureField, LAMMPSField>(m, "LAMMPS_PressureField", "Columns c_Pressure[1..3]: the stress diagonal.");
    bind_field<LAMMPS_ShearStressField, LAMMPSField>(m, "LAMMPS_ShearStressField", "Columns c_Pressure[4..6]: xy, xz, yz.");
    bind_field<LAMMPS_KineticEnergyField, LAMMPSField>(m, "LAMMPS_KineticEnergyField", "Column c_myKE.");
    bind_field<LAMMPS_PotentialEnergyField, LAMMPSField>(m, "LAMMPS_PotentialEnergyField", "Column c_eng.");

    // No constructor is bound for this base, so calling LAMMPS_complexField(...) from Python
    // raises TypeError; only its subclasses can be built. inherit_parameters is the one method it
    // adds.
    pyb::class_<LAMMPS_complexField, LAMMPSField, std::shared_ptr<LAMMPS_complexField>>(
        m, "LAMMPS_complexField", "The base of the LAMMPS fields combining others.")
        .def("inherit_parameters", &LAMMPS_complexField::inherit_parameters, "subfield"_a,
             "Takes nperbin, axislabels, labels, plotfreq and the reader of subfield.");
    // nField is exposed read-only, so Python cannot swap the sub-field this density is computed
    // from.
    pyb::class_<LAMMPS_dField, LAMMPS_complexField, std::shared_ptr<LAMMPS_dField>>(
        m, "LAMMPS_dField", "Ncount / bin volume; averaged as sum(Ncount) / (sum(V) * records).\n\n"
                            "DataNotAvailable on a grid with one bin along an axis (no bin volume).")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "3dgrid", doc_field_init)
        .def_readonly("nField", &LAMMPS_dField::nField, "LAMMPS_mField.");
    // Both sub-fields are read-only attributes, as with nField above; the division uses mField and
    // pField together.
    pyb::class_<LAMMPS_vField, LAMMPS_complexField, std::shared_ptr<LAMMPS_vField>>(
        m, "LAMMPS_vField", "(vx, vy, vz) / Ncount, 0/0 as 0; averaged as sum(v) / sum(Ncount). With vx a\n"
                            "per-chunk mean this is arithmetic on the columns, not a velocity.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "3dgrid", doc_field_init)
        .def_readonly("mField", &LAMMPS_vField::mField, "LAMMPS_mField.")
        .def_readonly("pField", &LAMMPS_vField::pField, "LAMMPS_pField.");
    // Only the momentum columns are held as a sub-field here. The bin volume comes from the grid,
    // not from a second field.
    pyb::class_<LAMMPS_momField, LAMMPS_complexField, std::shared_ptr<LAMMPS_momField>>(
        m, "LAMMPS_momField", "(vx, vy, vz) / bin volume; averaged as sum(v) / (sum(V) * records).")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "3dgrid", doc_field_init)
        .def_readonly("pField", &LAMMPS_momField::pField, "LAMMPS_pField.");
    // The two energy sub-fields are read-only. The sum is taken per bin and record from both, so
    // both columns must exist in the file.
    pyb::class_<LAMMPS_TotalEnergyField, LAMMPS_complexField, std::shared_ptr<LAMMPS_TotalEnergyField>>(
        m, "LAMMPS_TotalEnergyField", "c_myKE + c_eng per bin and record.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "3dgrid", doc_field_init)
        .def_readonly("KEField", &LAMMPS_TotalEnergyField::KEField, "LAMMPS_KineticEnergyField.")
        .def_readonly("PEField", &LAMMPS_TotalEnergyField::PEField, "LAMMPS_PotentialEnergyField.");

    // Catalogue class under its PostProc base, built from one directory path. fname and path are
    // read-only, so the file the fields read cannot be redirected after construction.
    pyb::class_<LAMMPS_PostProc, PostProc, std::shared_ptr<LAMMPS_PostProc>>(
        m, "LAMMPS_PostProc",
        "The catalogue of a LAMMPS run: the chunk file named in log.lammps (the word after \"file\" on\n"
        "the ave/chunk line following a chunk/atom bin/3d line), else \"3dgrid\"; up to thirteen fields.")
        .def(pyb::init<const std::string&>(), "resultsdir"_a,
             "FileNotFoundError when resultsdir is not a directory; NoResultsInDir when the chunk file is\n"
             "absent or offers no field.")
        .def_readonly("fname", &LAMMPS_PostProc::fname, "str: the output name as the log gives it (or \"3dgrid\").")
        .def_readonly("path", &LAMMPS_PostProc::path, "str: the file the fields read.");
}
}  // namespace

// Entry point for the LAMMPS source. Field, RawData and PostProc must already be bound on the
// module before this runs, because the classes registered here name them as bases.
void bind_lammps(pyb::module_& m) {
    bind_rawdata(m);
    bind_fields(m);
}

}  // namespace kestory::py
