// The spine of the Python package `kestory`: errors, messages, headers, the
// raw-data interface and the field base.
#include <pybind11/functional.h>

#include <sstream>

#include "python/core/bindings.hpp"
#include "python/core/comm.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/rawdata.hpp"
#include "kestory/core/messages.hpp"

namespace pyb = pybind11;
using namespace pybind11::literals;
using namespace kestory;
using kestory::py::to_numpy;

namespace kestory::py {
// Takes the Field class_ by reference so that the methods it binds land on the same Python class.
// bind_field calls it last, after all of Field's own members.
void bind_field_export(pyb::module_& m, pyb::class_<Field, std::shared_ptr<Field>>& cls);
}

namespace {

// --- errors ----------------------------------------------------------------------

struct ErrorTypes {
    // Holds the Python exception types made by bind_errors. Each stays null until then, and the
    // translator reads them at raise time, so bind_errors has to run before any library call can
    // throw.
    PyObject* base = nullptr;
    PyObject* data_not_available = nullptr;
    PyObject* no_results = nullptr;
    PyObject* data_mismatch = nullptr;
    PyObject* script_missing = nullptr;
    PyObject* outside_rec_range = nullptr;
    PyObject* header_key = nullptr;
};
// There is a single shared instance: the translator lambda captures nothing and reaches the types
// through this file-scope object.
ErrorTypes errors;

// The qualified name "kestory.DataMismatch" makes Python report the type as kestory.DataMismatch.
// bases is either one type or a tuple of types.
PyObject* new_error(pyb::module_& m, const char* name, PyObject* bases, const char* doc) {
    const std::string qualified = std::string("kestory.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    // A null result means Python has already set an error; error_already_set carries that error up
    // unchanged.
    if (!type) throw pyb::error_already_set();
    // Also stores the type on the module so that Python code can catch, for example,
    // kestory.DataNotAvailable by name.
    m.attr(name) = pyb::handle(type);
    return type;
}

// Messages carry file names and quoted file bytes that need not be UTF-8: a
// strict decode would replace the library's error with a UnicodeDecodeError
// that names nothing, so stray bytes are shown as \xNN instead.
pyb::str python_text(const std::string& text) {
    // "backslashreplace" keeps every valid UTF-8 sequence and writes each undecodable byte as an
    // escape. The bytes "a", 0xFF, "b" become the text a\xffb.
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (!decoded) throw pyb::error_already_set();
    // reinterpret_steal takes over the new reference from PyUnicode_DecodeUTF8, so it is released
    // exactly once, with the pyb::str.
    return pyb::reinterpret_steal<pyb::str>(decoded);
}

void set_python_error(PyObject* type, const char* message) {
    // The message becomes the exception's single argument, so str(exc) is the decoded text.
    // PyErr_SetObject takes its own reference, so the temporary str may be released right after
    // the call.
    PyErr_SetObject(type, python_text(message).ptr());
}

void bind_errors(pyb::module_& m) {
    // The base derives from Exception, and the five types below derive from it, so except
    // KestoryError catches all of them. HeaderKeyError does not derive from it.
    errors.base = new_error(m, "KestoryError", PyExc_Exception,
                            "Base of the library's own errors; one of no narrower kind is raised as this.\n\n"
                            "Other library errors arrive as built-in types: a missing file as FileNotFoundError, an\n"
                            "unreadable one as OSError, malformed content or a bad argument value as ValueError, a\n"
                            "header line with fewer than three fields as IndexError, an operation the reader lacks as\n"
                            "AttributeError, and misuse the viewer's controls cannot produce as SystemExit.");
    errors.data_not_available = new_error(m, "DataNotAvailable", errors.base, "A field's input files are missing or unusable.");
    errors.no_results = new_error(m, "NoResultsInDir", errors.base, "No results were found in the directory: no catalogue found its marker files.");
    errors.data_mismatch = new_error(m, "DataMismatch", errors.base, "Combined inputs do not match, or a file is of the wrong kind.");
    errors.script_missing = new_error(m, "ScriptMissing", errors.base, "The source of the VMD trajectory converter is missing.");
    errors.outside_rec_range = new_error(m, "OutsideRecRange", errors.base, "A read asks for a record outside 0 ... maxrec.");
    // A tuple of two bases makes HeaderKeyError a subclass of both AttributeError and KeyError.
    // getattr(h, name, default) then returns the default, and except KeyError catches it as well.
    pyb::tuple lookup_bases = pyb::make_tuple(pyb::handle(PyExc_AttributeError), pyb::handle(PyExc_KeyError));
    // lookup_bases is a local, so the tuple stays alive for the whole call.
    errors.header_key = new_error(m, "HeaderKeyError", lookup_bases.ptr(), "A header does not define the name looked up.\n\n"
                                  "Also an AttributeError and a KeyError, so getattr(header, name, default) works.");
    // Plain message text rather than KeyError's quoted repr.
    pyb::handle(errors.header_key).attr("__str__") = pyb::module_::import("builtins").attr("BaseException").attr("__str__");

    // pybind11 passes each C++ exception that leaves a binding to this translator. The first
    // matching catch clause wins, so a type derived from another listed type must come above it.
    // Error, listed last, takes every library error that no clause above matched. Any other
    // exception leaves the translator uncaught, and pybind11's own translation then handles it.
    pyb::register_exception_translator([](std::exception_ptr p) {
        // Every branch goes through set_python_error, so each what() text is decoded leniently
        // before it becomes the exception's message.
        const auto raise = [](PyObject* type, const std::exception& e) { set_python_error(type, e.what()); };
        try {
            // A null pointer leaves no Python error set.
            if (p) std::rethrow_exception(p);
        } catch (const ProgramExit& e) {
            // ProgramExit becomes SystemExit, which ends the interpreter unless Python code
            // catches it.
            raise(PyExc_SystemExit, e);
        } catch (const DataNotAvailable& e) {
            raise(errors.data_not_available, e);
        } catch (const NoResultsInDir& e) {
            raise(errors.no_results, e);
        } catch (const DataMismatch& e) {
            raise(errors.data_mismatch, e);
        } catch (const ScriptMissing& e) {
            raise(errors.script_missing, e);
        } catch (const OutsideRecRange& e) {
            raise(errors.outside_rec_range, e);
        } catch (const HeaderKeyError& e) {
            // Maps to the Python type defined above with the two lookup bases.
            raise(errors.header_key, e);
        } catch (const MissingOperation& e) {
            // Raised as AttributeError, the same type Python gives for an attribute that does not
            // exist.
            raise(PyExc_AttributeError, e);
        } catch (const FileNotFound& e) {
            // FileNotFound is matched before FileError, so a missing file reaches Python as
            // FileNotFoundError even if FileNotFound is a kind of FileError.
            raise(PyExc_FileNotFoundError, e);
        } catch (const FileError& e) {
            raise(PyExc_OSError, e);
        } catch (const HeaderLineError& e) {
            raise(PyExc_IndexError, e);
        } catch (const FormatError& e) {
            raise(PyExc_ValueError, e);
        } catch (const Error& e) {
            // Catch-all for library errors: any Error that no clause above matched becomes
            // KestoryError itself.
            raise(errors.base, e);
        }
    });
}

// Library messages go through Python's own sys.stdout, in order with print().
void route_messages_to_python() {
    // Once installed, this sink receives every library message line. It takes the GIL first, since
    // a line may come from code running without it; gil_scoped_acquire also works when the GIL is
    // already held.
    set_message_sink([](const std::string& line) {
        pyb::gil_scoped_acquire gil;
        // sys.stdout is looked up for each line, so a redirection such as
        // contextlib.redirect_stdout sees the text in order with print(). The sink adds the
        // newline that the line lacks.
        pyb::module_::import("sys").attr("stdout").attr("write")(python_text(line + "\n"));
    });
    // At interpreter exit the sink is replaced by an empty function, so messages sent while Python
    // shuts down no longer go to the Python sink.
    auto atexit = pyb::module_::import("atexit");
    atexit.attr("register")(pyb::cpp_function([]() { set_message_sink({}); }));
}

// Both functions pass straight through to the library's set_verbosity and verbosity; nothing is
// stored on the Python side.
void bind_verbosity(pyb::module_& m) {
    m.def("set_verbosity", [](int level) { set_verbosity(level); }, "level"_a,
          "0 silences the listings and diagnostics the package prints (the catalogue's listing of\n"
          "what it found, notes on files it skips, ...); 1, the default, prints them again.\n"
          "Errors are raised as exceptions either way.");
    m.def("verbosity", []() { return verbosity(); }, "The level set by set_verbosity (1 by default).");
}

// --- docstrings: what help() shows for the spine's classes --------------------------------

constexpr const char* doc_maxrec =
    "The last record number: records 0 ... maxrec can be read.\n\n"
    "An int for one file per record; a float for a single file of records, fractional when its last\n"
    "record is incomplete.";

constexpr const char* doc_header = R"doc(Parameters of a header file of "description ; name ; value" lines.

Values are text, looked up as attributes or items (h.gnbins1, h["gnbins1"]); brackets are
dropped from names ("gnbins(1)" is gnbins1). A name the header does not define raises
HeaderKeyError. Setting a name stores the text of the value (booleans as "1" and "0").)doc";

constexpr const char* doc_rawdata = R"doc(A source's reader of one quantity's files.

Each source has its own reader; they return Field arrays, numpy float64 arrays of shape
(x bins, y bins, z bins, records, values per bin). An operation a reader does not have raises
SystemExit (read_halo: AttributeError).)doc";

// Docstring of RawData.read, which takes missingrec as a named argument rather than through
// **kwargs and so accepts no peculiar keyword.
constexpr const char* doc_raw_read = R"doc(Records startrec ... endrec (inclusive) as an array (nx, ny, nz, records, values per bin).

binlimits: None, or per spatial axis None or (low, high): bins low ... high-1 only.
verbose: print what is read.
missingrec: a record file that is missing: "raise" (DataNotAvailable), "returnzeros" (a record
  of zeros) or "skip" (left out of the array); any other text is a ValueError. A record file
  that exists but cannot be read (a directory, FIFO, broken link, no permission) is an OSError
  whatever missingrec says.
Raises OutsideRecRange for records outside 0 ... maxrec.)doc";

constexpr const char* doc_raw_write = R"doc(Writes records startrec ... endrec-1 of the Field array `data` as binned record files of doubles.

Always the base writer, whatever the reader. endrec (exclusive) defaults to the array's record
count. separate_outfiles: one file per record (fname.0000042) or one file of all records.
dryrun: print what would be written and write nothing. Writes fdir/simulation_header (the
array's bin counts) when the directory has none. ValueError when the range holds no record,
OSError when it is larger than the array.)doc";

// Used as the class docstring of Field. The read keywords it lists arrive through each method's
// **kwargs and are parsed by read_options below.
constexpr const char* doc_field = R"doc(A physical quantity on a grid of bins, read through a raw reader.

Field(raw) wraps any RawData reader; each source's field classes build their own. Arrays are
numpy float64 arrays [x, y, z, record, component] (axes 0-4). Records are numbered from 0, and
a range startrec ... endrec includes endrec.

Read keywords, accepted by read, averaged_data, profile, contour, quiver, power_spectrum,
write_dx_file and write_asciifield:
  binlimits   None (default), or per spatial axis None or (low, high): bins low ... high-1 only.
  verbose     print what is read (default False).
  missingrec  a missing record file: "raise" (DataNotAvailable, the default), "returnzeros"
              (a record of zeros) or "skip" (left out). One that exists but cannot be
              read is an OSError in every mode.
  peculiar    fields with a streaming part: remove it (True) or not (False); None (default)
              keeps the field's own setting. Other fields ignore it.
Another keyword raises TypeError, another missingrec text ValueError. A record past maxrec
raises OutsideRecRange.)doc";

constexpr const char* doc_read = R"doc(Records startrec ... endrec (inclusive) as an array [x, y, z, records, components].

Read keywords: see Field. OutsideRecRange when endrec is past maxrec.)doc";

constexpr const char* doc_averaged_data = R"doc(Mean over `avgaxes` of records startrec ... endrec (inclusive).

avgaxes: an axis number or a sequence of them (0-2 space, 3 record, 4 component; negative from
the end); the remaining axes keep their order. () returns the whole read array. A mean over
records streams them in bounded chunks and divides by the records actually read. Derived
fields that are ratios sum numerator and denominator before dividing. Read keywords: see Field.
ValueError for an axis outside 0-4.

comm: an mpi4py communicator (needs kestory built with MPI, else RuntimeError): each of its
processes reads a contiguous block of the records and the sums are added, so every process
gets the whole result, equal to one process's to rounding. Call it on every process alike.)doc";

constexpr const char* doc_profile = R"doc(The mean profile along one spatial axis.

axis: 0, 1 or 2. Averages records startrec ... endrec (default maxrec) and the other two
spatial axes. Returns (coordinates, values): the axis's bin centres, shape (bins,), and the
means, shape (bins, components). binlimits (see Field) cut the values but not the
coordinates. ValueError for another axis.

errors=True returns (coordinates, values, errors): the standard error of each mean by block
averaging over the records (blocks of 1, 2, 4, ... records, taken at the plateau; see
docs/errors.md). Where the window is too short to reach a plateau a message says so and the
error is the largest block estimate. Fields whose average is not a plain mean of their records
nor a ratio of sums raise DataNotAvailable.

comm: an mpi4py communicator (needs kestory built with MPI, else RuntimeError): each of its
processes reads a contiguous block of the records and the sums are added, so every process
gets the whole result, equal to one process's to rounding. Call it on every process alike.
With errors=True the block averages of the processes are joined likewise.)doc";

constexpr const char* doc_contour = R"doc(The mean over the third spatial axis and the records, on the plane of two axes.

axes: two spatial axes in ascending order, such as (0, 1). Averages records startrec ...
endrec (default maxrec). Returns (X, Y, values): the bin-centre coordinates, shape (n0, n1)
each, and the means, shape (n0, n1, components). binlimits cut the values, not X and Y.
ValueError for axes that are not two ascending spatial axes. errors=True returns
(X, Y, values, errors), the standard errors as for profile.

comm: an mpi4py communicator (needs kestory built with MPI, else RuntimeError): each of its
processes reads a contiguous block of the records and the sums are added, so every process
gets the whole result, equal to one process's to rounding. Call it on every process alike.
With errors=True the block averages of the processes are joined likewise.)doc";

constexpr const char* doc_quiver = R"doc(contour of the vector components `components` only.

components: component numbers; None (default) takes those of the two axes, `axes`. Returns
(X, Y, values) as contour, values of shape (n0, n1, len(components)). ValueError for a
component the field does not have.
comm: as contour.)doc";

constexpr const char* doc_power_spectrum = R"doc(The power spectrum of the field, or of the Field array `data`.

Without data reads records startrec (default 0) ... endrec (default maxrec) with the read
keywords (see Field). Then averages over preavgaxes, multiplies by a Hann window along
windowaxis, Fourier transforms over fftaxes and forms the energy |X|^2 / N with negative
frequencies added to positive ones (an axis of length n keeps n//2 + 1 entries), divided by
the window's mean square, and averages over postavgaxes. Axes are the Field array's (0-4,
negative from the end). verify_Parseval prints the percentage of the energy kept. savefile
also writes the result to that text file. Returns the spectrum array.
SystemExit for the component axis in any axis list, or a windowaxis that is averaged or not
transformed.)doc";

constexpr const char* doc_grad = R"doc(The gradient of a Field array along the three spatial axes.

Returns [x, y, z, records, 3 * components]: value 3c + a is d(component c)/d(axis a), by
central differences inside and one-sided ones at the ends; an axis of one bin gives zeros.
dx, dy, dz: the spacings (default: the reader's bin widths). preavgaxes: axes averaged first,
kept with length 1.)doc";

// --- header -------------------------------------------------------------------------

std::string value_text(const pyb::handle& value) {
    // bool is tested first because Python's bool is a subclass of int, so True is stored as "1"
    // rather than "True". Other values go through str(): 3.5 becomes "3.5" and None becomes
    // "None".
    if (pyb::isinstance<pyb::bool_>(value)) return value.cast<bool>() ? "1" : "0";
    return pyb::str(value).cast<std::string>();
}

// HeaderData takes a stream, while each subclass takes a directory; all of them share one set of
// lookup and assignment methods.
void bind_header(pyb::module_& m) {
    // dynamic_attr gives instances a __dict__, but __setattr__ is overridden below, so assignments
    // still go to the header. __getattr__ runs only after normal lookup fails, so keys and items
    // stay methods even when the header defines those names.
    pyb::class_<HeaderData, std::shared_ptr<HeaderData>>(m, "HeaderData", doc_header, pyb::dynamic_attr())
        .def(pyb::init([](pyb::object stream) {
                 // Reads the whole stream with one read() call, applies str() to the result and
                 // parses the text from memory.
                 std::istringstream in(pyb::str(stream.attr("read")()).cast<std::string>());
                 // A file object's name appears in error messages; a stream without a name, such
                 // as io.StringIO, is shown as "<stream>".
                 std::string source = pyb::hasattr(stream, "name") ? pyb::str(stream.attr("name")).cast<std::string>() : "<stream>";
                 return std::make_shared<HeaderData>(in, source);
             }),
             "stream"_a, "Parses a text stream of \"description ; name ; value\" lines (anything with read(); its name,\n"
             "if any, names it in errors). IndexError for a line with fewer than three fields, ValueError for\n"
             "a name or value that is not UTF-8 text.")
        .def("__getattr__", [](const HeaderData& h, const std::string& name) { return h.get(name); })
        .def("__getitem__", [](const HeaderData& h, const std::string& name) { return h.get(name); })
        .def("__setitem__", [](HeaderData& h, const std::string& name, pyb::handle v) { h.set(name, value_text(v)); })
        .def("__setattr__", [](HeaderData& h, const std::string& name, pyb::handle v) { h.set(name, value_text(v)); })
        .def("__contains__", &HeaderData::has)
        .def("__dir__", &HeaderData::names)
        .def("__len__", [](const HeaderData& h) { return h.values().size(); })
        .def("__iter__", [](const HeaderData& h) { return pyb::iter(pyb::cast(h.names())); })
        .def("keys", &HeaderData::names, "All names, in ascending character order.")
        .def("items", [](const HeaderData& h) { return h.values(); }, "dict: name -> value text.")
        .def("__repr__", [](const HeaderData& h) { return "<HeaderData " + h.source() + ": " + std::to_string(h.values().size()) + " names>"; });
    // The subclass constructors take a results directory and parse their own file. Lookup,
    // assignment and listing all come from HeaderData.
    pyb::class_<MDHeaderData, HeaderData, std::shared_ptr<MDHeaderData>>(m, "MDHeaderData", "The MD code's \"simulation_header\" of a results directory.").def(pyb::init<const std::string&>(), "fdir"_a, "Parses fdir/simulation_header; FileNotFoundError when it is missing, errors as\n"
             "HeaderData(stream) for its lines, naming the file and line.");
    pyb::class_<Serial_CFD_HeaderData, HeaderData, std::shared_ptr<Serial_CFD_HeaderData>>(m, "Serial_CFD_HeaderData", "The \"continuum_header\" of a serial CFD results directory.")
        .def(pyb::init<const std::string&>(), "fdir"_a, "Parses fdir/continuum_header; FileNotFoundError when it is missing.");
    pyb::class_<FEA_HeaderData, HeaderData, std::shared_ptr<FEA_HeaderData>>(m, "FEA_HeaderData", "The \"continuum_header\" of a finite-element results directory.").def(pyb::init<const std::string&>(), "fdir"_a, "Parses fdir/continuum_header; FileNotFoundError when it is missing.");
}

// --- raw readers ------------------------------------------------------------------------

void bind_rawdata(pyb::module_& m) {
    // No constructor is bound, so Python cannot create a plain RawData; readers come from the
    // sources' subclasses. maxrec_object uses maxrec_is_real to choose between int and float, as
    // doc_maxrec describes.
    pyb::class_<RawData, std::shared_ptr<RawData>>(m, "RawData", doc_rawdata)
        .def_property_readonly("fdir", [](const RawData& r) { return r.fdir; }, "str: the results directory, ending in \"/\".")
        .def_property_readonly("fname", [](const RawData& r) { return r.fname; }, "str: the quantity's file name, without a record suffix.")
        .def_property_readonly("header", [](const RawData& r) { return r.header; }, "HeaderData: the directory's header.")
        .def_property_readonly("grid", [](const RawData& r) { return kestory::py::grid_list(r.grid); }, "list of three 1-D arrays: the bin-centre coordinates along x, y, z.")
        .def_readonly("dx", &RawData::dx, "float: the bin width along axis 0.")
        .def_readonly("dy", &RawData::dy, "float: the bin width along axis 1.")
        .def_readonly("dz", &RawData::dz, "float: the bin width along axis 2.")
        .def_property_readonly("maxrec", [](const RawData& r) { return kestory::py::maxrec_object(r.maxrec, r.maxrec_is_real); }, doc_maxrec)
        .def_readonly("separate_outfiles", &RawData::separate_outfiles, "bool: True when each record is a file of its own (\"mbins.0000042\").")
        .def("read_header", &RawData::read_header, "fdir"_a, "Parses and returns the header of directory fdir (HeaderData); SystemExit for a reader without one.")
        .def("get_maxrec", [](RawData& r) { return kestory::py::maxrec_object(r.get_maxrec(), r.maxrec_is_real); }, "The last record number found on disk now (see maxrec); SystemExit for a reader without one.")
        .def("refresh", [](RawData& r) { return kestory::py::maxrec_object(r.refresh(), r.maxrec_is_real); },
             "Counts the complete records on disk again without reopening (a run still writing) and returns the\n"
             "new maxrec, the last complete record (-1 when none); a record being written is not counted.")
        .def("get_gridtopology", [](RawData& r) { return kestory::py::topology_tuple(r.get_gridtopology()); },
             "The grid as (nbins, centres, widths): bin counts [nx, ny, nz], a list of three 1-D arrays of bin\n"
             "centres and the bin widths [dx, dy, dz]. SystemExit for a reader without one.")
        .def("get_gridvolumes", [](RawData& r, pyb::handle bl) { return to_numpy(r.get_gridvolumes(kestory::py::binlimits_from(bl))); },
             "binlimits"_a = pyb::none(),
             "Bin volumes, shape (nx, ny, nz, 1), cut to binlimits (see read). SystemExit for a reader without them.")
        .def("read",
             [](RawData& r, pyb::handle s, pyb::handle e, pyb::handle binlimits, bool verbose, const std::string& missingrec) {
                 // The method has explicit named arguments and no **kwargs, so the options carry
                 // only binlimits, verbose and missingrec.
                 ReadOptions o;
                 o.binlimits = kestory::py::binlimits_from(binlimits);
                 o.verbose = verbose;
                 // parse_missingrec turns the text into a mode; doc_raw_read says other text
                 // raises ValueError.
                 o.missingrec = parse_missingrec(missingrec);
                 // record_number converts the Python startrec and endrec to longs.
                 return to_numpy(r.read(kestory::py::record_number(s), kestory::py::record_number(e), o));
             },
             "startrec"_a, "endrec"_a, "binlimits"_a = pyb::none(), "verbose"_a = false, "missingrec"_a = "raise", doc_raw_read)
        .def("write",
             [](RawData& r, pyb::handle data, const std::string& fdir, const std::string& fname, pyb::handle s, pyb::handle e,
                bool dryrun, bool verbose, bool separate) {
                 // Qualified: RawData.write(reader, ...) is the base writer, whatever the reader.
                 r.RawData::write(kestory::py::fieldarray_from_numpy(data), fdir, fname, kestory::py::write_options(s, e, dryrun, verbose, separate));
             },
             "data"_a, "fdir"_a, "fname"_a, "startrec"_a = 0, "endrec"_a = pyb::none(), "dryrun"_a = false, "verbose"_a = false,
             "separate_outfiles"_a = true, doc_raw_write);
}

// --- fields -----------------------------------------------------------------------------

std::optional<long> optional_record(pyb::handle obj) {
    // None becomes an empty optional, leaving the end record to the callee (maxrec by default, per
    // the profile and contour docs). Anything else goes through record_number.
    if (obj.is_none()) return std::nullopt;
    return kestory::py::record_number(obj);
}

// Returns one entry per requested axis, in the same order: the axis's current position, or None
// where it was reduced, such as [1, None].
pyb::object optional_axes_numbers(const std::vector<std::optional<int>>& v) {
    pyb::list out;
    for (auto n : v) out.append(n ? pyb::object(pyb::int_(*n)) : pyb::object(pyb::none()));
    return out;
}

// forcecast lets real input through, each value gaining a zero imaginary part. f_style makes the
// buffer column-major, first index fastest, and the flat copy below keeps that order, so indices
// line up only if CArray stores in the same order.
numerics::CArray complex_from_numpy(pyb::handle data) {
    auto arr = pyb::array_t<std::complex<double>, pyb::array::f_style | pyb::array::forcecast>::ensure(data);
    if (!arr) throw pyb::type_error("expected an array of numbers");
    // The CArray takes the array's full shape, so its size equals arr.size() and the copy fills it
    // exactly.
    numerics::CArray c(std::vector<std::size_t>(arr.shape(), arr.shape() + arr.ndim()));
    std::copy(arr.data(), arr.data() + arr.size(), c.data());
    return c;
}

// axis_list accepts a number or a sequence, so anything other than exactly two axes fails here: 0
// alone raises ValueError "expected two axes", and (0, 1) gives {0, 1}. Whether the axes are
// spatial and ascending is left to the callee.
std::array<int, 2> two_axes(pyb::handle obj) {
    auto v = kestory::py::axis_list(obj);
    if (v.size() != 2) throw pyb::value_error("expected two axes");
    return {v[0], v[1]};
}

void bind_record_time(pyb::module_& m) {
    // No constructor is bound, so Python receives RecordTime objects only from Field.record_time.
    pyb::class_<RecordTime>(m, "RecordTime",
                            "When a record was written, as its source counts it: an OpenFOAM time directory, or the MD\n"
                            "code's step (when the header gives tplot). Field.record_time returns it.")
        .def_property_readonly("kind", [](const RecordTime& t) { return t.kind == RecordTime::Kind::step ? "step" : "time"; },
                               "str: \"time\" (a simulated time) or \"step\" (a step count of the simulation).")
        .def_readonly("value", &RecordTime::value, "float: the time or step as a number.")
        .def_readonly("text", &RecordTime::text, "str: the time as the source writes it (\"0.005\", \"1000\").")
        .def_property_readonly("label", &RecordTime::label, "str: \"Time: 0.005\" or \"Step: 1000\", as the viewer shows it.")
        .def("__repr__", [](const RecordTime& t) { return "<RecordTime " + t.label() + ">"; });
}

// Bound with Field's class as its scope, so Python sees it as kestory.Field.AxisManager.
void bind_axis_manager(pyb::class_<Field, std::shared_ptr<Field>>& field) {
    // nreduced is writable from Python. axisactive is returned as a new list, so changing that
    // list leaves the manager unchanged.
    pyb::class_<Field::AxisManager>(field, "AxisManager",
                                    "Which of the five axes of a Field array remain after a chain of reductions.\n\n"
                                    "The managed_* operations of Field take axes by their initial numbers (0-4) and look\n"
                                    "up their current positions here.")
        .def(pyb::init<>(), "All five axes present, none reduced.")
        .def_readwrite("nreduced", &Field::AxisManager::nreduced, "int: the number of axes reduced so far.")
        .def_property_readonly("axisactive", [](const Field::AxisManager& a) { return std::vector<bool>(a.axisactive.begin(), a.axisactive.end()); },
                               "list of five bools: whether each initial axis is still present.")
        .def("reduce_axes", [](Field::AxisManager& a, pyb::handle axes) { a.reduce_axes(kestory::py::axis_list(axes)); }, "axes"_a,
             "Marks the initial axes `axes` (a number or a sequence) as reduced. IndexError outside 0-4.")
        .def("current_axis_number", &Field::AxisManager::current_axis_number, "axis"_a,
             "The current position of initial axis `axis`, or None when it was reduced. ValueError outside 0-4.")
        .def("current_axes_numbers", [](const Field::AxisManager& a, pyb::handle axes) {
            // current_axes_numbers returns optionals, which optional_axes_numbers turns into ints
            // and None.
            return optional_axes_numbers(a.current_axes_numbers(kestory::py::axis_list(axes)));
        }, "axes"_a, "current_axis_number of each of `axes`, as a list.");
}

void bind_field(pyb::module_& m) {
    // Kept as a named object rather than a chain so that bind_axis_manager and bind_field_export
    // can add to the same class. dynamic_attr lets instances and Python subclasses hold attributes
    // of their own.
    pyb::class_<Field, std::shared_ptr<Field>> field(m, "Field", doc_field, pyb::dynamic_attr());
    bind_axis_manager(field);
    // The reader is passed as a shared_ptr, the holder RawData is bound with, so the field gets
    // the caller's reader object itself.
    field.def(pyb::init<std::shared_ptr<RawData>>(), "raw"_a, "A field on the reader `raw`: fdir, grid, maxrec and nperbin come from it.")
        .def_readonly("Raw", &Field::Raw, "RawData: the reader the field reads through.")
        .def_readonly("fdir", &Field::fdir, "str: the results directory, ending in \"/\".")
        .def_property_readonly("grid", [](const Field& f) { return kestory::py::grid_list(f.grid); }, "list of three 1-D arrays: the bin-centre coordinates along the three axes.")
        .def_property_readonly("maxrec", [](const Field& f) { return kestory::py::maxrec_object(f.maxrec, f.Raw->maxrec_is_real); }, doc_maxrec)
        .def("refresh", [](Field& f) { return kestory::py::maxrec_object(f.refresh(), f.Raw->maxrec_is_real); },
             "Counts the complete records again without reopening (a run still writing): the field's reader and\n"
             "the fields it is built from; returns the new maxrec, the last record all of them hold whole.")
        .def_readwrite("nperbin", &Field::nperbin, "int: values per bin (components) of the arrays read.")
        .def_readwrite("plotfreq", &Field::plotfreq, "int: samples accumulated into one record (the MD code's averaging interval, such as\n"
                       "Nmass_ave; for OpenFOAM the coupler's time-step ratio); 1 by default.")
        .def_readwrite("labels", &Field::labels, "list of str: one label per component.")
        .def_property("axislabels", [](const Field& f) { return std::vector<std::string>(f.axislabels.begin(), f.axislabels.end()); },
                      [](Field& f, const std::array<std::string, 3>& v) { f.axislabels = v; },
                      "list of three str: the names of the spatial axes (\"x\", \"y\", \"z\", or \"r\", \"theta\", \"z\").")
        .def("record_time", [](const Field& f, long rec) { return f.record_time(rec); }, "rec"_a,
             "RecordTime or None: when record `rec` was written, where the source says it; None when it does\n"
             "not or `rec` is no record.")
        .def("record_at_time", [](const Field& f, double time, double tolerance) { return record_at_time(f, time, tolerance); },
             "time"_a, "tolerance"_a = 1e-6,
             "int or None: the record whose time (or step) is nearest `time`, when it lies within a relative\n"
             "`tolerance` of it; None otherwise, also when the source has no times.")
        .def("read", [](Field& f, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            // Every read keyword comes through **kwargs to read_options; per doc_field, an unknown
            // keyword raises TypeError.
            return to_numpy(f.read(kestory::py::record_number(s), kestory::py::record_number(e), kestory::py::read_options(kw)));
        }, "startrec"_a, "endrec"_a, doc_read)
        .def("read_halo", [](Field& f, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            return to_numpy(f.read_halo(kestory::py::record_number(s), kestory::py::record_number(e), kestory::py::read_options(kw)));
        }, "startrec"_a, "endrec"_a,
           "The halo cells of records startrec ... endrec (inclusive), through the reader.\n\n"
           "Read keywords: see Field. Readers without halo cells raise AttributeError.")
        .def("averaged_data", [](Field& f, pyb::handle s, pyb::handle e, pyb::handle avgaxes, pyb::kwargs kw) {
            // The guard from comm_scope is never used by name. It lives until the lambda returns,
            // so the whole read and averaging run inside its scope.
            const auto distributed = kestory::py::comm_scope(kw);
            return to_numpy(f.averaged_data(kestory::py::record_number(s), kestory::py::record_number(e),
                                            kestory::py::axis_list(avgaxes), kestory::py::read_options(kw)));
        }, "startrec"_a, "endrec"_a, "avgaxes"_a = pyb::tuple(), doc_averaged_data)
        .def("profile", [](Field& f, int axis, pyb::handle s, pyb::handle e, bool errors, pyb::kwargs kw) {
            const auto distributed = kestory::py::comm_scope(kw);
            // startrec defaults to 0, while endrec may be None and goes through optional_record.
            const long start = kestory::py::record_number(s);
            // errors decides the return shape: a 3-tuple with the standard errors, otherwise a
            // 2-tuple, so callers must unpack according to the flag.
            if (errors) {
                auto [coords, data, error] = f.profile_with_errors(axis, start, optional_record(e), kestory::py::read_options(kw));
                return pyb::make_tuple(to_numpy(std::move(coords)), to_numpy(std::move(data)), to_numpy(std::move(error)));
            }
            auto [coords, data] = f.profile(axis, start, optional_record(e), kestory::py::read_options(kw));
            return pyb::make_tuple(to_numpy(std::move(coords)), to_numpy(std::move(data)));
        }, "axis"_a, "startrec"_a = 0, "endrec"_a = pyb::none(), "errors"_a = false, doc_profile)
        .def("contour", [](Field& f, pyb::handle axes, pyb::handle s, pyb::handle e, bool errors, pyb::kwargs kw) {
            const auto distributed = kestory::py::comm_scope(kw);
            const long start = kestory::py::record_number(s);
            if (errors) {
                // two_axes is evaluated before contour_with_errors is called, so a wrong number of
                // axes fails before any record is read.
                auto [X, Y, data, error] = f.contour_with_errors(two_axes(axes), start, optional_record(e), kestory::py::read_options(kw));
                return pyb::make_tuple(to_numpy(std::move(X)), to_numpy(std::move(Y)), to_numpy(std::move(data)),
                                       to_numpy(std::move(error)));
            }
            auto [X, Y, data] = f.contour(two_axes(axes), start, optional_record(e), kestory::py::read_options(kw));
            return pyb::make_tuple(to_numpy(std::move(X)), to_numpy(std::move(Y)), to_numpy(std::move(data)));
        }, "axes"_a, "startrec"_a = 0, "endrec"_a = pyb::none(), "errors"_a = false, doc_contour)
        .def("quiver", [](Field& f, pyb::handle axes, pyb::handle comps, pyb::handle s, pyb::handle e, pyb::kwargs kw) {
            const auto distributed = kestory::py::comm_scope(kw);
            std::optional<std::vector<int>> components;
            // None leaves components empty, and the field then uses the components of the two
            // axes, per doc_quiver.
            if (!comps.is_none()) components = kestory::py::axis_list(comps);
            auto [X, Y, data] = f.quiver(two_axes(axes), components, kestory::py::record_number(s), optional_record(e),
                                         kestory::py::read_options(kw));
            return pyb::make_tuple(to_numpy(std::move(X)), to_numpy(std::move(Y)), to_numpy(std::move(data)));
        }, "axes"_a, "components"_a = pyb::none(), "startrec"_a = 0, "endrec"_a = pyb::none(), doc_quiver)
        .def_static("trim_binlimits", [](pyb::handle bl, pyb::handle data) {
            // binlimits_from returns an empty optional for None, and the array then comes back
            // unchanged apart from the conversion to a Field array and back.
            auto limits = kestory::py::binlimits_from(bl);
            FieldArray a = kestory::py::fieldarray_from_numpy(data);
            return to_numpy(limits ? Field::trim_binlimits(*limits, a) : a);
        }, "binlimits"_a, "array"_a,
           "A Field array cut to binlimits: each limited spatial axis to bins low ... high-1 (see Field).\n\n"
           "binlimits None returns the array as it is. ValueError for a range outside the axis.")
        .def("managed_mean", [](const Field& f, Field::AxisManager& m, pyb::handle data, pyb::handle axes) {
            // The manager is the caller's own AxisManager, passed by reference, and managed_mean
            // marks the axes reduced in it. Every call in a chain must therefore share one manager
            // and run in the order of the reductions, for example a mean over axis 3 followed by a
            // window and fft on axis 0.
            return to_numpy(f.managed_mean(m, kestory::py::array_from_numpy(data), kestory::py::axis_list(axes)));
        }, "manager"_a, "data"_a, "axes"_a,
           "Mean of `data` over `axes`, given by their initial numbers (0-4, negative from the end).\n\n"
           "Looks up the axes' current positions in `manager` and marks them reduced there. SystemExit\n"
           "when one was reduced before.")
        .def("managed_fft", [](const Field& f, Field::AxisManager& m, pyb::handle data, pyb::handle axes) {
            // complex_from_numpy upcasts real input, so a real array can be transformed directly.
            return to_numpy(f.managed_fft(m, complex_from_numpy(data), kestory::py::axis_list(axes)));
        }, "manager"_a, "data"_a, "axes"_a,
           "The complex discrete Fourier transform of `data` over `axes` (initial numbers, as managed_mean).\n\n"
           "The shape stays. SystemExit when an axis was reduced.")
        .def("managed_energyfield", [](const Field& f, Field::AxisManager& m, pyb::handle data, pyb::handle axes) {
            return to_numpy(f.managed_energyfield(m, complex_from_numpy(data), kestory::py::axis_list(axes)));
        }, "manager"_a, "data"_a, "axes"_a,
           "Spectral energy |X|^2 / N of the transform `data` over `axes` (initial numbers).\n\n"
           "N is the product of the axes' lengths; the negative frequencies are added to the positive\n"
           "ones, so each axis of length n keeps n//2 + 1 entries. SystemExit when an axis was reduced.")
        .def("managed_window", [](const Field& f, Field::AxisManager& m, pyb::handle data, int axis) {
            // The windowed array and the window's mean square come back together as one tuple;
            // doc_power_spectrum says the spectrum is divided by that mean square.
            auto [w, wss] = f.managed_window(m, kestory::py::array_from_numpy(data), axis);
            return pyb::make_tuple(to_numpy(std::move(w)), wss);
        }, "manager"_a, "data"_a, "axis"_a,
           "`data` times a Hann window along `axis` (initial number).\n\n"
           "Returns (windowed data, mean square of the window). SystemExit when the axis was reduced.")
        .def("power_spectrum", [](Field& f, pyb::handle data, pyb::handle s, pyb::handle e, pyb::handle pre, pyb::handle fft,
                                  pyb::handle post, pyb::handle window, bool parseval, pyb::handle savefile, pyb::kwargs kw) {
            // Each None argument leaves its request member at its default, and each empty tuple
            // gives an empty axis list.
            Field::SpectrumRequest req;
            if (!data.is_none()) req.data = kestory::py::fieldarray_from_numpy(data);
            req.startrec = optional_record(s);
            req.endrec = optional_record(e);
            req.preavgaxes = kestory::py::axis_list(pre);
            req.fftaxes = kestory::py::axis_list(fft);
            req.postavgaxes = kestory::py::axis_list(post);
            if (!window.is_none()) req.windowaxis = window.cast<int>();
            req.verify_Parseval = parseval;
            // str() is applied to savefile, so a pathlib.Path works as well as text.
            if (!savefile.is_none()) req.savefile = pyb::str(savefile).cast<std::string>();
            // The remaining keywords are read keywords; per doc_power_spectrum they matter only
            // when data is None and records are read.
            req.options = kestory::py::read_options(kw);
            return to_numpy(f.power_spectrum(req));
        }, "data"_a = pyb::none(), "startrec"_a = pyb::none(), "endrec"_a = pyb::none(), "preavgaxes"_a = pyb::tuple(),
           "fftaxes"_a = pyb::tuple(), "postavgaxes"_a = pyb::tuple(), "windowaxis"_a = pyb::none(), "verify_Parseval"_a = true,
           "savefile"_a = pyb::none(), doc_power_spectrum)
        .def("grad", [](const Field& f, pyb::handle data, std::optional<double> dx, std::optional<double> dy,
                        std::optional<double> dz, pyb::handle pre) {
            // A dx, dy or dz of None stays an empty optional, which per doc_grad means the
            // reader's bin width for that axis.
            return to_numpy(f.grad(kestory::py::fieldarray_from_numpy(data), dx, dy, dz, kestory::py::axis_list(pre)));
        }, "data"_a, "dx"_a = pyb::none(), "dy"_a = pyb::none(), "dz"_a = pyb::none(), "preavgaxes"_a = pyb::tuple(), doc_grad);
    // Adds the export methods to the same Field class after all of the methods above.
    kestory::py::bind_field_export(m, field);
}

}  // namespace

namespace kestory::py {

void bind_postproc_base(pyb::module_& m);

// bind_errors runs first so that the exception types exist before anything can raise through the
// translator. The message sink comes next so that later listings reach sys.stdout. RawData and
// Field are registered here because the source bindings name them as bases, so bind_core must run
// before those bindings.
void bind_core(pyb::module_& m) {
    bind_errors(m);
    route_messages_to_python();
    bind_verbosity(m);
    bind_header(m);
    bind_rawdata(m);
    bind_record_time(m);
    bind_field(m);
    bind_postproc_base(m);
}

}  // namespace kestory::py
