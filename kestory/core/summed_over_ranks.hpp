#pragma once
// Where the streamed reductions meet across processes: the partial sums of
// Field::summed_data, one per process, added into the whole on every process.
// Statistics that a reduction carries besides its sums join the message here.
#include <optional>
#include <string>

#include "kestory/core/distributed.hpp"
#include "kestory/core/field.hpp"

namespace kestory {

// How the processes' counts make the whole one: added (each read its own
// records), or the same in each (each read its own cells of every record).
enum class SharedCount { added, same };

// Collective. `part` is this process's sum, nothing when it read no record
// (an empty or all-missing block); `source` names the file in errors. Returns
// the sum over all processes with the whole count, nothing when none read a record.
std::optional<Field::Summed> sum_over_ranks(Distribution& d, std::optional<Field::Summed> part, const std::string& source,
                                            SharedCount counts = SharedCount::added);

}  // namespace kestory
