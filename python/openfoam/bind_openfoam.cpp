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

pyb::object token_object(const OFToken& t) {
    return std::visit([](const auto& v) { return pyb::object(pyb::cast(v)); }, t);
}

pyb::list list_object(const OFList& l) {
    pyb::list out;
    for (const auto& t : l) out.append(token_object(t));
    return out;
}

pyb::object value_object(const OFValue& value);

pyb::dict dict_object(const OFDict& d) {
    pyb::dict out;
    for (std::size_t i = 0; i < d.size(); ++i) out[pyb::str(d.keys()[i])] = value_object(d.value(i));
    return out;
}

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

std::vector<std::string> line_texts(const std::vector<OFLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

// Python passes plain lines; they are stripped and numbered as they come.
OFValue parse_lines(const std::vector<std::string>& texts) {
    std::vector<OFLine> lines;
    long number = 0;
    for (const auto& t : texts) {
        ++number;
        std::string stripped = ombrel::trim(t);
        if (!stripped.empty()) lines.push_back({std::move(stripped), number});
    }
    OFLineSource source(std::move(lines), "<lines>");
    return header_parser(source);
}

pyb::dict write_control_object(const OFWriteControl& w) {
    return pyb::dict("writeControl"_a = w.writeControl, "writeInterval"_a = w.writeInterval, "deltaT"_a = w.deltaT,
                     "first_write_time"_a = w.first_write_time());
}

}  // namespace

void bind_openfoam_dictionary(pyb::module_& m) {
    pyb::class_<openfoam_HeaderData, HeaderData, std::shared_ptr<openfoam_HeaderData>>(m, "openfoam_HeaderData",
                                                                                        pyb::dynamic_attr())
        .def(pyb::init<const std::string&, bool>(), "fdir"_a, "readfields"_a = false)
        .def_readonly("fdir", &openfoam_HeaderData::fdir)
        .def_property_readonly("headerDict", [](const openfoam_HeaderData& h) { return dict_object(h.headerDict); })
        .def("get_header_files", &openfoam_HeaderData::get_header_files)
        .def("get_field_files", &openfoam_HeaderData::get_field_files)
        .def("path_of", &openfoam_HeaderData::path_of, "name"_a)
        .def("entry", [](const openfoam_HeaderData& h, const std::string& name, const std::string& key) {
            return value_object(h.entry(name, key));
        }, "name"_a, "key"_a)
        .def("write_control", [](const openfoam_HeaderData& h) { return write_control_object(h.write_control()); })
        .def("__repr__", [](const openfoam_HeaderData& h) {
            return "<openfoam_HeaderData " + h.fdir + ": " + std::to_string(h.headerDict.size()) + " dictionaries>";
        });

    m.def("stringtolist", [](const std::string& text) { return list_object(stringtolist(text)); }, "text"_a);
    m.def("lines_generator_strip", [](const std::string& path) { return line_texts(lines_generator_strip_file(path)); }, "path"_a);
    m.def("header_parser", [](const std::vector<std::string>& lines) { return value_object(parse_lines(lines)); }, "lines"_a);
    m.def("parse_dictionary_file", [](const std::string& path) { return value_object(parse_dictionary_file(path)); }, "path"_a);
}
}  // namespace dictionary

namespace parsers {
namespace {

using namespace pybind11::literals;

pyb::object value_object(FoamValue v) {
    if (std::holds_alternative<double>(v)) return pyb::float_(std::get<double>(v));
    if (std::holds_alternative<Array>(v)) return to_numpy(std::move(std::get<Array>(v)));
    return pyb::none();
}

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
    if (pyb::isinstance<pyb::bytes>(obj)) return FoamLines::from_text(std::string(obj.cast<pyb::bytes>()));
    std::string text;
    for (auto item : obj) {
        if (pyb::isinstance<pyb::bytes>(item)) text += std::string(item.cast<pyb::bytes>());
        else text += item.cast<std::string>();
    }
    return FoamLines::from_text(text);
}

pyb::list lines_object(const FoamLines& lines) {
    pyb::list out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto l = lines.line(i);
        out.append(pyb::bytes(l.data(), l.size()));
    }
    return out;
}

template <class T>
pyb::object optional_object(std::optional<T> v) {
    if (!v) return pyb::none();
    if constexpr (std::is_same_v<T, Array>) return to_numpy(std::move(*v));
    else return pyb::cast(std::move(*v));
}

pyb::dict patches_object(const PatchList& patches) {
    pyb::dict out;
    for (const auto& [name, b] : patches) out[pyb::str(name)] = pyb::cast(b);
    return out;
}

void bind_field_parser(pyb::module_& m) {
    m.def("is_binary_format", [](const pyb::handle& lines, std::size_t max_lines) { return is_binary_format(lines_from(lines), max_lines); },
          "lines"_a, "max_lines"_a = 20);
    m.def("parse_data_uniform", [](const pyb::handle& line) {
        const std::string text = pyb::isinstance<pyb::bytes>(line) ? std::string(line.cast<pyb::bytes>()) : line.cast<std::string>();
        return value_object(parse_data_uniform(text));
    }, "line"_a);
    m.def("parse_data_nonuniform", [](const pyb::handle& lines, std::size_t entry, std::size_t last, bool binary) {
        return to_numpy(parse_data_nonuniform(lines_from(lines), entry, last, binary));
    }, "lines"_a, "entry"_a, "last"_a, "binary"_a);
    m.def("split_boundary_content", [](const pyb::handle& lines) {
        pyb::dict out;
        for (const auto& p : split_boundary_content(lines_from(lines))) out[pyb::str(p.name)] = pyb::make_tuple(p.first, p.last);
        return out;
    }, "lines"_a);
    m.def("parse_internal_field_content", [](const pyb::handle& lines) { return value_object(parse_internal_field_content(lines_from(lines))); }, "lines"_a);
    m.def("parse_boundary_content", [](const pyb::handle& lines) { return boundary_object(parse_boundary_content(lines_from(lines))); }, "lines"_a);
    m.def("parse_internal_field", [](const std::string& path) { return value_object(parse_internal_field(path)); }, "path"_a);
    m.def("parse_boundary_field", [](const std::string& path) -> pyb::object {
        auto b = parse_boundary_field(path);
        return b ? pyb::object(boundary_object(std::move(*b))) : pyb::none();
    }, "path"_a);
    m.def("parse_field_all", [](const std::string& path) -> pyb::object {
        auto all = parse_field_all(path);
        if (!all) return pyb::none();
        return pyb::make_tuple(value_object(std::move(all->first)), boundary_object(std::move(all->second)));
    }, "path"_a);
}

template <class Parser>
auto content_parser(Parser parser) {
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
            auto lines = FoamMesh::read_mesh_lines(path);
            if (!lines) return pyb::none();
            return parser(lines_object(*lines), is_binary_format(*lines));
        }, "path"_a, "parser"_a);
}

pyb::module_ submodule(pyb::module_& m, const char* name, const char* doc) {
    auto sub = m.def_submodule(name, doc);
    pyb::module_::import("sys").attr("modules")[pyb::str(std::string("kestory.") + name)] = sub;
    return sub;
}

}  // namespace

void bind_openfoam_parsers(pyb::module_& m) {
    auto field = submodule(m, "OF_field_parser", "Readers of OpenFOAM field files (internal field, boundary patches).");
    auto mesh = submodule(m, "OF_mesh_parser", "Reader of OpenFOAM's polyMesh and its topology.");
    bind_field_parser(field);
    bind_mesh_parser(mesh);
    for (const char* name : {"is_binary_format", "parse_data_uniform", "parse_data_nonuniform", "split_boundary_content",
                             "parse_internal_field_content", "parse_internal_field", "parse_boundary_field", "parse_field_all"})
        m.attr(name) = field.attr(name);
    for (const char* name : {"is_integer", "Boundary", "FoamMesh"}) m.attr(name) = mesh.attr(name);
}
}  // namespace parsers

namespace rawdata {
namespace {
using namespace pybind11::literals;

// Any array-like of numbers, flattened in row order (one row per point or cell).
std::vector<double> flat_rows(const pyb::handle& obj) {
    auto arr = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>::ensure(obj);
    if (!arr) throw pyb::type_error("expected an array of numbers");
    return std::vector<double>(arr.data(), arr.data() + arr.size());
}

template <class T, std::size_t N>
std::vector<T> as_list(const std::array<T, N>& a) {
    return std::vector<T>(a.begin(), a.end());
}
}  // namespace

void bind_openfoam_rawdata(pyb::module_& m) {
    pyb::class_<OpenFOAM_RawData, RawData, std::shared_ptr<OpenFOAM_RawData>>(m, "OpenFOAM_RawData")
        .def(pyb::init<const std::string&, const std::string&, long, std::optional<bool>>(), "fdir"_a, "fname"_a, "nperbin"_a,
             "parallel_run"_a = pyb::none())
        .def(
            "read",
            [](OpenFOAM_RawData& r, pyb::handle s, pyb::handle e, pyb::handle binlimits, bool verbose, const pyb::kwargs& kwargs) {
                ReadOptions o = read_options(kwargs);
                o.binlimits = binlimits_from(binlimits);
                o.verbose = verbose;
                return to_numpy(r.read(record_number(s), record_number(e), o));
            },
            "startrec"_a, "endrec"_a, "binlimits"_a = pyb::none(), "verbose"_a = false)
        .def(
            "read_halo",
            [](OpenFOAM_RawData& r, pyb::handle s, pyb::handle e, const std::string& haloname, const std::string& missingrec) {
                ReadOptions o;
                o.missingrec = parse_missingrec(missingrec);
                return to_numpy(r.read_halo(record_number(s), record_number(e), haloname, o));
            },
            "startrec"_a, "endrec"_a, "haloname"_a, "missingrec"_a = "raise")
        .def_readonly("MeshObj", &OpenFOAM_RawData::MeshObj)
        .def_readonly("parallel_run", &OpenFOAM_RawData::parallel_run)
        .def_property_readonly("procxyz", [](const OpenFOAM_RawData& r) { return as_list(r.procxyz); })
        .def_readonly("procs", &OpenFOAM_RawData::procs)
        .def_readonly("ngx", &OpenFOAM_RawData::ngx)
        .def_readonly("ngy", &OpenFOAM_RawData::ngy)
        .def_readonly("ngz", &OpenFOAM_RawData::ngz)
        .def_readonly("ncx", &OpenFOAM_RawData::ncx)
        .def_readonly("ncy", &OpenFOAM_RawData::ncy)
        .def_readonly("ncz", &OpenFOAM_RawData::ncz)
        .def_readonly("xL", &OpenFOAM_RawData::xL)
        .def_readonly("yL", &OpenFOAM_RawData::yL)
        .def_readonly("zL", &OpenFOAM_RawData::zL)
        .def_property_readonly("xyzL", [](const OpenFOAM_RawData& r) { return as_list(r.xyzL); })
        .def_readonly("cellmap", &OpenFOAM_RawData::cellmap)
        .def_readonly("reclist", &OpenFOAM_RawData::reclist)
        .def_readonly("npercell", &OpenFOAM_RawData::npercell)
        .def_readonly("delta_t", &OpenFOAM_RawData::delta_t)
        .def_readonly("nu", &OpenFOAM_RawData::nu)
        .def_readonly("Nave", &OpenFOAM_RawData::Nave)
        .def("get_reclist", &OpenFOAM_RawData::get_reclist, "skip_inital"_a = false)
        .def("get_grid", [](OpenFOAM_RawData& r) { return grid_list(r.get_grid()); })
        .def("get_proc_topology", [](const OpenFOAM_RawData& r) { return as_list(r.get_proc_topology()); })
        .def("get_nu", &OpenFOAM_RawData::get_nu)
        .def("get_npercell", &OpenFOAM_RawData::get_npercell)
        .def(
            "reshape_list_to_grid",
            [](const OpenFOAM_RawData& r, pyb::handle values, long count) {
                return to_numpy(r.reshape_list_to_grid(flat_rows(values), count));
            },
            "values"_a, "count"_a)
        .def(
            "reshape_list_to_cells",
            [](const OpenFOAM_RawData& r, pyb::handle values, long count, bool global) {
                return to_numpy(r.reshape_list_to_cells(flat_rows(values), count, global));
            },
            "values"_a, "count"_a, "global"_a = false);
}
}  // namespace rawdata

namespace fields {
namespace {
using namespace pybind11::literals;

// parallel_run: None lets the reader decide, True/False force the run kind.
template <class F>
void bind_named(pyb::module_& m, const char* name) {
    pyb::class_<F, OpenFOAMField, std::shared_ptr<F>>(m, name)
        .def(pyb::init<const std::string&, const std::string&, std::optional<bool>>(), "fdir"_a, "fname"_a,
             "parallel_run"_a = pyb::none());
}

template <class F>
void bind_fixed(pyb::module_& m, const char* name) {
    pyb::class_<F, OpenFOAMField, std::shared_ptr<F>>(m, name)
        .def(pyb::init<const std::string&, std::optional<bool>>(), "fdir"_a, "parallel_run"_a = pyb::none());
}
}  // namespace

void bind_openfoam_fields(pyb::module_& m) {
    pyb::class_<OpenFOAMField, Field, std::shared_ptr<OpenFOAMField>>(m, "OpenFOAMField")
        .def_readonly("fname", &OpenFOAMField::fname)
        .def_readonly("dtype", &OpenFOAMField::dtype)
        .def_readonly("header", &OpenFOAMField::header)
        .def_readonly("cpol_bins", &OpenFOAMField::cpol_bins)
        .def_property_readonly_static("nhalos", [](const pyb::object&) {
            return std::vector<long>(OpenFOAMField::nhalos.begin(), OpenFOAMField::nhalos.end());
        });
    bind_named<OpenFOAM_ScalarField>(m, "OpenFOAM_ScalarField");
    bind_named<OpenFOAM_VectorField>(m, "OpenFOAM_VectorField");
    bind_named<OpenFOAM_SymmTensorField>(m, "OpenFOAM_SymmTensorField");
    bind_fixed<OpenFOAM_vField>(m, "OpenFOAM_vField");
    bind_fixed<OpenFOAM_momField>(m, "OpenFOAM_momField");
    bind_fixed<OpenFOAM_FField>(m, "OpenFOAM_FField");
    bind_fixed<OpenFOAM_PField>(m, "OpenFOAM_PField");
    bind_fixed<OpenFOAM_epsField>(m, "OpenFOAM_epsField");
    bind_fixed<OpenFOAMdummyField>(m, "OpenFOAMdummyField");
    pyb::class_<OpenFOAM_complexField, OpenFOAMField, std::shared_ptr<OpenFOAM_complexField>>(m, "OpenFOAM_complexField");
    pyb::class_<OpenFOAM_mugradvField, OpenFOAM_complexField, std::shared_ptr<OpenFOAM_mugradvField>>(m, "OpenFOAM_mugradvField")
        .def(pyb::init<const std::string&>(), "fdir"_a)
        .def("set_rho", &OpenFOAM_mugradvField::set_rho, "rho"_a)
        .def_readonly("rho", &OpenFOAM_mugradvField::rho)
        .def_readonly("vField", &OpenFOAM_mugradvField::vField);

    pyb::class_<OpenFOAM_PostProc, PostProc, std::shared_ptr<OpenFOAM_PostProc>>(m, "OpenFOAM_PostProc")
        .def(pyb::init<const std::string&>(), "resultsdir"_a)
        .def_readonly("parallel_run", &OpenFOAM_PostProc::parallel_run)
        .def_readonly("writecontrol", &OpenFOAM_PostProc::writecontrol)
        .def_readonly("first_write_time", &OpenFOAM_PostProc::first_write_time)
        .def_readonly("first_record_dir", &OpenFOAM_PostProc::first_record_dir);
}
}  // namespace fields

void bind_openfoam(pyb::module_& m) {
    dictionary::bind_openfoam_dictionary(m);
    parsers::bind_openfoam_parsers(m);
    rawdata::bind_openfoam_rawdata(m);
    fields::bind_openfoam_fields(m);
}

}  // namespace kestory::py
