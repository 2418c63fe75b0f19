#pragma once
// The catalogue of a CFD solver results directory, found by its "report".
#include <string>

#include "kestory/core/postproc.hpp"

namespace kestory {

class CFD_PostProc : public PostProc {
public:
    // resultsdir ends in "/". FileNotFound when it is not a directory;
    // NoResultsInDir when it holds no readable "report". A field the files
    // hold too few values per cell for is left out; any other error of the
    // reader (no subdomain file, a broken report or input) passes to the caller.
    explicit CFD_PostProc(const std::string& resultsdir);
};

}  // namespace kestory
