// The spine of the Python package `kestory`: errors, messages, headers, the
// raw-data interface and the field base.
#include <pybind11/functional.h>

#include <sstream>

#include "python/core/bindings.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/rawdata.hpp"
#include "kestory/core/messages.hpp"

namespace pyb = pybind11;
using namespace pybind11::literals;
using namespace kestory;
using kestory::py::to_numpy;

namespace kestory::py {
void bind_field_export(pyb::module_& m, pyb::class_<Field, std::shared_ptr<Field>>& cls);
}

namespace {

// --- errors ----------------------------------------------------------------------

struct ErrorTypes {
    PyObject* base = nullptr;
    PyObject* data_not_available = nullptr;
    PyObject* no_results = nullptr;
    PyObject* data_mismatch = nullptr;
    PyObject* script_missing = nullptr;
    PyObject* outside_rec_range = nullptr;
    PyObject* header_key = nullptr;
};
ErrorTypes errors;

PyObject* new_error(pyb::module_& m, const char* name, PyObject* bases, const char* doc) {
    const std::string qualified = std::string("kestory.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (!type) throw pyb::error_already_set();
    m.attr(name) = pyb::handle(type);
    return type;
}

void bind_errors(pyb::module_& m) {
    errors.base = new_error(m, "KestoryError", PyExc_Exception, "Base of the library's own errors.");
    errors.data_not_available = new_error(m, "DataNotAvailable", errors.base, "A field's input files are missing or unusable.");
    errors.no_results = new_error(m, "NoResultsInDir", errors.base, "No results were found in the directory.");
    errors.data_mismatch = new_error(m, "DataMismatch", errors.base, "Combined inputs do not match, or a file is of the wrong kind.");
    errors.script_missing = new_error(m, "ScriptMissing", errors.base, "The trajectory converter's source is missing.");
    errors.outside_rec_range = new_error(m, "OutsideRecRange", errors.base, "A read asks for a record outside 0 ... maxrec.");
    pyb::tuple lookup_bases = pyb::make_tuple(pyb::handle(PyExc_AttributeError), pyb::handle(PyExc_KeyError));
    errors.header_key = new_error(m, "HeaderKeyError", lookup_bases.ptr(), "A header does not define the name looked up.");
    // Plain message text rather than KeyError's quoted repr.
    pyb::handle(errors.header_key).attr("__str__") = pyb::module_::import("builtins").attr("BaseException").attr("__str__");

    pyb::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ProgramExit& e) {
            PyErr_SetString(PyExc_SystemExit, e.what());
        } catch (const DataNotAvailable& e) {
            PyErr_SetString(errors.data_not_available, e.what());
        } catch (const NoResultsInDir& e) {
            PyErr_SetString(errors.no_results, e.what());
        } catch (const DataMismatch& e) {
            PyErr_SetString(errors.data_mismatch, e.what());
        } catch (const ScriptMissing& e) {
            PyErr_SetString(errors.script_missing, e.what());
        } catch (const OutsideRecRange& e) {
            PyErr_SetString(errors.outside_rec_range, e.what());
        } catch (const HeaderKeyError& e) {
            PyErr_SetString(errors.header_key, e.what());
        } catch (const MissingOperation& e) {
            PyErr_SetString(PyExc_AttributeError, e.what());
        } catch (const FileNotFound& e) {
            PyErr_SetString(PyExc_FileNotFoundError, e.what());
        } catch (const FileError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const HeaderLineError& e) {
            PyErr_SetString(PyExc_IndexError, e.what());
        } catch (const FormatError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const Error& e) {
            PyErr_SetString(errors.base, e.what());
        }
    });
}

// Library messages go through Python's own sys.stdout, in order with print().
void route_messages_to_python() {
    set_message_sink([](const std::string& line) {
        pyb::gil_scoped_acquire gil;
        pyb::module_::import("sys").attr("stdout").attr("write")(line + "\n");
    });
    auto atexit = pyb::module_::import("atexit");
    atexit.attr("register")(pyb::cpp_function([]() { set_message_sink({}); }));
}

// --- header -------------------------------------------------------------------------

std::string value_text(const pyb::handle& value) {
    if (pyb::isinstance<pyb::bool_>(value)) return value.cast<bool>() ? "1" : "0";
    return pyb::str(value).cast<std::string>();
}

void bind_header(pyb::module_& m) {
    pyb::class_<HeaderData, std::shared_ptr<HeaderData>>(m, "HeaderData", pyb::dynamic_attr())
        .def(pyb::init([](pyb::object stream) {
                 std::istringstream in(pyb::str(stream.attr("read")()).cast<std::string>());
                 std::string source = pyb::hasattr(stream, "name") ? pyb::str(stream.attr("name")).cast<std::string>() : "<stream>";
                 return std::make_shared<HeaderData>(in, source);
             }),
             "stream"_a)
        .def("__getattr__", [](const HeaderData& h, const std::string& name) { return h.get(name); })
        .def("__getitem__", [](const HeaderData& h, const std::string& name) { return h.get(name); })
        .def("__setitem__", [](HeaderData& h, const std::string& name, pyb::handle v) { h.set(name, value_text(v)); })
        .def("__setattr__", [](HeaderData& h, const std::string& name, pyb::handle v) { h.set(name, value_text(v)); })
        .def("__contains__", &HeaderData::has)
        .def("__dir__", &HeaderData::names)
        .def("__len__", [](const HeaderData& h) { return h.values().size(); })
        .def("__iter__", [](const HeaderData& h) { return pyb::iter(pyb::cast(h.names())); })
        .def("keys", &HeaderData::names)
        .def("items", [](const HeaderData& h) { return h.values(); })
        .def("__repr__", [](const HeaderData& h) { return "<HeaderData " + h.source() + ": " + std::to_string(h.values().size()) + " names>"; });
    pyb::class_<MDHeaderData, HeaderData, std::shared_ptr<MDHeaderData>>(m, "MDHeaderData").def(pyb::init<const std::string&>(), "fdir"_a);
    pyb::class_<Serial_CFD_HeaderData, HeaderData, std::shared_ptr<Serial_CFD_HeaderData>>(m, "Serial_CFD_HeaderData")
        .def(pyb::init<const std::string&>(), "fdir"_a);
    pyb::class_<FEA_HeaderData, HeaderData, std::shared_ptr<FEA_HeaderData>>(m, "FEA_HeaderData").def(pyb::init<const std::string&>(), "fdir"_a);
}

// --- raw readers ------------------------------------------------------------------------

void bind_rawdata(pyb::module_& m) {
    pyb::class_<RawData, std::shared_ptr<RawData>>(m, "RawData")
        .def_property_readonly("fdir", [](const RawData& r) { return r.fdir; })
        .def_property_readonly("fname", [](const RawData& r) { return r.fname; })
        .def_property_readonly("header", [](const RawData& r) { return r.header; })
        .def_property_readonly("grid", [](const RawData& r) { return kestory::py::grid_list(r.grid); })
        .def_readonly("dx", &RawData::dx)
        .def_readonly("dy", &RawData::dy)
        .def_readonly("dz", &RawData::dz)
        .def_property_readonly("maxrec", [](const RawData& r) { return kestory::py::maxrec_object(r.maxrec, r.maxrec_is_real); })
        .def_readonly("separate_outfiles", &RawData::separate_outfiles)
        .def("read_header", &RawData::read_header, "fdir"_a)
        .def("get_maxrec", [](RawData& r) { return kestory::py::maxrec_object(r.get_maxrec(), r.maxrec_is_real); })
        .def("get_gridtopology", [](RawData& r) { return kestory::py::topology_tuple(r.get_gridtopology()); })
        .def("get_gridvolumes", [](RawData& r, pyb::handle bl) { return to_numpy(r.get_gridvolumes(kestory::py::binlimits_from(bl))); },
             "binlimits"_a = pyb::none())
        .def("read",
             [](RawData& r, pyb::handle s, pyb::handle e, pyb::handle binlimits, bool verbose, const std::string& missingrec) {
                 ReadOptions o;
                 o.binlimits = kestory::py::binlimits_from(binlimits);
                 o.verbose = verbose;
                 o.missingrec = parse_missingrec(missingrec);
                 return to_numpy(r.read(kestory::py::record_number(s), kestory::py::record_number(e), o));
             },
             "startrec"_a, "endrec"_a, "binlimits"_a = pyb::none(), "verbose"_a = false, "missingrec"_a = "raise")
        .def("write",
             [](RawData& r, pyb::handle data, const std::string& fdir, const std::string& fname, pyb::handle s, pyb::handle e,
                bool dryrun, bool verbose, bool separate) {
                 // Qualified: RawData.write(reader, ...) is the base writer, whatever the reader.
                 r.RawData::write(kestory::py::fieldarray_from_numpy(data), fdir, fname, kestory::py::write_options(s, e, dryrun, verbose, separate));
             },
             "data"_a, "fdir"_a, "fname"_a, "startrec"_a = 0, "endrec"_a = pyb::none(), "dryrun"_a = false, "verbose"_a = false,
             "separate_outfiles"_a = true);
}

// --- fields -----------------------------------------------------------------------------

std::optional<long> optional_record(pyb::handle obj) {
    if (obj.is_none()) return std::nullopt;
    return kestory::py::record_number(obj);
}

pyb::object optional_axes_numbers(const std::vector<std::optional<int>>& v) {
    pyb::list out;
    for (auto n : v) out.append(n ? pyb::object(pyb::int_(*n)) : pyb::object(pyb::none()));
    return out;
}

numerics::CArray complex_from_numpy(pyb::handle data) {
    auto arr = pyb::array_t<std::complex<double>, pyb::array::f_style | pyb::array::forcecast>::ensure(data);
    if (!arr) throw pyb::type_error("expected an array of numbers");
    numerics::CArray c(std::vector<std::size_t>(arr.shape(), arr.shape() + arr.ndim()));
    std::copy(arr.data(), arr.data() + arr.size(), c.data());
    return c;
}

std::array<int, 2> two_axes(pyb::handle obj) {
    auto v = kestory::py::axis_list(obj);
    if (v.size() != 2) throw pyb::value_error("expected two axes");
    return {v[0], v[1]};
}

void bind_axis_manager(pyb::class_<Field, std::shared_ptr<Field>>& field) {
    pyb::class_<Field::AxisManager>(field, "AxisManager")
        .def(pyb::init<>())
        .def_readwrite("nreduced", &Field::AxisManager::nreduced)
        .def_property_readonly("axisactive", [](const Field::AxisManager& a) { return std::vector<bool>(a.axisactive.begin(), a.axisactive.end()); })
        .def("reduce_axes", [](Field::AxisManager& a, pyb::handle axes) { a.reduce_axes(kestory::py::axis_list(axes)); }, "axes"_a)
        .def("current_axis_number", &Field::AxisManager::current_axis_number, "axis"_a)
        .def("current_axes_numbers", [](const Field::AxisManager& a, pyb::handle axes) {
            return optional_axes_numbers(a.current_axes_numbers(kestory::py::axis_list(axes)));
        }, "axes"_a);
}

void bind_field(pyb::module_& m) {
    pyb::class_<Field, std::shared_ptr<Field>> field(m, "Field", pyb::dynamic_attr());
    bind_axis_manager(field);
    field.def(pyb::init<std::shared_ptr<RawData>>(), "raw"_a)
        .def_readonly("Raw", &Field::Raw)
        .def_readonly("fdir", &Field::fdir)
        .def_property_readonly("grid", [](const Field& f) { return kestory::py::grid_list(f.grid); })
        .def_property_readonly("maxrec", [](const Field& f) { return kestory::py::maxrec_object(f.maxrec, f.Raw->maxrec_is_real); })
        .def_readwrite("nperbin", &Field::nperbin)
        .def_readwrite("plotfreq", &Field::plotfreq)
        .def_readwrite("labels", &Field::labels)
        .def_property("axislabels", [](const Field& f) { return std::vector<std::string>(f.axislabels.begin(), f.axislabels.end()); },
                      [](Field& f, const std::array<std::string, 3>& v) { f.axislabels = v; })
        .def("read", [](Field& f, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            return to_numpy(f.read(kestory::py::record_number(s), kestory::py::record_number(e), kestory::py::read_options(kw)));
        }, "startrec"_a, "endrec"_a)
        .def("read_halo", [](Field& f, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            return to_numpy(f.read_halo(kestory::py::record_number(s), kestory::py::record_number(e), kestory::py::read_options(kw)));
        }, "startrec"_a, "endrec"_a)
        .def("averaged_data", [](Field& f, pyb::handle s, pyb::handle e, pyb::handle avgaxes, pyb::kwargs kw) {
            return to_numpy(f.averaged_data(kestory::py::record_number(s), kestory::py::record_number(e),
                                            kestory::py::axis_list(avgaxes), kestory::py::read_options(kw)));
        }, "startrec"_a, "endrec"_a, "avgaxes"_a = pyb::tuple())
        .def("profile", [](Field& f, int axis, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            auto [coords, data] = f.profile(axis, kestory::py::record_number(s), optional_record(e), kestory::py::read_options(kw));
            return pyb::make_tuple(to_numpy(std::move(coords)), to_numpy(std::move(data)));
        }, "axis"_a, "startrec"_a = 0, "endrec"_a = pyb::none())
        .def("contour", [](Field& f, pyb::handle axes, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            auto [X, Y, data] = f.contour(two_axes(axes), kestory::py::record_number(s), optional_record(e), kestory::py::read_options(kw));
            return pyb::make_tuple(to_numpy(std::move(X)), to_numpy(std::move(Y)), to_numpy(std::move(data)));
        }, "axes"_a, "startrec"_a = 0, "endrec"_a = pyb::none())
        .def("quiver", [](Field& f, pyb::handle axes, pyb::handle comps, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            std::optional<std::vector<int>> components;
            if (!comps.is_none()) components = kestory::py::axis_list(comps);
            auto [X, Y, data] = f.quiver(two_axes(axes), components, kestory::py::record_number(s), optional_record(e),
                                         kestory::py::read_options(kw));
            return pyb::make_tuple(to_numpy(std::move(X)), to_numpy(std::move(Y)), to_numpy(std::move(data)));
        }, "axes"_a, "components"_a = pyb::none(), "startrec"_a = 0, "endrec"_a = pyb::none())
        .def_static("trim_binlimits", [](pyb::handle bl, pyb::handle data) {
            auto limits = kestory::py::binlimits_from(bl);
            FieldArray a = kestory::py::fieldarray_from_numpy(data);
            return to_numpy(limits ? Field::trim_binlimits(*limits, a) : a);
        }, "binlimits"_a, "array"_a)
        .def("managed_mean", [](const Field& f, Field::AxisManager& m, pyb::handle data, pyb::handle axes) {
            return to_numpy(f.managed_mean(m, kestory::py::array_from_numpy(data), kestory::py::axis_list(axes)));
        }, "manager"_a, "data"_a, "axes"_a)
        .def("managed_fft", [](const Field& f, Field::AxisManager& m, pyb::handle data, pyb::handle axes) {
            return to_numpy(f.managed_fft(m, complex_from_numpy(data), kestory::py::axis_list(axes)));
        }, "manager"_a, "data"_a, "axes"_a)
        .def("managed_energyfield", [](const Field& f, Field::AxisManager& m, pyb::handle data, pyb::handle axes) {
            return to_numpy(f.managed_energyfield(m, complex_from_numpy(data), kestory::py::axis_list(axes)));
        }, "manager"_a, "data"_a, "axes"_a)
        .def("managed_window", [](const Field& f, Field::AxisManager& m, pyb::handle data, int axis) {
            auto [w, wss] = f.managed_window(m, kestory::py::array_from_numpy(data), axis);
            return pyb::make_tuple(to_numpy(std::move(w)), wss);
        }, "manager"_a, "data"_a, "axis"_a)
        .def("power_spectrum", [](Field& f, pyb::handle data, pyb::handle s, pyb::handle e, pyb::handle pre, pyb::handle fft,
                                  pyb::handle post, pyb::handle window, bool parseval, pyb::handle savefile, pyb::kwargs kw) {
            Field::SpectrumRequest req;
            if (!data.is_none()) req.data = kestory::py::fieldarray_from_numpy(data);
            req.startrec = optional_record(s);
            req.endrec = optional_record(e);
            req.preavgaxes = kestory::py::axis_list(pre);
            req.fftaxes = kestory::py::axis_list(fft);
            req.postavgaxes = kestory::py::axis_list(post);
            if (!window.is_none()) req.windowaxis = window.cast<int>();
            req.verify_Parseval = parseval;
            if (!savefile.is_none()) req.savefile = pyb::str(savefile).cast<std::string>();
            req.options = kestory::py::read_options(kw);
            return to_numpy(f.power_spectrum(req));
        }, "data"_a = pyb::none(), "startrec"_a = pyb::none(), "endrec"_a = pyb::none(), "preavgaxes"_a = pyb::tuple(),
           "fftaxes"_a = pyb::tuple(), "postavgaxes"_a = pyb::tuple(), "windowaxis"_a = pyb::none(), "verify_Parseval"_a = true,
           "savefile"_a = pyb::none())
        .def("grad", [](const Field& f, pyb::handle data, std::optional<double> dx, std::optional<double> dy,
                        std::optional<double> dz, pyb::handle pre) {
            return to_numpy(f.grad(kestory::py::fieldarray_from_numpy(data), dx, dy, dz, kestory::py::axis_list(pre)));
        }, "data"_a, "dx"_a = pyb::none(), "dy"_a = pyb::none(), "dz"_a = pyb::none(), "preavgaxes"_a = pyb::tuple());
    kestory::py::bind_field_export(m, field);
}

}  // namespace

namespace kestory::py {

void bind_postproc_base(pyb::module_& m);

void bind_core(pyb::module_& m) {
    bind_errors(m);
    route_messages_to_python();
    bind_header(m);
    bind_rawdata(m);
    bind_field(m);
    bind_postproc_base(m);
}

}  // namespace kestory::py
