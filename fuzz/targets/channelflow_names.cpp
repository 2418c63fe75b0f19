// Record file names of a channelflow run ("u12.500.h5"), one per input line:
// each is taken as a record with its time or refused with the library's error.
#include <cmath>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/channelflow/channelflow_files.hpp"

namespace qvfuzz {

void channelflow_names(std::string_view input) {
    silence_messages();
    while (!input.empty()) {
        const auto eol = input.find('\n');
        const std::string name(input.substr(0, eol));
        input = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
        accepted([&] {
            const auto record = kestory::parse_channelflow_record_name("/run/", name);
            if (!(record.time >= 0) || !kestory::is_channelflow_record_file(name)) {
                throw std::logic_error("record name \"" + name + "\" taken with a bad time");
            }
        });
    }
}

}  // namespace qvfuzz
