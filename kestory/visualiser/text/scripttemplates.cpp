/*
 * Builds the text of a stand-alone Python or MATLAB script from fixed line pieces: a header that
 * loads the results and picks the field, one plot piece for a profile, coupled profile or contour,
 * and for MATLAB a closing helper function. Header slots are filled in a fixed order, with text
 * values first passed through the target language's string-literal escaper. script_for_view maps a
 * viewer state onto these arguments or, for two runs, hands over to compared_python_script.
 * write_script_for_view builds the whole text before anything is written.
 */
#include "kestory/visualiser/text/scripttemplates.hpp"

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "kestory/core/fileio.hpp"
#include "kestory/visualiser/text/comparescript.hpp"

namespace kestory {
namespace {

using Lines = std::initializer_list<const char*>;

// Pieces are runs of whole lines; each begins with an empty line. In the
// formatted pieces {n} is a slot and doubled braces stand for one brace; text
// slots receive complete string literals, so the quotes are not in the pieces.
constexpr Lines python_header = {
    "",
    "import matplotlib.pyplot as plt",
    "import numpy as np",
    "import sys",
    "",
    "ppdir = {0}",
    "sys.path.append(ppdir)",
    "import kestory",
    "",
    "normal ={6}",
    "component={3}",
    "startrec={4}",
    "endrec={5}",
    "",
    "#Get Post Proc Object",
    "fdir = {1}",
    "PPObj = kestory.All_PostProc(fdir)",
    "print(PPObj)",
    "",
    "#Get plotting object",
    "plotObj = PPObj.plotlist[{2}]",
};

// Appended with append_plain, so any brace in a slot-free piece would be copied as it stands.
constexpr Lines python_profile = {
    "",
    "#Get profile",
    "x, y = plotObj.profile(axis=normal, ",
    "       startrec=startrec, ",
    "       endrec=endrec)",
    "",
    "#Plot only normal component",
    "fig, ax = plt.subplots(1,1)",
    "ax.plot(x,y[:,component])",
    "plt.show()",
};

// Python only; it passes missingrec='returnzeros' and errors=True, and the band runs from y − yerr
// to y + yerr of the chosen component.
constexpr Lines python_profile_errors = {
    "",
    "#Get profile with the standard error of every value",
    "x, y, yerr = plotObj.profile(axis=normal, ",
    "       startrec=startrec, ",
    "       endrec=endrec,",
    "       missingrec='returnzeros',",
    "       errors=True)",
    "",
    "#Plot only normal component, in a band of one standard error",
    "fig, ax = plt.subplots(1,1)",
    "ax.fill_between(x, y[:,component]-yerr[:,component], y[:,component]+yerr[:,component],",
    "                color='r', alpha=0.25, lw=0)",
    "ax.plot(x,y[:,component], 'ro-')",
    "plt.show()",
};

// The eight returned arrays are four x/y pairs in the order MD, CFD, MD constrained, CFD boundary,
// the same order the MATLAB piece walks with s = 1..4.
constexpr Lines python_coupled_profile = {
    "",
    "#Get both profiles, the MD points in the constrained cells and the CFD boundary points",
    "(xmd, ymd, xcfd, ycfd,",
    " xcnst, ycnst, xbc, ybc) = plotObj.profile_both_cnstinfo(normal,",
    "       startrec=startrec, ",
    "       endrec=endrec,",
    "       missingrec='returnzeros')",
    "",
    "#Plot only normal component",
    "fig, ax = plt.subplots(1,1)",
    "ax.plot(xmd, ymd[:,component], 'o-', ms=5.0, mec='none', color='b', label='MD')",
    "ax.plot(xcfd, ycfd[:,component], 'x-', ms=5.0, mew=2.0, color='g', label='CFD')",
    "ax.plot(xcnst, ycnst[:,component], 'o-', ms=5.0, mec='none', color='r', alpha=0.6, label='MD const')",
    "ax.plot(xbc, ybc[:,component], 'o', ms=10.0, mec='g', mew=2.0, mfc='none', ls='none', label='CFD const')",
    "plt.show()",
};

// Formatted with {0} = bins and {1} = binwidth: bins 10 and binwidth 2 give binlimits (8, 13) on
// the normal axis, i.e. bins 8 to 12 with Python's exclusive end; the contour is taken over the
// two remaining axes.
constexpr Lines python_contour = {
    "",
    "#Get Contour",
    "naxes = [0,1,2]",
    "naxes.remove(normal)",
    "bins = {0}",
    "binwidth = {1}",
    "binlimits = [None]*3",
    "binlimits[normal] = (bins-binwidth, ",
    "                 bins+binwidth+1) #Python +1 slicing",
    "",
    "ax1, ax2, data = plotObj.contour(axes=naxes, ",
    "                             startrec=startrec,",
    "                             endrec=endrec,",
    "                             binlimits=binlimits,",
    "                             missingrec='returnzeros')",
    "",
    "fig, ax = plt.subplots(1,1)",
    "cmap = plt.cm.RdYlBu_r",
    "colormesh = ax.pcolormesh(ax1, ax2, data[:,:,component], ",
    "                          cmap=cmap)",
    "plt.colorbar(colormesh)",
    "plt.axis('tight')",
    "plt.show()",
};

// The error map of the component in place of its values.
constexpr Lines python_contour_errors = {
    "",
    "#Get the standard error of the contour's values",
    "naxes = [0,1,2]",
    "naxes.remove(normal)",
    "bins = {0}",
    "binwidth = {1}",
    "binlimits = [None]*3",
    "binlimits[normal] = (bins-binwidth, ",
    "                 bins+binwidth+1) #Python +1 slicing",
    "",
    "ax1, ax2, values, data = plotObj.contour(axes=naxes, ",
    "                             startrec=startrec,",
    "                             endrec=endrec,",
    "                             binlimits=binlimits,",
    "                             missingrec='returnzeros',",
    "                             errors=True)",
    "",
    "fig, ax = plt.subplots(1,1)",
    "cmap = plt.cm.RdYlBu_r",
    "colormesh = ax.pcolormesh(ax1, ax2, data[:,:,component], ",
    "                          cmap=cmap)",
    "plt.colorbar(colormesh, label='standard error')",
    "plt.axis('tight')",
    "plt.show()",
};

// Fills the same seven slots as python_header, in the same order. Because this piece is formatted,
// MATLAB cell braces are doubled: "plotlist{{py.str(fname)}}" comes out as
// "plotlist{py.str(fname)}". normal stays zero-based, so naxis(normal+1) = [] removes the normal
// axis from 0:2 by MATLAB's one-based index.
constexpr Lines matlab_header = {
    "",
    "clear variables classes",
    "close all",
    "",
    "ppdir = {0}",
    "cd(ppdir)",
    "ppmod = py.importlib.import_module('kestory');",
    "",
    "normal ={6}",
    "component={3}",
    "startrec={4}",
    "endrec={5}",
    "naxis = 0:2;",
    "naxis(normal+1) = []; ",
    "",
    "%Get Post Proc Object",
    "fdir = {1}",
    "PPObj = ppmod.All_PostProc(py.str(fdir));",
    "",
    "%Get plotting object",
    "fname = {2}",
    "PObj = PPObj.plotlist{{py.str(fname)}};",
    "",
};

// Not formatted, so the single braces of a{1} and a{2} reach the script unchanged; passing this
// piece to append_formatted would read them as slots.
constexpr Lines matlab_profile = {
    "",
    "%Get profile",
    "a = PObj.profile(py.int(normal), py.int(startrec), py.int(endrec));",
    "x = a{1}; y = a{2};",
    "plot(x,y)",
    "",
};

// component+1 turns the zero-based component into MATLAB's column index; an empty series is
// skipped instead of plotted.
constexpr Lines matlab_coupled_profile = {
    "",
    "%Get both profiles, the MD points in the constrained cells and the CFD boundary points",
    "a = PObj.profile_both_cnstinfo(py.int(normal), py.int(startrec), py.int(endrec), ...",
    "                               pyargs('missingrec', 'returnzeros'));",
    "styles = {'bo-', 'gx-', 'ro-', 'go'};",
    "sizes = [5, 5, 5, 10];",
    "hold on",
    "for s = 1:4",
    "    x = np2mat(a{2*s-1}); y = np2mat(a{2*s});",
    "    if ~isempty(y)",
    "        plot(x, y(:,component+1), styles{s}, 'MarkerSize', sizes(s))",
    "    end",
    "end",
    "hold off",
    "",
};

// Formatted like python_contour, hence every MATLAB cell brace is doubled; string(missing) stands
// where Python passes None for the two axes without limits.
constexpr Lines matlab_contour = {
    "",
    "bins = {0}",
    "binwidth = {1}",
    "bns = py.list({{py.int(bins-binwidth), py.int(bins+binwidth+1)}});",
    "None = string(missing);",
    "if normal == 0",
    "    binlimits = py.list({{bns, None, None}});",
    "elseif normal == 1",
    "    binlimits = py.list({{None, bns, None}});",
    "elseif normal == 2",
    "    binlimits = py.list({{None, None, bns}});",
    "end",
    "",
    "a = PObj.contour(py.list({{py.int(naxis(1)), py.int(naxis(2))}}), ...",
    "                 py.int(startrec), py.int(endrec), ...",
    "                 pyargs('binlimits', binlimits, ...",
    "                        'missingrec', 'returnzeros'));",
    "            ",
    "ax1 = np2mat(a{{1}});",
    "ax2 = np2mat(a{{2}});",
    "field = np2mat(a{{3}});",
    "",
    "[C,h] =contourf(ax1, ax2, field(:,:,component+1), 40);",
    "set(h,'LineColor','none');",
    "colorbar()",
};

// Appended last because MATLAB scripts must keep local functions after all other code. np2mat
// reads a NumPy array in C order, reshapes with the dimensions reversed and permutes back, so
// element (i,j,k) keeps its indices in column-major MATLAB.
constexpr Lines matlab_closing = {
    "",
    "function data = np2mat(nparray)",
    "    ns = int32(py.array.array('i',nparray.shape));",
    "    data = double(py.array.array('d', ...",
    "        py.numpy.nditer(nparray, pyargs('order', 'C'))));",
    "    data=reshape(data,fliplr(ns));",
    "    data=permute(data,[length(ns):-1:1]);",
    "end",
};

// Every line gets its newline, so a piece that begins with "" also opens with a blank line.
void append_plain(std::string& out, Lines piece) {
    for (const char* line : piece) {
        out += line;
        out += '\n';
    }
}

// Copies each line, turning "{{" and "}}" into one brace and "{n}" into values[n]; a lone "}" is
// copied as it stands. values.at throws std::out_of_range for a slot number past the end, e.g. {2}
// with only the two contour values.
void append_formatted(std::string& out, Lines piece, const std::vector<std::string>& values) {
    for (const std::string line : piece) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            // The doubled-brace test comes first, so "{{1}}" yields "{1}" and is never read as
            // slot 1.
            if ((c == '{' || c == '}') && i + 1 < line.size() && line[i + 1] == c) {
                out += c;
                ++i;
            } else if (c == '{') {
                const std::size_t close = line.find('}', i);
                // The digits between the braces index values: "{4}" in a header yields startrec.
                out += values.at(std::stoul(line.substr(i + 1, close - i - 1)));
                i = close;
            } else {
                out += c;
            }
        }
        out += '\n';
    }
}

// Only A–Z change, independent of locale, so "Python", "MATLAB" and "matlab" all match.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    unsigned long cp = 0;
    // Lead bytes C2–DF, E0–EF and F0–F4 start two-, three- and four-byte sequences; C0 and C1
    // could only start overlong two-byte forms, and every other byte is ASCII, a continuation byte
    // or beyond the Unicode range, so 0 is returned.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        // Each following byte must be 10xxxxxx and adds its low six bits: C3 A9 gives (0x03 << 6)
        // | 0x29 = 0xE9 with n = 2.
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    // Rejects three-byte forms below U+0800, four-byte forms below U+10000, values above U+10FFFF
    // and the surrogates U+D800–U+DFFF; ED A0 80 decodes to 0xD800 and so gives 0.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Two lowercase hex digits: 0x1B gives "1b", 0xFF gives "ff".
std::string hex2(unsigned char c) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", c);
    return buf;
}

}  // namespace

// Builds a single-quoted Python literal byte by byte: backslash and quote escaped, \n, \r and \t
// by name, other control bytes and DEL as \xNN, ASCII and valid UTF-8 sequences copied unchanged.
// "a'b" gives 'a\'b', the byte 0x01 gives '\x01', and an empty value gives ''.
std::string python_string_literal(const std::string& value) {
    std::string out = "'";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += "\\x" + hex2(c);
        else if (c < 0x80) out += static_cast<char>(c);
        else if (const std::size_t n = utf8_sequence_length(value, i)) {
            out.append(value, i, n);
            // Skips the rest of the sequence; the loop's ++i then moves past its last byte.
            i += n - 1;
        } else {
            // A byte that is not UTF-8: the escape Python's file-system decoding
            // gives it, so the path encodes back to the same bytes.
            out += "\\udc" + hex2(c);
        }
    }
    return out + "'";
}

// Examples: "it's" gives 'it''s'; "a\tb" gives ['a' char(9) 'b']; a value that starts with a
// control byte starts the list with char(n). Bytes from 0x80 up are copied as they are.
std::string matlab_string_literal(const std::string& value) {
    // Quotes are doubled; control characters cannot stand in a literal, so they
    // are joined in with char(n) inside a concatenation.
    std::vector<std::string> parts;
    std::string current = "'";
    // Records whether any control byte was seen; without one the result is a single literal
    // without brackets.
    bool joined = false;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            joined = true;
            // A run that is still only the opening quote is not flushed, so "a\r\nb" gives ['a'
            // char(13) char(10) 'b'] with no empty '' between the two chars.
            if (current != "'") parts.push_back(current + "'");
            parts.push_back("char(" + std::to_string(c) + ")");
            current = "'";
        } else if (c == '\'') {
            current += "''";
        } else {
            current += ch;
        }
    }
    if (!joined) return current + "'";
    if (current != "'") parts.push_back(current + "'");
    std::string out = "[";
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? " " : "") + parts[k];
    return out + "]";
}

// plottype is matched case-sensitively, unlike scripttype; an unknown plottype leaves only the
// header and, for MATLAB, the closing. errors only chooses between Python pieces.
std::string minimalscript(const std::string& scripttype, const std::string& plottype, const std::string& fdir,
                          const std::string& ppdir, const std::string& fieldname, long startrec, long endrec, long comp,
                          long norm, long bins, long binwidth, bool errors) {
    const std::string type = lower_ascii(scripttype);
    const bool python = type == "python";
    if (!python && type != "matlab") throw std::invalid_argument("scripttype should be python or matlab");
    // Both escapers share one signature, so a plain function pointer picks the language once for
    // all three text values.
    const auto literal = python ? python_string_literal : matlab_string_literal;
    // This order is the slot numbering of both headers: {0} ppdir, {1} fdir, {2} fieldname, {3}
    // comp, {4} startrec, {5} endrec, {6} norm.
    const std::vector<std::string> header_values = {
        literal(ppdir),         literal(fdir),           literal(fieldname),  std::to_string(comp),
        std::to_string(startrec), std::to_string(endrec), std::to_string(norm)};
    const std::vector<std::string> contour_values = {std::to_string(bins), std::to_string(binwidth)};

    std::string out;
    append_formatted(out, python ? python_header : matlab_header, header_values);
    if (plottype == "Profile") {
        append_plain(out, python ? (errors ? python_profile_errors : python_profile) : matlab_profile);
    } else if (plottype == "CoupledProfile") {
        append_plain(out, python ? python_coupled_profile : matlab_coupled_profile);
    } else if (plottype == "Contour") {
        append_formatted(out, python ? (errors ? python_contour_errors : python_contour) : matlab_contour, contour_values);
    }
    if (!python) append_plain(out, matlab_closing);
    return out;
}

std::string script_type_for_path(const std::string& fpath) {
    // Only the text after the last "." counts and the match is exact: "run.PY" and "a.py.bak" both
    // throw, and a dot in a directory ("out.d/script") gives the extension "d/script".
    const std::size_t dot = fpath.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : fpath.substr(dot + 1);
    if (dot != std::string::npos && ext == "py") return "python";
    if (dot != std::string::npos && ext == "m") return "matlab";
    throw std::invalid_argument("Script extension shoule be *.py or *.m");
}

namespace {
// Absolute, with its trailing "/" kept.
std::string absolute_dir(std::string fdir) {
    // An empty directory stays empty rather than becoming the working directory.
    if (fdir.empty()) return fdir;
    const bool slash = fdir.back() == '/';
    fdir = std::filesystem::absolute(fdir).lexically_normal().string();
    // A trailing "/" of the input is put back if normalisation dropped it; a directory given
    // without one gets none.
    if (slash && (fdir.empty() || fdir.back() != '/')) fdir += '/';
    return fdir;
}
}  // namespace

std::string script_for_view(const std::string& fpath, const ScriptView& view, const std::string& ppdir) {
    // The extension is checked first, so a bad path throws before any field of the view is used.
    const std::string type = script_type_for_path(fpath);
    const std::string fdir = absolute_dir(view.fdir);
    if (!view.compare_fdir.empty()) {
        // A comparison of two runs exists only as Python, so a ".m" path with compare_fdir set
        // throws std::invalid_argument.
        if (type != "python") throw std::invalid_argument("A comparison of two runs is written as a Python script (*.py)");
        return compared_python_script(view, fdir, absolute_dir(view.compare_fdir), ppdir);
    }
    // Only a coupled profile switches to the four-series piece; a coupled contour keeps the
    // ordinary contour.
    const std::string plottype = view.coupled && view.plottype == "Profile" ? "CoupledProfile" : view.plottype;
    // The record window is centred on rec: rec 50 with recwidth 5 gives startrec 45 and endrec 55.
    return minimalscript(type, plottype, fdir, ppdir, view.fieldname, view.rec - view.recwidth,
                         view.rec + view.recwidth, view.component, view.normal, view.bin, view.binwidth, view.errors);
}

void write_script_for_view(const std::string& fpath, const ScriptView& view, const std::string& ppdir) {
    // Any exception while building the script leaves fpath untouched, since write_file_atomically
    // is called only with the finished text.
    const std::string text = script_for_view(fpath, view, ppdir);
    write_file_atomically(fpath, [&](std::ostream& out) { out << text; });
}

}  // namespace kestory
