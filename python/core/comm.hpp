#pragma once
// The keyword comm= of the reductions: an mpi4py communicator whose processes
// share the call (see kestory/core/distributed.hpp).
#include <pybind11/pybind11.h>

#include <memory>

#include "kestory/core/distributed.hpp"

namespace kestory::py {

// Takes the keyword `comm` (an mpi4py communicator, or None) out of `kwargs`;
// with one, the reductions of the call are distributed over its processes
// while the returned scope lives. RuntimeError when kestory is built without MPI.
std::unique_ptr<DistributionScope> comm_scope(pybind11::kwargs& kwargs);

}  // namespace kestory::py
