// Python surface of the OpenFOAM field-file and mesh parsers. The functions
// live in the submodules OF_field_parser and OF_mesh_parser (importable as
// kestory.OF_field_parser ...) and at the package's top level.
#include <pybind11/functional.h>

#include "bindings.hpp"
#include "kestory/openfoam/of_field_parser.hpp"
#include "kestory/openfoam/of_mesh_parser.hpp"

namespace kestory::py {

namespace {

using namespace pybind11::literals;

// Takes the variant by value so an Array can be moved into to_numpy. A double becomes a Python
// float, an Array becomes a NumPy array, and any other alternative becomes None.
pyb::object value_object(FoamValue v) {
    if (std::holds_alternative<double>(v)) return pyb::float_(std::get<double>(v));
    if (std::holds_alternative<Array>(v)) return to_numpy(std::move(std::get<Array>(v)));
    return pyb::none();
}

// Builds one nested dict per patch, keyed by entry name. The data is taken by value so each entry
// can be moved into value_object.
pyb::dict boundary_object(BoundaryData data) {
    pyb::dict out;
    for (auto& [patch, entries] : data) {
        pyb::dict e;
        for (auto& [key, value] : entries) e[pyb::str(key)] = value_object(std::move(value));
        out[pyb::str(patch)] = e;
    }
    return out;
}

// Lines as Python gives them: a sequence of bytes (or str) lines, each with its
// line end, or one bytes object holding them all.
FoamLines lines_from(const pyb::handle& obj) {
    // A single bytes object is used whole as the text.
    if (pyb::isinstance<pyb::bytes>(obj)) return FoamLines::from_text(std::string(obj.cast<pyb::bytes>()));
    // Otherwise the items are concatenated with no separator, so each must carry its own line end.
    // For example, [b"a\n", "b\n"] gives "a\nb\n", while ["a", "b"] becomes "ab". An item that is
    // neither bytes nor str raises a cast error.
    std::string text;
    for (auto item : obj) {
        if (pyb::isinstance<pyb::bytes>(item)) text += std::string(item.cast<pyb::bytes>());
        else text += item.cast<std::string>();
    }
    return FoamLines::from_text(text);
}

// Lines always come back as bytes, whatever form the caller passed in.
pyb::list lines_object(const FoamLines& lines) {
    pyb::list out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto l = lines.line(i);
        out.append(pyb::bytes(l.data(), l.size()));
    }
    return out;
}

// An empty optional becomes None. An Array becomes a NumPy array, and any other T is cast by
// pybind11.
template <class T>
pyb::object optional_object(std::optional<T> v) {
    if (!v) return pyb::none();
    // if constexpr chooses the branch at compile time, so to_numpy is only instantiated when T is
    // Array.
    if constexpr (std::is_same_v<T, Array>) return to_numpy(std::move(*v));
    else return pyb::cast(std::move(*v));
}

// Each Boundary is cast to the Python Boundary class registered in bind_mesh_parser. That
// registration must exist before this is called.
pyb::dict patches_object(const PatchList& patches) {
    pyb::dict out;
    for (const auto& [name, b] : patches) out[pyb::str(name)] = pyb::cast(b);
    return out;
}

void bind_field_parser(pyb::module_& m) {
    // max_lines defaults to 20, and the lines argument accepts any form that lines_from accepts.
    m.def("is_binary_format", [](const pyb::handle& lines, std::size_t max_lines) { return is_binary_format(lines_from(lines), max_lines); },
          "lines"_a, "max_lines"_a = 20);
    m.def("parse_data_uniform", [](const pyb::handle& line) {
        // The single line may be bytes or str.
        const std::string text = pyb::isinstance<pyb::bytes>(line) ? std::string(line.cast<pyb::bytes>()) : line.cast<std::string>();
        return value_object(parse_data_uniform(text));
    }, "line"_a);
    m.def("parse_data_nonuniform", [](const pyb::handle& lines, std::size_t entry, std::size_t last, bool binary) {
        return to_numpy(parse_data_nonuniform(lines_from(lines), entry, last, binary));
    }, "lines"_a, "entry"_a, "last"_a, "binary"_a);
    m.def("split_boundary_content", [](const pyb::handle& lines) {
        pyb::dict out;
        // Each patch name maps to a (first, last) tuple of its line range.
        for (const auto& p : split_boundary_content(lines_from(lines))) out[pyb::str(p.name)] = pyb::make_tuple(p.first, p.last);
        return out;
    }, "lines"_a);
    m.def("parse_internal_field_content", [](const pyb::handle& lines) { return value_object(parse_internal_field_content(lines_from(lines))); }, "lines"_a);
    m.def("parse_boundary_content", [](const pyb::handle& lines) { return boundary_object(parse_boundary_content(lines_from(lines))); }, "lines"_a);
    m.def("parse_internal_field", [](const std::string& path) { return value_object(parse_internal_field(path)); }, "path"_a);
    // The explicit pyb::object return type lets the two branches, a dict and None, share one type.
    // An empty result from parse_boundary_field gives None.
    m.def("parse_boundary_field", [](const std::string& path) -> pyb::object {
        auto b = parse_boundary_field(path);
        return b ? pyb::object(boundary_object(std::move(*b))) : pyb::none();
    }, "path"_a);
    // Returns None when parse_field_all finds nothing, otherwise an (internal field, boundary
    // dict) tuple.
    m.def("parse_field_all", [](const std::string& path) -> pyb::object {
        auto all = parse_field_all(path);
        if (!all) return pyb::none();
        return pyb::make_tuple(value_object(std::move(all->first)), boundary_object(std::move(all->second)));
    }, "path"_a);
}

template <class Parser>
auto content_parser(Parser parser) {
    // Wraps a static FoamMesh parser: it converts Python lines with lines_from and turns the
    // optional result into None, a NumPy array or a cast value.
    return [parser](const pyb::handle& lines, bool binary, std::size_t first_line) {
        return optional_object(parser(lines_from(lines), binary, first_line));
    };
}

void bind_mesh_parser(pyb::module_& m) {
    m.def("is_integer", [](const pyb::handle& text) {
        const std::string t = pyb::isinstance<pyb::bytes>(text) ? std::string(text.cast<pyb::bytes>()) : text.cast<std::string>();
        return is_integer(t);
    }, "text"_a);
    pyb::class_<Boundary>(m, "Boundary")
        .def(pyb::init<std::string, Label, Label, Label>(), "type"_a, "num"_a, "start"_a, "id"_a)
        .def_readonly("type", &Boundary::type)
        .def_readonly("num", &Boundary::num)
        .def_readonly("start", &Boundary::start)
        .def_readonly("id", &Boundary::id)
        .def("__iter__", [](const Boundary& b) { return pyb::iter(pyb::make_tuple(b.type, b.num, b.start, b.id)); })
        .def("__eq__", [](const Boundary& a, const Boundary& b) {
            // Two boundaries are equal only if all four fields match.
            return a.type == b.type && a.num == b.num && a.start == b.start && a.id == b.id;
        })
        .def("__repr__", [](const Boundary& b) {
            return "Boundary(type='" + b.type + "', num=" + std::to_string(b.num) + ", start=" + std::to_string(b.start) +
                   ", id=" + std::to_string(b.id) + ")";
        });
    auto mesh = pyb::class_<FoamMesh, std::shared_ptr<FoamMesh>>(m, "FoamMesh");
    mesh.def(pyb::init<const std::string&>(), "case_dir"_a)
        .def_readonly("path", &FoamMesh::path)
        .def_property_readonly("boundary", [](const FoamMesh& f) { return patches_object(f.boundary); })
        .def_property_readonly("points", [](const FoamMesh& f) { return to_numpy(Array(f.points)); })
        .def_readonly("faces", &FoamMesh::faces)
        .def_readonly("owner", &FoamMesh::owner)
        .def_readonly("neighbour", &FoamMesh::neighbour)
        .def_readonly("num_point", &FoamMesh::num_point)
        .def_readonly("num_face", &FoamMesh::num_face)
        .def_readonly("num_inner_face", &FoamMesh::num_inner_face)
        .def_readonly("num_cell", &FoamMesh::num_cell)
        .def_readonly("cell_faces", &FoamMesh::cell_faces)
        .def_readonly("cell_neighbour", &FoamMesh::cell_neighbour)
        .def_property_readonly("cell_centres", [](const FoamMesh& f) { return value_object(f.cell_centres); })
        .def_property_readonly("cell_volumes", [](const FoamMesh& f) { return value_object(f.cell_volumes); })
        .def_property_readonly("face_areas", [](const FoamMesh& f) { return value_object(f.face_areas); })
        .def("read_cell_centres", &FoamMesh::read_cell_centres, "path"_a)
        .def("read_cell_volumes", &FoamMesh::read_cell_volumes, "path"_a)
        .def("read_face_areas", &FoamMesh::read_face_areas, "path"_a)
        .def("cell_neighbour_cells", [](const FoamMesh& f, Label i) {
            // The index is checked against cell_neighbour's size first, so a negative or too-large
            // i raises IndexError before reaching C++.
            if (i < 0 || i >= static_cast<Label>(f.cell_neighbour.size())) throw pyb::index_error("cell " + std::to_string(i) + " out of range");
            return f.cell_neighbour_cells(i);
        }, "i"_a)
        .def("is_cell_on_boundary", &FoamMesh::is_cell_on_boundary, "i"_a, "patchname"_a = pyb::none())
        .def("is_face_on_boundary", &FoamMesh::is_face_on_boundary, "i"_a, "patchname"_a = pyb::none())
        .def("boundary_cells", &FoamMesh::boundary_cells, "patchname"_a)
        .def_static("parse_points_content", content_parser(&FoamMesh::parse_points_content), "lines"_a, "binary"_a, "first_line"_a = 10)
        .def_static("parse_faces_content", content_parser(&FoamMesh::parse_faces_content), "lines"_a, "binary"_a, "first_line"_a = 10)
        .def_static("parse_owner_neighbour_content", content_parser(&FoamMesh::parse_owner_neighbour_content), "lines"_a, "binary"_a, "first_line"_a = 10)
        .def_static("parse_cellProcAddressing_content", content_parser(&FoamMesh::parse_cellProcAddressing_content), "lines"_a, "binary"_a, "first_line"_a = 10)
        .def_static("parse_boundary_content", [](const pyb::handle& lines, bool binary, std::size_t first_line) {
            return patches_object(FoamMesh::parse_boundary_content(lines_from(lines), binary, first_line));
        }, "lines"_a, "binary"_a, "first_line"_a = 10)
        .def_static("parse_mesh_file", [](const std::string& path, const pyb::object& parser) -> pyb::object {
            // When read_mesh_lines returns nothing, the call gives None. Otherwise parser receives
            // the lines as a list of bytes plus the binary flag. For example,
            // FoamMesh.parse_points_content fits because its first_line defaults to 10.
            auto lines = FoamMesh::read_mesh_lines(path);
            if (!lines) return pyb::none();
            return parser(lines_object(*lines), is_binary_format(*lines));
        }, "path"_a, "parser"_a);
}

pyb::module_ submodule(pyb::module_& m, const char* name, const char* doc) {
    auto sub = m.def_submodule(name, doc);
    // Adding the submodule to sys.modules under "kestory.<name>" is what makes `import
    // kestory.OF_field_parser` find it.
    pyb::module_::import("sys").attr("modules")[pyb::str(std::string("kestory.") + name)] = sub;
    return sub;
}

}  // namespace

void bind_openfoam_parsers(pyb::module_& m) {
    // Both submodules are created and filled before the re-export loops below read attributes from
    // them.
    auto field = submodule(m, "OF_field_parser", "Readers of OpenFOAM field files (internal field, boundary patches).");
    auto mesh = submodule(m, "OF_mesh_parser", "Reader of OpenFOAM's polyMesh and its topology.");
    bind_field_parser(field);
    bind_mesh_parser(mesh);
    // Only the listed names are copied to the top level, as the same objects; the submodule's
    // parse_boundary_content is not among them.
    for (const char* name : {"is_binary_format", "parse_data_uniform", "parse_data_nonuniform", "split_boundary_content",
                             "parse_internal_field_content", "parse_internal_field", "parse_boundary_field", "parse_field_all"})
        m.attr(name) = field.attr(name);
    // The Boundary and FoamMesh classes are exposed at top level as the same class objects.
    for (const char* name : {"is_integer", "Boundary", "FoamMesh"}) m.attr(name) = mesh.attr(name);
}

}  // namespace kestory::py
