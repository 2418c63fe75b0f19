#pragma once
// The catalogue of VTK rectilinear-grid series: one field per series of
// <name>.<step>.vtr files in the results directory that can be read.
#include <string>

#include "kestory/core/postproc.hpp"

namespace kestory {

class VTK_PostProc : public PostProc {
public:
    explicit VTK_PostProc(const std::string& resultsdir);
};

}  // namespace kestory
