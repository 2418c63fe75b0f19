#pragma once
// Diagnostics are plain lines on standard output. The sink is replaceable so
// that an embedding interpreter sees them in its own stream, in order.
#include <functional>
#include <string>

namespace kestory {

using MessageSink = std::function<void(const std::string& line)>;

// Prints one line (the line break is added).
void say(const std::string& line);
// Installs a sink; an empty function restores standard output.
void set_message_sink(MessageSink sink);

}  // namespace kestory
