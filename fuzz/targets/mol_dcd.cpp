// A DCD trajectory "vmd_out.dcd": two bytes of molecule count, then the records.
#include "fuzz/targets/mol_trajectory_support.hpp"

namespace qvfuzz {

void mol_dcd(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    write_md_header(dir, take_molecule_count(input), 1);
    write_file(dir + "vmd_out.dcd", input);
    accepted([&] {
        kestory::VMDReader reader(dir, "vmd_out");
        read_frames(reader);
    });
}

}  // namespace qvfuzz
