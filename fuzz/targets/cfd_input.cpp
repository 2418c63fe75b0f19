// The CFD solver's "input": the Reynolds number as the word before "Re",
// parsed alone and by the reader of a directory that is otherwise whole.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/cfd/cfd_rawdata.hpp"

namespace qvfuzz {

void cfd_input(std::string_view input) {
    silence_messages();
    accepted([&] { kestory::parse_cfd_reynolds(std::string(input), "input"); });
    const std::string& dir = fresh_scratch_dir();
    write_file(dir + "report", "report\n\n\nnx 4 | ny 4 | nz 4\nxL 1 | yL 1 | zL 1\nngx 1 | ngy 1 | ngz 1\n");
    write_file(dir + "input", input);
    const std::string record(1 * 3 * 1 * 3 * sizeof(double), '\0');
    write_file(dir + "SubDom.0", record);
    write_file(dir + "SubDom.1", record);
    accepted([&] { kestory::CFD_RawData(dir).read(0, 0); });
}

}  // namespace qvfuzz
