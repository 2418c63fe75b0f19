#pragma once
// Diagnostics are plain lines on standard output. The sink is replaceable so
// that an embedding interpreter sees them in its own stream, in order, and
// they can be silenced as a whole.
#include <functional>
#include <string>

namespace kestory {

using MessageSink = std::function<void(const std::string& line)>;

// Prints one line (the line break is added).
void say(const std::string& line);
// Installs a sink; an empty function restores standard output.
void set_message_sink(MessageSink sink);

// 0 drops the listings and diagnostics of say() (for scripts and batch runs
// that want only their results); 1, the default, prints them.
void set_verbosity(int level);
int verbosity();

}  // namespace kestory
