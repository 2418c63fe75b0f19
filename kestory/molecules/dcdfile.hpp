#pragma once
// Where the frames of a DCD trajectory lie. The file is a sequence of Fortran
// sequential records, each framed by its 4-byte length before and after:
// the DCD header, the title block, the molecule count, then per frame one
// record of n floats for each of x, y and z, each possibly preceded by one
// record of another length (the unit cell). The index is built from the
// framing alone (8 bytes read per record), so a frame read is three reads at
// known offsets wherever the frame lies.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kestory/core/fileio.hpp"

namespace kestory {

struct DcdIndex {
    // Byte offsets of the x, y and z payloads of every complete frame.
    std::vector<std::array<std::uint64_t, 3>> frames;
    // Why indexing stopped before the end of the file (empty when it did not),
    // and the frame it stopped in.
    std::string broken;
    long broken_frame = -1;
};

// FileError "<path> is not in expected format ..." when the first three
// records are broken or the count record does not give n; a break later
// ends the index at the last complete frame.
DcdIndex index_dcd(const InputFile& file, long n);

}  // namespace kestory
