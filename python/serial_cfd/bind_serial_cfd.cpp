// Python bindings of the serial Couette solver's results: the reader, the
// velocity, momentum and surface-stress fields, and the catalogue.
#include "python/core/bindings.hpp"
#include "kestory/serial_cfd/serial_cfd_fields.hpp"
#include "kestory/serial_cfd/serial_cfd_postproc.hpp"
#include "kestory/serial_cfd/serial_cfd_rawdata.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// Shared by the constructors of the velocity, momentum and stress fields below, so all three
// describe the same file forms and errors; they differ only in their default fname.
constexpr const char* doc_field_init =
    "Reads fdir/fname, one file of all records, or its per-record files fname.0000042, on the grid\n"
    "of fdir/continuum_header.\n\n"
    "DataNotAvailable when neither file form exists or the header is missing; ValueError naming the\n"
    "header when nx, ny, nz, lx, ly, lz or continuum_tplot is not a usable number; HeaderKeyError\n"
    "when one is absent.";

// Copies the N elements in order into a vector, so a std::array<double, 3> of lx, ly, lz reaches
// Python as the three-element list the docstrings promise.
template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    return {a.begin(), a.end()};
}

// Registers the reader with RawData as its Python base; pybind11 needs that base registered in the
// module before this call, and the shared_ptr holder lets Python and C++ share ownership of one
// reader.
void bind_rawdata(pyb::module_& m) {
    pyb::class_<Serial_CFD_RawData, RawData, std::shared_ptr<Serial_CFD_RawData>>(
        m, "Serial_CFD_RawData",
        "Reader of the serial Couette solver's binned records (the MD code's record format).\n\n"
        "A record holds nx x (ny + 2) x 1 cells of continuum_header (one halo layer below and one\n"
        "above in y), x fastest, then y, then the component. read returns (nrx, nry, 1, records, nperbin).")
        .def(pyb::init<const std::string&, const std::string&, const std::string&, long>(), "fdir"_a, "fname"_a,
             "dtype"_a = "d", "nperbin"_a = 1,
             "DataNotAvailable when neither fdir/fname nor fname.* exists or continuum_header is missing;\n"
             "ValueError for nperbin < 1, another dtype, or a header size or length that is not usable.")
        .def_readonly("dtype", &Serial_CFD_RawData::dtype, "str: the files' element type (\"d\").")
        .def_readonly("nperbin", &Serial_CFD_RawData::nperbin, "int: values per cell.")
        .def_readonly("halox", &Serial_CFD_RawData::halox, "int: 1.")
        .def_readonly("haloy", &Serial_CFD_RawData::haloy, "int: 1.")
        .def_readonly("haloz", &Serial_CFD_RawData::haloz, "int: 1.")
        .def_readonly("nx", &Serial_CFD_RawData::nx, "int: the header's nx + 1.")
        .def_readonly("ny", &Serial_CFD_RawData::ny, "int: the header's ny + 1.")
        .def_readonly("nz", &Serial_CFD_RawData::nz, "int: the header's nz + 1.")
        .def_readonly("nrx", &Serial_CFD_RawData::nrx, "int: cells of a record along x (the header's nx).")
        .def_readonly("nry", &Serial_CFD_RawData::nry, "int: cells of a record along y (the header's ny + 2).")
        .def_readonly("nrz", &Serial_CFD_RawData::nrz, "int: cells of a record along z (1).")
        .def_readonly("xL", &Serial_CFD_RawData::xL, "float: lx.")
        .def_readonly("yL", &Serial_CFD_RawData::yL, "float: ly.")
        .def_readonly("zL", &Serial_CFD_RawData::zL, "float: lz.")
        .def_property_readonly("xyzL", [](const Serial_CFD_RawData& r) { return as_list(r.xyzL); },
                               "list of three floats: lx, ly, lz.")
        .def("get_grid", [](Serial_CFD_RawData& r) { return topology_tuple(r.get_grid()); },
             "The old name of get_gridtopology; prints that it is deprecated.");
}

// Registers Serial_CFDField before its three subclasses, since pybind11 can only name a base class
// that is already registered; the catalogue comes last, with PostProc as its base.
void bind_fields(pyb::module_& m) {
    // A static property's getter receives the Python class as its first argument, which the nhalos
    // getter ignores; it reads the class-level array Serial_CFDField::nhalos.
    pyb::class_<Serial_CFDField, Field, std::shared_ptr<Serial_CFDField>>(
        m, "Serial_CFDField",
        "The base of the serial Couette solver's fields; plotfreq is the header's continuum_tplot.")
        .def_readonly("fname", &Serial_CFDField::fname, "str: the file the field reads.")
        .def_readonly("header", &Serial_CFDField::header, "HeaderData: the directory's continuum_header.")
        .def_property_readonly_static("nhalos", [](const pyb::object&) { return as_list(Serial_CFDField::nhalos); },
                                      "list of three ints: halo layers of the records along x, y, z.");
    // Defaults to continuum_vbins, the same file the momentum field reads by default.
    pyb::class_<Serial_CFD_vField, Serial_CFDField, std::shared_ptr<Serial_CFD_vField>>(
        m, "Serial_CFD_vField", "Velocity u, v, w of each cell.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "continuum_vbins", doc_field_init);
    // Reads the same default file as the velocity field; only the scaling by the header's rho sets
    // its values apart.
    pyb::class_<Serial_CFD_momField, Serial_CFDField, std::shared_ptr<Serial_CFD_momField>>(
        m, "Serial_CFD_momField",
        "Momentum rhou, rhov, rhow: the velocity times the header's rho (read at each read; ValueError\n"
        "naming the header when it is not a number).")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "continuum_vbins", doc_field_init);
    // The default continuum_tau_xy is one of the four names the docstring accepts; any other file
    // name raises DataMismatch.
    pyb::class_<Serial_CFD_StressField, Serial_CFDField, std::shared_ptr<Serial_CFD_StressField>>(
        m, "Serial_CFD_StressField",
        "Surface stress on the right, top, left and bottom faces of each cell, from continuum_tau_xx,\n"
        "continuum_tau_xy, continuum_tau_yx or continuum_tau_yy; DataMismatch for any other name.")
        .def(pyb::init<const std::string&, const std::string&>(), "fdir"_a, "fname"_a = "continuum_tau_xy", doc_field_init);

    // Takes only the results directory; the constructor itself decides which of the fixed file
    // names become catalogue entries.
    pyb::class_<Serial_CFD_PostProc, PostProc, std::shared_ptr<Serial_CFD_PostProc>>(
        m, "Serial_CFD_PostProc",
        "The catalogue of a serial Couette solver's results: \"u\" for continuum_vbins and one entry per\n"
        "surface-stress file, \"CFD surface Tau_xx\", \"CFD surface Tau_xy\", \"CFD surface Tau_yx\",\n"
        "\"CFD surface Tau_yy\".")
        .def(pyb::init<const std::string&>(), "resultsdir"_a,
             "FileNotFoundError when resultsdir is not a directory; NoResultsInDir without continuum_header\n"
             "or when none of the files is there.");
}
}  // namespace

// Entry point for this solver's bindings; the reader and the field classes do not refer to each
// other, while each needs its RawData, Field or PostProc base registered in m beforehand.
void bind_serial_cfd(pyb::module_& m) {
    bind_rawdata(m);
    bind_fields(m);
}

}  // namespace kestory::py
