// Python binding of the ombrel helpers. The package in python/ombrel/ adds the
// parts that depend on Python types (integers left as they are, lists
// converted in place).
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/latex2utf.hpp"
#include "ombrel/misc.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace {

// Whole-number pieces reach Python through their decimal text, which py::int_ parses, so the value
// never passes through a fixed C++ integer type; every other piece is the std::string alternative
// and becomes a str.
py::object to_python(const ombrel::KeyPiece& piece) {
  if (const auto* number = std::get_if<ombrel::WholeNumber>(&piece)) return py::int_(py::str(number->str()));
  return py::str(std::get<std::string>(piece));
}

py::list alphanum_key(const std::string& text) {
  py::list pieces;
  for (const auto& piece : ombrel::alphanum_key(text)) pieces.append(to_python(piece));
  return pieces;
}

// When the text is not a whole number, the caller's own str object is returned, not a new one
// built from the converted std::string.
py::object tryint(const py::str& text) {
  const auto piece = ombrel::tryint(std::string(text));
  if (std::holds_alternative<ombrel::WholeNumber>(piece)) return to_python(piece);
  return text;
}

// Reorders the list's own items, as list.sort() would.
void sort_nicely(const py::list& items) {
  // Every item is type-checked before the list is touched, so a TypeError leaves the list exactly
  // as it was.
  std::vector<std::string> texts;
  for (const auto& item : items) {
    if (!py::isinstance<py::str>(item)) throw py::type_error("sort_nicely sorts a list of str");
    texts.push_back(item.cast<std::string>());
  }
  std::vector<py::object> originals;
  // References to the original objects are taken before the write-back, because the loop below
  // overwrites positions that later steps still read; the same str objects end up in the list.
  for (const auto& item : items) originals.push_back(py::reinterpret_borrow<py::object>(item));
  // order[i] is the original position of the item that belongs at position i; e.g. order [2, 0, 1]
  // moves the third item to the front.
  const auto order = ombrel::natural_order(texts);
  for (std::size_t i = 0; i < order.size(); ++i) items[i] = originals[order[i]];
}

// Membership as Python's `c in chars` would test it: only one-character
// strings can match a character.
bool is_str_in(const std::string& text, const py::iterable& chars) {
  // Non-str members and strings of any other length are skipped, because `c in chars` could never
  // hold for them.
  std::string charset;
  for (const auto& c : chars)
    if (py::isinstance<py::str>(c) && py::len(c) == 1) charset += c.cast<std::string>();
  return ombrel::is_str_in(text, charset);
}

// Raises OSError with errno and file name, so Python sees e.g. FileNotFoundError.
void translate_filesystem_error(std::exception_ptr error) {
  // A null pointer does nothing; any exception other than filesystem_error escapes the catch and
  // goes on to pybind11's other translators.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::filesystem::filesystem_error& e) {
    // Calling OSError with an errno as its first argument makes Python create the matching
    // subclass, e.g. ENOENT gives FileNotFoundError.
    const py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    const py::object value = e.path1().empty() ? os_error(e.code().value(), e.code().message())
                                               : os_error(e.code().value(), e.code().message(), e.path1().string());
    // The created instance's own type is raised, so except clauses see the subclass that OSError
    // chose rather than OSError itself.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), value.ptr());
  }
}

// Only the member named by is_callable is filled from replacement; the other keeps its empty
// value, and a replacement of the wrong kind makes the cast throw.
ombrel::Command make_command(bool is_callable, const py::object& replacement, int args_count) {
  ombrel::Command command{is_callable, "", args_count, {}};
  if (is_callable)
    command.function = replacement.cast<ombrel::Command::Function>();
  else
    command.replacement = replacement.cast<std::string>();
  return command;
}

py::object command_replacement(const ombrel::Command& command) {
  return command.is_callable ? py::cast(command.function) : py::cast(command.replacement);
}

void bind_latex(py::module_& m) {
  py::class_<ombrel::Command>(m, "Command")
      .def(py::init(&make_command), "is_callable"_a, "replacement"_a, "args_count"_a,
           "replacement: the fixed text, or for a callable command a function of args_count texts")
      .def_readonly("is_callable", &ombrel::Command::is_callable)
      .def_property_readonly("replacement", &command_replacement)
      .def_readonly("args_count", &ombrel::Command::args_count)
      .def("__repr__", [](const ombrel::Command& c) {
        // A function has no useful text form, so a placeholder is shown; fixed text is formatted
        // with !r to get Python's quoting.
        if (c.is_callable) return py::str("Command(True, <function>, {})").format(c.args_count);
        return py::str("Command(False, {!r}, {})").format(c.replacement, c.args_count);
      });

  m.def("latex2utf", &ombrel::latex2utf, "src"_a, "LaTeX formula to plain Unicode text.");
  m.def("cmd_mod", &ombrel::cmd_mod, "arg"_a, "Superscript form of a converted text.");
  m.def("cmd_sub", &ombrel::cmd_sub, "arg"_a, "Subscript form of a converted text.");
  // Two overloads share one name: pybind11 tries them in registration order, so two arguments
  // match this one and a single list matches the next.
  m.def("cmd_frac", py::overload_cast<std::string_view, std::string_view>(&ombrel::cmd_frac), "a"_a, "b"_a,
        "Fraction of two converted texts.");
  m.def("cmd_frac", py::overload_cast<const std::vector<std::string>&>(&ombrel::cmd_frac), "args"_a);
  m.def("is_str_in", &is_str_in, "text"_a, "chars"_a, "Whether every character of text is in chars.");
  m.attr("mod_symbols") = py::cast(ombrel::mod_symbols);
  m.attr("sub_symbols") = py::cast(ombrel::sub_symbols);
  m.attr("commands") = py::cast(ombrel::commands);
}

void bind_chdir(py::module_& m) {
  py::class_<ombrel::Chdir>(m, "Chdir", "Context manager: with Chdir(path): ... runs in path, then returns.")
      .def(py::init([](const std::filesystem::path& path) {
             // Built with std::defer_lock, so only __enter__ changes directory and merely creating
             // a Chdir has no effect.
             return std::make_unique<ombrel::Chdir>(path, std::defer_lock);
           }),
           "newPath"_a)
      .def("__enter__", [](ombrel::Chdir& self) -> ombrel::Chdir& {
            // Returns self so `with Chdir(p) as c` binds c to the same object; reference_internal
            // keeps that reference tied to self.
            self.enter();
            return self;
          }, py::return_value_policy::reference_internal)
      .def("__exit__", [](ombrel::Chdir& self, const py::args&) {
        self.leave();
        return false;  // exceptions from the block propagate
      });
}

void bind_misc(py::module_& m) {
  m.def("tryint", &tryint, "s"_a, "The whole number written in s, or s itself.");
  m.def("alphanum_key", &alphanum_key, "s"_a, "Natural sort key: text and int pieces.");
  m.def("sort_nicely", &sort_nicely, "l"_a, "Sorts the list in place in natural order.");
  m.def("pastel", py::overload_cast<std::string_view, double>(&ombrel::pastel), "colour"_a, "weight"_a = 2.4,
        "Pastel shade [r, g, b] of a colour name, code or three components.");
  m.def("pastel", py::overload_cast<const ombrel::Rgb&, double>(&ombrel::pastel), "colour"_a, "weight"_a = 2.4);
  m.def("get_colours", &ombrel::get_colours, "n"_a, "n colours from red over green to blue.");
  m.def("round_to_n", &ombrel::round_to_n, "x"_a, "p"_a, "Text of x with p significant digits.");
  m.def("latextounicode", py::overload_cast<std::string_view>(&ombrel::latextounicode), "s"_a);
  m.def("unicodetolatex", py::overload_cast<std::string_view>(&ombrel::unicodetolatex), "s"_a);
}

}  // namespace

PYBIND11_MODULE(_ombrel, m) {
  m.doc() = "Compiled part of the ombrel helper package.";
  // A local translator applies only to functions of this module, so other pybind11 modules keep
  // their own handling of filesystem_error.
  py::register_local_exception_translator(&translate_filesystem_error);
  bind_latex(m);
  bind_chdir(m);
  bind_misc(m);
}
