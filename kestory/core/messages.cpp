#include "kestory/core/messages.hpp"

#include <iostream>

namespace kestory {
namespace {
MessageSink& sink() {
    static MessageSink s;
    return s;
}
}  // namespace

void say(const std::string& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    std::cout << line << '\n' << std::flush;
}

void set_message_sink(MessageSink s) { sink() = std::move(s); }

}  // namespace kestory
