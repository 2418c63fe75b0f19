#pragma once
// The catalogue of the serial Couette solver's results: "continuum_header"
// and the velocity and surface-stress files beside it.
#include <string>

#include "kestory/core/postproc.hpp"

namespace kestory {

class Serial_CFD_PostProc : public PostProc {
public:
    // resultsdir ends in "/". FileNotFound when it is not a directory;
    // NoResultsInDir without "continuum_header" or when no entry is built.
    // Each stress file has its own entry: "CFD surface Tau_xx", "CFD surface
    // Tau_xy", "CFD surface Tau_yx", "CFD surface Tau_yy".
    explicit Serial_CFD_PostProc(const std::string& resultsdir);
};

}  // namespace kestory
