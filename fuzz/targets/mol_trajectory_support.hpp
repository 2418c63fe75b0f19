#pragma once
// Shared by the trajectory targets: the input's first two bytes are the
// molecule count (little-endian), the rest the files.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/molecules/vmdreader.hpp"

namespace qvfuzz {

inline long take_molecule_count(std::string_view& input) {
    if (input.size() < 2) return 1;
    const long n = static_cast<unsigned char>(input[0]) | (static_cast<unsigned char>(input[1]) << 8);
    input.remove_prefix(2);
    return n;
}

inline void write_md_header(const std::string& dir, long n, long nprocs) {
    write_file(dir + "simulation_header", "molecules ; globalnp ; " + std::to_string(n) +
                                              "\nprocs ; npx ; " + std::to_string(nprocs) +
                                              "\nprocs ; npy ; 1\nprocs ; npz ; 1\nx ; globaldomain(1) ; 1\n"
                                              "y ; globaldomain(2) ; 1\nz ; globaldomain(3) ; 1\n");
}

// A few frames from the start, the last one and one past it.
inline void read_frames(kestory::VMDReader& reader) {
    const long last = std::min(reader.maxrec(), 3L);
    if (last >= 0) accepted([&] { reader.read_pos(0, last); });
    accepted([&] { reader.read_pos(std::max(reader.maxrec(), 0L), reader.maxrec() + 1); });
}

}  // namespace qvfuzz
