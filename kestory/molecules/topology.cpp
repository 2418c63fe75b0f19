/*
 * Reads every monomer file of a run, sorts the rows by chain and turns each monomer's four
 * bond-flag words into bonds between global molecule numbers. The bonds are written as the bond
 * section of a PSF. `read_monomers` yields rows grouped by chain. `find_bonds` walks each group
 * through `add_chain_bonds` and `bonded_subchains`, then sorts and removes duplicates. `build_psf`
 * writes `polymer_topol.bonds`, which `concat_files` later needs alongside the header file.
 */
#include "kestory/molecules/topology.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <numeric>
#include <unordered_map>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"

namespace kestory::topology {

namespace {

// Each flag word carries 31 subchain bits, so four words name subchains 1 to 124.
constexpr long flag_word_bits = 31;
// 2^31 = 2147483648: a word equal to or above it is refused by bonded_subchains.
constexpr long flag_word_limit = 1L << flag_word_bits;
constexpr int bar_width = 65;
constexpr long progress_every = 100;  // chains between bars, so big systems do not flood the terminal

// Only a file that added rows is checked, so an empty file passes whatever its column count.
void check_flag_columns(const Monomers& m, std::size_t rows_before, const std::string& path) {
    if (m.rows() > rows_before && m.ncols < min_columns)
        throw FormatError(path + ": monomer lines of " + std::to_string(m.ncols) + " numbers hold no bond flags (" +
                          std::to_string(min_columns) + " or more needed: number, chain, subchain, ..., four flag words)");
}

// Sorts row indices rather than rows; stability keeps each chain's rows in file order. For
// example, chains [2, 1, 2] give the row order 1, 0, 2.
Monomers rows_sorted_by_chain(const Monomers& m) {
    std::vector<std::size_t> order(m.rows());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return m.at(a, chain_column) < m.at(b, chain_column); });
    Monomers sorted{m.ncols, {}};
    sorted.values.reserve(m.values.size());
    for (auto row : order) {
        // Row r occupies values r * ncols to r * ncols + ncols - 1.
        const auto first = m.values.begin() + std::ptrdiff_t(row * m.ncols);
        sorted.values.insert(sorted.values.end(), first, first + std::ptrdiff_t(m.ncols));
    }
    return sorted;
}

// For example, {3, 7} gives "[3 7]" and an empty vector gives "[]".
std::string bracketed(const std::vector<long>& values) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i) s += (i ? " " : "") + std::to_string(values[i]);
    return s + "]";
}

std::array<long, flag_words> flags_of(const Monomers& m, std::size_t row) {
    std::array<long, flag_words> f{};
    // The flag words are the last four columns: with 9 columns, columns 5 to 8.
    for (std::size_t w = 0; w < flag_words; ++w) f[w] = m.at(row, m.ncols - flag_words + w);
    return f;
}

// Rows first ... last - 1 are one chain.
void add_chain_bonds(const Monomers& m, std::size_t first, std::size_t last, GlobalBonds& bonds) {
    const long chain = m.at(first, chain_column);
    // Maps subchain number to global number; try_emplace keeps the first row seen when a subchain
    // repeats.
    std::unordered_map<long, long> global_of_subchain;
    for (std::size_t r = first; r < last; ++r)
        global_of_subchain.try_emplace(m.at(r, subchain_column), m.at(r, global_column));
    for (std::size_t r = first; r < last; ++r) {
        const auto wanted = bonded_subchains(flags_of(m, r));
        GlobalBonds mine;
        for (long s : wanted) {
            auto it = global_of_subchain.find(s);
            // Stopping at the first missing subchain leaves `mine` shorter than `wanted`, so the
            // whole row is reported and adds no bond.
            if (it == global_of_subchain.end()) break;
            // Ordering each pair, so (5, 3) becomes (3, 5), lets the later sort and unique drop a
            // bond seen from both of its ends.
            mine.emplace_back(std::minmax(m.at(r, global_column), it->second));
        }
        // A row with all flags zero wants nothing and adds nothing.
        if (mine.size() == wanted.size()) {
            bonds.insert(bonds.end(), mine.begin(), mine.end());
        } else {
            say("Failed to find all subchainIDs " + bracketed(wanted) + " for chain ID " + std::to_string(chain));
        }
    }
}

void say_chain(const Monomers& m, std::size_t first, std::size_t last) {
    std::vector<long> globals;
    for (std::size_t r = first; r < last; ++r) globals.push_back(m.at(r, global_column));
    // Prints the chain number, its global numbers and the index of its last row.
    say(std::to_string(m.at(first, chain_column)) + " " + bracketed(globals) + " " + std::to_string(last - 1));
}

std::string whole_file(const std::string& path) {
    if (!is_regular_file(path)) throw FileNotFound(path + ": no such file");
    auto in = open_input_stream(path);
    if (!in) throw FileError(unreadable_reason(path, errno));
    return {std::istreambuf_iterator<char>(*in), {}};
}

}  // namespace

Monomers read_monomers(const std::string& fdir, const std::string& filename) {
    auto paths = monomer_files(fdir, filename);
    std::sort(paths.begin(), paths.end());  // rows of a chain in file-name order, whatever the file system lists
    Monomers m;
    for (const auto& path : paths) {
        say("Getting info from file " + path + " of " + std::to_string(paths.size()));
        const auto rows_before = m.rows();
        append_monomer_file(m, path);
        check_flag_columns(m, rows_before, path);
    }
    say("Sorting monomers into chains...");
    return rows_sorted_by_chain(m);
}

std::vector<long> bonded_subchains(const std::array<long, flag_words>& flags) {
    std::vector<long> subchains;
    for (std::size_t w = 0; w < flag_words; ++w) {
        if (flags[w] < 0 || flags[w] >= flag_word_limit)
            throw FormatError("bond flag word " + std::to_string(flags[w]) + " is outside 0 ... 2^31 - 1");
        for (long bit = 0; bit < flag_word_bits; ++bit)
            if (flags[w] >> bit & 1) subchains.push_back(long(w) * flag_word_bits + bit + 1);
    }
    return subchains;
}

GlobalBonds find_bonds(const Monomers& m) {
    GlobalBonds bonds;
    // The rows are sorted, so the last row holds the largest chain number; it is 0 for no rows.
    const long largest = m.rows() ? m.at(m.rows() - 1, chain_column) : 0;
    for (std::size_t first = 0, last = 0; first < m.rows(); first = last) {
        const long chain = m.at(first, chain_column);
        // Advances `last` to the first row of another chain. Unsorted rows would split one chain
        // into several runs.
        for (last = first + 1; last < m.rows() && m.at(last, chain_column) == chain;) ++last;
        say_chain(m, first, last);
        // For example, chain 200 of 400 prints a half-full bar; a largest chain of 0 prints none.
        if (chain % progress_every == 0 && largest != 0) say(progress_bar_text(double(chain) / double(largest)));
        // Chain 0 is solvent and has no bonds.
        if (chain != 0) add_chain_bonds(m, first, last, bonds);
    }
    std::sort(bonds.begin(), bonds.end());
    bonds.erase(std::unique(bonds.begin(), bonds.end()), bonds.end());
    return bonds;
}

std::string bond_section(const GlobalBonds& pairs) {
    char field[64];
    // The count is right-aligned in eight characters before the NBOND title.
    std::snprintf(field, sizeof field, "%8zu !NBOND: bonds\n", pairs.size());
    std::string text = std::string("\n") + field;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        std::snprintf(field, sizeof field, "%8ld%8ld", pairs[i].first, pairs[i].second);
        text += field;
        // Four pairs of two 8-wide numbers go on each line, and the last line is closed too; no
        // pairs leaves only the title line.
        if (i % 4 == 3 || i + 1 == pairs.size()) text += '\n';
    }
    return text;
}

void write_bonds(const GlobalBonds& pairs, const std::string& fdir) {
    const auto text = bond_section(pairs);
    write_file_atomically(fdir + bonds_file, [&](std::ostream& out) { out << text; });
}

std::optional<std::size_t> build_psf(const std::string& fdir) {
    const auto monomers = read_monomers(fdir);
    if (monomers.rows() == 0) return std::nullopt;
    // The largest chain number being 0 means every row is solvent.
    if (monomers.at(monomers.rows() - 1, chain_column) == 0) {
        say("No polymers in fluid -- exiting");
        return std::nullopt;
    }
    say("Finding bond pairs in all chains...");
    const auto bonds = find_bonds(monomers);
    write_bonds(bonds, fdir);
    return bonds.size();
}

void concat_files(const std::string& fdir) {
    auto joined = whole_file(fdir + header_file);  // the header first: its absence is the likelier mistake
    joined += whole_file(fdir + bonds_file);
    write_file_atomically(fdir + psf_file, [&](std::ostream& out) { out << joined; });
}

std::string progress_bar_text(double fraction) {
    // For example, 0.5 fills floor(32.5) = 32 of the 65 places and prints "50.000%". Fractions
    // outside 0 to 1 clamp the bar but not the percentage.
    const int filled = std::clamp(int(std::floor(fraction * bar_width)), 0, bar_width);
    char percent[32];
    std::snprintf(percent, sizeof percent, "%6.3f", 100.0 * fraction);
    return "\r[" + std::string(std::size_t(filled), '=') + std::string(std::size_t(bar_width - filled), ' ') + "] " +
           percent + "%";
}

void progress_bar(double fraction) { std::cout << progress_bar_text(fraction) << std::flush; }

}  // namespace kestory::topology
