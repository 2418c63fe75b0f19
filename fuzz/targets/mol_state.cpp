// A state file "final_state": header, molecule data, a sphere carved out,
// the file written again and read back.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/molecules/final_state.hpp"

namespace qvfuzz {

void mol_state(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    write_file(dir + "final_state", input);
    accepted([&] {
        kestory::final_state state(dir, "final_state");
        const auto& d = state.read_moldata();
        if (d.tag.size() == 0) return;
        state.remove_molecules({d.r(0, 0), d.r(0, 1), d.r(0, 2)}, 1.0, 3);
        state.write_moldata(dir + "carved");
        kestory::final_state back(dir, "carved");
        back.read_moldata();
    });
}

}  // namespace qvfuzz
