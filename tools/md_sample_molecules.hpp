#pragma once
// md_sample's molecules: a few frames of molecules carried by the Couette
// flow, some of them in polymer chains, written as the MD code writes them for
// VMD and for a restart (see md_sample --help).
#include <string>

#include "md_sample_model.hpp"
#include "md_sample_output.hpp"

namespace md_sample {

struct MoleculeOptions {
    long n = 0;  // 0: no molecule files
    long frames = 5;
    long chains = 4;
    long chain_length = 10;
};

// The files written, in the order they are staged.
inline constexpr const char* molecule_files[] = {"final_state", "vmd_temp.dcd", "vmd_out.psf", "monomers_1"};

// Stages final_state, vmd_temp.dcd, vmd_out.psf and monomers_1.
void write_molecules(StagedFiles& staged, const Flow& flow, const MoleculeOptions& m);

// The simulation_header lines the molecule readers need: globalnp and one process.
std::string molecule_header_lines(const MoleculeOptions& m);

}  // namespace md_sample
