#pragma once
// What the derived MD fields add to the core field arithmetic: the `peculiar`
// read option and the MD messages.
#include <optional>
#include <string>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/field_arith.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/md/mdfields.hpp"

namespace kestory::md_detail {

[[noreturn]] inline void mismatch(const std::string& message) {
    say(message);
    throw DataMismatch(message);
}

// The `peculiar` a read asks for, or nothing for the field's own default.
inline std::optional<bool> peculiar_of(const ReadOptions& options) { return options.get<MDReadOptions>().peculiar; }

inline ReadOptions with_peculiar(ReadOptions options, std::optional<bool> peculiar) {
    MDReadOptions md = options.get<MDReadOptions>();
    md.peculiar = peculiar;
    options.set(md);
    return options;
}

}  // namespace kestory::md_detail
