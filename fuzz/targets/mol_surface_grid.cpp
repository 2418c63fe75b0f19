// A surface grid "surface.grid": one byte choosing ny and nz (1 to 4 each),
// then the doubles; the first records are traced.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/molecules/monomers.hpp"

namespace qvfuzz {

void mol_surface_grid(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    const unsigned char shape = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    if (!input.empty()) input.remove_prefix(1);
    write_file(dir + "surface.grid", input);
    const long ny = 1 + (shape & 3), nz = 1 + ((shape >> 2) & 3);
    for (long rec = 0; rec < 3; ++rec) accepted([&] { kestory::read_grid(rec, dir + "surface.grid", ny, nz); });
}

}  // namespace qvfuzz
