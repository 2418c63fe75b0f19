#pragma once
// Stand-alone scripts (Python, or MATLAB through its Python interface) that
// reproduce a view of the viewer with the `kestory` package. No GUI here, so
// the batch mode, the Python module and the tests use it without a window.
#include <string>

namespace kestory {

// The script text. `scripttype` is "python" or "matlab" in any case (else
// std::invalid_argument "scripttype should be python or matlab"); `plottype`
// "Profile", "CoupledProfile" (the four series of a coupled field) or
// "Contour" adds the matching piece, anything else none. Text
// values are written as string literals of the script language (escaped where
// needed; a plain name gives a plain quoted name). With `errors` a Python
// profile comes with its band of one standard error and a Python contour is
// the error map of the component (MATLAB scripts are the same either way).
std::string minimalscript(const std::string& scripttype, const std::string& plottype, const std::string& fdir,
                          const std::string& ppdir, const std::string& fieldname, long startrec, long endrec, long comp,
                          long norm, long bins, long binwidth, bool errors = false);

// What the viewer shows, as far as a script needs it.
struct ScriptView {
    std::string plottype;   // "Profile", "Contour", ...
    std::string fdir;       // results directory
    std::string fieldname;  // plot-list key (not its display form)
    long rec = 0;           // centre record and half-width of the record window
    long recwidth = 0;
    long component = 0;
    long normal = 0;
    long bin = 0;  // centre bin on the normal axis and its half-width
    long binwidth = 0;
    bool coupled = false;  // a coupled field's profile: its four series
    // A second run compared with the first (empty: none), and what a contour of the two shows: "A", "B" or "A-B".
    std::string compare_fdir{};
    std::string contour_of = "A";
    // The view shows errors: a profile's band, or a contour's error map.
    bool errors = false;
};

// "python" for a path ending in ".py", "matlab" for ".m" (case-sensitive: the
// text after the last "."); otherwise std::invalid_argument
// "Script extension shoule be *.py or *.m".
std::string script_type_for_path(const std::string& fpath);

// The script for `view` written to `fpath`: records rec − recwidth … rec + recwidth,
// `fdir` made absolute (its trailing "/" kept), `ppdir` as given.
std::string script_for_view(const std::string& fpath, const ScriptView& view, const std::string& ppdir);

// Creates or replaces `fpath` (atomically) with the script of `view`; the
// extension is checked before anything is written.
void write_script_for_view(const std::string& fpath, const ScriptView& view, const std::string& ppdir);

// String literals of the two languages, exposed for the tests.
std::string python_string_literal(const std::string& value);
std::string matlab_string_literal(const std::string& value);

}  // namespace kestory
