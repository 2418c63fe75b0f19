// Monomer files "monomers_<rank>" (split at the file separator) and the bonds
// drawn from them between 64 molecules on a line; then the topology
// builder's sorted read, flag decoding and bond section of the same files.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/molecules/monomers.hpp"
#include "kestory/molecules/topology.hpp"

namespace qvfuzz {

void mol_monomers(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    const auto pieces = split_files(input);
    for (std::size_t i = 0; i < pieces.size(); ++i) write_file(dir + "monomers_" + std::to_string(i), pieces[i]);
    accepted([&] {
        const auto monomers = kestory::read_monomers(dir);
        auto pos = kestory::positions_zeros(64, 1);
        for (std::size_t i = 0; i < 64; ++i) pos(i, 0, 0) = float(i);
        kestory::get_connections(monomers, kestory::frame_of(pos));
    });
    accepted([&] { kestory::topology::bond_section(kestory::topology::find_bonds(kestory::topology::read_monomers(dir))); });
}

}  // namespace qvfuzz
