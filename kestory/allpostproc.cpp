/*
 * Builds every source's catalogue on one results directory, in the order of the source table, and
 * merges what they find into a single plot list. source_catalogues expands KESTORY_SOURCES once
 * into name and factory pairs. All_PostProc walks those pairs: a NoResultsInDir means that source
 * has nothing here, ProgramExit is passed on, and any other exception marks the source as skipped.
 * Only when nothing at all was merged does the constructor throw, and it names the skipped
 * sources.
 */
#include "kestory/allpostproc.hpp"

#include <filesystem>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
// One catalogue header per row of the table.
#include "kestory/coupled/kov_postproc.hpp"
#include "kestory/md/mdpostproc.hpp"
#include "kestory/lammps/lammps_postproc.hpp"
#include "kestory/cfd/cfd_postproc.hpp"
#include "kestory/channelflow/channelflow_postproc.hpp"
#include "kestory/serial_cfd/serial_cfd_postproc.hpp"
#include "kestory/openfoam/openfoam_postproc.hpp"
#include "kestory/vtk/vtk_postproc.hpp"

namespace kestory {

const std::vector<SourceCatalogue>& source_catalogues() {
// Each row becomes the class name, stringified by #Catalogue, paired with a lambda that constructs
// that catalogue on the directory and returns it as a PostProc.
#define KESTORY_SOURCE_ROW(folder, Catalogue) \
    {#Catalogue, [](const std::string& fdir) -> std::unique_ptr<PostProc> { return std::make_unique<Catalogue>(fdir); }},
    // A function-local static, so the table is built once, on the first call, and every caller
    // shares it.
    static const std::vector<SourceCatalogue> sources{KESTORY_SOURCES(KESTORY_SOURCE_ROW)};
#undef KESTORY_SOURCE_ROW
    return sources;
}

All_PostProc::All_PostProc(const std::string& fdir_in) {
    const std::string fdir = with_slash(fdir_in);
    if (!is_directory(fdir)) {
        std::error_code ec;
        // fdir carries the added slash, but the existence test uses the path as given, so a plain
        // file is told apart from a missing path.
        if (std::filesystem::exists(fdir_in, ec)) {
            say("Requested directory  " + fdir_in + "  is not a directory.");
            throw NoResultsInDir(fdir_in + " is not a directory");
        }
        say("Requested directory  " + fdir_in + "  does not exist.");
        throw NoResultsInDir("Requested directory " + fdir_in + " does not exist");
    }
    // Why sources were skipped, so "no results" names the cause.
    std::string skipped;
    for (const auto& source : source_catalogues()) {
        std::unique_ptr<PostProc> catalogue;
        try {
            catalogue = source.build(fdir);
        } catch (const NoResultsInDir&) {
            // NoResultsInDir only means this source found no files of its own, so it is skipped
            // silently.
            continue;
        } catch (const ProgramExit&) {
            // This handler sits before the std::exception one, so if ProgramExit derives from it
            // the exit still passes through instead of becoming a skip.
            throw;
        } catch (const std::exception& e) {
            // One source's broken files must not hide the others' results.
            say(source.name + " skipped: " + e.what());
            skipped += (skipped.empty() ? "" : "; ") + source.name + " skipped: " + e.what();
            continue;
        }
        // Merging happens in table order, so the plot list follows the order of the sources.
        plotlist.merge(catalogue->plotlist);
        listings.push_back(catalogue->text());
        say(listings.back());
    }
    // For example, if MD_PostProc threw "bad header", the message ends with " (MD_PostProc
    // skipped: bad header)".
    if (plotlist.empty()) throw NoResultsInDir("No results in " + fdir + (skipped.empty() ? "" : " (" + skipped + ")"));
}

std::string All_PostProc::text() const {
    std::string out;
    for (const auto& l : listings) out += l + "\n";
    return out;
}

}  // namespace kestory
