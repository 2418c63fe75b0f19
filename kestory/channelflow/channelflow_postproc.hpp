#pragma once
// The catalogue of a channelflow run: any "*.h5" file marks the directory;
// the velocity and its four derived fields.
#include <string>

#include "kestory/core/postproc.hpp"

namespace kestory {

class channelflow_PostProc : public PostProc {
public:
    // resultsdir ends in "/". FileNotFound when it is not a directory;
    // NoResultsInDir when it has no ".h5" file or no entry could be built
    // (the reason is said and carried in the text).
    explicit channelflow_PostProc(const std::string& resultsdir);
};

}  // namespace kestory
