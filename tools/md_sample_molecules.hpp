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
inline constexpr const char* molecule_files[] = {"final_state", "vmd_temp.dcd", "vmd_out.psf", "monomers_1",
                                                 "simulation_progress"};

// Stages final_state, vmd_temp.dcd, vmd_out.psf, monomers_1 and simulation_progress.
void write_molecules(StagedFiles& staged, const Flow& flow, const MoleculeOptions& m);

// The simulation_header lines the molecule readers and the VMD export need:
// globalnp, one process, the run's length and its trajectory interval.
std::string molecule_header_lines(const MoleculeOptions& m, const Flow& flow);

}  // namespace md_sample
