#pragma once
// Batch mode on a run that is still writing: the outputs of one view written
// again each time new complete records land, the record window on the newest
// of them, until the process is asked to end (SIGINT, SIGTERM) or after a
// given number of rewrites. Every write replaces its files whole (see run_batch).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestory/visualiser/batch.hpp"

namespace kestory::visualiser {

struct FollowOptions {
    std::chrono::milliseconds interval{1000};  // between looks at the directory
    std::optional<long> updates;               // rewrites before ending; unset: until interrupted
};

// Writes `request`'s files on the newest complete records (the centre record
// is the last one less the half-width; `request.rec` and `time` must be
// unset), then looks for new records every interval and writes again when
// some landed. `written` gets the paths of each write. Returns the number of
// rewrites made.
long follow_batch(BatchRequest request, const FollowOptions& options,
                  const std::function<void(const std::vector<std::string>&)>& written);

}  // namespace kestory::visualiser
