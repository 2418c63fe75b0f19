#pragma once
// Runs the toolkit's event loop by hand, for code that has started the toolkit
// without entering its main loop (batch figures, tests, benchmarks).
#include <chrono>
#include <functional>

namespace kestory::visualiser {

// Handles pending and queued events, and idles, until `done` holds (checked
// between rounds) or `limit` has passed; without `done`, for the whole of
// `limit`. True when `done` held (always true without it).
bool handle_events(std::chrono::milliseconds limit, const std::function<bool()>& done = {});

}  // namespace kestory::visualiser
