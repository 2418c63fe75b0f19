#pragma once
// The catalogue of an MD results directory: which of the MD code's files are
// there, and the fields they allow.
#include <set>
#include <string>
#include <vector>

#include "kestory/core/postproc.hpp"

namespace kestory {

class MD_PostProc : public PostProc {
public:
    // resultsdir ends in "/"; FileNotFound when the directory does not exist,
    // NoResultsInDir when it has no "simulation_header".
    explicit MD_PostProc(const std::string& resultsdir);

    std::vector<std::string> potentialfiles;
    std::set<std::string> fieldfiles1;
    std::string name;
};

// The file names the MD catalogue looks for, in order.
const std::vector<std::string>& md_potential_files();

}  // namespace kestory
