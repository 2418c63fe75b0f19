// polymer_topology: the bond section of a polymer run's PSF from its monomer
// files, joined to the header and atom section when those are there.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "kestory/core/fileio.hpp"
#include "kestory/molecules/topology.hpp"

namespace {

constexpr const char* kUsage = R"(Usage: polymer_topology [RESULTSDIR]

Reads the monomer files RESULTSDIR/monomers_* (default: the current directory)
and writes the bonds their flags give as RESULTSDIR/polymer_topol.bonds, the
bond section of a PSF. When RESULTSDIR/polymer_topol.header (the PSF header
and atom section) is there, also writes RESULTSDIR/polymer_topol.psf: the
header followed by the bonds, for VMD.

Exit status: 0 written (or nothing to write: no monomer lines or no chains),
1 a file could not be read or written, 2 bad arguments.
)";

// Appends a '/' unless the text already ends in one, so that the file names of the topology
// namespace can be joined straight on: "run" becomes "run/", and "run/" stays as it is.
std::string as_directory(std::string dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }

int run(const std::string& dir) {
    namespace topo = kestory::topology;
    const auto bonds = topo::build_psf(dir);
    // A build that yields nothing is not an error (the usage text names no monomer lines or no
    // chains): status 0, and no report is printed.
    if (!bonds) return 0;
    std::cout << '\n' << *bonds << " bonds written to " << dir << topo::bonds_file << '\n';
    // The full PSF is assembled only when the header file exists; otherwise the bonds file is the
    // whole output.
    if (kestory::is_regular_file(dir + topo::header_file)) {
        topo::concat_files(dir);
        std::cout << "PSF written to " << dir << topo::psf_file << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that starts with '-' can only be -h or --help, which print the usage on standard
    // output with status 0. Any other such argument, or a second argument, prints the usage on
    // standard error with status 2.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        const bool help = argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"));
        (help ? std::cout : std::cerr) << kUsage;
        return help ? 0 : 2;
    }
    const std::string dir = as_directory(argc == 2 ? argv[1] : "./");
    if (!kestory::is_directory(dir)) {
        std::cerr << "polymer_topology: " << dir << " is not a directory\n";
        return 2;
    }
    try {
        return run(dir);
    } catch (const std::exception& e) {
        std::cerr << "polymer_topology: " << e.what() << '\n';
        return 1;
    }
}
