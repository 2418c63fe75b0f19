// Dictionary parsing of the real OpenFOAM cases in tests/data/openfoam and of
// small hand-written dictionaries for the syntax corners and broken input.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestory/core/exceptions.hpp"
#include "kestory/openfoam/of_dictionary.hpp"
#include "testdirs.hpp"

using namespace kestory;

namespace {

const std::string kData = std::string(QV_TEST_DATA) + "/openfoam/";

// Sends the text through the same strip and line-source path that files take, with "<test>" as the
// file name, so errors name "<test>" and a line number.
OFValue parse_text(const std::string& text) {
    OFLineSource lines(lines_generator_strip(text, "<test>"), "<test>");
    return header_parser(lines);
}

// Throws instead of returning null, so a value that is not a dictionary fails the test with an
// exception.
const OFDict& as_dict(const OFValue& v) {
    const OFDict* d = v.dict();
    if (!d) throw std::runtime_error("not a dictionary");
    return *d;
}

// Returns a placeholder when the value is not text, so the comparison fails readably.
std::string text_of(const OFDict& d, const std::string& key) {
    const std::string* t = d.at(key).text();
    return t ? *t : "<not text>";
}

// Integers are stored as long and reals as double, so OFList{8L, 7.2, 2L} can mix both kinds, as a
// parsed vertex does.
OFList ints(std::initializer_list<long> v) { return OFList(v.begin(), v.end()); }
OFList doubles(std::initializer_list<double> v) { return OFList(v.begin(), v.end()); }

// Returns what() of an exception of type E, or "<no error>" when f returns; exceptions of other
// types propagate.
template <class E>
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

// --- the real cases ---------------------------------------------------------------------

class RealCase : public ::testing::TestWithParam<std::string> {};

// Runs for each case directory. The six dictionaries come from constant and system; polyMesh is a
// directory and is left out. The dimension set in front of nu is dropped, leaving the list {0.01}.
TEST_P(RealCase, ParsesEveryDictionaryOfTheCase) {
    openfoam_HeaderData h(kData + GetParam());
    EXPECT_EQ(h.fdir, kData + GetParam() + "/");
    for (const char* name : {"transportProperties", "controlDict", "fvSchemes", "fvSolution", "decomposeParDict", "blockMeshDict"})
        EXPECT_TRUE(h.headerDict.has(name)) << name;
    EXPECT_FALSE(h.headerDict.has("polyMesh"));  // a directory, not a dictionary
    EXPECT_EQ(*h.entry("transportProperties", "nu").list(), doubles({0.01}));

    const OFDict& control = h.dictionary("controlDict");
    EXPECT_EQ(text_of(control, "deltaT"), "0.001");
    EXPECT_EQ(text_of(control, "writeFormat"), GetParam() == "binary" ? "binary" : "ascii");
    EXPECT_EQ(text_of(as_dict(control.at("FoamFile")), "object"), "controlDict");
    EXPECT_EQ(control.keys().front(), "FoamFile");  // file order kept

    // With writeControl timeStep the first write is writeInterval × deltaT = 5 × 0.001 = 0.005.
    const OFWriteControl w = h.write_control();
    EXPECT_EQ(w.writeControl, "timeStep");
    EXPECT_DOUBLE_EQ(w.writeInterval, 5);
    EXPECT_DOUBLE_EQ(w.deltaT, 0.001);
    EXPECT_DOUBLE_EQ(w.first_write_time(), 0.005);

    // The value (2 2 1) of n parses as a list holding one list.
    const OFDict& simple = as_dict(h.entry("decomposeParDict", "simpleCoeffs"));
    EXPECT_EQ(*simple.at("n").lists(), OFLists({ints({2, 2, 1})}));
}

// Vertex 6 mixes integers and a real. The hex line yields three lists: the vertex numbers, the
// cell counts 8 12 4 and the grading. Boundary patches keep their file order.
TEST_P(RealCase, BlockMeshDictGivesVerticesBlocksAndPatches) {
    openfoam_HeaderData h(kData + GetParam());
    EXPECT_EQ(h.path_of("blockMeshDict"), kData + GetParam() + "/system/blockMeshDict");
    const OFLists& vertices = *h.entry("blockMeshDict", "vertices").lists();
    ASSERT_EQ(vertices.size(), 8u);
    EXPECT_EQ(vertices[0], ints({0, 0, 0}));
    EXPECT_EQ(vertices[6], (OFList{8L, 7.2, 2L}));

    const OFDict& blocks = as_dict(h.entry("blockMeshDict", "blocks"));
    EXPECT_EQ(*blocks.at("hex").lists(), OFLists({ints({0, 1, 2, 3, 4, 5, 6, 7}), ints({8, 12, 4}), ints({1, 1, 1})}));

    const OFDict& boundary = as_dict(h.entry("blockMeshDict", "boundary"));
    EXPECT_EQ(boundary.keys(), (std::vector<std::string>{"movingWall", "fixedWalls"}));
    const OFDict& lid = as_dict(boundary.at("movingWall"));
    EXPECT_EQ(text_of(lid, "type"), "wall");
    EXPECT_EQ(*lid.at("faces").lists(), OFLists({ints({3, 7, 6, 2})}));
    EXPECT_EQ(as_dict(boundary.at("fixedWalls")).at("faces").lists()->size(), 5u);
    // The "scale" entry after the banner comment and before the vertices.
    EXPECT_EQ(text_of(h.dictionary("blockMeshDict"), "scale"), "0.1");
}

INSTANTIATE_TEST_SUITE_P(OpenFOAMCases, RealCase, ::testing::Values("ascii", "binary", "decomposed"));

// Field files of the initial time are read only when the second constructor argument is true;
// get_field_files has no fixed order, so it is sorted.
TEST(OpenFOAMDictionary, FieldFilesOfTheInitialTime) {
    openfoam_HeaderData plain(kData + "ascii");
    EXPECT_FALSE(plain.headerDict.has("U"));

    openfoam_HeaderData h(kData + "ascii", true);
    auto fields = h.get_field_files();
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<std::string>{kData + "ascii/0/U", kData + "ascii/0/p"}));
    EXPECT_EQ(text_of(as_dict(h.entry("U", "FoamFile")), "class"), "volVectorField");
    EXPECT_EQ(*h.entry("U", "internalField").lists(), OFLists({ints({0, 0, 0})}));
    const OFDict& lid = as_dict(as_dict(h.entry("U", "boundaryField")).at("movingWall"));
    EXPECT_EQ(*lid.at("value").lists(), OFLists({OFList{1L, 0L, 0.25}}));
}

// The parse of 0.01/U stops at the count line of internalField, so internalField holds an empty
// list and no later key such as boundaryField appears.
TEST(OpenFOAMDictionary, LongListStopsTheParseAtItsCountLine) {
    // A written field: its internalField holds 384 values after a count line.
    const OFDict d = as_dict(parse_dictionary_file(kData + "ascii/0.01/U"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"FoamFile", "dimensions", "internalField"}));
    EXPECT_TRUE(d.at("internalField").lists()->empty());
}

// --- syntax corners ------------------------------------------------------------------------

TEST(OpenFOAMDictionary, EntryForms) {
    struct Case {
        const char* text;
        const char* key;
        OFValue expected;
    };
    const std::vector<Case> cases = {
        {"nu [0 2 -1 0 0 0 0] 0.01;", "nu", OFValue(doubles({0.01}))},
        {"deltaT 0.005; // the time step", "deltaT", OFValue(std::string("0.005"))},
        {"deltaT /* inline */ 0.005;", "deltaT", OFValue(std::string("0.005"))},
        {"url \"http://host/a\";", "url", OFValue(std::string("\"http://host/a\""))},
        {"note \"a /* b\";\nnext 2;", "next", OFValue(std::string("2"))},
        {"hex (0 1 2 3 4 5 6 7) (20 20 1) simpleGrading (1 1 1)", "hex",
         OFValue(OFLists{ints({0, 1, 2, 3, 4, 5, 6, 7}), ints({20, 20, 1}), ints({1, 1, 1})})},
        {"a 1;\na 2;", "a", OFValue(std::string("2"))},
        {"$p;", "$p;", OFValue()},
    };
    for (const auto& c : cases) {
        const OFDict d = as_dict(parse_text(c.text));
        ASSERT_TRUE(d.has(c.key)) << c.text;
        EXPECT_EQ(d.at(c.key), c.expected) << c.text;
    }
}

TEST(OpenFOAMDictionary, BlockCommentEndsAtStarSlashOnly) {
    // The banner's last line starts with "\*": the comment goes on to the "*/".
    const OFDict d = as_dict(parse_text("/*----*\\\n| x |\n\\* still inside\nhidden 1;\n*/ shown 2;\nafter 3;"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"shown", "after"}));
}

// Inside a parenthesised level the value groups make the level a list and its key-value lines are
// dropped; "next" after the closing parses as usual.
TEST(OpenFOAMDictionary, ValueGroupsTurnALevelIntoAList) {
    const OFDict d = as_dict(parse_text("vertices\n(\n    stray 1;\n    (0 0 0)\n    (1 2.5 0)\n    ignored 2;\n);\nnext 3;"));
    EXPECT_EQ(*d.at("vertices").lists(), OFLists({ints({0, 0, 0}), OFList{1L, 2.5, 0L}}));
    EXPECT_EQ(text_of(d, "next"), "3");
}

// Two words without a semicolon are reported and not stored, and parsing goes on with the next
// line.
TEST(OpenFOAMDictionary, TwoValuesWithoutSemicolonAreReportedAndSkipped) {
    qvtest::MessageCapture capture;
    const OFDict d = as_dict(parse_text("key value\nother 1;"));
    EXPECT_FALSE(d.has("key"));
    EXPECT_EQ(text_of(d, "other"), "1");
    EXPECT_TRUE(capture.saw("Error, two values not a statement key value"));
}

// Byte sequences that are not valid UTF-8 are removed (the 0xff inside the key, the lone trailing
// 0xc3, the incomplete three-byte sequence), while the valid two-byte é is kept.
TEST(OpenFOAMDictionary, UndecodableBytesAreDropped) {
    const OFDict d = as_dict(parse_text("delta\xff" "T 0.1;\nname caf\xc3\xa9\xc3;\nmu\xe2\x82 2;"));
    EXPECT_EQ(text_of(d, "deltaT"), "0.1");
    EXPECT_EQ(text_of(d, "name"), "caf\xc3\xa9");
    EXPECT_EQ(text_of(d, "mu"), "2");
}

// Tokens without a point or exponent stay long, "1e-05" and "-2.5" become double and words stay
// strings; "()" gives an empty list.
TEST(OpenFOAMDictionary, StringToListKeepsIntegersDoublesAndWords) {
    EXPECT_EQ(stringtolist("(1 -2.5 abc 1e-05 -3)"), (OFList{1L, -2.5, std::string("abc"), 1e-05, -3L}));
    EXPECT_TRUE(stringtolist("()").empty());
}

// --- controlDict and broken input ---------------------------------------------------------

TEST(OpenFOAMDictionary, FunctionObjectDoesNotReplaceTopLevelWriteControl) {
    // The writeControl inside the functions block is nested, so the top-level runTime entry is
    // used; for runTime the first write is the interval itself, 0.1, not multiplied by deltaT.
    qvtest::TempDir dir;
    std::filesystem::create_directories(dir / "system");
    qvtest::write_text(dir / "system/controlDict",
                       "deltaT 0.002;\nwriteControl runTime;\nwriteInterval 0.1;\n"
                       "functions\n{\n    probes\n    {\n        writeControl timeStep;\n        writeInterval 1;\n    }\n}\n");
    const OFWriteControl w = openfoam_HeaderData(dir.path()).write_control();
    EXPECT_EQ(w.writeControl, "runTime");
    EXPECT_DOUBLE_EQ(w.writeInterval, 0.1);
    EXPECT_DOUBLE_EQ(w.first_write_time(), 0.1);
}

// Each broken case fails only when write_control is called, with a FormatError naming its
// controlDict.
TEST(OpenFOAMDictionary, ControlDictWithoutTopLevelWriteControlFails) {
    for (const char* name : {"no_writecontrol", "function_writecontrol_only"}) {
        openfoam_HeaderData h(kData + "bad/" + name);
        const std::string what = error_text<FormatError>([&] { h.write_control(); });
        EXPECT_NE(what.find(kData + "bad/" + name + "/system/controlDict"), std::string::npos) << what;
        EXPECT_NE(what.find("Writecontrol keyword not found in controlDict"), std::string::npos) << what;
    }
}

// The error carries the controlDict path and a line number.
TEST(OpenFOAMDictionary, UnclosedBlockCommentNamesFileAndLine) {
    const std::string what = error_text<FormatError>([] { openfoam_HeaderData h(kData + "bad/unclosed_comment"); });
    EXPECT_NE(what.find(kData + "bad/unclosed_comment/system/controlDict, line 9"), std::string::npos) << what;
}

namespace {

// "a" then an opening on its own line, `levels` times and never closed.
std::string nested_text(const std::string& opening, int levels) {
    // Each level adds two lines, "a" and the opening, so n levels span 2n lines.
    std::string text;
    for (int i = 0; i < levels; ++i) text += "a\n" + opening + "\n";
    return text;
}

// How many levels down the "a" entries hold a dictionary.
int nesting_of(const OFValue& top) {
    // Follows the "a" entry down as long as it holds a dictionary and counts the levels reached.
    int depth = 0;
    for (const OFValue* level = &top;; ++depth) {
        const OFDict* d = level->dict();
        const OFValue* inner = d ? d->find("a") : nullptr;
        if (!inner || !inner->dict()) return depth;
        level = inner;
    }
}

}  // namespace

// Exactly kMaxDictionaryDepth levels parse completely, both with braces and with parentheses.
TEST(OpenFOAMDictionary, NestingUpToTheLimitParses) {
    for (const std::string opening : {"{", "("})
        EXPECT_EQ(nesting_of(parse_text(nested_text(opening, kMaxDictionaryDepth))), kMaxDictionaryDepth) << opening;
}

// One level more fails cleanly instead of overflowing the stack, however deep the file goes.
TEST(OpenFOAMDictionary, NestingBeyondTheLimitNamesFileAndLine) {
    for (const char* name : {"nested_braces", "nested_parens"}) {
        const std::string path = kData + "bad/" + name;
        const std::string what = error_text<FormatError>([&] { parse_dictionary_file(path); });
        EXPECT_NE(what.find(path + ", line 2002: dictionary nested deeper than 1000 levels"), std::string::npos) << what;
    }
    const std::string deep = error_text<FormatError>([] { parse_text(nested_text("{", 20000)); });
    EXPECT_NE(deep.find("<test>, line 2002: dictionary nested deeper than 1000 levels"), std::string::npos) << deep;
}

TEST(OpenFOAMDictionary, MissingDictionaryNamesTheFile) {
    // A missing dictionary file is a FileNotFound that names its path.
    const std::string missing = kData + "bad/no_such_dictionary";
    const std::string what = error_text<FileNotFound>([&] { parse_dictionary_file(missing); });
    EXPECT_NE(what.find(missing), std::string::npos) << what;

    // A case without controlDict still loads its other dictionaries; only write_control then
    // fails, naming "controlDict" and the case directory.
    openfoam_HeaderData h(kData + "bad/no_controldict");
    EXPECT_TRUE(h.headerDict.has("transportProperties"));
    const std::string no_control = error_text<FileNotFound>([&] { h.write_control(); });
    EXPECT_NE(no_control.find("\"controlDict\""), std::string::npos) << no_control;
    EXPECT_NE(no_control.find(kData + "bad/no_controldict/"), std::string::npos) << no_control;

    // A missing top-level key is a HeaderKeyError naming the dictionary's path and the key.
    const std::string no_key = error_text<HeaderKeyError>([&] { h.entry("transportProperties", "mu"); });
    EXPECT_NE(no_key.find("no_controldict/constant/transportProperties has no top-level entry \"mu\""), std::string::npos) << no_key;
}

TEST(OpenFOAMDictionary, NonNumericWriteIntervalNamesTheLine) {
    qvtest::TempDir dir;
    std::filesystem::create_directories(dir / "system");
    qvtest::write_text(dir / "system/controlDict", "deltaT 0.002;\nwriteControl timeStep;\n\nwriteInterval often;\n");
    const std::string what = error_text<FormatError>([&] { openfoam_HeaderData(dir.path()).write_control(); });
    EXPECT_NE(what.find("system/controlDict, line 4: \"writeInterval\" is not a number"), std::string::npos) << what;
}

TEST(OpenFOAMDictionary, MissingFilesAreLeftOutAndAttributesCanBeAdded) {
    qvtest::TempDir dir;
    // A directory that does not exist gives an empty headerDict and no error; set and get work on
    // extra attributes, and getting an unset one throws.
    openfoam_HeaderData h(dir.path() + "nothing_here");
    EXPECT_TRUE(h.headerDict.empty());
    h.set("vmd_skip", "1");
    EXPECT_EQ(h.get("vmd_skip"), "1");
    EXPECT_THROW(h.get("vmd_start"), HeaderKeyError);
}

// When system and constant hold a file of the same name, the one in system is used and path_of
// points to it.
TEST(OpenFOAMDictionary, SystemFileReplacesConstantFileOfTheSameName) {
    qvtest::TempDir dir;
    std::filesystem::create_directories(dir / "system");
    std::filesystem::create_directories(dir / "constant");
    qvtest::write_text(dir / "constant/sameName", "from constant;\n");
    qvtest::write_text(dir / "system/sameName", "from system;\n");
    openfoam_HeaderData h(dir.path());
    EXPECT_EQ(text_of(h.dictionary("sameName"), "from"), "system");
    EXPECT_EQ(h.path_of("sameName"), dir / "system/sameName");
}


TEST(OpenFoamHeaderData, AFifoDictionaryOrFieldFileIsNamedNotWaitedOn) {
    // A FIFO is refused by the line reader with a FileError naming it. The header constructor
    // raises no FileError for a FIFO controlDict, while reading field files names the FIFO 0/U.
    for (const char* name : {"system/controlDict", "0/U"}) {
        SCOPED_TRACE(name);
        qvtest::TempDir dir;
        std::filesystem::create_directories(dir / "system");
        std::filesystem::create_directories(dir / "0");
        const std::string fifo = dir / name;
        qvtest::make_fifo(fifo);
        EXPECT_EQ(qvtest::file_error_reading_fifo(fifo, [&] { lines_generator_strip_file(fifo); }),
                  fifo + " is a FIFO, not a regular file");
        EXPECT_EQ(qvtest::file_error_reading_fifo(fifo, [&] { openfoam_HeaderData h(dir.path(), true); }),
                  std::string(name) == "0/U" ? fifo + " is a FIFO, not a regular file" : "no error");
    }
}
