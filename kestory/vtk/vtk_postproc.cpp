#include "kestory/vtk/vtk_postproc.hpp"

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/vtk/vtk_fields.hpp"

namespace kestory {

// Builds the catalogue of a results directory: one VTKField per series name, kept only when it can
// be constructed; a missing directory, or one that yields no series, throws.
VTK_PostProc::VTK_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    const std::string fdir = with_slash(dir);
    for (const std::string& name : vtk_series_names(fdir)) {
        say(fdir + " " + name);
        try {
            plotlist.set(name, std::make_shared<VTKField>(fdir, name));
        } catch (const ProgramExit&) {
            throw;
        } catch (const Error& e) {
            // A series that cannot be read costs only its own entry.
            say(std::string(e.what()) + "; series " + name + " left out");
        }
    }
    if (plotlist.empty()) throw NoResultsInDir("No readable VTK series (<name>.<step>.vtr) in " + dir);
}

}  // namespace kestory
