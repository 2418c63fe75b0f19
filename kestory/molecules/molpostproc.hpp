#pragma once
// The molecule catalogue: the state files and trajectories found in a results
// directory, each as a molecule reader, beside (not inside) the field catalogue.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestory/molecules/molreader.hpp"

namespace kestory {

class MolAllPostProc {
public:
    // resultsdir ends in "/". FileNotFound when it is not a directory,
    // NoResultsInDir when it holds no molecule file.
    explicit MolAllPostProc(const std::string& resultsdir);

    using Entry = std::pair<std::string, std::shared_ptr<MoleculeReader>>;
    std::string resultsdir;
    std::vector<Entry> plotlist;  // in the order found
    std::string nx = "1", ny = "1", nz = "1";  // the header's bin counts, for the surface grid
    std::vector<std::string> fieldfiles1;      // the candidate names present

    // Same form as the field catalogues' listing.
    std::string text() const;
};

}  // namespace kestory
