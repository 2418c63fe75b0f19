#include "bindings.hpp"

namespace kestory::py {
void bind_mdcomplexfields(pyb::module_&) {}
}  // namespace kestory::py
