/*
 * Builds the molecule catalogue of a results directory. It checks that the directory exists and
 * collects which candidate file names are present. It reads bin counts from simulation_header when
 * that file exists. It then makes a reader for each supported molecule file, keyed by its name.
 * text() lists the entries sorted by key, each with its last record number.
 */
#include "kestory/molecules/molpostproc.hpp"

#include <algorithm>
#include <cstdio>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/molecules/final_state.hpp"
#include "kestory/molecules/vmdreader.hpp"

namespace kestory {

namespace {

const std::vector<std::string> candidate_names{"final_state",  "initial_state",   "vmd_out.dcd",
                                               "vmd_temp.dcd", "all_cluster.xyz", "surface.xyz"};

// A state file may also be written as name.<suffix>.
bool present(const std::string& dir, const std::vector<std::string>& entries, const std::string& name) {
    if (is_regular_file(dir + name)) return true;
    // Dotted names must match exactly. A dotless name also matches entries like "final_state.5":
    // the entry must be longer than name plus the dot.
    if (name.find('.') != std::string::npos) return false;
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.size() > name.size() + 1 && e.rfind(name + ".", 0) == 0; });
}

bool found(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

MolAllPostProc::MolAllPostProc(const std::string& dir) : resultsdir(dir) {
    if (!is_directory(resultsdir)) {
        say("Directory " + resultsdir + " not found");
        throw FileNotFound("Directory " + resultsdir + " not found");
    }
    const auto entries = list_directory(resultsdir);
    for (const auto& name : candidate_names)
        if (present(resultsdir, entries, name)) fieldfiles1.push_back(name);

    // Without a simulation_header, nx, ny and nz keep their default "1".
    if (!is_absent(resultsdir + "simulation_header")) {
        MDHeaderData header(resultsdir);
        nx = header.get("gnbins1");
        ny = header.get("gnbins2");
        nz = header.get("gnbins3");
    }

    // Only final_state and the two .dcd names make entries from fieldfiles1.
    if (found(fieldfiles1, "final_state"))
        plotlist.emplace_back("final_state", std::make_shared<final_state>(resultsdir, "./final_state"));
    if (found(fieldfiles1, "vmd_out.dcd"))
        plotlist.emplace_back("vmd_out.dcd", std::make_shared<VMDReader>(resultsdir, "vmd_out"));
    if (found(fieldfiles1, "vmd_temp.dcd"))
        plotlist.emplace_back("vmd_temp.dcd", std::make_shared<VMDReader>(resultsdir, "vmd_temp"));
    if (found(fieldfiles1, "all_cluster.xyz")) XYZReader(resultsdir, "all_cluster");
    // initial_state is taken from the parent directory, and only when the directory path contains
    // "results".
    if (resultsdir.find("results") != std::string::npos && is_regular_file(resultsdir + "../initial_state"))
        plotlist.emplace_back("../initial_state", std::make_shared<final_state>(resultsdir, "../initial_state"));

    if (plotlist.empty()) throw NoResultsInDir(resultsdir + ": no state file or trajectory of molecules");
}

std::string MolAllPostProc::text() const {
    std::string out = "\nAvailable outputs in " + resultsdir + " include:\n\n";
    out += "\t" + std::string(9, ' ') + "field" + std::string(10, ' ') + "\t" + "   records\n";
    // Sorts a copy, so plotlist keeps the order in which files were found.
    auto sorted = plotlist;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, reader] : sorted) {
        char line[64];
        std::snprintf(line, sizeof line, "=\t%10f,\n", double(reader->maxrec()));
        // Keys are padded to 24 characters, and longer keys are not padded. maxrec is printed as a
        // real number, for example 0.000000 for a state file.
        out += "\t" + key + std::string(key.size() < 24 ? 24 - key.size() : 0, ' ') + line;
    }
    return out;
}

}  // namespace kestory
