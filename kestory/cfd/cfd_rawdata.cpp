#include "kestory/cfd/cfd_rawdata.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <sstream>

#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"

namespace kestory {

// The solver writes little-endian doubles; they are read in place.
static_assert(std::endian::native == std::endian::little, "subdomain files are read as native doubles");

namespace {

// Larger grids would overflow the cell counts long before any file could hold them.
constexpr long kMaxPoints = 1L << 24;
// This is 4 MiB per read; read_record_into fits as many whole y planes as this allows, and always
// at least one.
constexpr std::size_t kReadBlockBytes = std::size_t{4} << 20;

// Splits on any run of whitespace; a blank text gives no words.
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Strips spaces, tabs and line ends from both ends; an all-blank string gives an empty one. It is
// used only in error text.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// True only when from_chars accepts the text and consumes all of it, so "12abc", a leading space
// and an empty text all fail.
template <class T>
bool parse_whole(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

// The first lines of a text file (a report needs six; the rest may be long).
std::string first_lines(std::istream& in, int n) {
    std::string text, line;
    // The loop stops after n lines or at end of stream. Each line gets its newline back so
    // parse_cfd_report can split the text again.
    for (int i = 0; i < n && std::getline(in, line); ++i) text += line + "\n";
    return text;
}

std::string whole_text(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

// Returns null only for an absent file. errno is saved right after the failed open because
// is_absent is a further call that may change it. Any other failure becomes a FileError carrying
// that reason.
std::unique_ptr<std::istream> open_text(const std::string& path) {
    auto in = open_input_stream(path);
    if (in) return in;
    const int err = errno;
    if (is_absent(path)) return nullptr;
    throw FileError(unreadable_reason(path, err));
}

long grid_points(const std::map<std::string, std::string>& values, const std::string& name, const std::string& path) {
    const auto it = values.find(name);
    if (it == values.end()) throw FormatError(path + ": lines 4 to 6 do not give " + name);
    long n = 0;
    if (!parse_whole(it->second, n)) throw FormatError(path + ": " + name + " \"" + it->second + "\" is not an integer");
    // At least 4 points, so x and z keep at least one cell after their three halo points are
    // removed: nx 4 gives nrx 1.
    if (n < 4 || n > kMaxPoints) {
        throw FormatError(path + ": " + name + " " + it->second + " is outside 4 to " + std::to_string(kMaxPoints) +
                          " (grid points, three more than the cells inside)");
    }
    return n;
}

double domain_length(const std::map<std::string, std::string>& values, const std::string& name, const std::string& path) {
    const auto it = values.find(name);
    if (it == values.end()) throw FormatError(path + ": lines 4 to 6 do not give " + name);
    double L = 0;
    if (!parse_whole(it->second, L) || !std::isfinite(L)) {
        throw FormatError(path + ": " + name + " \"" + it->second + "\" is not a number");
    }
    // The negated form also refuses zero and negative lengths; isfinite has already turned away
    // NaN and infinities.
    if (!(L > 0)) throw FormatError(path + ": " + name + " " + it->second + " is not a positive length");
    return L;
}

std::string count_text(std::uintmax_t n) { return std::to_string(n); }

}  // namespace

std::map<std::string, std::string> parse_cfd_report(const std::string& text, const std::string& path) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 6 && std::getline(in, line);) lines.push_back(line);
    if (lines.size() < 6) {
        throw FormatError(path + ": " + std::to_string(lines.size()) +
                          " lines, but the grid and domain are on lines 4 to 6");
    }
    std::map<std::string, std::string> values;
    for (std::size_t l = 3; l < 6; ++l) {
        std::istringstream pieces(lines[l]);
        for (std::string piece; std::getline(pieces, piece, '|');) {
            const auto words = words_of(piece);
            if (words.size() < 2) {
                throw FormatError(path + ": line " + std::to_string(l + 1) + ": \"" + trimmed(piece) +
                                  "\" is not a name and a value (pieces \"name value\" separated by \"|\")");
            }
            values[words[0]] = words[1];
        }
    }
    return values;
}

double parse_cfd_reynolds(const std::string& text, const std::string& path) {
    // Takes the last whitespace-separated word before the first "Re": "... 400 Re" gives 400. Zero
    // is refused because nu = 1/Re; a negative value passes.
    const auto at = text.find("Re");
    if (at == std::string::npos) throw FormatError(path + ": no \"Re\" (the Reynolds number is the word before it)");
    const auto words = words_of(text.substr(0, at));
    if (words.empty()) throw FormatError(path + ": no word before \"Re\" (the Reynolds number)");
    double Re = 0;
    if (!parse_whole(words.back(), Re) || !std::isfinite(Re)) {
        throw FormatError(path + ": \"" + words.back() + "\" before \"Re\" is not a number (the Reynolds number)");
    }
    if (Re == 0) throw FormatError(path + ": the Reynolds number before \"Re\" is 0 (nu = 1/Re)");
    return Re;
}

long subdomain_counter(const std::string& name, const std::string& dir) {
    const auto dot = name.find('.');
    if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) {
        throw FormatError(dir + name + ": a subdomain file's name has exactly one \".\", before its output counter");
    }
    long counter = 0;
    const std::string digits = name.substr(dot + 1);
    // The first-character digit test is needed because from_chars accepts a leading minus, so
    // "uSubDom.-3" would otherwise give -3. "uSubDom.0012" gives 12.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || !parse_whole(digits, counter)) {
        throw FormatError(dir + name + ": \"" + digits + "\" after the \".\" is not an output counter");
    }
    return counter;
}

CFD_RawData::CFD_RawData(const std::string& fdir_in) {
    fdir = with_slash(fdir_in);
    const std::string report_path = fdir + "report";
    auto report_in = open_text(report_path);
    // An absent report is DataNotAvailable. A report that exists but cannot be opened has already
    // become a FileError inside open_text.
    if (!report_in) throw DataNotAvailable(report_path + " not found (the CFD solver's grid)");
    // Only the first six lines are read, so a long report is never loaded whole.
    report = parse_cfd_report(first_lines(*report_in, 6), report_path);
    nx = grid_points(report, "nx", report_path);
    ny = grid_points(report, "ny", report_path);
    nz = grid_points(report, "nz", report_path);
    xL = domain_length(report, "xL", report_path);
    yL = domain_length(report, "yL", report_path);
    zL = domain_length(report, "zL", report_path);
    xyzL = {xL, yL, zL};
    // x and z lose three halo points and y loses one: nx 67 gives 64 cells.
    nrx = nx - 3;
    nry = ny - 1;
    nrz = nz - 3;

    const std::string input_path = fdir + "input";
    auto input_in = open_text(input_path);
    if (!input_in) throw FileNotFound(input_path + " not found (the CFD solver's Reynolds number)");
    Re = parse_cfd_reynolds(whole_text(*input_in), input_path);
    nu = 1.0 / Re;

    const auto found = list_subdomains();
    if (found.empty()) throw DataNotAvailable(fdir + ": no CFD subdomain file (a name holding \"SubDom\")");
    // found[0], the lowest counter, is the initial state and is never a record. Record k is
    // found[k+1].
    for (std::size_t i = 1; i < found.size(); ++i) subdomlist.push_back(found[i].second);
    if (subdomlist.empty()) {
        throw DataNotAvailable(fdir + found[0].second + " is the only subdomain file: the initial state, no record");
    }
    const std::string first = fdir + subdomlist[0];
    const auto bytes = file_size(first);
    if (!bytes) throw FileError(unreadable_reason(first, errno));
    // npercell is still 0 here, so layout_of accepts any whole number of values per cell. Record
    // 0's size then fixes the count that every later file must match.
    npercell = layout_of(*bytes, first).npercell;
    fname = subdomlist[0].substr(0, subdomlist[0].find('.'));
    // This is the last record index: three record files give 2.
    maxrec = static_cast<double>(subdomlist.size()) - 1;
    dx = xL / static_cast<double>(nrx);
    // dy spans the ny-3 interior layers, while nry counts ny-1. The two extra layers are the y
    // halos that get_grid places at -dy/2 and yL+dy/2.
    dy = yL / static_cast<double>(ny - 3);
    dz = zL / static_cast<double>(nrz);
    // get_grid reads dx, dy and dz, so it must come after them.
    grid = get_grid();
}

std::vector<std::pair<long, std::string>> CFD_RawData::list_subdomains() const {
    std::vector<std::pair<long, std::string>> found;
    for (const auto& name : list_directory(fdir)) {
        // Hidden names are temporaries of a writer, not outputs.
        if (name.find("SubDom") == std::string::npos || name[0] == '.') continue;
        found.emplace_back(subdomain_counter(name, fdir), name);
    }
    // Pairs sort by counter first, with the name only breaking ties, so counters compare as
    // numbers: 10 comes after 9.
    std::sort(found.begin(), found.end());
    return found;
}

bool CFD_RawData::holds_whole_record(const std::string& name) const {
    // A file that cannot be sized counts as not whole.
    const auto bytes = file_size(fdir + name);
    if (!bytes) return false;
    const auto cells = static_cast<std::uintmax_t>(nrx) * static_cast<std::uintmax_t>(nry) * static_cast<std::uintmax_t>(nrz);
    const auto extra_cells = static_cast<std::uintmax_t>(nrx + 1) * static_cast<std::uintmax_t>(nry) *
                             static_cast<std::uintmax_t>(nrz + 1);
    const auto record = static_cast<std::uintmax_t>(npercell) * sizeof(double);
    // The size must match npercell doubles per cell of either layout exactly. A larger or smaller
    // file is treated as still being written.
    return *bytes == cells * record || *bytes == extra_cells * record;
}

double CFD_RawData::refresh() {
    auto found = list_subdomains();
    if (!found.empty()) found.erase(found.begin());  // the initial state
    // Only the newest files can still be being written; asking from the newest back is one look per poll.
    while (!found.empty() && !holds_whole_record(found.back().second)) found.pop_back();
    // A file removed or cut short after it counted keeps its place: reading it says what is wrong.
    if (found.size() >= refreshed_count_) {
        refreshed_count_ = found.size();
        subdomlist.clear();
        for (auto& entry : found) subdomlist.push_back(std::move(entry.second));
    }
    maxrec = static_cast<double>(subdomlist.size()) - 1;
    return maxrec;
}

// Uses the same two cell counts as holds_whole_record.
CFD_RawData::Layout CFD_RawData::layout_of(std::uintmax_t bytes, const std::string& path) const {
    const auto cells = static_cast<std::uintmax_t>(nrx) * static_cast<std::uintmax_t>(nry) * static_cast<std::uintmax_t>(nrz);
    const auto extra_cells = static_cast<std::uintmax_t>(nrx + 1) * static_cast<std::uintmax_t>(nry) *
                             static_cast<std::uintmax_t>(nrz + 1);
    const std::uintmax_t values = bytes / sizeof(double);
    const std::string grid_text = std::to_string(nrx) + " x " + std::to_string(nry) + " x " + std::to_string(nrz);
    // A byte count that is not a multiple of 8, or below one value per cell, fails before any
    // layout is tried.
    if (bytes % sizeof(double) != 0 || values < cells) {
        throw FormatError(path + ": " + count_text(bytes) + " bytes, fewer than one value of 8 bytes for each of the " +
                          count_text(cells) + " cells (" + grid_text + ") of a record");
    }
    if (npercell == 0) {  // record 0 sets the values per cell
        // The plain layout is tried first, so a size that divides both cell counts is taken as
        // plain. Example: a 10 x 12 x 8 grid has 960 cells, or 1188 with the extra layer. 23040
        // bytes is 2880 values, so it gives 3 values per plain cell.
        if (values % cells == 0) return {nrx, nrz, static_cast<long>(values / cells)};
        if (values % extra_cells == 0) return {nrx + 1, nrz + 1, static_cast<long>(values / extra_cells)};
        throw FormatError(path + ": " + count_text(values) + " values are no whole number per cell of " + grid_text +
                          " cells, nor of " + std::to_string(nrx + 1) + " x " + std::to_string(nry) + " x " +
                          std::to_string(nrz + 1) + " (with an extra x and z layer)");
    }
    const auto n = static_cast<std::uintmax_t>(npercell);
    if (values == cells * n) return {nrx, nrz, npercell};
    if (values == extra_cells * n) return {nrx + 1, nrz + 1, npercell};
    // Once npercell is known, only an exact match passes. A shortfall and any other size get
    // separate messages.
    if (values < cells * n) {
        throw FormatError(path + ": " + count_text(values) + " values, fewer than a record's " + count_text(cells * n) +
                          " (" + grid_text + " cells x " + std::to_string(npercell) + " values)");
    }
    throw FormatError(path + ": " + count_text(values) + " values, neither a record's " + count_text(cells * n) + " (" +
                      grid_text + " cells x " + std::to_string(npercell) + " values) nor " +
                      count_text(extra_cells * n) + " with an extra x and z layer");
}

Grid CFD_RawData::get_grid() const {
    // Gives cell centres. x and z run from half a cell in to half a cell before the end, so their
    // spacing is dx and dz. y puts nry points from -dy/2 to yL+dy/2, which puts the two halo
    // layers just outside the domain at spacing dy.
    return {linspace(dx / 2, xL - dx / 2, nrx), linspace(-dy / 2, yL + dy / 2, nry), linspace(dz / 2, zL - dz / 2, nrz)};
}

GridTopology CFD_RawData::get_gridtopology() {
    GridTopology t;
    t.nbins = {nrx, nry, nrz};
    t.centres = grid;
    t.widths = {dx, dy, dz};
    return t;
}

// Every cell has the same volume dx·dy·dz. Bin limits, checked against the cell counts, only
// shrink the shape, whose last axis holds one value per bin.
Volumes CFD_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    std::array<std::size_t, 3> n{static_cast<std::size_t>(nrx), static_cast<std::size_t>(nry), static_cast<std::size_t>(nrz)};
    for (std::size_t a = 0; a < 3; ++a) {
        if (binlimits && (*binlimits)[a]) {
            check_binrange(*(*binlimits)[a], a, n[a]);
            n[a] = static_cast<std::size_t>((*binlimits)[a]->second - (*binlimits)[a]->first);
        }
    }
    Volumes V = zeros_of<Volumes>(Volumes::shape_type{n[0], n[1], n[2], 1});
    std::fill(V.begin(), V.end(), dx * dy * dz);
    return V;
}

FieldArray CFD_RawData::read(long startrec, long endrec, const ReadOptions& options) {
    return read_values(startrec, endrec, 0, npercell, options);
}

FieldArray CFD_RawData::read_values(long startrec, long endrec, long first, long count, const ReadOptions& options) {
    // endrec may equal startrec - 1, giving zero records. A lower end, a negative start, or an end
    // past maxrec is refused.
    if (startrec < 0 || static_cast<double>(endrec) > maxrec || endrec < startrec - 1) {
        throw OutsideRecRange(fdir + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " requested, the CFD run has records 0 to " + maxrec_text(*this));
    }
    // The catalogue catches this TooFewValuesPerCell to leave out fields that need more values
    // than the files hold.
    if (first < 0 || count < 0 || first + count > npercell) {
        throw TooFewValuesPerCell(fdir + subdomlist[0] + ": values " + std::to_string(first) + " to " +
                                  std::to_string(first + count - 1) + " per cell requested, the files hold " +
                                  std::to_string(npercell));
    }
    const std::array<long, 3> n{nrx, nry, nrz};
    std::array<BinRange, 3> ranges{};
    std::array<std::size_t, 3> shape{};
    for (std::size_t a = 0; a < 3; ++a) {
        // Each axis defaults to all its cells. A given limit is checked against the cell count
        // before it replaces the default.
        ranges[a] = BinRange{0, n[a]};
        if (options.binlimits && (*options.binlimits)[a]) {
            check_binrange(*(*options.binlimits)[a], a, static_cast<std::size_t>(n[a]));
            ranges[a] = *(*options.binlimits)[a];
        }
        shape[a] = static_cast<std::size_t>(ranges[a].second - ranges[a].first);
    }
    const auto nrecs = static_cast<std::size_t>(endrec - startrec + 1);
    if (options.binlimits && options.verbose) {
        say("subdata.shape = " + shape_text({static_cast<std::size_t>(nrx), static_cast<std::size_t>(nry),
                                             static_cast<std::size_t>(nrz), nrecs, static_cast<std::size_t>(count)}));
        say("Extracting bins " + limits_text(*options.binlimits));
    }
    // One buffer serves every record's fill, so its allocation is reused. The lambdas hold
    // references to locals that are valid only during this call.
    std::vector<double> buffer;
    RecordSource source;
    source.paths = [&](long rec) { return std::vector<std::string>{fdir + subdomlist[static_cast<std::size_t>(rec)]}; };
    // Turns a record file that cannot be sized into a FileError, and one whose size fits no layout
    // into a FormatError.
    source.check = [&](long rec) {
        const std::string path = fdir + subdomlist[static_cast<std::size_t>(rec)];
        const auto bytes = file_size(path);
        if (!bytes) throw FileError(unreadable_reason(path, errno));
        layout_of(*bytes, path);
    };
    source.fill = [&](long rec, FieldArray& out, std::size_t slot) {
        read_record_into(rec, first, count, ranges, out, slot, buffer);
    };
    const RecordShape record{shape[0], shape[1], shape[2], static_cast<std::size_t>(count)};
    return read_records(startrec, static_cast<long>(nrecs), record, options.missingrec, source);
}

// Reads the y planes of the wanted values block by block into `buffer` and
// places each cell at its slot of `out` (the file runs z fastest, the array x).
void CFD_RawData::read_record_into(long rec, long first, long count, const std::array<BinRange, 3>& ranges, FieldArray& out,
                                   std::size_t slot, std::vector<double>& buffer) const {
    const std::string path = fdir + subdomlist[static_cast<std::size_t>(rec)];
    auto file = InputFile::open_if_present(path);
    if (!file) throw DataNotAvailable(path + " not found (record " + std::to_string(rec) + ")");
    // The layout is taken per file, because each file may use either layout.
    const Layout layout = layout_of(file->size(), path);
    if (layout.px != nrx) {
        say("Data in CFD file seems wrong -- maybe it includes halos? ");
        say("Attempting to correct");
    }
    const auto plane = static_cast<std::size_t>(layout.px * layout.pz);
    const auto [xlo, xhi] = ranges[0];
    const auto [ylo, yhi] = ranges[1];
    const auto [zlo, zhi] = ranges[2];
    // Example: a 64 x 32 plane is 2048 doubles, or 16 KiB, so a block holds 256 planes.
    const long planes_per_block = std::max<long>(1, static_cast<long>(kReadBlockBytes / (plane * sizeof(double))));
    const std::size_t ox = out.shape(0), oy = out.shape(1), oz = out.shape(2), orec = out.shape(3);
    for (long c = first; c < first + count; ++c) {
        for (long y0 = ylo; y0 < yhi; y0 += planes_per_block) {
            const long nplanes = std::min(planes_per_block, yhi - y0);
            buffer.resize(plane * static_cast<std::size_t>(nplanes));
            // The file runs value slowest, then all nry y layers, then one plane each. So plane y
            // of value c starts at (c·nry + y)·plane doubles.
            const std::uintmax_t at = (static_cast<std::uintmax_t>(c) * static_cast<std::uintmax_t>(nry) +
                                       static_cast<std::uintmax_t>(y0)) * plane * sizeof(double);
            file->read_at(buffer.data(), buffer.size() * sizeof(double), at);
            for (long p = 0; p < nplanes; ++p) {
                const double* src = buffer.data() + static_cast<std::size_t>(p) * plane;
                const auto y = static_cast<std::size_t>(y0 + p - ylo);
                for (long z = zlo; z < zhi; ++z) {
                    // The output runs x fastest, then y, z, record slot and value. Each z row of
                    // the window is written as one contiguous x run.
                    double* dst = out.data() + ox * (y + oy * (static_cast<std::size_t>(z - zlo) +
                                                               oz * (slot + orec * static_cast<std::size_t>(c - first))));
                    // Within a file plane z runs fastest, so cell (x, z) is at z + pz·x. The
                    // ranges stop at nrx and nrz, so the values of the extra layer are never
                    // copied.
                    for (long x = xlo; x < xhi; ++x) dst[x - xlo] = src[z + layout.pz * x];
                }
            }
        }
    }
}

}  // namespace kestory
