/*
 * Tests header parsing, where each line reads "description ; name ; value" and only the name and
 * value are kept. HeaderData reads from a stream given a label, and MDHeaderData,
 * Serial_CFD_HeaderData and FEA_HeaderData open a fixed file name in a directory. The tests cover
 * how names are trimmed and stripped of brackets, that a later line overrides an earlier one, and
 * that numbers convert only when get_int or get_double asks. They also check the error types:
 * HeaderKeyError, HeaderLineError and FormatError, each citing label and line, plus FileNotFound
 * and a refused FIFO.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/headerdata.hpp"
#include "testdirs.hpp"

using namespace kestory;

namespace {
// The label "test_header" stands where a file path would appear in error messages.
HeaderData parse(const std::string& text) {
    std::istringstream in(text);
    return HeaderData(in, "test_header");
}
}  // namespace

TEST(HeaderData, ParsesNamesAndValuesAsWrittenByTheCode) {
    struct Case { const char* line; const char* name; const char* value; };
    // Spaces, tabs and a trailing \r around a field are trimmed, brackets are dropped so
    // "gnbins(2)" becomes "gnbins2", and fields past the third are ignored.
    const Case cases[] = {
        {"Simulation run on Date;  sim_date ; 20240315", "sim_date", "20240315"},
        {"Domain in x ;  globaldomain(1)  ; 35.5 ", "globaldomain1", "35.5"},
        {"Averaging Bins in y ;\tgnbins(2)\t;\t7\r", "gnbins2", "7"},
        {"Two brackets ; a(1)(2) ; x", "a12", "x"},
        {"Extra fields ignored ; name ; value ; trailing ; more", "name", "value"},
    };
    for (const auto& c : cases) {
        HeaderData h = parse(c.line);
        EXPECT_EQ(h.get(c.name), c.value) << c.line;
    }
}

TEST(HeaderData, FinalLineBreakIsOptionalAndLaterLinesWin) {
    const std::string body = "a ; n ; 1\nb ; n ; 2\nc ; m ; 3";
    // "n" is set twice and keeps the later value, 2; names() lists it once and puts "m" first, not
    // in file order.
    for (const std::string& text : {body, body + "\n"}) {
        HeaderData h = parse(text);
        EXPECT_EQ(h.get("n"), "2");
        EXPECT_EQ(h.get("m"), "3");
        EXPECT_EQ(h.names(), (std::vector<std::string>{"m", "n"}));
    }
}

TEST(HeaderData, AbsentNameIsItsOwnError) {
    // A missing name throws rather than giving a default, and set() adds a name that get_int then
    // reads.
    HeaderData h = parse("a ; gnbins(1) ; 4\n");
    EXPECT_THROW(h.get("cpol_bins"), HeaderKeyError);
    EXPECT_FALSE(h.has("cpol_bins"));
    h.set("cpol_bins", "0");
    EXPECT_EQ(h.get_int("cpol_bins"), 0);
}

TEST(HeaderData, ShortLinesFailNamingFileAndLine) {
    // A two-field line and a blank line both count as short, and lines are numbered from 1 with
    // blank lines included.
    for (const std::string text : {"a ; b ; c\nonly ; two\n", "a ; b ; c\n\nd ; e ; f\n"}) {
        try {
            parse(text);
            FAIL() << "no error for " << text;
        } catch (const HeaderLineError& e) {
            EXPECT_NE(std::string(e.what()).find("test_header, line 2"), std::string::npos) << e.what();
        }
    }
}

TEST(HeaderData, BytesThatAreNotUTF8FailNamingFileAndLineOnlyWhereTheyMatter) {
    struct Case { std::string text; const char* message; };
    // Offending bytes are shown escaped as \xNN, and a bad name is quoted after its brackets are
    // removed.
    const Case rejected[] = {
        {"a ; n ; 1\nb ; name ; caf\xe9\n", "test_header, line 2: the value \"caf\\xe9\" is not UTF-8 text"},
        {"a ; n\xff(1) ; 1\n", "test_header, line 1: the name \"n\\xff1\" is not UTF-8 text"},
        // Overlong form and surrogate: well-formed bits, but Python refuses them too.
        {"a ; n ; \xc0\xaf\n", "test_header, line 1: the value \"\\xc0\\xaf\" is not UTF-8 text"},
        {"a ; n ; \xed\xa0\x80\n", "test_header, line 1: the value \"\\xed\\xa0\\x80\" is not UTF-8 text"},
    };
    for (const auto& c : rejected) {
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const HeaderLineError&) {
            // This handler comes before FormatError because HeaderLineError is treated as a kind
            // of FormatError (see the dynamic_cast below).
            ADD_FAILURE() << "a line of three fields is not short: " << c.text;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        // A line with too few fields is reported as short even when it also holds a byte that is
        // not UTF-8.
        parse("a ; n ; 1\nonly \xff two\n");
        ADD_FAILURE() << "accepted a short line";
    } catch (const HeaderLineError& e) {
        EXPECT_STREQ(e.what(), "test_header, line 2: expected \"description ; name ; value\", got \"only \\xff two\"");
    }
    // The description is never used, and UTF-8 beyond ASCII is text like any other.
    HeaderData h = parse("Temp in \xb0" "C ; unit ; \xc2\xb0" "C\n");
    EXPECT_EQ(h.get("unit"), "\xc2\xb0" "C");
}

TEST(MDHeaderData, BadHeaderFilesReplayAsErrorsNamingFileAndLine) {
    const std::string bad = std::string(QV_TEST_DATA) + "/md/bad/";
    const struct { const char* dir; bool short_line; } cases[] = {
        {"header_line_not_utf8", true},
        {"header_value_not_utf8", false},
    };
    for (const auto& c : cases) {
        const std::string dir = bad + c.dir + "/";
        try {
            MDHeaderData header(dir);
            ADD_FAILURE() << "accepted " << dir;
        } catch (const FormatError& e) {
            // Only the case whose second line lacks fields should surface as a HeaderLineError.
            EXPECT_EQ(dynamic_cast<const HeaderLineError*>(&e) != nullptr, c.short_line) << c.dir;
            // rfind at position 0 checks for a prefix: the message must begin with the header's
            // full path and its line number.
            EXPECT_EQ(std::string(e.what()).rfind(dir + "simulation_header, line 2: ", 0), 0u) << e.what();
        }
    }
}

TEST(HeaderData, NumbersConvertOnlyWhereAskedFor) {
    // Values are kept as text, so "twelve" parses fine and fails only when get_double is called;
    // "2.5e1" is a double but not an int.
    HeaderData h = parse("a ; n ; 12\nb ; x ; 2.5e1\nc ; bad ; twelve\n");
    EXPECT_EQ(h.get_int("n"), 12);
    EXPECT_DOUBLE_EQ(h.get_double("x"), 25.0);
    EXPECT_THROW(h.get_int("x"), FormatError);
    EXPECT_THROW(h.get_double("bad"), FormatError);
}

TEST(MDHeaderData, ReadsSimulationHeaderWithOrWithoutSlash) {
    qvtest::TempDir dir;
    qvtest::write_header(dir.path(), {4, 8, 2, 1, 2.0, 4.0, 1.0});
    std::string bare = dir.path();
    // Dropping the last character gives the directory without its trailing slash; both spellings
    // must resolve to the same file.
    bare.pop_back();
    for (const auto& d : {dir.path(), bare}) {
        MDHeaderData h(d);
        EXPECT_EQ(h.get_int("gnbins2"), 8);
        EXPECT_EQ(h.source(), dir / "simulation_header");
    }
}

TEST(MDHeaderData, MissingFileIsAnIOErrorNamingThePath) {
    qvtest::TempDir dir;
    try {
        // A directory with no simulation_header gives FileNotFound with that path in its message.
        MDHeaderData h(dir.path());
        FAIL();
    } catch (const FileNotFound& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "simulation_header"), std::string::npos);
    }
    // Serial_CFD_HeaderData and FEA_HeaderData both read the same continuum_header file.
    qvtest::write_text(dir / "continuum_header", "a ; nx ; 3\n");
    EXPECT_EQ(Serial_CFD_HeaderData(dir.path()).get("nx"), "3");
    EXPECT_EQ(FEA_HeaderData(dir.path()).get("nx"), "3");
}


TEST(HeaderData, AFifoHeaderIsNamedNotWaitedOn) {
    qvtest::TempDir dir;
    // A FIFO in place of the header must be reported by name instead of blocking the read.
    qvtest::make_fifo(dir / "simulation_header");
    EXPECT_EQ(qvtest::file_error_reading_fifo(dir / "simulation_header", [&] { MDHeaderData h(dir.path()); }),
              dir / "simulation_header" + " is a FIFO, not a regular file");
}
