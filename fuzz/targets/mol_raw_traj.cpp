// A raw trajectory "vmd_temp.dcd": two bytes of molecule count, then the frames.
#include "fuzz/targets/mol_trajectory_support.hpp"

namespace qvfuzz {

void mol_raw_traj(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    write_md_header(dir, take_molecule_count(input), 1);
    write_file(dir + "vmd_temp.dcd", input);
    accepted([&] {
        kestory::VMDReader reader(dir, "vmd_temp");
        read_frames(reader);
    });
}

}  // namespace qvfuzz
