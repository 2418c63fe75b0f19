#pragma once
// What the plot panel's chart and its exports agree on.

namespace kestory::visualiser {

// Pixels per inch on screen: exports scale the on-screen size from it.
inline constexpr double screen_dpi = 96;

}  // namespace kestory::visualiser
