#include "kestory/channelflow/channelflow_postproc.hpp"

#include <functional>
#include <memory>
#include <vector>

#include "kestory/channelflow/channelflow_fields.hpp"
#include "kestory/channelflow/channelflow_files.hpp"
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
    const std::vector<Entry> entries{
        entry<Channelflow_vField>("channelflow Velocity"),  entry<Channelflow_strainField>("Channelflow strain"),
        entry<Channelflow_uuField>("Channelflow uu"),        entry<Channelflow_vortField>("Channelflow vorticity"),
        entry<Channelflow_dissipField>("Channelflow Dissipation"),
    };
    std::string why_none;
    for (const Entry& e : entries) {
        try {
            plotlist.set(e.key, e.build(fdir));
        } catch (const DataNotAvailable& err) {
            why_none = err.what();
        }
    }
    if (plotlist.empty()) {
        say("channelflow_PostProc: " + dir + " skipped: " + why_none);
        throw NoResultsInDir(dir + " offers no channelflow field: " + why_none);
    }
}

}  // namespace kestory
