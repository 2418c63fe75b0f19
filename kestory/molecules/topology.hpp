#pragma once
// The polymer topology for VMD: the bonds between monomers, taken from the
// bond flags of the MD code's monomer files, as the bond section of a PSF
// ("polymer_topol.bonds"), and that section joined to a separately written
// header and atom section ("polymer_topol.header") as "polymer_topol.psf".
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestory/molecules/monomers.hpp"

namespace kestory::topology {

// Bonded pairs of 1-based global molecule numbers, as the PSF numbers atoms.
using GlobalBonds = std::vector<std::pair<long, long>>;

inline constexpr const char* bonds_file = "polymer_topol.bonds";
inline constexpr const char* header_file = "polymer_topol.header";
inline constexpr const char* psf_file = "polymer_topol.psf";

// Columns of a monomer line: global number, chain (0: solvent), subchain
// number within the chain, ..., then the four bond-flag words last.
inline constexpr std::size_t global_column = 0, chain_column = 1, subchain_column = 2;
inline constexpr std::size_t flag_words = 4;
inline constexpr std::size_t min_columns = 3 + flag_words;

// All monomer lines of fdir + filename + "_*", stably sorted by chain number
// (one chain's lines keep their order: files by name, then lines). Prints a line per file read.
// FormatError naming the file and line for what read_monomers refuses, and
// naming the file when its lines are too short to hold the bond flags.
Monomers read_monomers(const std::string& fdir = "./", const std::string& filename = "monomers");

// The subchain numbers whose bits are set in the 124-bit mask made of the four
// 31-bit words (word w holds bits 31w ... 31w + 30; bit s - 1 is subchain s),
// ascending. FormatError for a word outside 0 ... 2^31 - 1.
std::vector<long> bonded_subchains(const std::array<long, flag_words>& flags);

// The bonds of every chain (chain 0 has none) of rows sorted by chain, each
// once, smaller number first, ascending. A monomer whose flags name a subchain
// its chain lacks is reported and contributes no bond.
GlobalBonds find_bonds(const Monomers& by_chain);

// The PSF bond section of `pairs` as written to polymer_topol.bonds.
std::string bond_section(const GlobalBonds& pairs);

// Writes fdir + polymer_topol.bonds through a temporary file renamed into place.
void write_bonds(const GlobalBonds& pairs, const std::string& fdir = "./");

// Reads the monomer files of fdir and writes fdir + polymer_topol.bonds; the
// number of bonds written, or nothing when there are no monomer lines or no
// chains (then no file is written).
std::optional<std::size_t> build_psf(const std::string& fdir = "./");

// fdir + polymer_topol.psf as the header file followed by the bond file, byte
// for byte; FileNotFound naming whichever of the two is missing (nothing written).
void concat_files(const std::string& fdir = "./");

// "\r[" + a 65-character bar + "] " + the percentage, with no line break.
std::string progress_bar_text(double fraction);
// Writes progress_bar_text to standard output and flushes it.
void progress_bar(double fraction);

}  // namespace kestory::topology
