#include "bindings.hpp"

namespace kestory::py {
void bind_postproc(pyb::module_&) {}
}  // namespace kestory::py
