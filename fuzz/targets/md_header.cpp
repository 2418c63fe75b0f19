// The "simulation_header" parser and the MD grid it describes.
#include <sstream>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/md/mdrawdata.hpp"

namespace qvfuzz {
namespace {
void use_header(kestory::HeaderData& header) {
    for (const auto& name : header.names()) {
        accepted([&] { header.get_int(name); });
        accepted([&] { header.get_double(name); });
    }
    // The grid is what every MD reader derives from the header first.
    accepted([&] { kestory::md_gridtopology(header, kestory::md_cpol_bins(header), 1); });
}
}  // namespace

void md_header(std::string_view input) {
    silence_messages();
    accepted([&] {
        std::istringstream stream{std::string(input)};
        kestory::HeaderData header(stream, "simulation_header");
        use_header(header);
    });
}

}  // namespace qvfuzz
