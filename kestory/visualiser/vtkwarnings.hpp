#pragma once
// VTK prints its warnings (an exporter's note on a setting it ignores, ...)
// on the terminal; they say nothing the user can act on.

namespace kestory::visualiser {

// From now on VTK's warnings are dropped; its errors are still printed.
void drop_vtk_warnings();

}  // namespace kestory::visualiser
