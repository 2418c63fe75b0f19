#pragma once
// The catalogue of an OpenFOAM case: found through a "controlDict" anywhere
// below the results directory; offers the volume fields of the first time
// directory the solver wrote.
#include <string>

#include "kestory/core/postproc.hpp"

namespace kestory {

class OpenFOAM_PostProc : public PostProc {
public:
    explicit OpenFOAM_PostProc(const std::string& resultsdir);
    bool parallel_run = false;
    std::string writecontrol;
    double first_write_time = 0;
    std::string first_record_dir;  // inside resultsdir, ending in "/"
};

}  // namespace kestory
