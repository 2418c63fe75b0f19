/*
 * Checks the OpenFOAM readers: field files (internalField and boundaryField in ASCII and binary
 * form), the polyMesh files that FoamMesh reads, and the foam:: list readers that can cut a large
 * ASCII list into pieces parsed on several threads. The fixture files describe an 8 x 12 x 4 block
 * of 384 cells whose values follow expected_value, so each read can be checked cell by cell. Error
 * tests either edit fixtures in temporary directories or build text in memory with text_lines.
 * They then match the FormatError text, which names the source, often its line, and the offending
 * value. The list-piece tests compare every split with a one-piece parse of the same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/openfoam/of_field_parser.hpp"
#include "kestory/openfoam/of_mesh_parser.hpp"
#include "testdirs.hpp"

using namespace kestory;

namespace {

const std::string kData = std::string(QV_TEST_DATA) + "/openfoam/parsers/";
constexpr int NX = 8, NY = 12, NZ = 4, NCELL = NX * NY * NZ;
// Cell index with x fastest: cid(3, 5, 1) = 3 + 8 x (5 + 12 x 1) = 139.
long cid(int i, int j, int k) { return i + NX * (j + NY * k); }

// The fixture's cell values (see make_files.py).
double expected_value(const std::string& field, int g, int c) {
    // Component c of cell g for each fixture field. For cell 8, U is (8, 16.5, -2), p is 8/8 - 3 =
    // -2, S component c is 48 + c and T component c is 80 + c.
    if (field == "U") return c == 0 ? g : c == 1 ? 2.0 * g + 0.5 : -g / 4.0;
    if (field == "p") return g / 8.0 - 3;
    if (field == "S") return 6.0 * g + c;
    return 10.0 * g + c;  // T
}

const Array& as_array(const FoamValue& v) {
    // Throws a runtime_error with a readable message rather than letting std::get raise
    // bad_variant_access.
    if (!std::holds_alternative<Array>(v)) throw std::runtime_error("value is not an array");
    return std::get<Array>(v);
}

// Wraps in-memory text as FoamLines with the source name "test", which then starts the error
// messages, as in "test:14: point 1".
FoamLines text_lines(const std::string& text) { return FoamLines::from_text(text, "test"); }

double tricky_value() {
    // The eight bytes are copied into the double's storage with memcpy. The boundary test compares
    // against this value through EXPECT_EQ.
    const char bytes[8] = {'\n', '}', '\n', 0, 0, 0, 0, 0x40};
    double v;
    std::memcpy(&v, bytes, 8);
    return v;
}

}  // namespace

// --- field files ---------------------------------------------------------------------

struct FieldCase {
    const char* name;
    std::size_t width;
};

TEST(OpenFoamFieldParser, InternalFieldsOfEveryKindInBothForms) {
    for (FieldCase fc : {FieldCase{"U", 3}, FieldCase{"p", 1}, FieldCase{"S", 6}, FieldCase{"T", 9}}) {
        for (const char* form : {"ascii", "binary"}) {
            SCOPED_TRACE(std::string(fc.name) + " " + form);
            const std::string path = kData + form + "/0/" + fc.name;
            // Scalar fields come back one-dimensional with 384 values; the other fields come back
            // as 384 x width.
            const Array a = as_array(parse_internal_field(path));
            const auto expected_shape = fc.width == 1 ? std::vector<std::size_t>{NCELL} : std::vector<std::size_t>{NCELL, fc.width};
            ASSERT_EQ(std::vector<std::size_t>(a.shape().begin(), a.shape().end()), expected_shape);
            for (int g = 0; g < NCELL; ++g)
                for (std::size_t c = 0; c < fc.width; ++c)
                    ASSERT_EQ(fc.width == 1 ? a(g) : a(g, c), expected_value(fc.name, g, static_cast<int>(c))) << "cell " << g;
        }
    }
}

// A record's list read straight into the caller's columns: every value where
// the column stride puts it, nothing between the columns touched, and nothing
// at all written when the list is not the one asked for.
TEST(OpenFoamFieldParser, InternalFieldReadIntoColumns) {
    const double untouched = -12345.5;
    for (FieldCase fc : {FieldCase{"U", 3}, FieldCase{"p", 1}, FieldCase{"T", 9}}) {
        for (const char* form : {"ascii", "binary"}) {
            SCOPED_TRACE(std::string(fc.name) + " " + form);
            const auto lines = FoamLines::read(kData + form + "/0/" + fc.name);
            ASSERT_TRUE(lines);
            // stride is NCELL + 7 = 391. Value c of cell g lands at g + c x 391, and entries 384
            // to 390 of each column must keep the sentinel.
            const std::size_t stride = NCELL + 7;
            std::vector<double> columns(stride * fc.width, untouched);
            ASSERT_TRUE(read_internal_field_into(*lines, NCELL, fc.width, columns.data(), stride));
            for (std::size_t g = 0; g < stride; ++g)
                for (std::size_t c = 0; c < fc.width; ++c) {
                    const double expected = g < NCELL ? expected_value(fc.name, static_cast<int>(g), static_cast<int>(c)) : untouched;
                    ASSERT_EQ(columns[g + c * stride], expected) << "cell " << g << " value " << c;
                }
            // A count one above or one below 384, or a width one too many, must be refused. The
            // buffer, sized for width + 1 columns, must then still hold only the sentinel.
            for (const auto& [count, width] : {std::pair{std::size_t{NCELL} + 1, fc.width}, std::pair{std::size_t{NCELL} - 1, fc.width},
                                               std::pair{std::size_t{NCELL}, fc.width + 1}}) {
                std::vector<double> other(stride * (fc.width + 1), untouched);
                EXPECT_FALSE(read_internal_field_into(*lines, count, width, other.data(), stride)) << count << " x " << width;
                EXPECT_TRUE(std::all_of(other.begin(), other.end(), [&](double v) { return v == untouched; }));
            }
        }
    }
    double one = untouched;
    // A uniform internalField is not a list, so nothing is read into the column.
    EXPECT_FALSE(read_internal_field_into(text_lines("internalField uniform (1 2 3);\n"), 1, 3, &one, 1));
    EXPECT_EQ(one, untouched);
}

TEST(OpenFoamFieldParser, FormIsTakenFromTheHeader) {
    EXPECT_FALSE(is_binary_format(*FoamLines::read(kData + "ascii/0/U")));
    EXPECT_TRUE(is_binary_format(*FoamLines::read(kData + "binary/0/U")));
    // Only the first 20 lines count.
    std::string late(25, '\n');
    EXPECT_FALSE(is_binary_format(text_lines(late + "format binary;\n")));
    EXPECT_TRUE(is_binary_format(text_lines("format binary;\nformat ascii;\n")));
}

TEST(OpenFoamFieldParser, BoundaryPatchesAgreeBetweenForms) {
    for (const char* form : {"ascii", "binary"}) {
        SCOPED_TRACE(form);
        const auto b = parse_boundary_field(kData + form + "/0/U");
        ASSERT_TRUE(b);
        // The fixture's three patches are movingWall, fixedWalls and frontAndBack.
        ASSERT_EQ(b->size(), 3u);
        const Array& moving = as_array(b->at("movingWall").at("value"));
        EXPECT_EQ(std::vector<double>(moving.begin(), moving.end()), (std::vector<double>{1, 0, 0}));
        const auto& walls = b->at("fixedWalls");
        const Array& v = as_array(walls.at("value"));
        ASSERT_EQ(v.shape()[0], 128u);
        ASSERT_EQ(v.shape()[1], 3u);
        // The first value's raw bytes hold "\n}\n": the walk must step over them.
        EXPECT_EQ(v(0, 0), tricky_value());
        EXPECT_EQ(v(0, 1), 1.0);
        // Row 127, component 2 is 127 x 0.5 + 2 = 65.5.
        EXPECT_EQ(v(127, 2), 127 * 0.5 + 2);
        EXPECT_EQ(std::get<double>(walls.at("gradient")), 0.5);
        // A patch with no entries is still present, as an empty dictionary.
        EXPECT_TRUE(b->at("frontAndBack").empty());
    }
}

TEST(OpenFoamFieldParser, UniformValuesAndAbsentParts) {
    EXPECT_EQ(std::get<double>(parse_internal_field(kData + "small/uniform_scalar")), 0.25);
    const Array v = as_array(parse_internal_field(kData + "small/uniform_vector"));
    EXPECT_EQ(std::vector<double>(v.begin(), v.end()), (std::vector<double>{1, 2, 3}));
    // A file without internalField gives monostate rather than an error. A file without
    // boundaryField gives an empty patch map alongside its internal value.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_internal_field(kData + "small/no_internal")));
    const auto all = parse_field_all(kData + "small/no_boundary");
    ASSERT_TRUE(all);
    EXPECT_EQ(std::get<double>(all->first), 4.0);
    EXPECT_TRUE(all->second.empty());
}

TEST(OpenFoamFieldParser, ParseDataUniformLines) {
    // A leading "+" is accepted. In the failing cases the second argument is the location the
    // FormatError is reported against.
    EXPECT_EQ(std::get<double>(parse_data_uniform("    value uniform -1.5e-3;\n")), -1.5e-3);
    const Array g = as_array(parse_data_uniform("    value uniform (0 +2 3.5);\n"));
    EXPECT_EQ(std::vector<double>(g.begin(), g.end()), (std::vector<double>{0, 2, 3.5}));
    for (const char* bad : {"value uniform abc;", "value uniform 1", "value uniform (1 2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_data_uniform(bad, "f:3"), FormatError);
    }
}

TEST(OpenFoamFieldParser, ListsWrittenOnTheEntryLine) {
    // The lists are written on the same line as their keyword. The outlet's value is an empty
    // list, of size 0.
    const auto all = parse_field_all(kData + "small/one_line_lists");
    ASSERT_TRUE(all);
    const Array in = as_array(all->first);
    EXPECT_EQ(std::vector<double>(in.begin(), in.end()), (std::vector<double>{1.5, -2, 3e-05}));
    const Array inlet = as_array(all->second.at("inlet").at("value"));
    ASSERT_EQ(inlet.shape()[0], 2u);
    EXPECT_EQ(inlet(0, 0), 1.0);
    EXPECT_EQ(inlet(1, 1), 1.0);
    EXPECT_EQ(inlet(1, 0), 0.0);
    EXPECT_EQ(as_array(all->second.at("outlet").at("value")).size(), 0u);
}

TEST(OpenFoamFieldParser, PatchNamesAreWholeAndUndecodableBytesDropped) {
    // Patch names are matched whole, so "wall" does not pick up wallLeft's entry, and the reverse.
    const auto b = parse_boundary_field(kData + "small/similar_names");
    ASSERT_TRUE(b);
    EXPECT_EQ(std::get<double>(b->at("wall").at("value")), 1.0);
    EXPECT_EQ(std::get<double>(b->at("wallLeft").at("value")), 2.0);
    const auto all = parse_field_all(kData + "small/undecodable");
    ASSERT_TRUE(all);
    const Array in = as_array(all->first);
    EXPECT_EQ(std::vector<double>(in.begin(), in.end()), (std::vector<double>{1, 2}));
    // The undecodable bytes in the patch name are dropped, leaving the name cafWall.
    ASSERT_EQ(all->second.count("cafWall"), 1u);
    EXPECT_EQ(std::get<double>(all->second.at("cafWall").at("value")), 3.0);
}

TEST(OpenFoamFieldParser, MissingFileIsReportedAndAbsent) {
    qvtest::MessageCapture messages;
    const std::string path = kData + "no/such/U";
    // A missing file gives monostate or empty optionals rather than a throw, plus a message naming
    // the path.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_internal_field(path)));
    EXPECT_FALSE(parse_boundary_field(path));
    EXPECT_FALSE(parse_field_all(path));
    EXPECT_TRUE(messages.saw("Can not open file " + path));
}

TEST(OpenFoamFieldParser, MalformedBoundarySectionsKeepEarlierPatches) {
    struct Case {
        std::string text, message;
        std::vector<std::string> patches;
    };
    // Patch a takes four lines. In the first case "x" comes between boundaryField and "{", in the
    // second patch b has no brace, and in the third the text ends without the closing brace. Each
    // case keeps the patches read before the fault.
    const std::string a = "    a\n    {\n        value uniform 1;\n    }\n";
    for (const Case& c : std::vector<Case>{
             {"boundaryField\nx\n{\n", "no { after boundaryField", {}},
             {"boundaryField\n\n{\n" + a + "    b\n    value uniform 2;\n}\n", "no { after boundary patch", {"a"}},
             {"boundaryField\n{\n" + a + "    b\n\n    {\n    }\n", "error, boundaryField not end with }", {"a", "b"}},
         }) {
        SCOPED_TRACE(c.text);
        qvtest::MessageCapture messages;
        std::vector<std::string> names;
        for (const auto& p : split_boundary_content(text_lines(c.text))) names.push_back(p.name);
        EXPECT_EQ(names, c.patches);
        EXPECT_TRUE(messages.saw(c.message)) << (messages.lines.empty() ? "" : messages.lines[0]);
    }
    // The ranges cover the lines between the braces.
    const auto r = split_boundary_content(text_lines("boundaryField\n{\n" + a + "}\n"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first, 4u);
    EXPECT_EQ(r[0].last, 4u);
}

TEST(OpenFoamFieldParser, BadFilesGiveErrorsNamingFileAndLine) {
    struct Case {
        const char* file;
        const char* phrase;
    };
    // Each faulty fixture is paired with a phrase its error must contain. Every message must start
    // with the file's path.
    for (Case c : {Case{"truncated_ascii", "truncated"}, Case{"count_too_high", "ends after 6"},
                   Case{"count_too_low", "more entries than its count 5"}, Case{"short_group", "list closes where a number"},
                   Case{"huge_count", "than the file holds"}, Case{"bad_number", "'2x'"},
                   Case{"binary_short", "than the file holds"}, Case{"binary_truncated", "than the file holds"},
                   Case{"binary_count_low", "count and the data disagree"}, Case{"scalar32", "unsupported scalar width"},
                   Case{"label16", "unsupported label width"}, Case{"unknown_class", "unknown field class 'volFooField'"},
                   Case{"unknown_list_type", "unknown field class 'List<quaternion>'"}}) {
        SCOPED_TRACE(c.file);
        const std::string path = kData + "bad/" + c.file;
        try {
            parse_internal_field(path);
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(path, 0), 0u) << what;  // names the file first
            EXPECT_NE(what.find(c.phrase), std::string::npos) << what;
        }
    }
    // Where the line is known it follows the file name.
    try {
        parse_internal_field(kData + "bad/bad_number");
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("bad_number:20:"), std::string::npos) << e.what();
    }
}

TEST(OpenFoamFieldParser, AsciiNumbersReadExactly) {
    // Short numbers take a fast path, long ones the general one: both must give
    // the correctly rounded double.
    const std::vector<std::string> texts = {
        "0.1", "0.3", "-0", "1e22", "1e23", "1e-22", "1E-23", "123456789012345", "1234567890123456", "9007199254740993",
        "123.456e-5", "5e-324", "1.7976931348623157e308", "2.2250738585072014e-308", "0.000123457", "1.23457e-05",
        "+4.5", "7.", ".5", "-2.5e+3", "3.14159", "99999.9", "1e0", "12345678901234.5"};
    std::string text = "internalField nonuniform List<scalar>\n" + std::to_string(texts.size()) + "\n(\n";
    for (const auto& t : texts) text += t + "\n";
    const Array a = as_array(parse_internal_field_content(text_lines(text + ")\n;\n")));
    ASSERT_EQ(a.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(a(i), std::strtod(texts[i].c_str(), nullptr)) << texts[i];
}

TEST(OpenFoamFieldParser, ArchEntryIsRead) {
    // label=64 means 8-byte labels. Without an arch entry, labels are 4 bytes and scalars 8 bytes.
    // An MSB arch is refused with a FormatError.
    EXPECT_EQ(read_arch(text_lines("arch \"LSB;label=64;scalar=64\";\n")).label_bytes, 8);
    EXPECT_EQ(read_arch(text_lines("format binary;\n")).label_bytes, 4);  // default
    EXPECT_EQ(read_arch(text_lines("format binary;\n")).scalar_bytes, 8);
    EXPECT_THROW(read_arch(text_lines("arch \"MSB;label=32;scalar=64\";\n")), FormatError);
    // A scalar list in a binary file with 64-bit labels still reads.
    double vals[2] = {1.25, -3};
    // The raw 16 bytes of the two doubles follow "(" directly, as in a binary list.
    std::string text = "format binary;\narch \"LSB;label=64;scalar=64\";\ninternalField nonuniform List<scalar>\n2\n(";
    text.append(reinterpret_cast<const char*>(vals), sizeof vals);
    text += ")\n;\n";
    const Array a = as_array(parse_internal_field_content(text_lines(text)));
    EXPECT_EQ(std::vector<double>(a.begin(), a.end()), (std::vector<double>{1.25, -3}));
}

// --- mesh ----------------------------------------------------------------------------

class OpenFoamMeshTest : public ::testing::TestWithParam<const char*> {};

// Each parameter names a fixture directory holding the same mesh in ascii, binary and binary64
// form.
TEST_P(OpenFoamMeshTest, CountsPointsAndPatches) {
    const FoamMesh m(kData + GetParam());
    EXPECT_EQ(m.path, kData + GetParam() + "/constant/polyMesh/");
    // 9 x 13 x 5 = 585 points. The inner faces are 7 x 12 x 4 + 8 x 11 x 4 + 8 x 12 x 3 = 336 +
    // 352 + 288 = 976. Adding 32 + 128 + 192 boundary faces gives 1328, the totals the owner note
    // uses later.
    EXPECT_EQ(m.num_point, 9 * 13 * 5);
    EXPECT_EQ(m.num_cell, NCELL);
    EXPECT_EQ(m.num_inner_face, 7 * 12 * 4 + 8 * 11 * 4 + 8 * 12 * 3);
    EXPECT_EQ(m.num_face, m.num_inner_face + 32 + 128 + 192);
    EXPECT_EQ(m.faces.size(), static_cast<std::size_t>(m.num_face));
    ASSERT_EQ(m.boundary.size(), 3u);
    // Patch ids run -10, -11, -12 in file order. movingWall has 8 x 4 = 32 faces, fixedWalls 2 x
    // 12 x 4 + 8 x 4 = 128, and frontAndBack 2 x 8 x 12 = 192.
    const std::vector<std::tuple<std::string, std::string, Label, Label>> expected = {
        {"movingWall", "wall", 32, -10}, {"fixedWalls", "wall", 128, -11}, {"frontAndBack", "empty", 192, -12}};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& [name, b] = m.boundary[k];
        EXPECT_EQ(name, std::get<0>(expected[k]));
        EXPECT_EQ(b.type, std::get<1>(expected[k]));
        EXPECT_EQ(b.num, std::get<2>(expected[k]));
        EXPECT_EQ(b.id, std::get<3>(expected[k]));
    }
    // x fastest, with the block's origin (1, -2, 0.5) and spacing (0.5, 0.25, 1).
    const long p = 3 + 9 * (7 + 13 * 2);
    EXPECT_EQ(m.points(p, 0), 1.0 + 3 * 0.5);
    EXPECT_EQ(m.points(p, 1), -2.0 + 7 * 0.25);
    EXPECT_EQ(m.points(p, 2), 0.5 + 2 * 1.0);
    const Boundary* walls = m.find_patch("fixedWalls");
    ASSERT_TRUE(walls);
    // A boundary face holds its patch id in neighbour, so face 5 of fixedWalls reads -11.
    EXPECT_EQ(m.neighbour[static_cast<std::size_t>(walls->start + 5)], -11);
    // With 9 points per row and 117 per plane, points 1, 10, 127 and 118 are (1,0,0), (1,1,0),
    // (1,1,1) and (1,0,1). These lie on the plane at x index 1.
    EXPECT_EQ(std::vector<MeshLabel>(m.faces[0].begin(), m.faces[0].end()), (std::vector<MeshLabel>{1, 10, 127, 118}));  // between cells 0 and 1
}

TEST_P(OpenFoamMeshTest, TopologyOfCells) {
    const FoamMesh m(kData + GetParam());
    ASSERT_EQ(m.cell_faces.size(), static_cast<std::size_t>(NCELL));
    // The corner cell 0: three neighbours and three patch faces.
    EXPECT_EQ(m.cell_faces[0].size(), 6u);
    // Boundary faces contribute their patch ids. For cell 0 that is -12 once (z = 0, frontAndBack)
    // and -11 twice (x = 0 and y = 0, fixedWalls), besides cells 1, 8 and 96.
    std::vector<Label> n0 = m.cell_neighbour_cells(0);
    std::sort(n0.begin(), n0.end());
    EXPECT_EQ(n0, (std::vector<Label>{-12, -11, -11, 1, cid(0, 1, 0), cid(0, 0, 1)}));
    // Every internal face appears on both sides, with each cell naming the other.
    for (Label f = 0; f < m.num_inner_face; ++f) {
        const Label o = m.owner[static_cast<std::size_t>(f)], n = m.neighbour[static_cast<std::size_t>(f)];
        const auto on = m.cell_neighbour[static_cast<std::size_t>(o)];
        const auto no = m.cell_neighbour[static_cast<std::size_t>(n)];
        ASSERT_NE(std::find(on.begin(), on.end(), n), on.end());
        ASSERT_NE(std::find(no.begin(), no.end(), o), no.end());
    }
    // Owned faces first, each group in face order.
    const auto cf = m.cell_faces[static_cast<std::size_t>(cid(3, 5, 1))];
    ASSERT_EQ(cf.size(), 6u);
    EXPECT_TRUE(std::is_sorted(cf.begin(), cf.begin() + 3));
    EXPECT_TRUE(std::is_sorted(cf.begin() + 3, cf.end()));
    // 384 is one past the last cell, so the query throws out_of_range.
    EXPECT_THROW(m.cell_neighbour_cells(NCELL), std::out_of_range);
}

TEST_P(OpenFoamMeshTest, BoundaryQueries) {
    const FoamMesh m(kData + GetParam());
    EXPECT_TRUE(m.is_cell_on_boundary(NCELL - 1));  // the highest index is in range
    EXPECT_FALSE(m.is_cell_on_boundary(NCELL));
    EXPECT_FALSE(m.is_cell_on_boundary(-1));
    EXPECT_FALSE(m.is_cell_on_boundary(cid(3, 5, 1)));
    // cid(3, 11, 1) = 187 sits in the top row, touching movingWall but not fixedWalls.
    const Label top = cid(3, NY - 1, 1);
    EXPECT_TRUE(m.is_cell_on_boundary(top, "movingWall"));
    EXPECT_FALSE(m.is_cell_on_boundary(top, "fixedWalls"));
    // Names match whole, never in part.
    for (const char* part : {"moving", "Wall", "movingWal", "movingWalls", "fixedWall"}) {
        EXPECT_FALSE(m.is_cell_on_boundary(top, std::string(part))) << part;
        EXPECT_TRUE(m.boundary_cells(part).empty()) << part;
    }
    // movingWall's cells in ascending index order: k outer, i inner, 32 cells in all.
    std::vector<Label> expected;
    for (int k = 0; k < NZ; ++k)
        for (int i = 0; i < NX; ++i) expected.push_back(cid(i, NY - 1, k));
    EXPECT_EQ(m.boundary_cells("movingWall"), expected);
    const Label f = m.find_patch("frontAndBack")->start;
    EXPECT_TRUE(m.is_face_on_boundary(f));
    EXPECT_TRUE(m.is_face_on_boundary(f, "frontAndBack"));
    EXPECT_FALSE(m.is_face_on_boundary(f, "movingWall"));
    // Face 0 is internal, and num_face is one past the last face, so both give false.
    EXPECT_FALSE(m.is_face_on_boundary(0));
    EXPECT_FALSE(m.is_face_on_boundary(m.num_face));
    EXPECT_FALSE(m.is_face_on_boundary(f, "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Forms, OpenFoamMeshTest, ::testing::Values("ascii", "binary", "binary64"));

TEST(OpenFoamMesh, BinaryFormsEqualTheAsciiForm) {
    const FoamMesh a(kData + "ascii"), b(kData + "binary"), c(kData + "binary64");
    for (const FoamMesh* m : {&b, &c}) {
        EXPECT_EQ(m->points, a.points);
        EXPECT_EQ(m->faces, a.faces);
        EXPECT_EQ(m->owner, a.owner);
        EXPECT_EQ(m->neighbour, a.neighbour);
        EXPECT_EQ(m->cell_neighbour, a.cell_neighbour);
    }
}

TEST(OpenFoamMesh, CellProcAddressingAndFieldAttributes) {
    for (const char* form : {"ascii", "binary", "binary64"}) {
        SCOPED_TRACE(form);
        const auto cpa = FoamMesh::parse_mesh_file(kData + form + "/constant/polyMesh/cellProcAddressing",
                                                   [](const FoamLines& l, bool b) { return FoamMesh::parse_cellProcAddressing_content(l, b); });
        ASSERT_TRUE(cpa && *cpa);
        ASSERT_EQ((*cpa)->size(), static_cast<std::size_t>(NCELL));
        EXPECT_EQ((**cpa)[0], NCELL - 1);
        EXPECT_EQ((**cpa)[NCELL - 1], 0);
    }
    FoamMesh m(kData + "binary");
    // Cell centres stay unset until read_cell_centres is called.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(m.cell_centres));
    m.read_cell_centres(kData + "ascii/0/U");
    // Centres read from U give cell 5, component 1 = 2 x 5 + 0.5 = 10.5. Volumes read from p give
    // cell 8 = 8/8 - 3 = -2. Each takes the named field's internalField values as they stand.
    EXPECT_EQ(as_array(m.cell_centres)(5, 1), 10.5);
    m.read_cell_volumes(kData + "binary/0/p");
    EXPECT_EQ(as_array(m.cell_volumes)(8), -2.0);
}

TEST(OpenFoamMesh, MissingAndInconsistentMeshFiles) {
    {
        qvtest::MessageCapture messages;
        const std::string points = kData + "bad/missing_points/constant/polyMesh/points";
        try {
            FoamMesh m(kData + "bad/missing_points");
            ADD_FAILURE();
        } catch (const DataNotAvailable& e) {
            // A missing points file gives DataNotAvailable naming its path, and a message as well.
            EXPECT_NE(std::string(e.what()).find(points), std::string::npos) << e.what();
        }
        EXPECT_TRUE(messages.saw("file not found: " + points));
    }
    for (const char* c : {"owner_out_of_range", "patch_beyond_faces"}) {
        SCOPED_TRACE(c);
        EXPECT_THROW(FoamMesh(kData + "bad/" + c), FormatError);
    }
}

// The cells are the owner header's nCells, else those the faces close (at least
// 4 each); indices beyond them are errors with the cells' bounds.
TEST(OpenFoamMesh, CellIndicesMustBeWithinTheCells) {
    struct Case {
        std::string label, note, edit, says;
    };
    // Header counts that agree with the fixture mesh, inserted as a note entry.
    const std::string note = "    note        \"nPoints:585  nCells:384  nFaces:1328  nInternalFaces:976\";\n";
    // Without a note, or with nCells 384, the cells are 0 to 383. nCells 300 makes some later
    // owner 300 fall outside. nCells 385 leaves cell 384 with no faces. A huge nCells cannot be
    // closed by 1328 faces.
    const std::vector<Case> cases = {
        {"far beyond, no note", "", "4000000000", "owner: owner cell 4000000000 of face 0 is outside the cells 0 ... 383"},
        {"one beyond, no note", "", "384", "owner: owner cell 384 of face 0 is outside the cells 0 ... 383"},
        {"one beyond, noted", note, "384", "owner: owner cell 384 of face 0 is outside the cells 0 ... 383"},
        {"noted too few", std::regex_replace(note, std::regex("nCells:384"), "nCells:300"), "0",
         "owner: owner cell 300 of face"},
        {"noted too many", std::regex_replace(note, std::regex("nCells:384"), "nCells:385"), "0",
         "owner: cell 384 is bounded by 0 faces; a cell has at least 4"},
        {"noted beyond the faces", std::regex_replace(note, std::regex("nCells:384"), "nCells:99999999999"), "0",
         "owner: the header's nCells 99999999999 cannot be closed by 1328 faces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::TempDir tmp;
        const std::string mesh = tmp / "constant/polyMesh/";
        std::filesystem::create_directories(mesh);
        for (const char* f : {"boundary", "points", "faces", "neighbour"}) std::filesystem::copy_file(kData + "ascii/constant/polyMesh/" + f, mesh + f);
        std::ifstream in(kData + "ascii/constant/polyMesh/owner");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The note goes into the header just before its location entry.
        text.insert(text.find("    location"), c.note);
        // "(\n0\n" finds the list's opening and its first owner, 0; offset 2 is that digit, which
        // is replaced by the case's edit.
        text.replace(text.find("(\n0\n") + 2, 1, c.edit);
        qvtest::write_text(mesh + "owner", text);
        try {
            FoamMesh m(tmp.path());
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(mesh + c.says), std::string::npos) << e.what();
        }
    }
}

// Owner and neighbour cells are held in 32 bits: a number beyond them, in text
// or in a 64-bit binary file, is refused with the cell number as written.
TEST(OpenFoamMesh, CellNumbersBeyond32BitsAreRefusedAsWritten) {
    struct Case {
        std::string form, file;
        std::size_t face;
        std::int64_t value;
    };
    const std::int64_t above = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const std::int64_t below = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
    const std::vector<Case> cases = {
        {"ascii", "owner", 7, above},          {"ascii", "neighbour", 500, 4000000000},  {"ascii", "neighbour", 0, below},
        {"binary64", "owner", 0, 4000000000},  {"binary64", "owner", 1327, below},       {"binary64", "neighbour", 975, above},
        {"binary64", "neighbour", 3, above - 1},  // fits 32 bits, yet no cell of the mesh
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form + " " + c.file + " " + std::to_string(c.value));
        qvtest::TempDir tmp;
        const std::string mesh = tmp / "constant/polyMesh/";
        std::filesystem::create_directories(mesh);
        for (const char* f : {"boundary", "points", "faces", "owner", "neighbour"})
            std::filesystem::copy_file(kData + c.form + "/constant/polyMesh/" + f, mesh + f);
        std::ifstream in(mesh + c.file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // at is the first byte after the "(" of the list that follows the header's closing brace.
        std::size_t at = text.find("\n(", text.find("\n}")) + 2;  // the list's first entry
        if (c.form == "ascii") {
            // The ASCII "(" ends its line, so c.face + 1 newlines are skipped to reach entry
            // c.face's line, which is then replaced whole.
            for (std::size_t k = 0; k <= c.face; ++k) at = text.find('\n', at) + 1;
            text.replace(at, text.find('\n', at) - at, std::to_string(c.value));
        } else {
            // binary64 entries are 8-byte labels, so entry c.face starts 8 x c.face bytes in. The
            // value's bytes are copied as they lie in memory.
            text.replace(at + 8 * c.face, 8, reinterpret_cast<const char*>(&c.value), 8);
        }
        qvtest::write_text(mesh + c.file, text);
        try {
            FoamMesh m(tmp.path());
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            const std::string says = mesh + c.file + ": " + c.file + " cell " + std::to_string(c.value) + " of face " +
                                     std::to_string(c.face) + " is outside the cells 0 ... 383";
            // The whole message is compared: path, file kind, value as written, face and the cell
            // bounds.
            EXPECT_EQ(std::string(e.what()), says);
        }
    }
}

TEST(OpenFoamMesh, PatchListParsing) {
    // Ten empty lines come before the patch count, which is read after them.
    std::string head(10, '\n');
    const std::string a = "a\n{\n type wall;\n nFaces 4;\n startFace 7;\n}\n";
    qvtest::MessageCapture messages;
    auto p = FoamMesh::parse_boundary_content(text_lines(head + "2\n\n(\n" + a + "\nb\n\n{\n type patch;\n}\n)\n"), false);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].second.num, 4);
    EXPECT_EQ(p[0].second.start, 7);
    EXPECT_EQ(p[1].second.type, "patch");
    // The second patch gets id -11, following the -10, -11, ... order by position.
    EXPECT_EQ(p[1].second.id, -11);
    // A word between the count and "(" gives no patches and a message.
    EXPECT_TRUE(FoamMesh::parse_boundary_content(text_lines(head + "1\nx\n(\n"), false).empty());
    EXPECT_TRUE(messages.saw("no ( after boundary number"));
    p = FoamMesh::parse_boundary_content(text_lines(head + "2\n(\n" + a + "b\n type x;\n"), false);
    EXPECT_EQ(p.size(), 1u);
    EXPECT_TRUE(messages.saw("no { after boundary patch"));
    p = FoamMesh::parse_boundary_content(text_lines(head + "2\n(\n" + a), false);
    EXPECT_EQ(p.size(), 1u);
    EXPECT_TRUE(messages.saw("error, boundaryField not end with )"));
    // A count of 3 with one patch and a closing ")" throws, unlike the unclosed list above, which
    // only warns.
    EXPECT_THROW(FoamMesh::parse_boundary_content(text_lines(head + "3\n(\n" + a + ")\n"), false), FormatError);
}

TEST(OpenFoamMesh, IsInteger) {
    // Surrounding whitespace and one sign are accepted. An empty string, a lone sign, a decimal
    // point or an inner space are refused.
    for (const char* yes : {"12", " 12\n", "-3", "+4\r\n", "0"}) EXPECT_TRUE(is_integer(yes)) << yes;
    for (const char* no : {"", " ", "1.0", "12a", "(", "1 2", "-"}) EXPECT_FALSE(is_integer(no)) << no;
}

TEST(OpenFoamMesh, PointsThatAreNotFiniteNumbersAreRefused) {
    struct Case {
        std::string label, list, where;
        bool binary;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Six raw doubles make two points; the second point's y is infinite.
    std::string raw(reinterpret_cast<const char*>(std::array<double, 6>{0, 0, 0, 1, inf, 0}.data()), 6 * sizeof(double));
    const std::vector<Case> cases = {
        {"nan", "2\n(\n(0 0 0)\n(nan 0 0)\n)\n", "test:14: point 1", false},
        {"inf, two points a line", "3\n(\n(0 0 0) (1 1 1)\n(1 -inf 0)\n)\n", "test:14: point 2", false},
        {"binary inf", "2\n(" + raw + ")\n", "test: point 1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = std::string(10, '\n') + c.list;
        try {
            FoamMesh::parse_points_content(text_lines(text), c.binary);
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.where + " has a coordinate that is not a finite number");
        }
    }
}

// Mesh labels are held in 32 bits: a wider one is refused where it is read,
// never wrapped into a point number that would pass the later checks.
TEST(OpenFoamMesh, LabelsBeyond32BitsAreRefused) {
    const std::int64_t above = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const std::int64_t below = std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1;
    const auto binary64 = [](const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& indices) {
        std::string t = "format binary;\narch \"LSB;label=64;scalar=64\";\nclass faceCompactList;\n" + std::string(7, '\n');
        for (const auto* list : {&offsets, &indices}) {
            t += std::to_string(list->size()) + "\n(";
            t.append(reinterpret_cast<const char*>(list->data()), list->size() * sizeof(std::int64_t));
            t += ")\n";
        }
        return t;
    };
    struct Case {
        std::string label, text, says;
        bool binary;
    };
    const std::vector<Case> cases = {
        {"ascii, above", std::string(10, '\n') + "1\n(\n3(0 1 " + std::to_string(above) + ")\n)\n",
         "test:13: label " + std::to_string(above), false},
        {"ascii, below", std::string(10, '\n') + "2\n(\n3(0 1 2)\n3(0 " + std::to_string(below) + " 2)\n)\n",
         "test:14: label " + std::to_string(below), false},
        {"binary point index", binary64({0, 3}, {0, 1, above}), "test:14: entry 2 of the list: label " + std::to_string(above), true},
        {"binary offset", binary64({0, above}, {0, 1, 2}), "test:12: entry 1 of the list: label " + std::to_string(above), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            FoamMesh::parse_faces_content(text_lines(c.text), c.binary);
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says + " is beyond the 32-bit labels"), std::string::npos) << e.what();
        }
    }
    // The same file with every label in range reads.
    const auto faces = FoamMesh::parse_faces_content(text_lines(binary64({0, 3}, {0, 1, above - 1})), true);
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->nested(), (std::vector<std::vector<MeshLabel>>{{0, 1, static_cast<MeshLabel>(above - 1)}}));
}

TEST(OpenFoamMesh, TruncatedBinaryMeshListsFail) {
    // A binary owner list shorter than its count, cut inside the data.
    std::string text(10, '\n');
    // The count promises 5 owners, but only three int32 values follow and the list has no closing
    // parenthesis.
    text += "format binary;\n5\n(";
    const std::int32_t owners[3] = {0, 0, 1};
    text.append(reinterpret_cast<const char*>(owners), sizeof owners);
    EXPECT_THROW(FoamMesh::parse_owner_neighbour_content(text_lines(text), true), FormatError);
    EXPECT_FALSE(FoamMesh::parse_points_content(text_lines("1\n(\n(0 0 0)\n)\n"), false));  // count before line 10
}


TEST(OpenFoamFieldParser, AFifoFieldFileIsNamedNotWaitedOn) {
    qvtest::TempDir dir;
    // Opening the FIFO must fail at once with the error naming it, rather than waiting for a
    // writer.
    const std::string fifo = dir / "U";
    qvtest::make_fifo(fifo);
    const std::string expected = fifo + " is a FIFO, not a regular file";
    EXPECT_EQ(qvtest::file_error_reading_fifo(fifo, [&] { FoamLines::read(fifo); }), expected);
    EXPECT_EQ(qvtest::file_error_reading_fifo(fifo, [&] { parse_field_all(fifo); }), expected);
}

// --- large ASCII lists in pieces across threads ------------------------------------

namespace {

std::string shortest(double v) {
    char buf[32];
    // to_chars with no format gives the shortest text that reads back to exactly v.
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Entry i of the generated lists: numbers of many lengths, so that nominal cuts
// fall inside numbers, between them and on line ends alike.
std::array<double, 3> entry_values(std::size_t i) {
    const double x = static_cast<double>(i);
    // Entries with many number lengths, so that cut positions land in every kind of place.
    return {x * 0.37 - 5, 1e-3 * x * x, -static_cast<double>(i % 7)};
}

// Face i of the generated face lists: 3 to 6 point numbers of many lengths.
std::vector<Label> face_points(std::size_t i) {
    std::vector<Label> face;
    // Face i has i % 4 + 3 points, each below 100003. For i = 0 the points are 0, 4726 and 9452.
    for (std::size_t j = 0; j < i % 4 + 3; ++j) face.push_back(static_cast<Label>((i * 7919 + j * 104729) % 100003));
    return face;
}

// "n\n(" then the entries: vectors one per line, every fifth broken over two
// lines and every third padded with blanks; scalars and labels several per line
// ("scalar line": one per line as solvers write them; "scalar gaps": the same
// with a blank line after every ninth); faces one or two per line, every
// seventh broken over two lines.
std::string list_text(std::size_t n, const std::string& kind) {
    std::string t = std::to_string(n) + "\n(\n";
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = entry_values(i);
        if (kind == "face") {
            const auto face = face_points(i);
            t += std::to_string(face.size()) + "(";
            // Every seventh face (i % 7 == 6) breaks before its third point. Faces with i % 3 == 1
            // end with ") ", so the next face shares their line.
            for (std::size_t j = 0; j < face.size(); ++j) t += (j == 0 ? "" : i % 7 == 6 && j == 2 ? "\n" : " ") + std::to_string(face[j]);
            t += i % 3 == 1 ? ") " : ")\n";
        } else if (kind == "vector") {
            // Every fifth vector is broken after its first component, and every third ends with
            // trailing blanks.
            t += "(" + shortest(v[0]) + (i % 5 == 4 ? "\n" : " ") + shortest(v[1]) + " " + shortest(v[2]) + ")" +
                 (i % 3 == 0 ? "   \n" : "\n");
        } else if (kind == "scalar line" || kind == "scalar gaps") {
            t += shortest(v[0]) + (kind == "scalar gaps" && i % 9 == 8 ? "\n\n" : "\n");
        } else {
            const bool label = kind == "label" || kind == "label32";
            // Labels are i x 37 mod 1001; scalars and labels are written four to a line.
            t += (label ? std::to_string(i * 37 % 1001) : shortest(v[0])) + (i % 4 == 3 ? "\n" : " ");
        }
    }
    return t + ")\n;\n";
}

struct ListOutcome {
    std::vector<double> values;
    std::string error;
};

ListOutcome parse_list_text(const std::string& text, const std::string& kind, const foam::ListSplit& split) {
    const FoamLines lines = FoamLines::from_text(text, "list");
    const bool label = kind == "label" || kind == "label32";
    const foam::ValueKind vk = kind == "vector" ? foam::ValueKind{3, true, false} : foam::ValueKind{1, false, label};
    ListOutcome out;
    try {
        // The list is opened over the whole text in ASCII form with the default arch, then read by
        // the reader for its kind under the given split. A FormatError is kept as text, so split
        // and unsplit outcomes compare as plain values.
        auto list = foam::open_list(lines, 0, text.size(), vk, false, FoamArch{});
        if (kind == "label") {
            for (Label v : foam::read_label_list(lines, list, text.size(), false, FoamArch{}, split)) out.values.push_back(static_cast<double>(v));
        } else if (kind == "label32") {
            for (auto v : foam::read_label32_list(lines, list, text.size(), false, FoamArch{}, split)) out.values.push_back(v);
        } else if (kind == "face") {
            const auto faces = foam::read_face_list(lines, list, text.size(), split);
            // Faces are flattened as each face's size followed by its points, so both the sizes
            // and the points are compared.
            for (std::size_t i = 0; i < faces.size(); ++i) {  // each face's size, then its points
                out.values.push_back(static_cast<double>(faces[i].size()));
                for (const auto p : faces[i]) out.values.push_back(p);
            }
        } else {
            const Array a = foam::read_scalar_list(lines, list, text.size(), vk, false, FoamArch{}, split);
            out.values.assign(a.data(), a.data() + a.size());  // each component's values together
        }
    } catch (const FormatError& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace

TEST(OpenFoamListPieces, PiecesStartOnLineBoundariesAfterWholeEntries) {
    for (const std::string kind : {"vector", "scalar", "face"}) {
        const bool grouped = kind != "scalar";
        const std::string text = list_text(40, kind);
        const std::size_t data = text.find('(') + 1;
        for (std::size_t pos = data; pos < text.size(); ++pos) {
            // For every start position after "(", piece_start returns a position no earlier than
            // it. That position is either the text's end or just after a newline. For grouped
            // kinds the last non-blank character before it must close an entry, so a vector or
            // face broken over lines never begins a piece.
            const std::size_t at = foam::piece_start(text, pos, text.size(), grouped);
            ASSERT_GE(at, pos);
            if (at == text.size()) continue;
            EXPECT_EQ(text[at - 1], '\n') << kind << " from " << pos;
            const std::size_t last = text.find_last_not_of(" \n", at - 1);
            if (grouped) {
                EXPECT_EQ(text[last], ')') << "from " << pos;
            }
        }
    }
}

TEST(OpenFoamListPieces, ValuesAndErrorsAreThoseOfTheOneThreadParse) {
    const std::size_t n = 300;
    struct Case {
        const char* name;
        std::string kind, text;
    };
    std::vector<Case> cases;
    const auto kinds = {"vector", "scalar", "scalar line", "scalar gaps", "label", "label32", "face"};
    for (const std::string kind : kinds) cases.push_back({"whole", kind, list_text(n, kind)});
    for (const std::string kind : kinds) {
        std::string fewer = list_text(n, kind);
        // With n = 300 the first three characters are the count. 305 promises more entries than
        // the list holds, and 295 fewer.
        fewer.replace(0, 3, std::to_string(n + 5));  // the count promises more than the list holds
        cases.push_back({"count above the entries", kind, fewer});
        std::string more = list_text(n, kind);
        more.replace(0, 3, std::to_string(n - 5));
        cases.push_back({"entries beyond the count", kind, more});
        std::string bad = list_text(n, kind);
        // For "scalar line" the word gets its own line, so that list keeps one value per line.
        bad.insert(bad.size() * 3 / 4, kind == "vector" ? "x" : kind == "scalar line" ? "\nx\n" : " x ");  // a word late in the list
        cases.push_back({"a word among the numbers", kind, bad});
        std::string cut = list_text(n, kind);
        // Cutting at two thirds ends the text inside the list, with no ")".
        cases.push_back({"cut short", kind, cut.substr(0, cut.size() * 2 / 3)});
    }
    std::string wide = list_text(n, "label32");
    // Inserted before a space three quarters in, so the wide label sits between two ordinary
    // labels.
    wide.insert(wide.find(' ', wide.size() * 3 / 4), " 4000000000");  // a label beyond 32 bits late in the list
    cases.push_back({"a label beyond 32 bits", "label32", wide});
    for (const auto& c : cases) {
        // A split with one part is the one-thread reference that every other split is compared
        // with.
        const ListOutcome alone = parse_list_text(c.text, c.kind, foam::ListSplit{1, 1, 2});
        if (std::string(c.name) == "whole") {
            ASSERT_TRUE(alone.error.empty()) << alone.error;
            if (c.kind == "face") {
                std::vector<double> expected;
                for (std::size_t i = 0; i < n; ++i) {
                    const auto face = face_points(i);
                    expected.push_back(static_cast<double>(face.size()));
                    expected.insert(expected.end(), face.begin(), face.end());
                }
                ASSERT_EQ(alone.values, expected);
            }
            // Vectors are compared component-major: component k of entry i is at i + n x k.
            for (std::size_t i = 0; i < n && c.kind != "face"; ++i) {
                const auto v = entry_values(i);
                if (c.kind == "vector")
                    for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(alone.values[i + n * k], v[k]) << i;
                else
                    ASSERT_EQ(alone.values[i], c.kind == "label" || c.kind == "label32" ? static_cast<double>(i * 37 % 1001) : v[0]) << i;
            }
        } else {
            EXPECT_FALSE(alone.error.empty()) << c.name << " " << c.kind;
        }
        if (std::string(c.name) == "a label beyond 32 bits") {
            EXPECT_NE(alone.error.find("label 4000000000 is beyond the 32-bit labels"), std::string::npos) << alone.error;
        }
        // Two to seven parts, each with the third value at 0 and at 3, must give the reference's
        // values and its exact error text.
        for (unsigned parts = 2; parts <= 7; ++parts)
            for (std::size_t lead : {std::size_t(0), std::size_t(3)}) {
                const ListOutcome split = parse_list_text(c.text, c.kind, foam::ListSplit{parts, 1, lead});
                EXPECT_EQ(split.values, alone.values) << c.name << " " << c.kind << " in " << parts << " pieces";
                EXPECT_EQ(split.error, alone.error) << c.name << " " << c.kind << " in " << parts << " pieces";
            }
    }
}

// Every number of a list is the correctly rounded value of its text, as
// std::from_chars gives it: the short forms solvers write and every form
// beside them (many digits, large exponents, the smallest normal, signs).
TEST(OpenFoamListPieces, NumbersAreTheCorrectlyRoundedValuesOfTheirText) {
    std::vector<std::string> texts = {
        "0", "-0", "-0.0", "+1.5", "0.1", "0.0318851", "-0.0109951", "1.5e-05", "1.5E+05", "2e22", "2e23", "1e-22", "1e-23",
        "9007199254740992", "9007199254740993", "9007199254740993.0", "0.9007199254740993", "1234567890123456789",
        "12345678901234567890", "0.0000000000000000000001", "123456789.123456789", "1.7976931348623157e308",
        "2.2250738585072014e-308", "1e0022", "1e+0", "5e-0", "3.", "007.50", "0.30000000000000004",
    };
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(-1, 1);
    // The seed is fixed and each round adds two texts, so the list holds 8000 random texts after
    // the fixed ones.
    for (int i = 0; i < 4000; ++i) {  // printed doubles of every length, and digit strings scaled by 10^-30..10^30
        const double v = unit(random) * std::pow(10.0, static_cast<int>(random() % 61) - 30);
        char buf[64];
        texts.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, static_cast<int>(random() % 19) + 1).ptr);
        std::string digits = std::to_string(random() % 1000000000000ULL) + "." + std::to_string(random() % 100000000ULL);
        texts.push_back(digits + (i % 3 ? "e" + std::to_string(static_cast<int>(random() % 61) - 30) : ""));
    }
    std::string list = std::to_string(texts.size()) + "\n(\n";
    for (const auto& t : texts) list += t + "\n";
    list += ")\n";
    for (const auto& split : {foam::ListSplit{1, 1, 2}, foam::ListSplit{3, 1, 5}}) {
        const ListOutcome got = parse_list_text(list, "scalar", split);
        ASSERT_TRUE(got.error.empty()) << got.error;
        ASSERT_EQ(got.values.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // std::from_chars does not accept a leading "+", so it is stripped before computing
            // the reference.
            const std::string_view t = texts[i][0] == '+' ? std::string_view(texts[i]).substr(1) : std::string_view(texts[i]);
            double want = 0;
            const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), want);
            ASSERT_TRUE(ec == std::errc() && end == t.data() + t.size()) << texts[i];
            // Bit patterns are compared, so -0 and 0 count as different, and any rounding
            // difference shows.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.values[i]), std::bit_cast<std::uint64_t>(want)) << texts[i] << " in " << split.parts;
        }
    }
}
