#include "kestory/core/messages.hpp"

#include <iostream>

namespace kestory {
namespace {
MessageSink& sink() {
    static MessageSink s;
    return s;
}
int current_verbosity = 1;
}  // namespace

void say(const std::string& line) {
    if (current_verbosity < 1) return;
    if (sink()) {
        sink()(line);
        return;
    }
    std::cout << line << '\n' << std::flush;
}

void set_message_sink(MessageSink s) { sink() = std::move(s); }

void set_verbosity(int level) { current_verbosity = level; }
int verbosity() { return current_verbosity; }

MessageTap::MessageTap() : previous_(sink()) {
    sink() = [this](const std::string& line) {
        lines_.push_back(line);
        if (previous_) previous_(line);
        else std::cout << line << '\n' << std::flush;
    };
}

MessageTap::~MessageTap() { sink() = std::move(previous_); }

}  // namespace kestory
