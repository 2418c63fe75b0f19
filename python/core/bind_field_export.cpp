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

std::array<bool, 3> three_flags(const pyb::handle& obj) {
    auto flags = obj.cast<std::vector<bool>>();
    if (flags.size() != 3) throw pyb::value_error("flipdir needs one flag per spatial axis (three), got " + std::to_string(flags.size()));
    return {flags[0], flags[1], flags[2]};
}

// Ny, a and b come together or not at all.
std::optional<CosineGrid> cosine_from(const pyb::handle& Ny, const pyb::handle& a, const pyb::handle& b) {
    const int given = !Ny.is_none() + !a.is_none() + !b.is_none();
    if (given == 0) return std::nullopt;
    if (given != 3) throw pyb::value_error("the cosine grid needs all of Ny, a and b");
    return CosineGrid{Ny.cast<long>(), a.cast<double>(), b.cast<double>()};
}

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

void plot_lineartocosine(const Axis1D& values, const Axis1D& mapped, long Ny, double a, double b) {
    auto plt = pyb::module_::import("matplotlib.pyplot");
    plt.attr("plot")(to_numpy(linspace(a, b, Ny)), to_numpy(Axis1D(values)), "-o", "label"_a = "lineartocosine Before");
    plt.attr("plot")(to_numpy(numerics::cosine_grid(Ny, a, b)), to_numpy(Axis1D(mapped)), "x",
                     "label"_a = "lineartocosine After");
    plt.attr("legend")();
    plt.attr("show")();
}

}  // namespace

void bind_field_export(pyb::module_& m, pyb::class_<Field, std::shared_ptr<Field>>& cls) {
    pyb::class_<GridInterpolator>(m, "GridInterpolator")
        .def("__call__", pyb::vectorize([](const GridInterpolator* fn, double x, double y, double z) { return (*fn)(x, y, z); }),
             "x"_a, "y"_a, "z"_a)
        .def_property_readonly("grid", [](const GridInterpolator& fn) { return grid_list(fn.grid()); });

    cls.def("family", &Field::family)
        .def("write", [](Field& f, pyb::handle data, const std::string& fdir, const std::string& fname, pyb::handle startrec,
                         pyb::handle endrec, pyb::kwargs kw) {
            f.write(fieldarray_from_numpy(data), fdir, fname, write_options_from(startrec, endrec, kw));
        }, "data"_a, "fdir"_a, "fname"_a, "startrec"_a = 0, "endrec"_a = pyb::none())
        .def("write_dx_file", [](Field& f, pyb::handle startrec, pyb::handle endrec, std::optional<std::string> writedir,
                                 long component, bool norm, std::optional<std::vector<double>> origin, pyb::kwargs kw) {
            auto [lo, hi] = f.write_dx_file(record_number(startrec), record_number(endrec), std::move(writedir), component,
                                            norm, std::move(origin), read_options(kw));
            return pyb::make_tuple(lo, hi);
        }, "startrec"_a, "endrec"_a, "writedir"_a = pyb::none(), "component"_a = 0, "norm"_a = false,
           "origin"_a = pyb::none())
        .def("cellcentre2vertex", [](const Field& f, pyb::handle celldata, const std::string& method) {
            return to_numpy(f.cellcentre2vertex(array3_from_numpy(celldata), method));
        }, "celldata"_a, "method"_a = "zoom")
        .def("cellcentre2surface", [](const Field& f, pyb::handle celldata, const std::string& method) {
            return to_numpy(f.cellcentre2surface(array3_from_numpy(celldata), method));
        }, "celldata"_a, "method"_a = "interp")
        .def("field_interpolator", [](const Field& f, pyb::handle celldata) {
            return f.field_interpolator(array3_from_numpy(celldata));
        }, "celldata"_a)
        .def_static("interp_3Darrays", [](pyb::object fn, pyb::handle x, pyb::handle y, pyb::handle z) {
            const Axis1D xs = axis_from_numpy(x, "x"), ys = axis_from_numpy(y, "y"), zs = axis_from_numpy(z, "z");
            if (pyb::isinstance<GridInterpolator>(fn)) {
                const auto& g = fn.cast<const GridInterpolator&>();
                return to_numpy(Field::interp_3Darrays(std::cref(g), xs, ys, zs));
            }
            if (!PyCallable_Check(fn.ptr())) throw pyb::type_error("interp_3Darrays needs a callable fn(x, y, z)");
            auto call = [&fn](double a, double b, double c) { return fn(a, b, c).cast<double>(); };
            return to_numpy(Field::interp_3Darrays(call, xs, ys, zs));
        }, "fn"_a, "x"_a, "y"_a, "z"_a)
        .def_static("map_data_lineartocosine", [](pyb::handle values, long Ny, double a, double b, bool plot) {
            const Axis1D v = axis_from_numpy(values, "values");
            Axis1D mapped = Field::map_data_lineartocosine(v, Ny, a, b);
            if (plot) plot_lineartocosine(v, mapped, Ny, a, b);
            return to_numpy(std::move(mapped));
        }, "values"_a, "Ny"_a, "a"_a, "b"_a, "plot"_a = false)
        .def_static("map_data_cosinetolinear", [](pyb::handle values, long Ny, double a, double b) {
            return to_numpy(Field::map_data_cosinetolinear(axis_from_numpy(values, "values"), Ny, a, b));
        }, "values"_a, "Ny"_a, "a"_a, "b"_a)
        .def("map_3Ddata_cosinetolinear", [](const Field& f, pyb::handle data, pyb::handle flipdir, pyb::handle Ny,
                                             pyb::handle a, pyb::handle b) {
            return to_numpy(f.map_3Ddata_cosinetolinear(fieldarray_from_numpy(data), three_flags(flipdir), cosine_from(Ny, a, b)));
        }, "data"_a, "flipdir"_a = std::vector<bool>{false, true, false}, "Ny"_a = pyb::none(), "a"_a = pyb::none(),
           "b"_a = pyb::none())
        .def("write_asciifield", [](Field& f, pyb::handle startrec, pyb::handle endrec, std::optional<std::string> writedir,
                                    bool maptocosine, pyb::handle flipdir, pyb::handle Ny, pyb::handle a, pyb::handle b,
                                    pyb::kwargs kw) {
            return f.write_asciifield(record_number(startrec), record_number(endrec), std::move(writedir), maptocosine,
                                      three_flags(flipdir), cosine_from(Ny, a, b), read_options(kw));
        }, "startrec"_a, "endrec"_a, "writedir"_a = pyb::none(), "maptocosine"_a = true,
           "flipdir"_a = std::vector<bool>{false, true, false}, "Ny"_a = pyb::none(), "a"_a = pyb::none(),
           "b"_a = pyb::none());
}

}  // namespace kestory::py
