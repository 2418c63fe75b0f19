// Python bindings of the OpenFOAM source: the dictionary, mesh and field-file
// parsers, the case reader, the fields and the catalogue.
#include "python/core/bindings.hpp"
#include "kestory/openfoam/of_dictionary.hpp"
#include "ombrel/text.hpp"
#include <pybind11/functional.h>
#include "kestory/openfoam/of_field_parser.hpp"
#include "kestory/openfoam/of_mesh_parser.hpp"
#include "kestory/openfoam/openfoam_rawdata.hpp"
#include "kestory/openfoam/openfoam_fields.hpp"
#include "kestory/openfoam/openfoam_postproc.hpp"

namespace kestory::py {

namespace dictionary {
namespace {
using namespace pybind11::literals;

// Whichever alternative the OFToken variant holds is cast with pybind11's default conversion for
// that C++ type, so a token keeps the kind the tokenizer gave it.
pyb::object token_object(const OFToken& t) {
    return std::visit([](const auto& v) { return pyb::object(pyb::cast(v)); }, t);
}

// An OFList is converted token by token into a flat Python list, in the same order.
pyb::list list_object(const OFList& l) {
    pyb::list out;
    for (const auto& t : l) out.append(token_object(t));
    return out;
}

// Declared ahead because dict_object and value_object call each other while walking nested
// dictionary levels.
pyb::object value_object(const OFValue& value);

// Walks keys() and value(i) by the same index, so the Python dict keeps the file order of entries;
// if a key appeared twice, Python would keep its first position with the later value.
pyb::dict dict_object(const OFDict& d) {
    pyb::dict out;
    for (std::size_t i = 0; i < d.size(); ++i) out[pyb::str(d.keys()[i])] = value_object(d.value(i));
    return out;
}

// The first accessor that returns non-null picks the kind: text gives str, list a flat list, lists
// a list of lists, dict a nested dict. A value with none of these, such as a bare word according
// to header_parser's docstring, becomes None.
pyb::object value_object(const OFValue& value) {
    if (const auto* s = value.text()) return pyb::str(*s);
    if (const auto* l = value.list()) return list_object(*l);
    if (const auto* ls = value.lists()) {
        pyb::list out;
        for (const auto& l : *ls) out.append(list_object(l));
        return out;
    }
    if (const auto* d = value.dict()) return dict_object(*d);
    return pyb::none();
}

// Only each OFLine's text is kept; its line number does not reach Python.
std::vector<std::string> line_texts(const std::vector<OFLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

// Python passes plain lines; they are stripped and numbered as they come.
OFValue parse_lines(const std::vector<std::string>& texts) {
    // number advances before the empty check, so blank inputs still use up a number and each kept
    // line carries its position in the caller's list; e.g. for ["a {", "", "b 1;"] the line "b 1;"
    // keeps number 3.
    std::vector<OFLine> lines;
    long number = 0;
    for (const auto& t : texts) {
        ++number;
        std::string stripped = ombrel::trim(t);
        if (!stripped.empty()) lines.push_back({std::move(stripped), number});
    }
    // The text "<lines>" is passed as the source's name because these lines come from no file.
    OFLineSource source(std::move(lines), "<lines>");
    return header_parser(source);
}

// writeControl, writeInterval and deltaT are copied from stored members, while first_write_time
// comes from calling the OFWriteControl's own method.
pyb::dict write_control_object(const OFWriteControl& w) {
    return pyb::dict("writeControl"_a = w.writeControl, "writeInterval"_a = w.writeInterval, "deltaT"_a = w.deltaT,
                     "first_write_time"_a = w.first_write_time());
}

}  // namespace

// Binds the case-header class and the free dictionary functions onto m itself, not onto a
// submodule.
void bind_openfoam_dictionary(pyb::module_& m) {
    // Registered as a subclass of HeaderData with a shared_ptr holder, so Python sees instances as
    // HeaderData; dynamic_attr lets Python code set extra attributes on them.
    pyb::class_<openfoam_HeaderData, HeaderData, std::shared_ptr<openfoam_HeaderData>>(m, "openfoam_HeaderData",
                                                                                        "The dictionaries of an OpenFOAM case, parsed.\n\n"
                                                                                        "Every file of constant/ and system/ and constant/polyMesh/blockMeshDict, by base\n"
                                                                                        "name in headerDict; files that are not there are passed over.",
                                                                                        pyb::dynamic_attr())
        .def(pyb::init<const std::string&, bool>(), "fdir"_a, "readfields"_a = false,
             "Parses the case fdir's dictionaries; readfields: also the field files of 0/.")
        .def_readonly("fdir", &openfoam_HeaderData::fdir, "str: the case directory, ending in \"/\".")
        .def_property_readonly("headerDict", [](const openfoam_HeaderData& h) { return dict_object(h.headerDict); },
                               "dict: dictionary base name -> its parsed top level (dicts, lists, text).")
        .def("get_header_files", &openfoam_HeaderData::get_header_files,
             "The paths parsed: the entries of constant/ and system/, then constant/polyMesh/blockMeshDict.")
        .def("get_field_files", &openfoam_HeaderData::get_field_files, "The files of 0/ that have a class line.")
        .def("path_of", &openfoam_HeaderData::path_of, "name"_a, "The path dictionary `name` was read from; \"\" when it was not read.")
        .def("entry", [](const openfoam_HeaderData& h, const std::string& name, const std::string& key) {
            // The C++ entry is converted by value_object, so the Python type follows what was
            // parsed: str, list, list of lists, dict or None.
            return value_object(h.entry(name, key));
        }, "name"_a, "key"_a,
           "The top-level entry `key` of dictionary `name`. FileNotFoundError when the dictionary was not\n"
           "parsed, HeaderKeyError naming the file and key when the entry is absent.")
        .def("write_control", [](const openfoam_HeaderData& h) { return write_control_object(h.write_control()); },
             "controlDict's writeControl, writeInterval and deltaT, and first_write_time, as a dict.\n\n"
             "ValueError naming the file when writeControl is missing or not a time-based kind.")
        .def("__repr__", [](const openfoam_HeaderData& h) {
            // The count shown is the size of headerDict, one per dictionary that was parsed.
            return "<openfoam_HeaderData " + h.fdir + ": " + std::to_string(h.headerDict.size()) + " dictionaries>";
        });

    // The string's tokens go through list_object, so each arrives in Python as the type its
    // variant alternative holds.
    m.def("stringtolist", [](const std::string& text) { return list_object(stringtolist(text)); }, "text"_a,
          "The tokens of `text` as a list, \"(\" and \")\" removed and split on white space: each an int,\n"
          "else a float, else the str.");
    // Only texts are returned; when they are passed on to header_parser, its numbering counts
    // positions in this list, which differ from file line numbers wherever lines were skipped.
    m.def("lines_generator_strip", [](const std::string& path) { return line_texts(lines_generator_strip_file(path)); }, "path"_a,
          "The lines of the dictionary file `path` as a list of str: \"//\" and \"/* ... */\" comments removed\n"
          "(not inside \"...\"), bytes that are not UTF-8 dropped, each line stripped, empty lines skipped.\n\n"
          "FileNotFoundError when the file is missing, OSError when it cannot be read, ValueError naming\n"
          "the file and line for a \"/*\" comment that is never closed.");
    // Runs through parse_lines, which strips and numbers the lines before header_parser sees them,
    // then converts the result with value_object.
    m.def("header_parser", [](const std::vector<std::string>& lines) { return value_object(parse_lines(lines)); }, "lines"_a,
          "One level of an OpenFOAM dictionary parsed from `lines` (str as lines_generator_strip gives them;\n"
          "each is stripped, empty ones skipped): a dict in file order, or a list of lists for a level of\n"
          "value groups.\n\n"
          "Values: None for a bare word, the str for \"key value;\", the stringtolist tokens for\n"
          "\"key [dims] v ...;\", a list of lists for \"key (...) (...)\", and for a key followed by \"{\" or\n"
          "\"(\" on its own line the nested level. A lone number (the count line of a long list) ends the\n"
          "level: list bodies are for the mesh and field parsers. A two-word line without \";\" is skipped\n"
          "with a printed message; nothing is raised.");
    // The file is read and parsed entirely on the C++ side; only the final value is converted to
    // Python.
    m.def("parse_dictionary_file", [](const std::string& path) { return value_object(parse_dictionary_file(path)); }, "path"_a,
          "The dictionary file `path` parsed: header_parser on its lines_generator_strip lines.\n\n"
          "FileNotFoundError when the file is missing, OSError when it cannot be read, ValueError naming\n"
          "the file and line for a \"/*\" comment that is never closed.");
}
}  // namespace dictionary

namespace parsers {
namespace {

using namespace pybind11::literals;

// A double becomes a float and an Array is moved into to_numpy; a value holding neither
// alternative becomes None, which is how an unread field such as cell_centres shows in Python.
pyb::object value_object(FoamValue v) {
    if (std::holds_alternative<double>(v)) return pyb::float_(std::get<double>(v));
    if (std::holds_alternative<Array>(v)) return to_numpy(std::move(std::get<Array>(v)));
    return pyb::none();
}

// Takes the data by value so each entry's array can be moved, not copied, into value_object; the
// result nests two dicts, patch name to entry key to value.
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
    // A single bytes object goes to FoamLines::from_text whole, to be split there.
    if (pyb::isinstance<pyb::bytes>(obj)) return FoamLines::from_text(std::string(obj.cast<pyb::bytes>()));
    // A sequence is joined back into one text with items taken as they are, so each item must
    // carry its own line end or it runs into the next; a str item goes through pybind11's UTF-8
    // conversion, and any other type makes the cast fail.
    std::string text;
    for (auto item : obj) {
        if (pyb::isinstance<pyb::bytes>(item)) text += std::string(item.cast<pyb::bytes>());
        else text += item.cast<std::string>();
    }
    return FoamLines::from_text(text);
}

// Each line becomes a bytes object, the form in which parse_mesh_file hands lines to its Python
// parser callback.
pyb::list lines_object(const FoamLines& lines) {
    pyb::list out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto l = lines.line(i);
        out.append(pyb::bytes(l.data(), l.size()));
    }
    return out;
}

// An empty optional gives None; an Array is moved into to_numpy, and any other type goes through
// pybind11's default cast.
template <class T>
pyb::object optional_object(std::optional<T> v) {
    if (!v) return pyb::none();
    if constexpr (std::is_same_v<T, Array>) return to_numpy(std::move(*v));
    else return pyb::cast(std::move(*v));
}

// Boundary values are cast from a const reference, which pybind11 copies by default, so the Python
// objects do not alias the C++ patch list.
pyb::dict patches_object(const PatchList& patches) {
    pyb::dict out;
    for (const auto& [name, b] : patches) out[pyb::str(name)] = pyb::cast(b);
    return out;
}

// Functions taking lines go through lines_from, so each accepts bytes lines, str lines or one
// bytes object.
void bind_field_parser(pyb::module_& m) {
    // max_lines defaults to 20, so only the opening lines are scanned for a "format" line.
    m.def("is_binary_format", [](const pyb::handle& lines, std::size_t max_lines) { return is_binary_format(lines_from(lines), max_lines); },
          "lines"_a, "max_lines"_a = 20,
          "Whether the first of the first max_lines lines that holds \"format\" also holds \"binary\"; False\n"
          "when none holds \"format\".\n\nlines: bytes or str lines, each with its line end, or one bytes object.");
    m.def("parse_data_uniform", [](const pyb::handle& line) {
        // bytes are taken byte for byte; anything else must convert to str and is taken as UTF-8.
        const std::string text = pyb::isinstance<pyb::bytes>(line) ? std::string(line.cast<pyb::bytes>()) : line.cast<std::string>();
        return value_object(parse_data_uniform(text));
    }, "line"_a,
       "The value of a uniform entry line (bytes or str): \"value uniform (0 0 0);\" gives a 1-D array,\n"
       "\"value uniform 0.25;\" a float.\n\n"
       "ValueError when the line has no \"uniform\", lacks its \")\" or \";\", or holds a word that is not a number.");
    m.def("parse_data_nonuniform", [](const pyb::handle& lines, std::size_t entry, std::size_t last, bool binary) {
        // The result is passed straight to to_numpy; unlike the optional results of the content
        // parsers, there is no None case here.
        return to_numpy(parse_data_nonuniform(lines_from(lines), entry, last, binary));
    }, "lines"_a, "entry"_a, "last"_a, "binary"_a,
       "The nonuniform list whose entry (\"... nonuniform List<T> ...\") is on line `entry` (0-based), as an\n"
       "array: 1-D for scalars, (n, k) for vectors and tensors. Its data must end by the end of line `last`;\n"
       "binary tells the data's form. The type comes from List<T>, else from the header's field class.\n\n"
       "lines: bytes or str lines, each with its line end, or one bytes object.\n"
       "ValueError naming the line when it has no \"nonuniform\", the type is unknown or not given, or the\n"
       "count and the data disagree.");
    m.def("split_boundary_content", [](const pyb::handle& lines) {
        pyb::dict out;
        // Each patch maps to a (first, last) tuple of line numbers; should a name come twice, the
        // later range would replace the earlier one in the dict.
        for (const auto& p : split_boundary_content(lines_from(lines))) out[pyb::str(p.name)] = pyb::make_tuple(p.first, p.last);
        return out;
    }, "lines"_a,
       "dict patch name -> (first, last): the 0-based lines inside each boundaryField patch's braces.\n\n"
       "lines: bytes or str lines, each with its line end, or one bytes object.\n"
       "Where a brace is missing it prints a message and gives the patches found so far; ValueError for a\n"
       "malformed binary list it steps over.");
    // Lines are accepted in any of lines_from's forms, and the FoamValue is converted by
    // value_object, hence float, array or None.
    m.def("parse_internal_field_content", [](const pyb::handle& lines) { return value_object(parse_internal_field_content(lines_from(lines))); }, "lines"_a,
          "The internalField of a field file's lines: a float for a uniform scalar, an array for a uniform\n"
          "group or a nonuniform list (1-D for scalars, (n, k) otherwise), None without an internalField value.\n\n"
          "lines: bytes or str lines, each with its line end, or one bytes object.\n"
          "ValueError for a header class that is no field class or a malformed value.");
    m.def("parse_boundary_content", [](const pyb::handle& lines) { return boundary_object(parse_boundary_content(lines_from(lines))); }, "lines"_a,
          "The boundaryField of a field file's lines: dict patch name (sorted) -> dict of the patch's uniform\n"
          "and nonuniform entries, key (the entry's first word) -> float or array.\n\n"
          "lines: bytes or str lines, each with its line end, or one bytes object.\n"
          "ValueError for a header class that is no field class or a malformed value.");
    // The returned FoamValue is converted by value_object, so float, array and None are the
    // possible results.
    m.def("parse_internal_field", [](const std::string& path) { return value_object(parse_internal_field(path)); }, "path"_a,
          "parse_internal_field_content on the field file `path`.\n\n"
          "A missing file prints \"Can not open file <path>\" and gives None; OSError naming a file that is\n"
          "there but cannot be read. ValueError naming the file for malformed content.");
    m.def("parse_boundary_field", [](const std::string& path) -> pyb::object {
        // An empty optional, which the docstring ties to a missing file, becomes None; otherwise
        // the BoundaryData is moved into boundary_object.
        auto b = parse_boundary_field(path);
        return b ? pyb::object(boundary_object(std::move(*b))) : pyb::none();
    }, "path"_a,
       "parse_boundary_content on the field file `path`.\n\n"
       "A missing file prints \"Can not open file <path>\" and gives None; OSError naming a file that is\n"
       "there but cannot be read. ValueError naming the file for malformed content.");
    m.def("parse_field_all", [](const std::string& path) -> pyb::object {
        // Both parts are moved out of the pair into a tuple, internal field first and boundary
        // second.
        auto all = parse_field_all(path);
        if (!all) return pyb::none();
        return pyb::make_tuple(value_object(std::move(all->first)), boundary_object(std::move(all->second)));
    }, "path"_a,
       "(internal field, boundary) of the field file `path`, as parse_internal_field_content and\n"
       "parse_boundary_content give them.\n\n"
       "A missing file prints \"Can not open file <path>\" and gives None; OSError naming a file that is\n"
       "there but cannot be read. ValueError naming the file for malformed content.");
}

// Adapts a static FoamMesh content parser taking (FoamLines, binary, first_line) into a callable
// taking Python lines; the parser is captured by value, and its optional result is converted by
// optional_object, so having no count line gives None.
template <class Parser>
auto content_parser(Parser parser) {
    return [parser](const pyb::handle& lines, bool binary, std::size_t first_line) {
        return optional_object(parser(lines_from(lines), binary, first_line));
    };
}

void bind_mesh_parser(pyb::module_& m) {
    m.def("is_integer", [](const pyb::handle& text) {
        // Same bytes-or-str handling as parse_data_uniform; bytes are not decoded.
        const std::string t = pyb::isinstance<pyb::bytes>(text) ? std::string(text.cast<pyb::bytes>()) : text.cast<std::string>();
        return is_integer(t);
    }, "text"_a,
       "Whether `text` (bytes or str), surrounding white space stripped, is digits with an optional sign.");
    // __iter__ yields a fresh tuple's items, so `type, num, start, id = b` unpacks a Boundary;
    // __eq__ compares all four fields.
    pyb::class_<Boundary>(m, "Boundary", "One patch of a polyMesh boundary file; iterates as (type, num, start, id), equal by value.")
        .def(pyb::init<std::string, Label, Label, Label>(), "type"_a, "num"_a, "start"_a, "id"_a, "A patch of `num` faces from face `start`.")
        .def_readonly("type", &Boundary::type, "str: the patch type word, such as \"wall\" or \"patch\".")
        .def_readonly("num", &Boundary::num, "int: the patch's face count (nFaces).")
        .def_readonly("start", &Boundary::start, "int: its first face (startFace).")
        .def_readonly("id", &Boundary::id, "int: -10 - k for the k-th patch of the file; neighbour holds it for the patch's faces.")
        .def("__iter__", [](const Boundary& b) { return pyb::iter(pyb::make_tuple(b.type, b.num, b.start, b.id)); })
        .def("__eq__", [](const Boundary& a, const Boundary& b) {
            return a.type == b.type && a.num == b.num && a.start == b.start && a.id == b.id;
        })
        .def("__repr__", [](const Boundary& b) {
            return "Boundary(type='" + b.type + "', num=" + std::to_string(b.num) + ", start=" + std::to_string(b.start) +
                   ", id=" + std::to_string(b.id) + ")";
        });
    // Held by shared_ptr and kept in a variable, so the long chain of definitions below is
    // attached to it.
    auto mesh = pyb::class_<FoamMesh, std::shared_ptr<FoamMesh>>(m, "FoamMesh",
                                                                 "OpenFOAM's polyMesh (boundary, points, faces, owner, neighbour), ASCII or binary,\n"
                                                                 "with the cell-to-face and cell-to-cell topology derived from it.");
    mesh.def(pyb::init<const std::string&>(), "case_dir"_a,
             "Parses case_dir/constant/polyMesh/. DataNotAvailable naming the file when one of the five is\n"
             "missing, ValueError when they are malformed or do not fit together.")
        .def_readonly("path", &FoamMesh::path, "str: the polyMesh directory read, ending in \"/\".")
        .def_property_readonly("boundary", [](const FoamMesh& f) { return patches_object(f.boundary); },
                               "dict: patch name -> Boundary, in file order.")
        .def_property_readonly("points", [](const FoamMesh& f) { return to_numpy(Array(f.points)); },
                               "array (num_point, 3): the point coordinates.")
        .def_property_readonly("faces", [](const FoamMesh& f) { return f.faces.nested(); }, "list: the point numbers of each face.")
        .def_readonly("owner", &FoamMesh::owner, "list: the owner cell of each face.")
        .def_readonly("neighbour", &FoamMesh::neighbour,
                      "list: the neighbour cell of each face, extended to num_face: a boundary face holds its patch's id.")
        .def_readonly("num_point", &FoamMesh::num_point, "int: the number of points.")
        .def_readonly("num_face", &FoamMesh::num_face, "int: the number of faces.")
        .def_readonly("num_inner_face", &FoamMesh::num_inner_face, "int: the number of faces between two cells.")
        .def_readonly("num_cell", &FoamMesh::num_cell, "int: the number of cells.")
        .def_property_readonly("cell_faces", [](const FoamMesh& f) { f.build_topology(); return f.cell_faces.nested(); },
                               "list: the faces of each cell.")
        .def_property_readonly("cell_neighbour", [](const FoamMesh& f) { f.build_topology(); return f.cell_neighbour.nested(); },
                      "list: per cell, the cells across its faces (a patch id for a boundary face).")
        .def_property_readonly("cell_centres", [](const FoamMesh& f) { return value_object(f.cell_centres); },
                               "The internal field read by read_cell_centres; None until then.")
        .def_property_readonly("cell_volumes", [](const FoamMesh& f) { return value_object(f.cell_volumes); },
                               "The internal field read by read_cell_volumes; None until then.")
        .def_property_readonly("face_areas", [](const FoamMesh& f) { return value_object(f.face_areas); },
                               "The internal field read by read_face_areas; None until then.")
        .def("read_cell_centres", &FoamMesh::read_cell_centres, "path"_a, "Reads the internal field of a field file (such as 0/C) into cell_centres.")
        .def("read_cell_volumes", &FoamMesh::read_cell_volumes, "path"_a, "Reads the internal field of a field file into cell_volumes.")
        .def("read_face_areas", &FoamMesh::read_face_areas, "path"_a, "Reads the internal field of a field file into face_areas.")
        .def("cell_neighbour_cells", [](const FoamMesh& f, Label i) {
            // Negative indices are refused rather than counted from the end as with Python lists;
            // the upper bound is the size of cell_neighbour, so with 8 entries both 8 and -1 raise
            // IndexError.
            if (i < 0 || i >= static_cast<Label>(f.cell_neighbour.size())) throw pyb::index_error("cell " + std::to_string(i) + " out of range");
            return f.cell_neighbour_cells(i);
        }, "i"_a, "cell_neighbour[i]; IndexError outside the cells.")
        .def("is_cell_on_boundary", &FoamMesh::is_cell_on_boundary, "i"_a, "patchname"_a = pyb::none(),
             "Whether cell i has a face on the boundary (on patch `patchname` when given); False outside the cells.")
        .def("is_face_on_boundary", &FoamMesh::is_face_on_boundary, "i"_a, "patchname"_a = pyb::none(),
             "Whether face i is a boundary face (of patch `patchname` when given); False outside the faces.")
        .def("boundary_cells", &FoamMesh::boundary_cells, "patchname"_a,
             "The owner cells of the patch's faces, in face order; empty for an unknown name.")
        .def_static("parse_points_content", content_parser(&FoamMesh::parse_points_content), "lines"_a, "binary"_a, "first_line"_a = 10,
                    "The points, an array (n, 3) from the lines of a mesh file (bytes lines, or one bytes object).\n\n"
                    "The count line is searched from line first_line on; None when there is none.")
        .def_static("parse_faces_content", [](const pyb::handle& lines, bool binary, std::size_t first_line) {
            // The faces are turned into nested lists inside the optional, so optional_object can
            // cast them and a missing count line still gives None.
            auto faces = FoamMesh::parse_faces_content(lines_from(lines), binary, first_line);
            return optional_object(faces ? std::optional(faces->nested()) : std::nullopt);
        }, "lines"_a, "binary"_a, "first_line"_a = 10,
                    "The faces, lists of point numbers from the lines of a mesh file (bytes lines, or one bytes object).\n\n"
                    "The count line is searched from line first_line on; None when there is none.")
        .def_static("parse_owner_neighbour_content", content_parser(&FoamMesh::parse_owner_neighbour_content), "lines"_a, "binary"_a, "first_line"_a = 10,
                    "The cell numbers of an owner or neighbour file from the lines of a mesh file (bytes lines, or one bytes object).\n\n"
                    "The count line is searched from line first_line on; None when there is none.")
        .def_static("parse_cellProcAddressing_content", content_parser(&FoamMesh::parse_cellProcAddressing_content), "lines"_a, "binary"_a, "first_line"_a = 10,
                    "The global cell numbers of a cellProcAddressing file from the lines of a mesh file (bytes lines, or one bytes object).\n\n"
                    "The count line is searched from line first_line on; None when there is none.")
        .def_static("parse_boundary_content", [](const pyb::handle& lines, bool binary, std::size_t first_line) {
            // Returns a dict directly and never None, unlike the other static content parsers.
            return patches_object(FoamMesh::parse_boundary_content(lines_from(lines), binary, first_line));
        }, "lines"_a, "binary"_a, "first_line"_a = 10,
           "The patches of a boundary file's lines: dict patch name -> Boundary, in file order.")
        .def_static("parse_mesh_file", [](const std::string& path, const pyb::object& parser) -> pyb::object {
            // read_mesh_lines gives an empty optional for a missing file, which returns None
            // before the parser is called.
            auto lines = FoamMesh::read_mesh_lines(path);
            if (!lines) return pyb::none();
            // The parser receives the lines as a list of bytes, together with the form found by
            // is_binary_format at its default line limit; whatever it returns is passed back
            // unchanged.
            return parser(lines_object(*lines), is_binary_format(*lines));
        }, "path"_a, "parser"_a,
           "parser(lines, binary) on the lines of the mesh file `path`, its form detected.\n\n"
           "A missing file prints \"file not found: <path>\" and gives None.");
}

pyb::module_ submodule(pyb::module_& m, const char* name, const char* doc) {
    auto sub = m.def_submodule(name, doc);
    // def_submodule alone only sets an attribute on m; this entry lets `import
    // kestory.OF_field_parser` be resolved from sys.modules.
    pyb::module_::import("sys").attr("modules")[pyb::str(std::string("kestory.") + name)] = sub;
    return sub;
}

}  // namespace

// Binds the field and mesh parsers into their own submodules first, then copies selected names up
// to m.
void bind_openfoam_parsers(pyb::module_& m) {
    auto field = submodule(m, "OF_field_parser", "Readers of OpenFOAM field files (internal field, boundary patches).");
    auto mesh = submodule(m, "OF_mesh_parser", "Reader of OpenFOAM's polyMesh and its topology.");
    bind_field_parser(field);
    bind_mesh_parser(mesh);
    // The listed field-parser names are also set on the parent module as the same function
    // objects; parse_boundary_content is not in the list and stays only in OF_field_parser.
    for (const char* name : {"is_binary_format", "parse_data_uniform", "parse_data_nonuniform", "split_boundary_content",
                             "parse_internal_field_content", "parse_internal_field", "parse_boundary_field", "parse_field_all"})
        m.attr(name) = field.attr(name);
    // Likewise for the mesh names, so kestory.FoamMesh and kestory.OF_mesh_parser.FoamMesh are one
    // class.
    for (const char* name : {"is_integer", "Boundary", "FoamMesh"}) m.attr(name) = mesh.attr(name);
}
}  // namespace parsers

namespace rawdata {
namespace {
using namespace pybind11::literals;

// Any array-like of numbers, flattened in row order (one row per point or cell).
std::vector<double> flat_rows(const pyb::handle& obj) {
    // ensure converts any array-like to a C-contiguous double array, copying when the layout or
    // type differs, and yields a null array instead of raising when conversion fails.
    auto arr = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>::ensure(obj);
    if (!arr) throw pyb::type_error("expected an array of numbers");
    // Values are copied out in row order: a (n, 3) array gives 3n values, point by point, with x,
    // y, z of the first point first.
    return std::vector<double>(arr.data(), arr.data() + arr.size());
}

template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    return std::vector<T>(a.begin(), a.end());
}
}  // namespace

// The reader is bound with a shared_ptr holder as a subclass of RawData; its read methods return
// NumPy arrays.
void bind_openfoam_rawdata(pyb::module_& m) {
    pyb::class_<OpenFOAM_RawData, RawData, std::shared_ptr<OpenFOAM_RawData>>(m, "OpenFOAM_RawData",
                                                                             "Reader of one volume field of an OpenFOAM case, such as \"U\" in every time directory.\n\n"
                                                                             "Values on the cell centres of a grid of box cells (uniform, graded or several blocks), or\n"
                                                                             "of any other mesh resampled onto a regular grid (NaN outside the mesh), one record per\n"
                                                                             "time directory in increasing time; serial cases and cases decomposed by the simple method.")
        .def(pyb::init<const std::string&, const std::string&, long, std::optional<bool>, std::optional<std::array<long, 3>>>(),
             "fdir"_a, "fname"_a, "nperbin"_a, "parallel_run"_a = pyb::none(), "resample_cells"_a = pyb::none(),
             "nperbin: values per cell, 1 to 9 (ValueError otherwise). parallel_run None: decomposed when the\n"
             "processor counts multiply to more than 1; True: read processor<p>/; False: serial.\n"
             "resample_cells [nx, ny, nz]: the regular grid a mesh that is no grid of boxes is sampled on\n"
             "(None: $KESTORY_OPENFOAM_RESAMPLE, else about as many cells as the mesh has).\n"
             "DataNotAvailable without the points or time directories; ValueError naming the\n"
             "files for a mesh that does not fit together or two time directories of one time;\n"
             "FileNotFoundError for processor directories without processor0/.")
        .def(
            "read",
            [](OpenFOAM_RawData& r, pyb::handle s, pyb::handle e, pyb::handle binlimits, bool verbose, const pyb::kwargs& kwargs) {
                // binlimits and verbose are named parameters, so pybind11 never leaves them in
                // kwargs; the remaining keywords go through read_options, and then the two named
                // values are set on its result.
                ReadOptions o = read_options(kwargs);
                o.binlimits = binlimits_from(binlimits);
                o.verbose = verbose;
                // record_number turns the start and end handles into record numbers before the
                // read, and the returned array is handed to to_numpy.
                return to_numpy(r.read(record_number(s), record_number(e), o));
            },
            "startrec"_a, "endrec"_a, "binlimits"_a = pyb::none(), "verbose"_a = false,
            "Records startrec ... endrec (inclusive) as (ncx, ncy, ncz, records, npercell).\n\n"
            "Keywords as Field.read (binlimits, verbose, missingrec, peculiar). OutsideRecRange outside\n"
            "0 ... maxrec. missingrec is for record files that are absent: one that is there but cannot be\n"
            "read is an OSError, one that is empty, cut short or malformed a ValueError, each naming it.")
        .def(
            "read_halo",
            [](OpenFOAM_RawData& r, pyb::handle s, pyb::handle e, const std::string& haloname, const std::string& missingrec) {
                // Only missingrec is set; every other ReadOptions member keeps its default,
                // because no kwargs are taken here.
                ReadOptions o;
                o.missingrec = parse_missingrec(missingrec);
                return to_numpy(r.read_halo(record_number(s), record_number(e), haloname, o));
            },
            "startrec"_a, "endrec"_a, "haloname"_a, "missingrec"_a = "raise",
            "The values on boundary patch `haloname` of records startrec ... endrec (inclusive).\n\n"
            "Shape (ncx, 1, ncz, records, npercell). missingrec as in Field.read.")
        .def_readonly("MeshObj", &OpenFOAM_RawData::MeshObj, "FoamMesh: the case's mesh.")
        .def_readonly("parallel_run", &OpenFOAM_RawData::parallel_run, "bool: the case is read from its processor directories.")
        .def_property_readonly("procxyz", [](const OpenFOAM_RawData& r) { return as_list(r.procxyz); }, "list: the processor counts along x, y, z.")
        .def_readonly("procs", &OpenFOAM_RawData::procs, "int: the number of processors.")
        .def_readonly("ngx", &OpenFOAM_RawData::ngx, "int: grid points along x (ncx + 1).")
        .def_readonly("ngy", &OpenFOAM_RawData::ngy, "int: grid points along y (ncy + 1).")
        .def_readonly("ngz", &OpenFOAM_RawData::ngz, "int: grid points along z (ncz + 1).")
        .def_readonly("ncx", &OpenFOAM_RawData::ncx, "int: cells along x.")
        .def_readonly("ncy", &OpenFOAM_RawData::ncy, "int: cells along y.")
        .def_readonly("ncz", &OpenFOAM_RawData::ncz, "int: cells along z.")
        .def_readonly("xL", &OpenFOAM_RawData::xL, "float: the domain length along x.")
        .def_readonly("yL", &OpenFOAM_RawData::yL, "float: the domain length along y.")
        .def_readonly("zL", &OpenFOAM_RawData::zL, "float: the domain length along z.")
        .def_property_readonly("xyzL", [](const OpenFOAM_RawData& r) { return as_list(r.xyzL); }, "list: [xL, yL, zL].")
        .def_readonly("cellmap", &OpenFOAM_RawData::cellmap, "list: per processor, the global cell number of each local cell.")
        .def_readonly("cell_order", &OpenFOAM_RawData::cell_order,
                      "list: the grid index (x fastest) of each OpenFOAM cell; empty for one uniform block.")
        .def_property_readonly("cell_edges", [](const OpenFOAM_RawData& r) { return as_list(r.cell_edges); },
                               "list: per axis, the n + 1 cell-face positions of a graded or several-block grid; empty lists for one uniform block.")
        .def("evenly_spaced", &OpenFOAM_RawData::evenly_spaced, "axis"_a, "Whether the cells along the axis share one width.")
        .def_property_readonly("resampled", &OpenFOAM_RawData::resampled, "bool: the mesh is sampled on a regular grid.")
        .def_readonly("sample_cell", &OpenFOAM_RawData::sample_cell,
                      "list: resampled, the mesh cell holding each grid point (x fastest), -1 outside the mesh.")
        .def_readonly("reclist", &OpenFOAM_RawData::reclist, "list of str: the time directory names with \"/\", in increasing time.")
        .def_readonly("npercell", &OpenFOAM_RawData::npercell, "int: values per cell.")
        .def_readonly("delta_t", &OpenFOAM_RawData::delta_t, "str: controlDict's deltaT, as written there.")
        .def_readonly("nu", &OpenFOAM_RawData::nu, "float: the kinematic viscosity of transportProperties.")
        .def_readonly("Nave", &OpenFOAM_RawData::Nave, "int: the coupler's time-step ratio (kov/COUPLER.in); 1 without a coupler.")
        .def("get_reclist", &OpenFOAM_RawData::get_reclist, "skip_inital"_a = false,
             "The time directories (names with \"/\") in increasing time; skip_inital leaves out the first.\n\n"
             "FileNotFoundError without the directory, DataNotAvailable when it holds none.")
        .def("get_grid", [](OpenFOAM_RawData& r) { return grid_list(r.get_grid()); },
             "The cell-centre coordinates of the block: a list of three 1-D arrays (sets the cell counts).")
        .def("get_proc_topology", [](const OpenFOAM_RawData& r) { return as_list(r.get_proc_topology()); },
             "The processor counts [px, py, pz] of the simple decomposition.")
        .def("get_nu", &OpenFOAM_RawData::get_nu, "The kinematic viscosity nu of constant/transportProperties.")
        .def("get_npercell", &OpenFOAM_RawData::get_npercell, "Values per cell, counted in the first record's field file.")
        .def(
            "reshape_list_to_grid",
            [](const OpenFOAM_RawData& r, pyb::handle values, long count) {
                // flat_rows flattens values first, so a (ngx*ngy*ngz, count) array and its flat
                // form give the same grid.
                return to_numpy(r.reshape_list_to_grid(flat_rows(values), count));
            },
            "values"_a, "count"_a,
            "Rows of `count` values, one per grid point (x fastest), as an array (ngx, ngy, ngz, count).")
        .def(
            "reshape_list_to_cells",
            [](const OpenFOAM_RawData& r, pyb::handle values, long count, bool global) {
                // Values are flattened by flat_rows before reshaping, as in reshape_list_to_grid.
                return to_numpy(r.reshape_list_to_cells(flat_rows(values), count, global));
            },
            "values"_a, "count"_a, "global"_a = false,
            "Rows of `count` values, one per cell (x fastest), as an array (nx, ny, nz, count).\n\n"
            "global: the cells of the whole block; otherwise those of one processor's block.");
}
}  // namespace rawdata

namespace fields {
namespace {
using namespace pybind11::literals;

// One docstring shared by every constructor bound through bind_named and bind_fixed.
constexpr const char* doc_field_init =
    "The field of case fdir. parallel_run: None lets the reader decide, True/False force the run kind\n"
    "(see OpenFOAM_RawData).";

// parallel_run: None lets the reader decide, True/False force the run kind.
template <class F>
void bind_named(pyb::module_& m, const char* name, const char* doc) {
    // Binds F under the Python name `name` as a subclass of OpenFOAMField, constructed from a case
    // directory, a field file name and parallel_run.
    pyb::class_<F, OpenFOAMField, std::shared_ptr<F>>(m, name, doc)
        .def(pyb::init<const std::string&, const std::string&, std::optional<bool>>(), "fdir"_a, "fname"_a,
             "parallel_run"_a = pyb::none(), doc_field_init);
}

template <class F>
void bind_fixed(pyb::module_& m, const char* name, const char* doc) {
    // Like bind_named but without fname, for classes whose field file the class itself fixes, such
    // as "U" or "p" per their docstrings.
    pyb::class_<F, OpenFOAMField, std::shared_ptr<F>>(m, name, doc)
        .def(pyb::init<const std::string&, std::optional<bool>>(), "fdir"_a, "parallel_run"_a = pyb::none(), doc_field_init);
}
}  // namespace

void bind_openfoam_fields(pyb::module_& m) {
    // Bound before any of its subclasses below, since pybind11 looks up a base class when a
    // derived class is registered.
    pyb::class_<OpenFOAMField, Field, std::shared_ptr<OpenFOAMField>>(m, "OpenFOAMField",
                                                                    "The base of the fields of OpenFOAM cases: one volume field through an OpenFOAM_RawData\n"
                                                                    "reader; values in the case's own units. plotfreq is the coupler's time-step ratio.")
        .def_readonly("fname", &OpenFOAMField::fname, "str: the field file's name, such as \"U\".")
        .def_readonly("dtype", &OpenFOAMField::dtype, "str: always \"d\".")
        .def_readonly("header", &OpenFOAMField::header, "openfoam_HeaderData: the case's dictionaries.")
        .def_readonly("cpol_bins", &OpenFOAMField::cpol_bins, "bool: always False (Cartesian cells).")
        .def_property_readonly_static("nhalos", [](const pyb::object&) {
            // nhalos is a static member, so it is exposed as a static read-only property and
            // copied into a new list on each access.
            return std::vector<long>(OpenFOAMField::nhalos.begin(), OpenFOAMField::nhalos.end());
        }, "[0, 0, 0]: OpenFOAM records carry no halo cells.");
    // Generic fields, named by the caller's fname.
    bind_named<OpenFOAM_ScalarField>(m, "OpenFOAM_ScalarField", "A scalar volume field of file fname: one value per cell, label \"scalar\".");
    bind_named<OpenFOAM_VectorField>(m, "OpenFOAM_VectorField", "A vector volume field of file fname: three values per cell, x, y, z.");
    bind_named<OpenFOAM_SymmTensorField>(m, "OpenFOAM_SymmTensorField", "A symmetric tensor volume field of file fname: six values per cell, xx, xy, xz, yy, yz, zz.");
    // Fields whose file name is set by the class.
    bind_fixed<OpenFOAM_vField>(m, "OpenFOAM_vField", "The velocity \"U\": u, v, w.");
    bind_fixed<OpenFOAM_momField>(m, "OpenFOAM_momField", "The momentum: the velocity \"U\" times a fixed density of 0.8 (the case holds no density).");
    bind_fixed<OpenFOAM_FField>(m, "OpenFOAM_FField", "The force \"F\": Fx, Fy, Fz.");
    bind_fixed<OpenFOAM_PField>(m, "OpenFOAM_PField", "The pressure \"p\": one value per cell.");
    bind_fixed<OpenFOAM_epsField>(m, "OpenFOAM_epsField", "The field \"eps\": one value per cell.");
    bind_fixed<OpenFOAMdummyField>(m, "OpenFOAMdummyField", "A placeholder on the file \"dummy\" with one empty label; the reader always detects the run kind.");
    // No constructor is bound, so Python cannot create this base itself; it only links
    // OpenFOAMField to the derived fields below.
    pyb::class_<OpenFOAM_complexField, OpenFOAMField, std::shared_ptr<OpenFOAM_complexField>>(m, "OpenFOAM_complexField", "The base of fields derived from other OpenFOAM fields.");
    // Derives from OpenFOAM_complexField, bound just above, so its base is already known to
    // pybind11.
    pyb::class_<OpenFOAM_mugradvField, OpenFOAM_complexField, std::shared_ptr<OpenFOAM_mugradvField>>(m, "OpenFOAM_mugradvField",
                                                                                                        "The viscous stress rho nu grad(u) (nu grad(u) until rho is set): nine values, 3i + j is\n"
                                                                                                        "d u_i / d x_j. Differentiated over the whole domain before binlimits cut it.")
        .def(pyb::init<const std::string&>(), "fdir"_a, "On the velocity \"U\" of case fdir, nu from transportProperties.")
        .def("set_rho", &OpenFOAM_mugradvField::set_rho, "rho"_a, "Sets the density the stress is multiplied by.")
        .def_readonly("rho", &OpenFOAM_mugradvField::rho, "float or None: the density set by set_rho.")
        .def_readonly("vField", &OpenFOAM_mugradvField::vField, "OpenFOAM_vField: the velocity differentiated.");

    // Registered as a subclass of PostProc, with the same shared_ptr holder style as the other
    // classes here.
    pyb::class_<OpenFOAM_PostProc, PostProc, std::shared_ptr<OpenFOAM_PostProc>>(m, "OpenFOAM_PostProc",
                                                                               "The catalogue of an OpenFOAM case, found through a controlDict anywhere below the\n"
                                                                               "results directory; offers the volume fields of the first time directory written.")
        .def(pyb::init<const std::string&>(), "resultsdir"_a,
             "FileNotFoundError when the directory does not exist, NoResultsInDir without a controlDict in\n"
             "or below it. Nothing written yet gives an empty catalogue.")
        .def_readonly("parallel_run", &OpenFOAM_PostProc::parallel_run, "bool: the case is decomposed.")
        .def_readonly("writecontrol", &OpenFOAM_PostProc::writecontrol, "str: controlDict's writeControl.")
        .def_readonly("first_write_time", &OpenFOAM_PostProc::first_write_time, "float: the time of the first write.")
        .def_readonly("first_record_dir", &OpenFOAM_PostProc::first_record_dir,
                      "str: the first time directory written, inside resultsdir, ending in \"/\".");
}
}  // namespace fields

// Binds the four groups onto m in this order; the bases HeaderData, RawData, Field and PostProc
// are not bound here and must already be registered, because pybind11 needs a base class known
// when a subclass is registered.
void bind_openfoam(pyb::module_& m) {
    dictionary::bind_openfoam_dictionary(m);
    parsers::bind_openfoam_parsers(m);
    rawdata::bind_openfoam_rawdata(m);
    fields::bind_openfoam_fields(m);
}

}  // namespace kestory::py
