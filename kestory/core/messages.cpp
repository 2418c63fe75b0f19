/*
 * Sends each say() line, unless the verbosity is below 1, to one process-wide sink, or to standard
 * output when no sink is set. A MessageTap swaps itself in as that sink, records each line and
 * forwards it to the sink it replaced, and restores that sink when destroyed. Taps therefore must
 * end in the reverse order of their creation.
 */
#include "kestory/core/messages.hpp"

#include <iostream>

namespace kestory {
namespace {
MessageSink& sink() {
    static MessageSink s;
    return s;
}
int current_verbosity = 1;

// Where a line goes when no sink is set.
void print_line(const std::string& line) { std::cout << line << '\n' << std::flush; }
}  // namespace

void say(const std::string& line) {
    if (current_verbosity < 1) return;
    if (sink()) sink()(line);
    else print_line(line);
}

void set_message_sink(MessageSink s) { sink() = std::move(s); }

void set_verbosity(int level) { current_verbosity = level; }
int verbosity() { return current_verbosity; }

MessageTap::MessageTap() : previous_(sink()) {
    sink() = [this](const std::string& line) {
        lines_.push_back(line);
        if (previous_) previous_(line);
        else print_line(line);
    };
}

MessageTap::~MessageTap() { sink() = std::move(previous_); }

}  // namespace kestory
