/*
 * Reads chosen columns of a LAMMPS chunk-average text file into field arrays. The constructor
 * opens the file, keeps it open and builds a ChunkFileIndex. It then checks, in order, that the
 * file is present and non-empty, has the chunk header, and holds a complete record, before mapping
 * the column names to indices. The grid, bin counts, domain and widths all come from the index's
 * bin centres. take_index alone derives offsets, steps and maxrec from an index, and refresh swaps
 * in a rescanned index only when it has at least as many records. read checks the range, then
 * fills each record slot from the text between that record's offset and end.
 */
#include "kestory/lammps/lammps_rawdata.hpp"

#include <algorithm>
#include <cstdio>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    // Words are joined with single spaces and no trailing space; an empty list gives an empty
    // string.
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string no_record_reason(const ChunkFileIndex& index) {
    // A partial_header_line of zero means no unfinished record was seen, so the file has no record
    // after its column header at all.
    if (!index.partial_header_line) return index.path + ": no record (no line of three words after the column header)";
    return index.path + ": no complete record yet: the record at line " + std::to_string(index.partial_header_line) +
           " has " + std::to_string(index.partial_lines) + " of its data lines";
}

const char* const axis_names[3] = {"x", "y", "z"};

}  // namespace

LAMMPS_RawData::LAMMPS_RawData(const std::string& fdir_in, const std::string& fname_in,
                               const std::vector<std::string>& readnames_in)
    : readnames(readnames_in) {
    fdir = with_slash(fdir_in);
    fname = fname_in;
    const std::string path = fdir + fname;
    auto opened = InputFile::open_if_present(path);
    if (!opened) throw FileNotFound(path + " not found");
    file_.emplace(std::move(*opened));
    // Checked before indexing, so an empty file gets its own message rather than the
    // missing-header one.
    if (file_->size() == 0) throw DataNotAvailable(path + " is empty: no column header and no record");
    index_ = chunk_file_index(*file_);
    if (!index_->has_chunk_header) {
        say("Couldn't find Chunk coordinate info in " + fname);
        throw DataNotAvailable(path + ": line 3 does not hold \"Chunk Coord1 Coord2 Coord3\" (not a chunk/atom bin/3d average)");
    }
    if (index_->records.empty()) throw DataNotAvailable(no_record_reason(*index_));
    // Needs index_ from the line above, since the names are looked up in its columns. An unknown
    // name throws before the grid is built.
    readindices = get_readindices(readnames);
    nperbin = static_cast<long>(readnames.size());
    // Fills recoffsets, steps_ and maxrec from the same index that was just checked.
    take_index(index_);
    // The first record's step, e.g. 1000 when the first header line holds step 1000.
    plotfreq = get_plotfreq();
    grid = get_grid();
    for (std::size_t a = 0; a < 3; ++a) {
        nbins[a] = static_cast<long>(grid[a].size());
        // An axis with no bin centres gets domain 0.
        domain[a] = grid[a].size() ? *std::max_element(grid[a].begin(), grid[a].end()) : 0.0;
    }
    // Must follow the grid and nbins assignments above, since get_gridtopology reads both.
    const auto widths = get_gridtopology().widths;
    dx = widths[0];
    dy = widths[1];
    dz = widths[2];
}

void LAMMPS_RawData::take_index(std::shared_ptr<const ChunkFileIndex> index) {
    index_ = std::move(index);
    recoffsets = get_recoffsets();
    steps_.clear();
    for (const auto& r : index_->records) steps_.push_back(r.step);
    // The last valid record index: 5 records give maxrec 4.
    maxrec = static_cast<double>(index_->records.size()) - 1;
}

double LAMMPS_RawData::refresh() {
    auto fresh = chunk_file_index(*file_);
    // A changed header would leave readindices pointing at other columns, so the rescan is refused
    // rather than taken.
    if (fresh->columns != index_->columns) {
        throw FormatError(fdir + fname + ": the column header changed since the file was opened (reopen it)");
    }
    // A file cut short after its records counted keeps them: reading one says what is wrong.
    if (fresh->records.size() >= index_->records.size()) take_index(std::move(fresh));
    return maxrec;
}

std::vector<std::uint64_t> LAMMPS_RawData::get_recoffsets() const {
    std::vector<std::uint64_t> out;
    out.reserve(index_->records.size());
    for (const auto& r : index_->records) out.push_back(r.offset);
    return out;
}

// front() needs at least one record, which the constructor guarantees before this is called.
long LAMMPS_RawData::get_plotfreq() const { return index_->records.front().step; }

Grid LAMMPS_RawData::get_grid() const {
    Grid g;
    for (std::size_t a = 0; a < 3; ++a) {
        const auto& values = index_->grid[a];
        g[a] = zeros_of<Axis1D>(Axis1D::shape_type{values.size()});
        std::copy(values.begin(), values.end(), g[a].begin());
    }
    return g;
}

std::vector<long> LAMMPS_RawData::get_readindices(const std::vector<std::string>& names) const {
    std::vector<long> out;
    for (const auto& name : names) {
        const auto& cols = index_->columns;
        const auto it = std::find(cols.begin(), cols.end(), name);
        if (it == cols.end()) {
            throw ColumnNotFound(fdir + fname + ": no column \"" + name + "\" (the columns are: " + joined(cols) + ")");
        }
        out.push_back(static_cast<long>(it - cols.begin()));
    }
    return out;
}

GridTopology LAMMPS_RawData::get_gridtopology() {
    GridTopology t;
    t.nbins = nbins;
    t.centres = grid;
    // The width comes from the first two centres only; a single-bin axis gets 0 instead of
    // throwing.
    for (std::size_t a = 0; a < 3; ++a) t.widths[a] = grid[a].size() > 1 ? grid[a](1) - grid[a](0) : 0.0;
    return t;
}

Volumes LAMMPS_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    double volume = 1;
    for (std::size_t a = 0; a < 3; ++a) {
        if (grid[a].size() < 2) {
            throw DataNotAvailable(fdir + fname + ": one bin along " + axis_names[a] +
                                   ", so no bin width and no bin volume (they come from the spacing of two bin centres)");
        }
        // For example, centres 0.5 and 1.5 on x, 1 and 3 on y, and 2 and 4 on z give a volume of
        // 1·2·2 = 4 for every bin.
        volume *= grid[a](1) - grid[a](0);
    }
    std::array<std::size_t, 3> n{};
    for (std::size_t a = 0; a < 3; ++a) {
        n[a] = grid[a].size();
        if (binlimits && (*binlimits)[a]) {
            check_binrange(*(*binlimits)[a], a, n[a]);
            // The limits are checked first, then read as half-open: limits (2, 6) leave 4 bins on
            // that axis.
            n[a] = static_cast<std::size_t>((*binlimits)[a]->second - (*binlimits)[a]->first);
        }
    }
    // The trailing axis of length 1 stands for the single value per bin.
    Volumes V = zeros_of<Volumes>(Volumes::shape_type{n[0], n[1], n[2], 1});
    std::fill(V.begin(), V.end(), volume);
    return V;
}

void LAMMPS_RawData::read_record_into(long rec, FieldArray& out, std::size_t slot) const {
    const ChunkRecord& r = index_->records[static_cast<std::size_t>(rec)];
    const std::size_t nx = grid[0].size(), ny = grid[1].size(), nz = grid[2].size();
    const std::size_t nxyz = nx * ny * nz;
    // Every record must hold as many chunk lines as the first record's grid has bins; otherwise
    // the error names the record's header line.
    if (static_cast<std::size_t>(r.nlines) != nxyz) {
        throw FormatError(fdir + fname + ": line " + std::to_string(r.header_line) + " (record " + std::to_string(rec) +
                          "): " + std::to_string(r.nlines) + " chunks, the first record has " + std::to_string(nxyz));
    }
    // The record's bytes run from its header's offset to its end; they are read by position from
    // the open file.
    std::string text(static_cast<std::size_t>(r.end - r.offset), '\0');
    file_->read_at(text.data(), text.size(), r.offset);
    const std::size_t nv = readindices.size();
    std::vector<double> values(nxyz * nv);
    parse_chunk_record(*index_, rec, text, readindices, values.data(), nullptr);
    // Placed by position, z fastest: the first record's coordinates were
    // checked to lie so, and a box that changes size moves the later ones.
    const std::size_t nrec = out.shape(3);
    for (std::size_t i = 0; i < nxyz; ++i) {
        // The file lists chunks with z fastest: with ny = 2 and nz = 3, i = 7 gives ix = 1, iy =
        // 0, iz = 1.
        const std::size_t ix = i / (ny * nz), iy = (i / nz) % ny, iz = i % nz;
        // The output is x fastest, then y, then z, then the record slot, then the value index k
        // outermost.
        const std::size_t cell = ix + nx * (iy + ny * iz);
        for (std::size_t k = 0; k < nv; ++k) out.data()[cell + nxyz * (slot + nrec * k)] = values[i * nv + k];
    }
}

FieldArray LAMMPS_RawData::read(long startrec, long endrec, const ReadOptions& options) {
    // endrec = startrec - 1 is allowed and gives zero records. endrec is compared with maxrec as a
    // double.
    if (startrec < 0 || static_cast<double>(endrec) > maxrec || endrec < startrec - 1) {
        throw OutsideRecRange(fdir + fname + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " requested, the file has records 0 to " + maxrec_text(*this));
    }
    if (options.verbose) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "Reading %s recs %5ld to %5ld", fname.c_str(), startrec, endrec);
        say(buf);
    }
    const auto nrecs = static_cast<std::size_t>(endrec - startrec + 1);
    // Shape [x, y, z, record, value], zero-filled before the records are placed.
    FieldArray out = field_zeros(grid[0].size(), grid[1].size(), grid[2].size(), nrecs, static_cast<std::size_t>(nperbin));
    for (std::size_t s = 0; s < nrecs; ++s) read_record_into(startrec + static_cast<long>(s), out, s);
    if (!options.binlimits) return out;
    // Bin limits are applied only after all requested records have been read in full.
    return trim_binlimits_verbose(*options.binlimits, out, options.verbose);
}

std::optional<RecordTime> LAMMPS_RawData::record_time(long rec) const {
    // Looks up steps_, which take_index rebuilds on every accepted rescan.
    return RecordTime::of_step_in(steps_, rec);
}

}  // namespace kestory
