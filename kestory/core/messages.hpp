#pragma once
// Diagnostics are plain lines on standard output. The sink is replaceable so
// that an embedding interpreter sees them in its own stream, in order, and
// they can be silenced as a whole.
#include <functional>
#include <string>
#include <vector>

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

// Keeps the lines said while it lives (the viewer shows them in its status
// line), still passing each on to the sink in force.
class MessageTap {
public:
    MessageTap();
    ~MessageTap();
    MessageTap(const MessageTap&) = delete;
    MessageTap& operator=(const MessageTap&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    MessageSink previous_;
    std::vector<std::string> lines_;
};

}  // namespace kestory
