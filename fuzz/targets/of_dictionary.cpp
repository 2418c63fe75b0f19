// The OpenFOAM dictionary parser, on the text itself and as a case's
// system/controlDict with the write settings read from it.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/openfoam/of_dictionary.hpp"

namespace qvfuzz {

void of_dictionary(std::string_view input) {
    silence_messages();
    accepted([&] {
        kestory::OFLineSource lines(kestory::lines_generator_strip(std::string(input), "<fuzz>"), "<fuzz>");
        kestory::header_parser(lines);
    });
    const std::string& dir = fresh_scratch_dir();
    write_file(dir + "system/controlDict", input);
    accepted([&] { kestory::openfoam_HeaderData(dir).write_control(); });
}

}  // namespace qvfuzz
