// Python side of the field exports and grid mappings.
#include <pybind11/functional.h>

#include "python/core/bindings.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/numerics.hpp"
#include "kestory/core/numerics_interp.hpp"

namespace kestory::py {

using namespace pybind11::literals;

namespace {

// Accepts any array-like numpy can turn into doubles and copies it into a contiguous C-order
// buffer first. ensure yields a null array when that conversion fails, which becomes the
// TypeError. A scalar has 0 axes and [[1, 2], [3, 4]] has 2, so both fail the 1-D check, with the
// count named in the message.
Axis1D axis_from_numpy(const pyb::handle& obj, const char* what) {
    auto arr = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>::ensure(obj);
    if (!arr) throw pyb::type_error(std::string(what) + " must be a sequence of numbers");
    if (arr.ndim() != 1) {
        throw pyb::value_error(std::string(what) + " must be a 1-D sequence of numbers, got " + std::to_string(arr.ndim()) +
                               " axes");
    }
    Axis1D out = zeros_of<Axis1D>(Axis1D::shape_type{static_cast<std::size_t>(arr.size())});
    std::copy(arr.data(), arr.data() + arr.size(), out.data());
    return out;
}

// Turns flipdir into one flag each for x, y and z; the bound methods default it to [False, True,
// False]. A list of two or four flags is a ValueError. Input that cannot be cast to a list of
// bools fails in the cast itself, before the length is checked.
std::array<bool, 3> three_flags(const pyb::handle& obj) {
    auto flags = obj.cast<std::vector<bool>>();
    if (flags.size() != 3) throw pyb::value_error("flipdir needs one flag per spatial axis (three), got " + std::to_string(flags.size()));
    return {flags[0], flags[1], flags[2]};
}

// Ny, a and b come together or not at all.
std::optional<CosineGrid> cosine_from(const pyb::handle& Ny, const pyb::handle& a, const pyb::handle& b) {
    // Each is_none test adds 0 or 1, so this counts the arguments given. None of them means no
    // cosine grid. Ny and a without b gives 2 and the ValueError. Only when all three are present
    // are they cast: Ny to a long, a and b to doubles.
    const int given = !Ny.is_none() + !a.is_none() + !b.is_none();
    if (given == 0) return std::nullopt;
    if (given != 3) throw pyb::value_error("the cosine grid needs all of Ny, a and b");
    return CosineGrid{Ny.cast<long>(), a.cast<double>(), b.cast<double>()};
}

// Takes the writer's flags from keyword arguments. startrec is always set and endrec only when it
// is not None. Any of dryrun, verbose and separate_outfiles not passed keeps the value
// WriteOptions starts with. An unknown keyword raises inside the loop, and the options parsed so
// far are dropped with the error.
WriteOptions write_options_from(const pyb::handle& startrec, const pyb::handle& endrec, const pyb::kwargs& kwargs) {
    WriteOptions o;
    o.startrec = record_number(startrec);
    if (!endrec.is_none()) o.endrec = record_number(endrec);
    for (auto [key, value] : kwargs) {
        const auto name = key.cast<std::string>();
        if (name == "dryrun") o.dryrun = value.cast<bool>();
        else if (name == "verbose") o.verbose = value.cast<bool>();
        else if (name == "separate_outfiles") o.separate_outfiles = value.cast<bool>();
        else throw pyb::type_error("unexpected keyword argument '" + name + "'");
    }
    return o;
}

// matplotlib is imported here, so it is needed only when plot is requested. The original profile
// is drawn against Ny evenly spaced points from a to b, and the mapped one against the cosine
// grid's points, so both curves share the y axis. The Axis1D temporaries give to_numpy copies it
// can own.
void plot_lineartocosine(const Axis1D& values, const Axis1D& mapped, long Ny, double a, double b) {
    auto plt = pyb::module_::import("matplotlib.pyplot");
    plt.attr("plot")(to_numpy(linspace(a, b, Ny)), to_numpy(Axis1D(values)), "-o", "label"_a = "lineartocosine Before");
    plt.attr("plot")(to_numpy(numerics::cosine_grid(Ny, a, b)), to_numpy(Axis1D(mapped)), "x",
                     "label"_a = "lineartocosine After");
    plt.attr("legend")();
    plt.attr("show")();
}

constexpr const char* doc_write = R"doc(Writes records startrec ... endrec-1 of the Field array `data` through the field's reader.

endrec (exclusive) defaults to the array's record count. Keywords: dryrun (print, write
nothing), verbose and separate_outfiles (one file per record, default True); an MD reader
writes in the form and element type of the files it was opened on. Another keyword is a
TypeError. See RawData.write for the header written and the errors.)doc";

constexpr const char* doc_write_dx_file = R"doc(Writes one OpenDX volume per record, startrec ... endrec-1 (end excluded).

Each record's component `component`, moved to the cell vertices (cellcentre2vertex "zoom"),
goes to writedir/DATA<record>.dx (writedir default: fdir + "vmd/vol_data/"). norm rescales each
record to 0 ... 1. origin: the volume's corner (default the smallest bin centres). Read
keywords: see Field. Returns (mean of the records' minima, mean of their maxima). ValueError for
an empty range, an origin of other than three values or a component the field does not have.)doc";

constexpr const char* doc_cellcentre2vertex = R"doc(Values at the cell vertices of a 3-D block of cell values: shape (nx+1, ny+1, nz+1).

method "zoom": each axis interpolated in turn by a cubic spline, the outermost vertices taking
the outermost values (a block of any shape). "interp": the GridInterpolator at the vertex
positions (the block must match the grid). ValueError for another method or a block that does
not fit.)doc";

constexpr const char* doc_cellcentre2surface = R"doc(Values on the six faces of every cell of a 3-D block on the field's grid.

Returns shape (nx, ny, nz, 6), faces x, y, z bottom then x, y, z top, by the GridInterpolator
at the face centres. method: only "interp". ValueError for another method or a block whose
shape is not the grid's.)doc";

constexpr const char* doc_write_asciifield = R"doc(Writes records startrec ... endrec-1 (end excluded) as text files u<record>.asc.

One value per line, x slowest, then y, z and the component fastest, into writedir (default
fdir). maptocosine (default True) first moves every y profile onto the cosine grid (see
map_data_lineartocosine), which needs Ny, a and b. flipdir: per axis, walk it from the top
index down. Read keywords: see Field. Returns the paths written. ValueError without the cosine
grid when mapping, or when the y axis is not Ny long.)doc";

}  // namespace

// Adds the export methods to the Field class object the caller has already created.
// GridInterpolator is registered first, so that field_interpolator below can return it and
// interp_3Darrays can recognise it.
void bind_field_export(pyb::module_& m, pyb::class_<Field, std::shared_ptr<Field>>& cls) {
    // pyb::vectorize broadcasts x, y and z and calls the interpolator once per element, while the
    // interpolator pointer itself is passed through without broadcasting.
    pyb::class_<GridInterpolator>(m, "GridInterpolator",
                                  "Cell-centred values of a field's grid as a function of position (Field.field_interpolator).\n\n"
                                  "Piecewise linear between the bin centres, extrapolated linearly beyond the outermost ones.")
        .def("__call__", pyb::vectorize([](const GridInterpolator* fn, double x, double y, double z) { return (*fn)(x, y, z); }),
             "x"_a, "y"_a, "z"_a, "The value at (x, y, z); numbers or arrays (broadcast, numpy-style).")
        .def_property_readonly("grid", [](const GridInterpolator& fn) { return grid_list(fn.grid()); },
                               "list of three 1-D arrays: the bin centres the values sit on.");

    cls.def("family", &Field::family, "The family of field classes this field belongs to: \"field\", \"mdfields\" or\n"
                                      "\"openfoamfields\"; it names the object of the OpenDX files written.")
        .def("write", [](Field& f, pyb::handle data, const std::string& fdir, const std::string& fname, pyb::handle startrec,
                         pyb::handle endrec, pyb::kwargs kw) {
            // data must have exactly five axes and is copied into a FieldArray. startrec, endrec
            // and the keywords are all parsed before f.write runs, so a bad keyword stops the call
            // before any writing.
            f.write(fieldarray_from_numpy(data), fdir, fname, write_options_from(startrec, endrec, kw));
        }, "data"_a, "fdir"_a, "fname"_a, "startrec"_a = 0, "endrec"_a = pyb::none(), doc_write)
        .def("write_dx_file", [](Field& f, pyb::handle startrec, pyb::handle endrec, std::optional<std::string> writedir,
                                 long component, bool norm, std::optional<std::vector<double>> origin, pyb::kwargs kw) {
            // Here endrec has no default and goes through record_number like startrec. The pair
            // the field returns is unpacked and handed back as a Python tuple (lo, hi).
            auto [lo, hi] = f.write_dx_file(record_number(startrec), record_number(endrec), std::move(writedir), component,
                                            norm, std::move(origin), read_options(kw));
            return pyb::make_tuple(lo, hi);
        }, "startrec"_a, "endrec"_a, "writedir"_a = pyb::none(), "component"_a = 0, "norm"_a = false,
           "origin"_a = pyb::none(), doc_write_dx_file)
        .def("cellcentre2vertex", [](const Field& f, pyb::handle celldata, const std::string& method) {
            // celldata must have exactly three axes, or array3_from_numpy raises ValueError. The
            // result moves into numpy without a copy.
            return to_numpy(f.cellcentre2vertex(array3_from_numpy(celldata), method));
        }, "celldata"_a, "method"_a = "zoom", doc_cellcentre2vertex)
        .def("cellcentre2surface", [](const Field& f, pyb::handle celldata, const std::string& method) {
            return to_numpy(f.cellcentre2surface(array3_from_numpy(celldata), method));
        }, "celldata"_a, "method"_a = "interp", doc_cellcentre2surface)
        .def("field_interpolator", [](const Field& f, pyb::handle celldata) {
            return f.field_interpolator(array3_from_numpy(celldata));
        }, "celldata"_a, "A GridInterpolator of the 3-D block `celldata` on the field's grid.\n\n"
                         "ValueError when the block's shape is not the grid's bin counts.")
        .def_static("interp_3Darrays", [](pyb::object fn, pyb::handle x, pyb::handle y, pyb::handle z) {
            // All three coordinate arrays are converted before fn is examined, so a bad coordinate
            // is reported even when fn is also unusable.
            const Axis1D xs = axis_from_numpy(x, "x"), ys = axis_from_numpy(y, "y"), zs = axis_from_numpy(z, "z");
            // A GridInterpolator is passed by reference through std::cref and evaluated in C++ at
            // every point, with no Python call per point. fn holds the Python object, and so keeps
            // the reference alive, for the whole call.
            if (pyb::isinstance<GridInterpolator>(fn)) {
                const auto& g = fn.cast<const GridInterpolator&>();
                return to_numpy(Field::interp_3Darrays(std::cref(g), xs, ys, zs));
            }
            if (!PyCallable_Check(fn.ptr())) throw pyb::type_error("interp_3Darrays needs a callable fn(x, y, z)");
            // Each point costs one Python call whose result must cast to double. For x, y and z of
            // lengths 10, 20 and 30 that is 6000 calls, and one non-numeric result aborts the
            // whole evaluation with a cast error.
            auto call = [&fn](double a, double b, double c) { return fn(a, b, c).cast<double>(); };
            return to_numpy(Field::interp_3Darrays(call, xs, ys, zs));
        }, "fn"_a, "x"_a, "y"_a, "z"_a,
           "fn(x, y, z) at every point of the 1-D coordinate arrays x, y, z: shape (len(x), len(y), len(z)).\n\n"
           "fn: a GridInterpolator or any callable returning a number. TypeError when it is not callable.")
        .def_static("map_data_lineartocosine", [](pyb::handle values, long Ny, double a, double b, bool plot) {
            const Axis1D v = axis_from_numpy(values, "values");
            // values only has to be 1-D here; its length against Ny is checked inside
            // map_data_lineartocosine.
            Axis1D mapped = Field::map_data_lineartocosine(v, Ny, a, b);
            // Plotting comes after mapping, so a failed mapping shows nothing. It uses mapped
            // before that array is moved into numpy.
            if (plot) plot_lineartocosine(v, mapped, Ny, a, b);
            return to_numpy(std::move(mapped));
        }, "values"_a, "Ny"_a, "a"_a, "b"_a, "plot"_a = false,
           "A wall-normal profile on Ny evenly spaced points from a to b, moved onto the cosine grid.\n\n"
           "The cosine grid clusters Ny points towards both ends: point k is (b + a)/2 - (b - a)/2\n"
           "cos(k pi / (Ny - 1)). Cubic-spline interpolation; returns Ny values. plot: show both profiles\n"
           "with matplotlib. ValueError unless len(values) == Ny >= 1.")
        .def_static("map_data_cosinetolinear", [](pyb::handle values, long Ny, double a, double b) {
            return to_numpy(Field::map_data_cosinetolinear(axis_from_numpy(values, "values"), Ny, a, b));
        }, "values"_a, "Ny"_a, "a"_a, "b"_a,
           "The inverse of map_data_lineartocosine: a profile on the cosine grid moved onto Ny evenly spaced\n"
           "points from a to b. ValueError unless len(values) == Ny >= 1.")
        .def("map_3Ddata_cosinetolinear", [](const Field& f, pyb::handle data, pyb::handle flipdir, pyb::handle Ny,
                                             pyb::handle a, pyb::handle b) {
            // data needs five axes and flipdir three flags. With Ny, a and b all None, cosine_from
            // passes no grid, and the field raises the ValueError the docstring describes.
            return to_numpy(f.map_3Ddata_cosinetolinear(fieldarray_from_numpy(data), three_flags(flipdir), cosine_from(Ny, a, b)));
        }, "data"_a, "flipdir"_a = std::vector<bool>{false, true, false}, "Ny"_a = pyb::none(), "a"_a = pyb::none(),
           "b"_a = pyb::none(),
           "Every y profile of the Field array `data` moved from the cosine grid onto the even one.\n\n"
           "Ny, a, b: the cosine grid, all three or none; this field's readers do not provide them, so\n"
           "without them it is a ValueError, as is data whose y axis is not Ny long. flipdir: only the y\n"
           "flag may be set. Prints each (x, z, record, component) it maps. Returns an array of data's shape.")
        .def("write_asciifield", [](Field& f, pyb::handle startrec, pyb::handle endrec, std::optional<std::string> writedir,
                                    bool maptocosine, pyb::handle flipdir, pyb::handle Ny, pyb::handle a, pyb::handle b,
                                    pyb::kwargs kw) {
            // Unlike write, this method requires both startrec and endrec. The cosine grid is
            // parsed as for map_3Ddata_cosinetolinear, so a partial Ny, a, b is rejected before
            // the field is asked to read anything.
            return f.write_asciifield(record_number(startrec), record_number(endrec), std::move(writedir), maptocosine,
                                      three_flags(flipdir), cosine_from(Ny, a, b), read_options(kw));
        }, "startrec"_a, "endrec"_a, "writedir"_a = pyb::none(), "maptocosine"_a = true,
           "flipdir"_a = std::vector<bool>{false, true, false}, "Ny"_a = pyb::none(), "a"_a = pyb::none(),
           "b"_a = pyb::none(), doc_write_asciifield);
}

}  // namespace kestory::py
