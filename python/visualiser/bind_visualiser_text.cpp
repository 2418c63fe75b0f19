// The viewer's text exports without a window: script templates and the CSV table.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <span>
#include <string>

#include "kestory/visualiser/text/csvtable.hpp"
#include "kestory/visualiser/text/scripttemplates.hpp"

namespace pyb = pybind11;
using namespace pybind11::literals;

namespace kestory::py {
namespace {

using DoubleArray = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>;

// Views the array's buffer without copying: DoubleArray's c_style and forcecast flags make
// pybind11 convert lists, integer arrays or strided views into a C-contiguous double array first,
// so data() covers all size() values in row order, e.g. a 2 x 3 array gives a span of 6.
std::span<const double> flat(const DoubleArray& a) { return {a.data(), static_cast<std::size_t>(a.size())}; }

// The directory that holds this package, symbolic links resolved.
std::string package_parent_dir() {
    // os.path.realpath resolves links in kestory.__file__; the first dirname yields the package
    // folder and the second yields its parent, which is returned.
    auto os_path = pyb::module_::import("os.path");
    pyb::object init = pyb::module_::import("kestory").attr("__file__");
    pyb::object pkg = os_path.attr("dirname")(os_path.attr("realpath")(init));
    return pyb::str(os_path.attr("dirname")(pkg)).cast<std::string>();
}

}  // namespace

void bind_visualiser_text(pyb::module_& m) {
    m.def("minimalscript", &kestory::minimalscript, "scripttype"_a, "plottype"_a, "fdir"_a, "ppdir"_a, "fieldname"_a,
          "startrec"_a, "endrec"_a, "comp"_a, "norm"_a, "bins"_a, "binwidth"_a, "errors"_a = false,
          "Text of a stand-alone script that reproduces a profile or contour view.");
    m.def("writedatacsv",
          [](const std::string& fpath, const DoubleArray& x, const DoubleArray& y) {
              kestory::write_csv_table(fpath, flat(x), flat(y));
          },
          "fpath"_a, "x"_a, "y"_a, "Writes the points of a line as the viewer's CSV table.");
    m.def("writescript",
          [](const std::string& fpath, const std::string& plottype, const std::string& fdir, const std::string& fieldname,
             long rec, long recwidth, long component, long normal, long bin, long binwidth, std::optional<std::string> ppdir,
             bool errors) {
              // ScriptView is filled positionally, so this argument order has to match the order
              // of its members; errors is assigned separately on the next line.
              kestory::ScriptView view{plottype, fdir, fieldname, rec, recwidth, component, normal, bin, binwidth};
              view.errors = errors;
              // When ppdir is None, the package's parent folder is used instead, and it is looked
              // up only at this call.
              kestory::write_script_for_view(fpath, view, ppdir ? *ppdir : package_parent_dir());
          },
          "fpath"_a, "plottype"_a, "fdir"_a, "fieldname"_a, "rec"_a, "recwidth"_a, "component"_a, "normal"_a, "bin"_a,
          "binwidth"_a, "ppdir"_a = pyb::none(), "errors"_a = false,
          "Writes the script of a viewer view (records rec-recwidth ... rec+recwidth); the language follows the extension.");
}

}  // namespace kestory::py
