/*
 * Builds the catalogue of plottable fields for a directory of serial solver results. The
 * constructor refuses a missing directory or header and parses the header once, so a damaged one
 * fails here. It then adds a velocity entry when continuum_vbins is present, and one stress entry
 * for each continuum_tau_ file it finds, whether whole or split into per-record files. A directory
 * with a header but none of these files still fails.
 */
#include "kestory/serial_cfd/serial_cfd_postproc.hpp"

#include <algorithm>
#include <memory>

#include "kestory/core/catalogue_cache.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/serial_cfd/serial_cfd_fields.hpp"

namespace kestory {

namespace {

// The file itself, or per-record files of it.
bool present(const std::string& fdir, const std::string& fname) {
    if (!is_absent(fdir + fname)) return true;
    const auto& names = directory_names(fdir);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        // A per-record file is fname, a dot and at least one more character: "continuum_vbins.3"
        // counts, while "continuum_vbins." and "continuum_vbins_old" do not.
        return n.size() > fname.size() + 1 && n.compare(0, fname.size() + 1, fname + ".") == 0;
    });
}

}  // namespace

Serial_CFD_PostProc::Serial_CFD_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    const std::string fdir = with_slash(dir);
    if (is_absent(fdir + "continuum_header")) throw NoResultsInDir(dir + " has no continuum_header");
    // A header that cannot be parsed ends the catalogue with its own error,
    // naming the file and line.
    Serial_CFD_HeaderData checked(fdir);
    if (present(fdir, "continuum_vbins")) plotlist.set("u", std::make_shared<Serial_CFD_vField>(fdir));
    for (const char* which : {"xx", "xy", "yx", "yy"}) {
        const std::string fname = std::string("continuum_tau_") + which;
        if (!present(fdir, fname)) continue;
        plotlist.set(std::string("CFD surface Tau_") + which, std::make_shared<Serial_CFD_StressField>(fdir, fname));
    }
    if (plotlist.empty()) {
        throw NoResultsInDir(fdir + "continuum_header has neither continuum_vbins nor a continuum_tau_* file beside it");
    }
}

}  // namespace kestory
