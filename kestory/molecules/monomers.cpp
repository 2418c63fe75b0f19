/*
 * Reads monomer files into one flat table of integer rows, checking each row against the first.
 * MonomerCache rereads the table only when the file set, sizes or times change. get_connections
 * turns consecutive rows of the same chain into bonded index pairs, using a frame of positions.
 * The file also provides the positions helpers and reads a record of the surface grid.
 */
#include "kestory/molecules/monomers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"

namespace kestory {

Positions positions_zeros(std::size_t n, std::size_t nrec) {
    return zeros_of<Positions>(Positions::shape_type{n, 3, nrec});
}

// Column-major layout puts record rec at offset rec * n * 3, with axis blocks of n values each.
// This matches FrameRef::at's axis * n + molecule.
FrameRef frame_of(const Positions& pos, std::size_t rec) {
    return {pos.data() + rec * pos.shape(0) * 3, pos.shape(0)};
}

namespace {

constexpr long flag_word_limit = 1L << 31;
constexpr std::size_t first_flag_row_width = 7;  // number, chain, subchain, four flag words

std::string where(const std::string& path, long line) { return path + " line " + std::to_string(line); }

std::vector<long> parse_integers(const std::string& text, const std::string& path, long line) {
    std::vector<long> out;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        long v = 0;
        // The whole word must parse: "12a" and "1.0" are both rejected.
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size())
            throw FormatError(where(path, line) + ": \"" + w + "\" is not an integer");
        out.push_back(v);
    }
    return out;
}

void check_row(const std::vector<long>& row, std::size_t ncols, const std::string& path, long line) {
    if (row.size() < 2)
        throw FormatError(where(path, line) + ": a monomer line needs its molecule and chain numbers");
    // ncols carries over from earlier rows and earlier files, so every file must share one row
    // width.
    if (ncols != 0 && row.size() != ncols)
        throw FormatError(where(path, line) + ": " + std::to_string(row.size()) + " numbers, the lines before had " +
                          std::to_string(ncols));
    if (row.size() < first_flag_row_width) return;
    // Only rows of 7 or more columns have flag words: their last four.
    for (std::size_t c = row.size() - 4; c < row.size(); ++c)
        if (row[c] < 0 || row[c] >= flag_word_limit)
            throw FormatError(where(path, line) + ": bond flag word " + std::to_string(row[c]) +
                              " is outside 0 ... 2^31 - 1");
}

}  // namespace

void append_monomer_file(Monomers& m, const std::string& path) {
    auto in = open_input_stream(path);
    if (!in) throw FileError(unreadable_reason(path, errno));
    std::string text;
    long line = 0;
    while (std::getline(*in, text)) {
        ++line;
        auto row = parse_integers(text, path, line);
        // Blank lines are skipped but still counted, so error line numbers match the file.
        if (row.empty()) continue;
        check_row(row, m.ncols, path, line);
        m.ncols = row.size();
        m.values.insert(m.values.end(), row.begin(), row.end());
    }
}

namespace {

double distance(const FrameRef& pos, std::size_t a, std::size_t b) {
    double s = 0;
    for (std::size_t ax = 0; ax < 3; ++ax) {
        const double d = double(pos.at(a, ax)) - double(pos.at(b, ax));
        s += d * d;
    }
    return std::sqrt(s);
}

// Monomer molecule numbers are 1-based: number 1 is index 0, and pos.n is the highest allowed.
std::size_t molecule_index(long global_number, const FrameRef& pos) {
    if (global_number < 1 || static_cast<std::size_t>(global_number) > pos.n)
        throw FormatError("monomer molecule number " + std::to_string(global_number) + " is outside the " +
                          std::to_string(pos.n) + " molecules of the positions");
    return static_cast<std::size_t>(global_number - 1);
}

}  // namespace

std::vector<std::string> monomer_files(const std::string& fdir, const std::string& filename) {
    const std::string pattern = fdir + filename + "_";
    // Split at the last slash. Example: fdir "./results/" and filename "monomers" give dir
    // "./results/" and prefix "monomers_". With no slash, the current directory is listed.
    const auto slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string prefix = pattern.substr(dir.size());
    std::vector<std::string> paths;
    for (const auto& name : list_directory(dir.empty() ? "." : dir))
        if (name.compare(0, prefix.size(), prefix) == 0) paths.push_back(dir + name);
    return paths;
}

Monomers read_monomers(const std::string& fdir, const std::string& filename) {
    Monomers m;
    for (const auto& path : monomer_files(fdir, filename)) append_monomer_file(m, path);
    return m;
}

std::vector<MonomerCache::Stamp> MonomerCache::stamps_of(const std::vector<std::string>& paths) {
    std::vector<Stamp> out;
    for (const auto& path : paths) {
        std::error_code ec;
        Stamp s{path};
        // An unreadable file keeps size 0 and a default time, and its stamp is still recorded.
        s.size = std::filesystem::file_size(path, ec);
        if (!ec) s.time = std::filesystem::last_write_time(path, ec);
        out.push_back(std::move(s));
    }
    return out;
}

const Monomers& MonomerCache::get(const std::string& fdir, const std::string& filename) {
    const std::vector<std::string> paths = monomer_files(fdir, filename);
    std::vector<Stamp> stamps = stamps_of(paths);
    const std::string where = fdir + filename;
    // A cache hit needs the same location and an identical stamp list, in order, so a file added,
    // removed or reordered forces a reread.
    if (held_ && where == where_ && stamps == stamps_) return rows_;
    Monomers fresh;
    for (const auto& path : paths) append_monomer_file(fresh, path);
    rows_ = std::move(fresh);
    where_ = where;
    stamps_ = std::move(stamps);
    held_ = true;
    ++reads_;
    return rows_;
}

BondPairs get_connections(const Monomers& chains, const FrameRef& pos, double maxdist) {
    BondPairs pairs;
    // Writing i + 1 < rows avoids unsigned underflow when there are no rows.
    for (std::size_t i = 0; i + 1 < chains.rows(); ++i) {
        const long chain = chains.at(i, 1);
        // Chain 0 marks an unchained molecule; a pair also needs both rows in the same chain.
        if (chain == 0 || chains.at(i + 1, 1) != chain) continue;
        const auto a = molecule_index(chains.at(i, 0), pos);
        const auto b = molecule_index(chains.at(i + 1, 0), pos);
        if (distance(pos, a, b) < maxdist) pairs.emplace_back(long(a), long(b));
    }
    // The single pair (0, 0) signals that there is nothing to connect.
    if (pairs.empty()) pairs.emplace_back(0, 0);
    return pairs;
}

namespace {

struct GridBlocks {
    std::vector<double> values;
    long ny, nz;
    // Blocks of ny*nz values each, with k fastest inside a block.
    double at(long block, long j, long k) const { return values[std::size_t((block * ny + j) * nz + k)]; }
};

GridBlocks read_grid_blocks(const std::string& filename, long ny, long nz) {
    if (ny < 1 || nz < 1)
        throw FormatError(filename + ": grid of " + std::to_string(ny) + " x " + std::to_string(nz) + " points");
    auto file = InputFile::open_if_present(filename);
    if (!file) throw FileNotFound(filename + ": no such file");
    const auto bytes = file->size();
    if (bytes == 0) throw FormatError(filename + " is empty: no grid coordinates and no surface record");
    // Trailing bytes that do not fill a whole double are not read.
    GridBlocks g{std::vector<double>(bytes / sizeof(double)), ny, nz};
    file->read_at(g.values.data(), g.values.size() * sizeof(double), 0);
    return g;
}

}  // namespace

SurfaceLine read_grid(long rec, const std::string& filename, long ny, long nz) {
    const auto g = read_grid_blocks(filename, ny, nz);
    const long nblocks = long(g.values.size() / std::size_t(ny * nz));
    // Block 0 holds y and block 1 holds z. Surface record rec is block rec + 3.
    const long block = rec + 3;
    if (rec < 0 || block >= nblocks)
        throw FormatError(filename + ": no surface record " + std::to_string(rec) + " (the file holds " +
                          std::to_string(std::max(nblocks - 3, 0L)) + ")");
    SurfaceLine line;
    const auto add = [&](long j, long k) {
        line.x.push_back(g.at(block, j, k));
        line.y.push_back(g.at(0, j, k));
        line.z.push_back(g.at(1, j, k));
    };
    // The path snakes through the grid. Example with ny=nz=2: the columns give (j,k)
    // (1,0),(0,0),(0,1),(1,1), then the rows give (1,1),(1,0),(0,0),(0,1), which is 8 = 2*ny*nz
    // points.
    for (long k = 0; k < nz; ++k)  // y columns, alternating direction
        for (long s = 0; s < ny; ++s) add(k % 2 == 0 ? ny - 1 - s : s, k);
    for (long j = ny - 1; j >= 0; --j)  // then z rows, alternating direction
        for (long s = 0; s < nz; ++s) add(j, j % 2 == 0 ? s : nz - 1 - s);
    return line;
}

}  // namespace kestory
