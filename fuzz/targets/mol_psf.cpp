// PSF files: two bytes of molecule count, then one file per process (split at
// the file separator; several pieces make a run on that many processes).
#include "fuzz/targets/mol_trajectory_support.hpp"

namespace qvfuzz {

void mol_psf(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    const long n = take_molecule_count(input);
    const auto pieces = split_files(input);
    const long nprocs = long(pieces.size());
    write_md_header(dir, n, nprocs);
    for (long i = 0; i < nprocs; ++i)
        write_file(dir + "vmd_out.psf" + (nprocs > 1 ? "." + std::to_string(i + 1) : ""), pieces[std::size_t(i)]);
    accepted([&] {
        kestory::VMDReader reader(dir);
        accepted([&] { reader.read_moltype(); });
        accepted([&] { reader.read_tags(); });
    });
}

}  // namespace qvfuzz
