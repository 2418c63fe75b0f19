#include "kestory/cfd/cfd_postproc.hpp"

#include <functional>
#include <memory>
#include <vector>

#include "kestory/cfd/cfd_fields.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {

struct Entry {
    const char* key;
    std::function<std::shared_ptr<Field>(const std::string&)> build;
};

template <class F>
Entry entry(const char* key) {
    return {key, [](const std::string& d) { return std::make_shared<F>(d); }};
}

}  // namespace

CFD_PostProc::CFD_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    const std::string fdir = with_slash(dir);
    if (!InputFile::open(fdir + "report")) throw NoResultsInDir(dir + " has no CFD solver report");
    const std::vector<Entry> entries{
        entry<CFD_vField>("CFD Velocity"),      entry<CFD_PField>("CFD Pressure"),
        entry<CFD_mugradvField>("CFD mugradv"), entry<CFD_StressField>("CFD Stress"),
        entry<CFD_strainField>("CFD Strain"),   entry<CFD_vortField>("CFD Vorticity"),
        entry<CFD_dissipField>("CFD Dissipation"),
    };
    for (const Entry& e : entries) {
        try {
            plotlist.set(e.key, e.build(fdir));
        } catch (const TooFewValuesPerCell&) {
        }
    }
}

}  // namespace kestory
