// The grid check behind comparing two runs (kestory.difference uses it).
#include "kestory/core/gridmatch.hpp"
#include "python/core/bindings.hpp"

namespace kestory::py {

using namespace pybind11::literals;

namespace {

// A list of 1-D coordinate arrays (a field's grid, or a profile's positions in a list of one).
std::vector<Axis1D> axes_from_python(const pyb::sequence& axes, const char* what) {
    // Each entry is converted and copied into its own axis, so the axes may differ in length. An
    // empty sequence gives an empty list. An entry that is not 1-D, such as a bare number, fails
    // with the caller's label.
    std::vector<Axis1D> out;
    for (const pyb::handle item : axes) {
        auto arr = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>::ensure(item);
        if (!arr || arr.ndim() != 1) throw pyb::value_error(std::string(what) + " must be a list of 1-D coordinate arrays");
        Axis1D axis = zeros_of<Axis1D>(Axis1D::shape_type{static_cast<std::size_t>(arr.size())});
        std::copy(arr.data(), arr.data() + arr.size(), axis.data());
        out.push_back(std::move(axis));
    }
    return out;
}

}  // namespace

void bind_gridmatch(pyb::module_& m) {
    m.def("same_grid",
          [](const pyb::sequence& a, const pyb::sequence& b) {
              // Both grids are converted before they are compared, so malformed input raises
              // ValueError instead of returning False.
              return same_grid(axes_from_python(a, "grid_a"), axes_from_python(b, "grid_b"));
          },
          "grid_a"_a, "grid_b"_a,
          "Whether two grids (lists of coordinate arrays) have the same bins, coordinates equal within rounding.");
    m.def("check_same_grid",
          [](const pyb::sequence& a, const pyb::sequence& b, const std::string& name_a, const std::string& name_b) {
              // Returns None when the grids match; name_a and name_b appear only in the
              // DataMismatch message.
              check_same_grid(axes_from_python(a, "grid_a"), axes_from_python(b, "grid_b"), name_a, name_b);
          },
          "grid_a"_a, "grid_b"_a, "name_a"_a = "A", "name_b"_a = "B",
          "Raises DataMismatch naming both runs and their grids (shape and extent) when the grids differ.");
}

}  // namespace kestory::py
