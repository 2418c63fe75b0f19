// The output of channelflow's `fieldprops -g` as the reader parses it when a
// file carries no geometry: any text, every "==" line taken or set aside.
#include <cmath>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/channelflow/channelflow_files.hpp"

namespace qvfuzz {

void channelflow_fieldprops(std::string_view input) {
    silence_messages();
    const kestory::FieldpropsOutput out = kestory::parse_fieldprops(input);
    for (const auto& [name, value] : out.values) {
        if (name.empty() || !std::isfinite(value)) throw std::logic_error("fieldprops parser kept \"" + name + "\" = a non-number");
    }
    for (const auto& line : out.unparsed) {
        if (line.find("==") != std::string::npos) throw std::logic_error("a set-aside line kept its \"==\": " + line);
    }
}

}  // namespace qvfuzz
