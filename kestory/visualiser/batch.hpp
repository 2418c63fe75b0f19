#pragma once
// The viewer without a window: one view of a results directory (field, plot
// type, normal, component, record and bin windows) written as a figure, a CSV
// table and/or a script. The view is chosen and clamped as the visualiser panel
// does, its data come from the same view functions, and the files from the
// plot panel's exports and the library's writers, so a batch file equals what
// the window would save (the CSV of results whose records have times starts
// with one comment line holding the centre record's).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestory/visualiser/text/scripttemplates.hpp"
#include "kestory/visualiser/viewdata.hpp"
#include "kestory/allpostproc.hpp"

namespace kestory::visualiser {

struct BatchRequest {
    std::string fdir = "./";
    std::string field;                // plot-list key or shown name; empty: the field the window opens on
    std::string plottype = "Profile"; // "Profile" or "Contour"
    std::string normal;               // "0"-"2" or an axis letter; empty: 0
    std::string component;            // index or label; empty: 0
    std::optional<long> rec, recwidth, bin, binwidth;  // unset: the window's defaults
    std::optional<double> time;       // the centre record by its time, in place of `rec`
    std::string figure, csv, script;  // output paths; empty: not written
    // A second run to compare with (empty: none), and what a contour of the two shows: "A", "B" or "A-B" (empty: A).
    std::string compare_fdir;
    std::string contour_of;
    bool errors = false;              // the CSV gains the standard error of each value
};

// A request that cannot be carried out (unknown field, component, …).
class BatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The view a request stands for, clamped like the window's controls.
struct BatchView {
    std::string fieldname;
    std::shared_ptr<Field> field;
    std::string plottype;
    ViewRequest request;
    ScriptView script;
};

// Fields may be named by key or as the window shows them, option values in
// any case where that is unambiguous.
BatchView resolve_batch_view(const BatchRequest& request);
// The same on a directory already read.
BatchView resolve_batch_view(const All_PostProc& pp, const BatchRequest& request);

// One line per field of the directory: its key, the name the window shows,
// its components, its records and their times where the source knows them.
std::vector<std::string> field_listing(const std::string& fdir);

// Writes the requested files (CSV and script first; the figure needs an X
// display and starts a private virtual one when none is set). Each goes to a
// temporary file beside it and all are moved into place once all are written,
// so a failure leaves none. Returns the paths written, in that order.
// With a second run the profile has one series per run (named by its folder,
// also in the CSV's first column), the contour shows the chosen one of A, B
// and A − B, and the script is a Python one; run B lacking the field, or A − B
// of two grids, is an error before anything is written.
std::vector<std::string> run_batch(const BatchRequest& request);

}  // namespace kestory::visualiser
