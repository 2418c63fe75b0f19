#include "bindings.hpp"

namespace kestory::py {
void bind_mdfields(pyb::module_&) {}
}  // namespace kestory::py
