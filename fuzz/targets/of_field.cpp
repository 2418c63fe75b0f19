// OpenFOAM field files (internal field and boundary patches), ASCII or binary
// as the file's own header says.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/openfoam/of_field_parser.hpp"

namespace qvfuzz {

void of_field(std::string_view input) {
    silence_messages();
    const auto lines = kestory::FoamLines::from_text(input, "<fuzz>");
    accepted([&] { kestory::parse_internal_field_content(lines); });
    accepted([&] { kestory::parse_boundary_content(lines); });
    // The file route as the case reader takes it: read whole, then both parts.
    const std::string path = fresh_scratch_dir() + "U";
    write_file(path, input);
    accepted([&] { kestory::parse_field_all(path); });
}

}  // namespace qvfuzz
