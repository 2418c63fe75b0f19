/*
 * Builds the field catalogue for a channelflow results directory. The constructor refuses a path
 * that is not a directory, then a directory without any file ending in ".h5". It then registers
 * the velocity and four derived fields through add_catalogue_entries, and throws NoResultsInDir
 * with the reason it got back when plotlist ends up empty.
 */
#include "kestory/channelflow/channelflow_postproc.hpp"

#include <vector>

#include "kestory/channelflow/channelflow_fields.hpp"
#include "kestory/channelflow/channelflow_files.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {

// Stops at the first ".h5" name without parsing it, so a directory holding only differently named
// ".h5" files still passes this check.
bool has_h5_file(const std::string& dir) {
    for (const auto& name : list_directory(dir)) {
        if (is_channelflow_record_file(name)) return true;
    }
    return false;
}

}  // namespace

channelflow_PostProc::channelflow_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    const std::string fdir = with_slash(dir);
    if (!has_h5_file(fdir)) throw NoResultsInDir(dir + " has no channelflow .h5 file");
    const std::vector<CatalogueEntry> entries{
        catalogue_entry<Channelflow_vField>("channelflow Velocity"),
        catalogue_entry<Channelflow_strainField>("Channelflow strain"),
        catalogue_entry<Channelflow_uuField>("Channelflow uu"),
        catalogue_entry<Channelflow_vortField>("Channelflow vorticity"),
        catalogue_entry<Channelflow_dissipField>("Channelflow Dissipation"),
    };
    // The returned text is used only when plotlist stays empty.
    const std::string why_none = add_catalogue_entries<DataNotAvailable>(plotlist, fdir, entries);
    if (plotlist.empty()) {
        say("channelflow_PostProc: " + dir + " skipped: " + why_none);
        throw NoResultsInDir(dir + " offers no channelflow field: " + why_none);
    }
}

}  // namespace kestory
