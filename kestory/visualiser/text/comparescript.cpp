/*
 * Builds the text of a Python script that plots one field from two runs with matplotlib through
 * the kestory module. header writes the imports, the normal, component and record window, and
 * loads both runs and the field; the profile or contour piece is then appended by plot type, and
 * any other plot type gets the header alone. Unsupported requests throw std::invalid_argument
 * instead of returning text.
 */
#include "kestory/visualiser/text/comparescript.hpp"

#include <stdexcept>

namespace kestory {
namespace {

std::string header(const ScriptView& v, const std::string& fdir_a, const std::string& fdir_b, const std::string& ppdir) {
    // Paths and the field name go through python_string_literal; the record window is rec ±
    // recwidth, so rec 10 with recwidth 2 gives startrec 8 and endrec 12.
    return "\nimport matplotlib.pyplot as plt\nimport numpy as np\nimport sys\n\n"
           "ppdir = " + python_string_literal(ppdir) + "\n"
           "sys.path.append(ppdir)\nimport kestory\n\n"
           "normal = " + std::to_string(v.normal) + "\n"
           "component = " + std::to_string(v.component) + "\n"
           "startrec = " + std::to_string(v.rec - v.recwidth) + "\n"
           "endrec = " + std::to_string(v.rec + v.recwidth) + "\n\n"
           "#Get both runs and the field of the same name in each\n"
           "fdir_a = " + python_string_literal(fdir_a) + "\n"
           "fdir_b = " + python_string_literal(fdir_b) + "\n"
           "PPObj_a = kestory.All_PostProc(fdir_a)\n"
           "PPObj_b = kestory.All_PostProc(fdir_b)\n"
           "plotObj_a, plotObj_b = kestory.compare(PPObj_a, PPObj_b, " + python_string_literal(v.fieldname) + ")\n"
           "names = kestory.run_name(fdir_a), kestory.run_name(fdir_b)\n";
}

const char* const profile_piece =
    "\n#Get both profiles\n"
    "x_a, y_a = plotObj_a.profile(axis=normal, startrec=startrec, endrec=endrec, missingrec='returnzeros')\n"
    "x_b, y_b = plotObj_b.profile(axis=normal, startrec=startrec, endrec=endrec, missingrec='returnzeros')\n"
    "\n"
    "fig, ax = plt.subplots(1,1)\n"
    "ax.plot(x_a, y_a[:,component], 'o-', label=names[0])\n"
    "ax.plot(x_b, y_b[:,component], 's--', label=names[1])\n"
    "ax.legend()\n"
    "plt.show()\n";

// The bin window along the normal; run B alone has it cut to its own bins, as the viewer does.
std::string contour_piece(const ScriptView& v) {
    std::string s = "\n#Get the contour of " + v.contour_of + "\n"
                    "naxes = [0,1,2]\nnaxes.remove(normal)\n"
                    "bins = " + std::to_string(v.bin) + "\n"
                    "binwidth = " + std::to_string(v.binwidth) + "\n"
                    "binlimits = [None]*3\n";
    const char* const reads = "contour(axes=naxes, startrec=startrec, endrec=endrec, binlimits=binlimits, missingrec='returnzeros')\n";
    if (v.contour_of == "A") {
        // Python's upper slice limit is exclusive, hence +1: bins 5 with binwidth 2 gives (3, 8).
        s += "binlimits[normal] = (bins-binwidth, bins+binwidth+1) #Python +1 slicing\n";
        s += std::string("ax1, ax2, data = plotObj_a.") + reads;
    } else if (v.contour_of == "B") {
        // Run B's window is clamped into its own bins: with 5 bins (last 4), bins 5 and binwidth 2
        // give first 3 and limits (3, 5).
        s += "last = len(plotObj_b.grid[normal]) - 1\n"
             "first = min(max(bins-binwidth, 0), last)\n"
             "binlimits[normal] = (first, min(max(bins+binwidth, first), last) + 1) #Python +1 slicing\n";
        s += std::string("ax1, ax2, data = plotObj_b.") + reads;
    } else if (v.contour_of == "A-B") {
        s += "binlimits[normal] = (bins-binwidth, bins+binwidth+1) #Python +1 slicing\n"
             "#The difference checks that both runs lie on one grid\n"
             "ax1, ax2, data = kestory.difference(plotObj_a, plotObj_b, 'contour', axes=naxes, startrec=startrec,\n"
             "                                    endrec=endrec, binlimits=binlimits, missingrec='returnzeros')\n";
    } else {
        // Any other run name yields no script.
        throw std::invalid_argument("A contour of two runs shows A, B or A-B, not " + v.contour_of);
    }
    return s + "\n"
               "fig, ax = plt.subplots(1,1)\n"
               "cmap = plt.cm.RdYlBu_r\n"
               "colormesh = ax.pcolormesh(ax1, ax2, data[:,:,component], cmap=cmap)\n"
               "plt.colorbar(colormesh)\n"
               "plt.axis('tight')\n"
               "plt.show()\n";
}

}  // namespace

std::string compared_python_script(const ScriptView& v, const std::string& fdir_a, const std::string& fdir_b,
                                   const std::string& ppdir) {
    // Checked before any text is built, so a coupled profile throws at once.
    if (v.plottype == "Profile" && v.coupled)
        throw std::invalid_argument("The profile of a coupled field is not compared with a second run");
    std::string s = header(v, fdir_a, fdir_b, ppdir);
    if (v.plottype == "Profile") s += profile_piece;
    else if (v.plottype == "Contour") s += contour_piece(v);
    return s;
}

}  // namespace kestory
