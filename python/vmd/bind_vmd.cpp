// Python bindings of the VMD export: VMDFields, VmdReformat, Chdir (a context
// manager) and WriteColorMap.
#include <memory>

#include "kestory/vmd/vmdfields.hpp"
#include "kestory/vmd/vmdreformat.hpp"
#include "python/core/bindings.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

// VMDFields uses pybind11's default unique_ptr holder, so each Python object owns its own
// instance; the exported field itself arrives as a shared_ptr.
void bind_vmdfields(pyb::module_& m) {
    pyb::class_<VMDFields>(m, "VMDFields", R"doc(
Prepares a results directory for VMD: the VMD scripts in fdir/vmd/, the
trajectory in DCD form, and in fdir/vmd/vol_data/ the files the scripts read
(vmd_header, vmd_intervals, colour_range, cmap.dat, DATA<rec>.dx).

VMDFields(field, fdir=None, scriptdir=None): reads fdir/simulation_progress
and the field's simulation header (Nsteps, initialstep, vmd_start*, vmd_end*,
vmd_skip). Call in this order: copy_tclfiles(), reformat(), write_vmd_header(),
write_vmd_intervals(), write_dx_range(component=0, clims=None),
writecolormap(cmap="RdYlBu_r").)doc")
        .def(pyb::init([](std::shared_ptr<Field> field, std::optional<std::string> fdir,
                          std::optional<std::string> scriptdir) {
                 // The factory returns by value and pybind11 moves the result into the new Python
                 // object; fdir and scriptdir arrive as empty optionals when given as None and are
                 // passed on unresolved.
                 return VMDFields(std::move(field), std::move(fdir), std::move(scriptdir));
             }),
             "fieldobj"_a, "fdir"_a = pyb::none(), "scriptdir"_a = pyb::none(),
             "Reads fdir/simulation_progress and the field's header; errors name the file.")
        .def("copy_tclfiles", &VMDFields::copy_tclfiles, "Creates vol_dir and copies the VMD scripts into vmd_dir.")
        .def("reformat", &VMDFields::reformat,
             "Converts vmd_temp.dcd to vmd_out.dcd when the run is unfinished and the raw file is newer.")
        .def("reformat_vmdtemp", &VMDFields::reformat_vmdtemp, "Converts vmd_temp.dcd to vmd_out.dcd now.")
        .def("write_vmd_header", &VMDFields::write_vmd_header, "vol_dir/vmd_header: tplot, delta_t, Nave, vmd_skip.")
        .def("write_vmd_intervals", &VMDFields::write_vmd_intervals,
             "vol_dir/vmd_intervals: start and end step of each interval; call before write_dx_range.")
        .def("write_dx_range", &VMDFields::write_dx_range, "component"_a = 0, "clims"_a = pyb::none(),
             "DX volumes of the records of every interval and colour_range (clims: (cmin, cmax), else the\n"
             "records are normalised and the limits are the largest mean minimum and maximum).")
        .def("writecolormap", &VMDFields::writecolormap, "cmap"_a = "RdYlBu_r",
             "vol_dir/cmap.dat: 1024 colours of the named colour map.")
        .def_readonly("fdir", &VMDFields::fdir, "Results directory (with a trailing \"/\") the export writes into.")
        .def_readonly("scriptdir", &VMDFields::scriptdir, "Folder holding vmd_tcl/ and vmd_reformat.f90.")
        .def_readonly("fieldobj", &VMDFields::fieldobj, "The field exported.")
        .def_readonly("vmdfile", &VMDFields::vmdfile, "\"vmd_out.dcd\".")
        .def_readonly("header", &VMDFields::header, "The field's simulation header.")
        .def_readonly("Nsteps", &VMDFields::Nsteps, "The header's Nsteps, or the step reached while the run is unfinished.")
        .def_readonly("initialstep", &VMDFields::initialstep, "The header's initialstep.")
        .def_readonly("finished", &VMDFields::finished, "Whether the run has reached its last step.")
        .def_readonly("vmd_skip", &VMDFields::vmd_skip, "Steps between trajectory frames (1 when the header has none).")
        .def_readonly("starts", &VMDFields::starts, "Start steps of the trajectory intervals that have begun.")
        .def_readonly("ends", &VMDFields::ends, "End steps of those intervals (the step reached for one still open).")
        .def_readonly("Nave", &VMDFields::Nave, "The field's plotfreq as text.")
        .def_readonly("vmd_dir", &VMDFields::vmd_dir, "fdir + \"vmd/\" (set by copy_tclfiles).")
        .def_readonly("vol_dir", &VMDFields::vol_dir, "fdir + \"vmd/vol_data/\" (set by copy_tclfiles).")
        .def_readonly("vmdintervals", &VMDFields::vmdintervals, "(start, end) pairs (set by write_vmd_intervals).");
}

// Registers the converter together with Chdir and vmd_data_dir; none of these three derives from
// another bound class.
void bind_reformat(pyb::module_& m) {
    pyb::class_<VmdReformat>(m, "VmdReformat", R"doc(
Converts a run's raw trajectory (fdir + fname, "vmd_temp.dcd") into the DCD
file VMD reads ("vmd_out.dcd") with the converter vmd_reformat.f90, compiled by
mpif90 into ~/.cache/quorvex (or $XDG_CACHE_HOME) once per source text.

VmdReformat(fdir, fname="vmd_temp.dcd", scriptdir=None) reads globalnp and the
three globaldomain lines after it from fdir/simulation_header; ScriptMissing
when scriptdir (default: the library's own data folder) has no vmd_reformat.f90.)doc")
        .def(pyb::init([](const std::string& fdir, const std::string& fname, std::optional<std::string> scriptdir) {
                 // fdir goes through with_slash so the stored fdir ends in "/", as its attribute
                 // docstring states; std::optional::value_or evaluates vmd_data_dir() on every
                 // call, but uses the result only when scriptdir is None.
                 return VmdReformat(with_slash(fdir), fname, scriptdir.value_or(vmd_data_dir()));
             }),
             "fdir"_a, "fname"_a = "vmd_temp.dcd", "scriptdir"_a = pyb::none(),
             "Reads the molecule count and domain; ScriptMissing without vmd_reformat.f90.")
        .def("reformat", &VmdReformat::reformat,
             "Converts; a failure raises an error naming the program and its exit status and leaves no output file.")
        .def("run_vmd", &VmdReformat::run_vmd, "Opens the converted trajectory in VMD.")
        .def_readonly("fdir", &VmdReformat::fdir, "Results directory, with a trailing \"/\".")
        .def_readonly("fname", &VmdReformat::fname, "The raw trajectory's name.")
        .def_readonly("scriptdir", &VmdReformat::scriptdir, "Folder holding vmd_reformat.f90.")
        .def_readonly("np", &VmdReformat::np, "Molecule count (globalnp).")
        .def_readonly("domain", &VmdReformat::domain, "The three domain lengths.")
        .def_readonly("Reformatted", &VmdReformat::Reformatted, "Whether reformat() produced the DCD.");

    // Chdir has the default unique_ptr holder, so the factory's std::make_unique hands ownership
    // straight to the Python object; the directory changes in the constructor, and __enter__
    // returns the same object with the reference policy, so "with Chdir(p) as c" binds c to it
    // rather than to a copy.
    pyb::class_<Chdir>(m, "Chdir", R"doc(
Changes the working directory for a with block and back on leaving it, also
by an error. A path not beginning with "/" or "." gets "./" in front.)doc")
        .def(pyb::init([](const std::string& path) { return std::make_unique<Chdir>(path); }), "path"_a,
             "Changes into path now; OSError when it cannot.")
        .def("__enter__", [](Chdir& c) -> Chdir& { return c; }, pyb::return_value_policy::reference,
             "The Chdir itself.")
        .def("__exit__", [](Chdir& c, const pyb::args&) {
            // __exit__ receives the exception type, value and traceback as args and ignores them;
            // the directory is restored whether or not the with block raised.
            c.restore();
            // Returning False tells Python not to suppress an exception from the with block, so
            // that exception propagates once the directory is restored.
            return false;
        }, "Changes back to the saved directory.")
        .def_property_readonly("saved", &Chdir::saved, "The working directory to change back to.")
        .def_property_readonly("target", &Chdir::target, "The directory changed into.");

    // Exposed so Python can locate the same folder that the VmdReformat constructor falls back on
    // when scriptdir is None.
    m.def("vmd_data_dir", &vmd_data_dir, "The library's folder holding vmd_tcl/ and vmd_reformat.f90.");
}

// WriteColorMap also has the default unique_ptr holder; outfile is the only member bound
// read-write.
void bind_colormap(pyb::module_& m) {
    pyb::class_<WriteColorMap>(m, "WriteColorMap", R"doc(
A named colour map ("RdYlBu_r", the viewer's, or "RdYlBu") sampled at N evenly
spaced positions, as the table the VMD scripts read: str() gives one line per
colour of red, green and blue, each followed by four blanks.)doc")
        .def(pyb::init<const std::string&, int>(), "cmap"_a = "RdYlBu_r", "N"_a = 1024,
             "Samples the named map N times; ValueError for an unknown name.")
        .def("write", &WriteColorMap::write, "fdir"_a = "./", "Writes fdir + \"cmap.dat\", replacing it.")
        .def("__str__", &WriteColorMap::text, "The cmap.dat text.")
        .def_readonly("N", &WriteColorMap::N, "Number of colours.")
        .def_property_readonly("colormap",
                               [](const WriteColorMap& w) {
                                   // Builds an N x 4 array with one row per sampled colour; with
                                   // the default N = 1024 the shape is (1024, 4).
                                   pyb::array_t<double> out({pyb::ssize_t(w.colormap.size()), pyb::ssize_t(4)});
                                   // mutable_unchecked<2> skips bounds and dimension checks on
                                   // each write; the loop indices stay inside the shape just
                                   // allocated.
                                   auto v = out.mutable_unchecked<2>();
                                   for (std::size_t i = 0; i < w.colormap.size(); ++i) {
                                       // Copies the three stored channels, indexed 0 to 2, of each
                                       // colour.
                                       for (std::size_t c = 0; c < 3; ++c) v(pyb::ssize_t(i), pyb::ssize_t(c)) = w.colormap[i][c];
                                       // The fourth column, alpha, is set to 1.0 (opaque) for
                                       // every row.
                                       v(pyb::ssize_t(i), 3) = 1.0;
                                   }
                                   return out;
                               },
                               "N colours as [red, green, blue, alpha] rows.")
        .def_readwrite("outfile", &WriteColorMap::outfile, "\"cmap.dat\".");
}

}  // namespace

// Binds the field export, the converter with its helpers, and the colour map in turn; the three
// groups do not refer to one another's classes.
void bind_vmd(pyb::module_& m) {
    bind_vmdfields(m);
    bind_reformat(m);
    bind_colormap(m);
}

}  // namespace kestory::py
