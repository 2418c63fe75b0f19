#pragma once
// What the derived MD fields add to the core field arithmetic: the `peculiar`
// read option and the MD messages.
#include <optional>
#include <string>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field_arith.hpp"
#include "kestory/core/messages.hpp"

namespace kestory::md_detail {

[[noreturn]] inline void mismatch(const std::string& message) {
    say(message);
    throw DataMismatch(message);
}

inline ReadOptions with_peculiar(ReadOptions options, std::optional<bool> peculiar) {
    options.peculiar = peculiar;
    return options;
}

}  // namespace kestory::md_detail
