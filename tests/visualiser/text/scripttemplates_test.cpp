// Script templates and the CSV table: exact texts, escaping, the view's window.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "kestory/visualiser/text/csvtable.hpp"
#include "kestory/visualiser/text/scripttemplates.hpp"

namespace {

// Expected output of minimalscript for python and Profile with directory "/data/run/", ppdir
// "/opt/pp", field "mbins", records 10 to 12, component 0 and normal 1. The leading "\n" makes the
// first line empty, and the spaces after the commas in the profile call belong to the expected
// text.
const char* const python_profile_text =
    "\n"
    "import matplotlib.pyplot as plt\n"
    "import numpy as np\n"
    "import sys\n"
    "\n"
    "ppdir = '/opt/pp'\n"
    "sys.path.append(ppdir)\n"
    "import kestory\n"
    "\n"
    "normal =1\n"
    "component=0\n"
    "startrec=10\n"
    "endrec=12\n"
    "\n"
    "#Get Post Proc Object\n"
    "fdir = '/data/run/'\n"
    "PPObj = kestory.All_PostProc(fdir)\n"
    "print(PPObj)\n"
    "\n"
    "#Get plotting object\n"
    "plotObj = PPObj.plotlist['mbins']\n"
    "\n"
    "#Get profile\n"
    "x, y = plotObj.profile(axis=normal, \n"
    "       startrec=startrec, \n"
    "       endrec=endrec)\n"
    "\n"
    "#Plot only normal component\n"
    "fig, ax = plt.subplots(1,1)\n"
    "ax.plot(x,y[:,component])\n"
    "plt.show()\n";

// std::getline splits at each '\n'. A final newline adds no empty element, but the leading newline
// of the templates gives an empty first element, so an index here is the script's line number
// counted from 0.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The last two arguments, 5 and 2, are bins and binwidth. The contour test shows them as "bins = "
// and "binwidth = ", and they leave no trace in the profile text.
TEST(MinimalScript, PythonProfileIsTheTemplateTextForPlainNames) {
    const std::string s = kestory::minimalscript("python", "Profile", "/data/run/", "/opt/pp", "mbins", 10, 12, 0, 1, 5, 2);
    EXPECT_EQ(s, python_profile_text);
    // Case of the script type does not matter.
    EXPECT_EQ(kestory::minimalscript("PYTHON", "Profile", "/data/run/", "/opt/pp", "mbins", 10, 12, 0, 1, 5, 2), s);
}

TEST(MinimalScript, PythonContourPieceAndCounts) {
    const std::string s = kestory::minimalscript("python", "Contour", "/d/", "/p", "rho u", 0, 4, 2, 0, 7, -3);
    const auto lines = lines_of(s);
    // The python header is 21 lines, from the empty first line through the plotObj line (index
    // 20). The contour part adds 23 more.
    ASSERT_EQ(lines.size(), 21u + 23u);
    EXPECT_EQ(lines[20], "plotObj = PPObj.plotlist['rho u']");
    EXPECT_EQ(lines[21], "");
    EXPECT_EQ(lines[22], "#Get Contour");
    EXPECT_EQ(lines[25], "bins = 7");
    EXPECT_EQ(lines[26], "binwidth = -3");
    EXPECT_EQ(lines[28], "binlimits[normal] = (bins-binwidth, ");
    EXPECT_EQ(lines[29], "                 bins+binwidth+1) #Python +1 slicing");
    EXPECT_EQ(lines[35], "                             missingrec='returnzeros')");
    // The last character is a newline, so the final line is complete and lines_of counts it.
    EXPECT_EQ(s.back(), '\n');
}

TEST(MinimalScript, MatlabContourTextAndProfileBraces) {
    const std::string c = kestory::minimalscript("matlab", "Contour", "/d/", "/p", "T", 1, 3, 0, 2, 7, 2);
    const auto lines = lines_of(c);
    // The matlab script is a 23-line header, the 25-line contour part and an 8-line tail that ends
    // in "end".
    ASSERT_EQ(lines.size(), 23u + 25u + 8u);
    EXPECT_EQ(lines[4], "ppdir = '/p'");
    EXPECT_EQ(lines[8], "normal =2");
    EXPECT_EQ(lines[13], "naxis(normal+1) = []; ");
    EXPECT_EQ(lines[20], "fname = 'T'");
    EXPECT_EQ(lines[21], "PObj = PPObj.plotlist{py.str(fname)};");
    EXPECT_EQ(lines[24], "bins = 7");
    EXPECT_EQ(lines[25], "binwidth = 2");
    // One line of the contour part is twelve spaces, not empty; the exact comparison keeps that
    // whitespace.
    EXPECT_EQ(lines[23 + 17], std::string(12, ' '));
    EXPECT_EQ(lines[23 + 18], "ax1 = np2mat(a{1});");
    EXPECT_EQ(lines[23 + 22], "[C,h] =contourf(ax1, ax2, field(:,:,component+1), 40);");
    EXPECT_EQ(lines[23 + 24], "colorbar()");
    EXPECT_EQ(lines.back(), "end");
    // The script closes with "end" plus a newline; no further text follows it.
    EXPECT_EQ(c.substr(c.size() - 4), "end\n");

    const std::string p = kestory::minimalscript("Matlab", "Profile", "/d/", "/p", "T", 1, 3, 0, 2, 7, 2);
    EXPECT_NE(p.find("\nx = a{1}; y = a{2};\n"), std::string::npos);
    // The profile part is 6 lines between the same 23-line header and 8-line tail, so 37 lines in
    // all.
    EXPECT_EQ(lines_of(p).size(), 23u + 6u + 8u);
}

TEST(MinimalScript, OtherPlotTypesGiveHeaderOnlyAndBadTypesAreRefused) {
    // A plot type with no template part gives only the header. Matlab still gets its 8-line tail:
    // 23 + 8 = 31 lines.
    EXPECT_EQ(lines_of(kestory::minimalscript("python", "Molecules", "/d/", "/p", "T", 0, 0, 0, 0, 0, 0)).size(), 21u);
    EXPECT_EQ(lines_of(kestory::minimalscript("matlab", "Molecules", "/d/", "/p", "T", 0, 0, 0, 0, 0, 0)).size(), 23u + 8u);
    // If the call returns instead of throwing, FAIL() is reached and the test fails. If it throws,
    // the exact message is checked.
    try {
        kestory::minimalscript("octave", "Profile", "/d/", "/p", "T", 0, 0, 0, 0, 0, 0);
        FAIL() << "an unknown script type was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "scripttype should be python or matlab");
    }
}

TEST(MinimalScript, ValuesWithQuotesAndControlCharactersAreEscaped) {
    // The directory holds a quote and a backslash, ppdir ends in a newline, and the field name
    // holds a quote. Each one lands in a different line of the python header (5, 15 and 20).
    const std::string s = kestory::minimalscript("python", "Profile", "/d/it's\\x/", "/p\n", "a'b", 0, 0, 0, 0, 0, 0);
    const auto lines = lines_of(s);
    // In python literals a newline becomes the two characters \n, a quote becomes \' and a
    // backslash is doubled.
    EXPECT_EQ(lines[5], "ppdir = '/p\\n'");
    EXPECT_EQ(lines[15], "fdir = '/d/it\\'s\\\\x/'");
    EXPECT_EQ(lines[20], "plotObj = PPObj.plotlist['a\\'b']");
    // Non-ASCII text stays as it is; bytes that are not UTF-8 keep their value through Python's escape.
    EXPECT_EQ(kestory::python_string_literal("ρ u"), "'ρ u'");
    EXPECT_EQ(kestory::python_string_literal(std::string("a\xff")), "'a\\udcff'");

    const std::string m = kestory::minimalscript("matlab", "Profile", "/d/it's/", "/p", "x\ty", 0, 0, 0, 0, 0, 0);
    const auto ml = lines_of(m);
    // In matlab literals a quote is doubled. A control character becomes char(n) joined to the
    // quoted pieces inside brackets: a tab is char(9), a newline char(10).
    EXPECT_EQ(ml[16], "fdir = '/d/it''s/'");
    EXPECT_EQ(ml[20], "fname = ['x' char(9) 'y']");
    EXPECT_EQ(kestory::matlab_string_literal("\n"), "[char(10)]");
}

TEST(ScriptForView, RecordWindowAbsoluteDirectoryAndExtension) {
    // Record centre 10 with half-width 2 becomes startrec 8 and endrec 12 in the script.
    kestory::ScriptView view{"Profile", "rel/dir/", "mbins", 10, 2, 1, 0, 4, 1};
    const std::string s = kestory::script_for_view("out.py", view, "/p");
    const auto lines = lines_of(s);
    EXPECT_EQ(lines[11], "startrec=8");
    EXPECT_EQ(lines[12], "endrec=12");
    // The relative directory is made absolute against the current working directory before it goes
    // into the script.
    EXPECT_EQ(lines[15], "fdir = '" + (std::filesystem::current_path() / "rel/dir/").string() + "'");
    // The ".m" extension selects the matlab template; "%Get profile" is that template's comment
    // marker.
    EXPECT_NE(kestory::script_for_view("out.m", view, "/p").find("%Get profile"), std::string::npos);

    const auto dir = std::filesystem::temp_directory_path() / "qv_scripttemplates_test";
    std::filesystem::create_directories(dir);
    // "s.M" shows the extension check is case-sensitive, unlike the script type. "a.b/script"
    // shows that a dot in a directory name does not count as an extension.
    for (const std::string bad : {"s.M", "a.b/script", "noext", "s.pyc"}) {
        const auto path = dir / bad;
        // Any earlier file is removed first, so the exists check below proves the refused call
        // created nothing.
        std::filesystem::remove(path);
        try {
            kestory::write_script_for_view(path.string(), view, "/p");
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Script extension shoule be *.py or *.m");
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << bad;
    }
    const auto good = dir / "s.py";
    kestory::write_script_for_view(good.string(), view, "/p");
    std::ifstream in(good);
    std::stringstream text;
    text << in.rdbuf();
    // The file written matches script_for_view's text byte for byte.
    EXPECT_EQ(text.str(), s);
    std::filesystem::remove_all(dir);
}

TEST(CsvTable, NumberFormatAndOverwrite) {
    // Numbers are written in e-notation with 18 digits after the point, as printf "%.18e" gives.
    EXPECT_EQ(kestory::csv_number(1.5), "1.500000000000000000e+00");
    EXPECT_EQ(kestory::csv_number(-0.25), "-2.500000000000000000e-01");
    // 2 to the power 400 needs a three-digit exponent. The exponent width follows the value and is
    // not fixed.
    EXPECT_EQ(kestory::csv_number(std::ldexp(1.0, 400)), "2.582249878086908590e+120");  // three exponent digits
    // 7e-5 is not exact in binary; the 19 significant digits expose the nearest double.
    EXPECT_EQ(kestory::csv_number(7e-5), "6.999999999999999387e-05");
    EXPECT_EQ(kestory::csv_number(std::nan("")), "nan");
    // NaN is written as "nan" whatever its sign bit.
    EXPECT_EQ(kestory::csv_number(-std::numeric_limits<double>::quiet_NaN()), "nan");

    const std::vector<double> x = {0.5, 1.5, 2.5}, y = {1, 2, 3};
    const auto path = std::filesystem::temp_directory_path() / "qv_csvtable_test.csv";
    { std::ofstream(path) << "old contents that are longer than the new table ........................................................................................................................................................................\n"; }
    kestory::write_csv_table(path.string(), x, y);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "5.000000000000000000e-01,1.000000000000000000e+00\n"
              "1.500000000000000000e+00,2.000000000000000000e+00\n"
              "2.500000000000000000e+00,3.000000000000000000e+00\n");
    std::filesystem::remove(path);
}

// A comment is one "# " line before the points; none leaves the plain table.
TEST(CsvTable, CommentLineBeforeThePoints) {
    const std::vector<double> x = {0.5}, y = {-1};
    const std::string point = "5.000000000000000000e-01,-1.000000000000000000e+00\n";
    // The comment gets a "# " prefix and its own line before the points.
    EXPECT_EQ(kestory::csv_table(x, y, "Time: 0.005 at the centre record 1 of records 0-2"),
              "# Time: 0.005 at the centre record 1 of records 0-2\n" + point);
    EXPECT_EQ(kestory::csv_table(x, y, ""), point);
    // With no points but a comment, the output is the comment line alone.
    EXPECT_EQ(kestory::csv_table({}, {}, "Step: 10"), "# Step: 10\n");
}

}  // namespace
