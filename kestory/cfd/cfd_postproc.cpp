/*
 * Builds the field catalogue of a CFD results directory. The constructor checks that the directory
 * exists and that it holds an openable solver report. It then passes seven named field types to
 * add_catalogue_entries, which fills plotlist using the slash-ended directory path.
 */
#include "kestory/cfd/cfd_postproc.hpp"

#include <vector>

#include "kestory/cfd/cfd_fields.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

CFD_PostProc::CFD_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        // The directory failure is printed as a message and also thrown, so both the console and
        // the caller see the same text.
        throw FileNotFound("Directory " + dir + " not found");
    }
    // The report path and every catalogue entry need the trailing separator, so it is added once
    // here.
    const std::string fdir = with_slash(dir);
    if (!InputFile::open(fdir + "report")) throw NoResultsInDir(dir + " has no CFD solver report");
    const std::vector<CatalogueEntry> entries{
        catalogue_entry<CFD_vField>("CFD Velocity"),
        catalogue_entry<CFD_PField>("CFD Pressure"),
        catalogue_entry<CFD_mugradvField>("CFD mugradv"),
        catalogue_entry<CFD_StressField>("CFD Stress"),
        catalogue_entry<CFD_strainField>("CFD Strain"),
        catalogue_entry<CFD_vortField>("CFD Vorticity"),
        catalogue_entry<CFD_dissipField>("CFD Dissipation"),
    };
    // A run whose files hold too few values per cell has no pressure or stress.
    add_catalogue_entries<TooFewValuesPerCell>(plotlist, fdir, entries);
}

}  // namespace kestory
