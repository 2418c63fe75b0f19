// The OpenFOAM dictionary parser. Parsed levels come out as plain Python
// values: dict (in file order), list, str, int, float and None.
#include "bindings.hpp"
#include "kestory/openfoam/of_dictionary.hpp"
#include "ombrel/text.hpp"

namespace kestory::py {

namespace {
using namespace pybind11::literals;

pyb::object token_object(const OFToken& t) {
    // std::visit dispatches on whichever alternative the token holds and casts that value through
    // pybind11. Each token therefore becomes a single Python scalar, string or None.
    return std::visit([](const auto& v) { return pyb::object(pyb::cast(v)); }, t);
}

pyb::list list_object(const OFList& l) {
    pyb::list out;
    for (const auto& t : l) out.append(token_object(t));
    return out;
}

// This forward declaration is needed because value_object and dict_object call each other to
// convert nested dictionaries.
pyb::object value_object(const OFValue& value);

pyb::dict dict_object(const OFDict& d) {
    pyb::dict out;
    // Keys are inserted in index order, and Python dicts keep insertion order. If a key name
    // repeats, the later value overwrites the earlier one but keeps the first position.
    for (std::size_t i = 0; i < d.size(); ++i) out[pyb::str(d.keys()[i])] = value_object(d.value(i));
    return out;
}

// Alternatives are tested in a fixed order: text, list, list of lists, dict. A value holding none
// of these becomes None.
pyb::object value_object(const OFValue& value) {
    if (const auto* s = value.text()) return pyb::str(*s);
    if (const auto* l = value.list()) return list_object(*l);
    // A list of lists becomes a Python list of lists, converting each inner list with list_object.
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
    // Every input line is counted, including blank ones that are then dropped, so recorded numbers
    // match positions in the caller's list. For example, ["a", "", "b"] keeps lines numbered 1 and
    // 3.
    long number = 0;
    for (const auto& t : texts) {
        ++number;
        std::string stripped = ombrel::trim(t);
        if (!stripped.empty()) lines.push_back({std::move(stripped), number});
    }
    // "<lines>" is the name attached to the source, since the lines come from no file.
    OFLineSource source(std::move(lines), "<lines>");
    return header_parser(source);
}

// first_write_time is computed by a method call, while the other three entries are stored members
// copied as they are.
pyb::dict write_control_object(const OFWriteControl& w) {
    return pyb::dict("writeControl"_a = w.writeControl, "writeInterval"_a = w.writeInterval, "deltaT"_a = w.deltaT,
                     "first_write_time"_a = w.first_write_time());
}

}  // namespace

void bind_openfoam_dictionary(pyb::module_& m) {
    // dynamic_attr lets Python code attach extra attributes to instances.
    pyb::class_<openfoam_HeaderData, HeaderData, std::shared_ptr<openfoam_HeaderData>>(m, "openfoam_HeaderData",
                                                                                        pyb::dynamic_attr())
        .def(pyb::init<const std::string&, bool>(), "fdir"_a, "readfields"_a = false)
        .def_readonly("fdir", &openfoam_HeaderData::fdir)
        .def_property_readonly("headerDict", [](const openfoam_HeaderData& h) { return dict_object(h.headerDict); })
        .def("get_header_files", &openfoam_HeaderData::get_header_files)
        .def("get_field_files", &openfoam_HeaderData::get_field_files)
        .def("path_of", &openfoam_HeaderData::path_of, "name"_a)
        .def("entry", [](const openfoam_HeaderData& h, const std::string& name, const std::string& key) {
            // The entry is converted through value_object, so it comes back as str, list, nested
            // list, dict or None.
            return value_object(h.entry(name, key));
        }, "name"_a, "key"_a)
        .def("write_control", [](const openfoam_HeaderData& h) { return write_control_object(h.write_control()); })
        .def("__repr__", [](const openfoam_HeaderData& h) {
            // The count is the number of top-level dictionaries in headerDict.
            return "<openfoam_HeaderData " + h.fdir + ": " + std::to_string(h.headerDict.size()) + " dictionaries>";
        });

    m.def("stringtolist", [](const std::string& text) { return list_object(stringtolist(text)); }, "text"_a);
    m.def("lines_generator_strip", [](const std::string& path) { return line_texts(lines_generator_strip_file(path)); }, "path"_a);
    // Python's lines go through parse_lines, which trims them, drops blank ones and numbers them
    // before parsing.
    m.def("header_parser", [](const std::vector<std::string>& lines) { return value_object(parse_lines(lines)); }, "lines"_a);
    m.def("parse_dictionary_file", [](const std::string& path) { return value_object(parse_dictionary_file(path)); }, "path"_a);
}

}  // namespace kestory::py
