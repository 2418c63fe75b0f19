#pragma once
// How far a run has got and when it recorded trajectories: the step count and
// the trajectory intervals of its simulation header, against the step that
// "simulation_progress" says the run has reached.
#include <istream>
#include <string>
#include <vector>

#include "kestory/core/headerdata.hpp"

namespace kestory {

struct RunProgress {
    long step = 0;  // steps done since initialstep
    long Nsteps = 0, initialstep = 0;
    bool finished = false;
    long vmd_skip = 1;
    std::vector<long> starts, ends;
};

// The step on the first line of a "simulation_progress" stream; FormatError
// naming `source` when it is missing or not a whole number.
long read_progress_step(std::istream& in, const std::string& source);
// The same from a file; FileNotFound when it is missing.
long read_progress_file(const std::string& path);

// Walks the header's names in character order (printing each and whether it
// begins with "initialstep"). Intervals that begin or end after the current
// step are dropped; an interval still open ends at the current step. The
// absent-name error for a header without Nsteps, initialstep or any vmd_start.
RunProgress read_run_progress(const HeaderData& header, long progress_step);

}  // namespace kestory
