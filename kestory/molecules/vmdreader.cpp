/*
 * Reads a molecular-dynamics run for viewing. It takes the molecule and process counts from the
 * run's simulation header, or else from a LAMMPS log. It chooses and indexes a trajectory, reads
 * frame ranges of positions and reads per-molecule types or tags from per-process PSF files. The
 * constructor runs `read_header` before `check_files`, because frame sizes and the DCD index need
 * the molecule count. `read_pos`, `read_raw` and `read_dcd` depend on the `fname`, `use_temp`,
 * `data_found` and index state that `check_files` leaves. `refresh` only ever raises the frame
 * count. The dummy reader gives one molecule at the origin, and the XYZ reader refuses to be
 * built.
 */
#include "kestory/molecules/vmdreader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/molecules/monomers.hpp"

namespace kestory {

namespace {

// Replaces the name of the trajectory that a choice excludes; check_files then looks for this name
// in fdir instead.
const std::string ignored_file = "IGNOREFILE";

bool contains(const std::string& s, const std::string& piece) { return s.find(piece) != std::string::npos; }

// Splits on any run of whitespace; a blank line gives no words.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// True only when the whole text converts: "12" passes, while "12a" and "" fail.
template <class T>
bool parse_whole(const std::string& text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Modification time in nanoseconds; a file newer by less than a second still counts as newer.
long long modified_ns(const std::string& path) {
    struct stat st {};
    // A file whose status cannot be read counts as time 0, older than any other.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

std::string yes_no(bool b) { return b ? "True" : "False"; }

InputFile open_existing(const std::string& path) {
    auto f = InputFile::open_if_present(path);
    if (!f) throw FileNotFound(path + ": no such file");
    return std::move(*f);
}

}  // namespace

VMDReader::VMDReader(std::string fdir_, std::string choice) : fdir(std::move(fdir_)) {
    read_header();
    // "newest" keeps both default names, and check_files picks between them.
    if (choice == "newest") {
    } else if (contains(choice, "vmd_temp")) {
        fout_ = ignored_file;
    } else if (contains(choice, "vmd_out")) {
        ftmp_ = ignored_file;
    } else {
        throw FileError("fname " + choice + "  is not recognised in VMDReader");
    }
    check_files(4, ftmp_, fout_);
}

void VMDReader::read_header() {
    if (is_absent(with_slash(fdir) + "simulation_header")) return read_lammps_log();
    header = std::make_shared<MDHeaderData>(fdir);
    n_ = header->get_int("globalnp");
    nprocs = 1;
    // The process count is the product of the three grid counts, each 1 to 2^20.
    for (const char* name : {"npx", "npy", "npz"}) {
        const long np = header->get_int(name);
        if (np < 1 || np > (1L << 20))
            throw FormatError(header->source() + ": " + name + " " + std::to_string(np) + " processes");
        nprocs *= np;
    }
    // Lxyz takes the domain sizes globaldomain1 to globaldomain3.
    for (int a = 0; a < 3; ++a) Lxyz[std::size_t(a)] = header->get_double("globaldomain" + std::to_string(a + 1));
    // Beyond 2^40 molecules, byte counts of a frame would overflow; no run is that large.
    if (n_ < 0 || n_ > (1L << 40) || nprocs > (1L << 20))
        throw FormatError(header->source() + ": globalnp " + std::to_string(n_) + " on " + std::to_string(nprocs) +
                          " processes");
}

void VMDReader::read_lammps_log() {
    const std::string path = with_slash(fdir) + "lammps/log.lammps";
    auto in = open_input_stream(path);
    if (!in) {
        if (is_absent(path)) throw FileNotFound(path + ": no such file");
        throw FileError(unreadable_reason(path, errno));
    }
    nprocs = 1;
    n_ = 0;
    std::string line;
    for (long number = 1; std::getline(*in, line); ++number) {
        // Only lines holding both "Created" and "atoms" count. Every all-digit word on such a line
        // is added, so "Created 4000 atoms" adds 4000.
        if (!contains(line, "Created") || !contains(line, "atoms")) continue;
        say(line);
        for (const auto& w : words_of(line)) {
            if (!std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
            long count = 0;
            // Written as a subtraction so the check itself cannot overflow: a total above 2^40 is
            // refused.
            if (!parse_whole(w, count) || n_ > (1L << 40) - count)
                throw FormatError(path + " line " + std::to_string(number) + ": atom count " + w + " is too large");
            n_ += count;
        }
    }
}

std::optional<std::string> VMDReader::check_files(int dsize, std::string ftmp, std::string fout) {
    const std::string raw = with_slash(fdir) + ftmp, dcd = with_slash(fdir) + fout;
    const bool has_raw = is_regular_file(raw), has_dcd = is_regular_file(dcd);
    say(raw + " " + yes_no(has_raw) + " " + dcd + " " + yes_no(has_dcd));
    // The raw file wins only when it is strictly newer or the DCD file is absent; equal times
    // choose the DCD file.
    use_temp = has_raw && (!has_dcd || modified_ns(raw) > modified_ns(dcd));
    data_found = has_raw || has_dcd;
    // Reset before looking, so a call that finds no trajectory leaves no frame count or path from
    // an earlier call.
    maxrec_ = 0;
    fname.reset();
    if (!data_found) return fname;
    fname = use_temp ? raw : dcd;
    const auto file = open_existing(*fname);
    if (use_temp) {
        // Bytes per frame are n × 3 × dsize, with dsize below 1 taken as 1. For example, 1000
        // molecules of 4-byte floats give 12000, and a 36000-byte file gives maxrec 2.
        frame_bytes_ = std::uint64_t(n_) * 3 * std::uint64_t(std::max(dsize, 1));
        const std::uint64_t frame_bytes = frame_bytes_;
        // With no molecules a frame has no size, and maxrec becomes -1.
        maxrec_ = frame_bytes == 0 ? -1 : long(file.size() / frame_bytes) - 1;
        if (frame_bytes != 0 && file.size() % frame_bytes != 0)
            say(*fname + ": " + std::to_string(file.size()) + " bytes are not a whole number of frames of " +
                std::to_string(frame_bytes) + " bytes; the partial frame at the end is not read");
    } else {
        dcd_ = index_dcd(file, n_);
        maxrec_ = long(dcd_.frames.size()) - 1;
    }
    return fname;
}

long VMDReader::refresh() {
    if (!fname) return maxrec_;
    const auto file = InputFile::open(*fname);
    // maxrec_ never decreases here: a smaller or missing file keeps the old count.
    if (!file) return maxrec_;  // gone for a moment: what counted stays counted
    if (use_temp) {
        if (frame_bytes_ != 0) maxrec_ = std::max(maxrec_, long(file->size() / frame_bytes_) - 1);
        return maxrec_;
    }
    DcdIndex index = index_dcd(*file, n_);
    // The new index is kept only when it has more frames than the current one.
    if (long(index.frames.size()) - 1 > maxrec_) {
        dcd_ = std::move(index);
        maxrec_ = long(dcd_.frames.size()) - 1;
    }
    return maxrec_;
}

Positions VMDReader::read_pos(long start, long end) {
    if (start != 0) say("WARNING - NON ZERO START IN READ POS NOT FULLY TESTED");
    // Records are numbered from 0; a single record has end equal to start.
    if (start < 0 || end < start)
        throw FormatError("read_pos(" + std::to_string(start) + ", " + std::to_string(end) +
                          "): records run from 0 and end no earlier than they start");
    if (!data_found) {
        say("NO DATA FOUND");
        // With no trajectory, returns zeros for every molecule and one frame, whatever range was
        // asked.
        return positions_zeros(std::size_t(n_), 1);
    }
    return use_temp ? read_raw(start, end) : read_dcd(start, end);
}

namespace {
// Uninitialised: every frame is either read over or zeroed.
Positions positions_for(long n, long nrec) { return Positions(Positions::shape_type{std::size_t(n), 3, std::size_t(nrec)}); }
}  // namespace

Positions VMDReader::read_raw(long start, long end) {
    // 12 bytes per molecule: three 4-byte coordinates.
    const std::uint64_t frame_bytes = std::uint64_t(n_) * 12;
    say("Loading MD data from " + *fname + "  at offset  " + std::to_string(frame_bytes * std::uint64_t(start)));
    const auto file = open_existing(*fname);
    const long whole_frames = frame_bytes == 0 ? 0 : long(file.size() / frame_bytes);
    // end must fall inside the whole frames: a file of 3 whole frames allows end up to 2.
    if (end >= whole_frames)
        throw FormatError(*fname + ": record " + std::to_string(end) + " is beyond its " +
                          std::to_string(whole_frames) + " whole frames of " + std::to_string(frame_bytes) +
                          " bytes (" + std::to_string(file.size()) + " bytes)");
    Positions pos = positions_for(n_, end - start + 1);
    // One contiguous read from byte frame_bytes × start fills all the requested frames.
    file.read_at(pos.data(), pos.size() * sizeof(float), frame_bytes * std::uint64_t(start));
    return pos;
}

Positions VMDReader::read_dcd(long start, long end) {
    say("Loading MD data from " + *fname);
    const auto file = open_existing(*fname);
    Positions pos = positions_for(n_, end - start + 1);
    const std::size_t axis_values = std::size_t(n_);
    float* out = pos.data();
    for (long rec = start; rec <= end; ++rec) {
        // Past the indexed frames, the rest of the array is zeroed and reading stops; earlier
        // frames are still returned.
        if (rec >= long(dcd_.frames.size())) {
            const std::string why = dcd_.broken.empty() ? "the file ends after " + std::to_string(dcd_.frames.size()) +
                                                              " frames"
                                                        : dcd_.broken;
            say("Corruped data at record= " + std::to_string(rec) + "  in " + *fname + "  Error is  " + why);
            std::fill(out, pos.data() + pos.size(), 0.0f);
            break;
        }
        // Each record holds x, y and z as separate blocks of n floats, read from the offsets the
        // index stored, with `out` moving n floats per block.
        for (std::size_t axis = 0; axis < 3; ++axis, out += axis_values)
            file.read_at(out, axis_values * sizeof(float), dcd_.frames[std::size_t(rec)][axis]);
    }
    return pos;
}

namespace {

// Which field to store (5: types, 4: tags), the molecule count for range checks, and the vectors
// read_psf owns and fills.
struct PsfTarget {
    int index;
    long n;
    std::vector<std::string>& types;
    std::vector<double>& tags;
};

long molecule_number(std::string field, const std::string& where) {
    long m = 0;
    if (parse_whole(field, m)) return m;
    field.erase(std::remove(field.begin(), field.end(), '\0'), field.end());
    // Retried with NUL characters removed, so a field such as "12" followed by NULs still gives
    // 12.
    if (parse_whole(field, m)) return m;
    throw FormatError(where + ": molecule number \"" + field + "\" is not an integer");
}

void store_atom_line(const std::vector<std::string>& w, const PsfTarget& t, const std::string& where) {
    // Field 0 is the 1-based molecule number, which must lie in 1 to n.
    if (w.size() < 6) throw FormatError(where + ": an atom line needs six fields, it has " + std::to_string(w.size()));
    const long m = molecule_number(w[0], where);
    if (m < 1 || m > t.n)
        throw FormatError(where + ": molecule " + std::to_string(m) + " is beyond the count of " +
                          std::to_string(t.n));
    if (t.index == 5) {
        // Only the first two characters are kept: "Ar1" gives "Ar".
        t.types[std::size_t(m - 1)] = w[5].substr(0, 2);
    } else {
        double tag = 0;
        // A tag that does not convert stores 0.
        t.tags[std::size_t(m - 1)] = parse_whole(w[4], tag) ? tag : 0.0;
    }
}

// One file; `in_header` carries over to the next until the first "!NATOM".
void read_psf_file(std::istream& in, const std::string& path, const std::string& name, const PsfTarget& t,
                   bool& in_header) {
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        const std::string where = path + " line " + std::to_string(number);
        if (in_header) {
            // Skips lines up to and including the one with "!NATOM". Once past, later files are
            // read from their first line.
            in_header = !contains(line, "!NATOM");
            continue;
        }
        if (contains(line, "!NBOND")) return;  // the bond section follows the atoms
        const auto w = words_of(line);
        // A blank line is reported and skipped rather than refused.
        if (w.empty()) {
            say("Line not molecules in  " + name + "  skipping");
            continue;
        }
        store_atom_line(w, t, where);
    }
}

}  // namespace

VMDReader::PsfColumn VMDReader::read_psf(int readdindex, const std::string& psfname) {
    if (readdindex != 4 && readdindex != 5) throw FormatError("read_psf reads field 4 (tags) or 5 (types)");
    std::vector<std::string> types;
    std::vector<double> tags;
    // Defaults stay for every molecule no file lists.
    if (readdindex == 5)
        types.assign(std::size_t(n_), "Ar");
    else
        tags.assign(std::size_t(n_), 0.0);
    const PsfTarget target{readdindex, n_, types, tags};
    bool in_header = true;
    for (long i = 1; i <= nprocs; ++i) {
        // With several processes the files are psfname.1 to psfname.nprocs; with one process,
        // psfname alone.
        const std::string path = with_slash(fdir) + psfname + (nprocs > 1 ? "." + std::to_string(i) : "");
        say("Reading file " + path + "  for  " + std::to_string(i) + "  of  " + std::to_string(nprocs));
        auto in = open_input_stream(path);
        if (!in) {
            // An absent file is skipped and its molecules keep the defaults; an unreadable one is
            // an error.
            if (is_absent(path)) continue;
            throw FileError(unreadable_reason(path, errno));
        }
        read_psf_file(*in, path, psfname, target, in_header);
    }
    // Types are variant alternative 0 and tags alternative 1, matching the std::get calls of
    // read_moltype and read_tags.
    if (readdindex == 5) return types;
    return tags;
}

std::vector<std::string> VMDReader::read_moltype() { return std::get<0>(read_psf(5)); }
std::vector<double> VMDReader::read_tags() { return std::get<1>(read_psf(4)); }

// Bonds come from the monomer data cached for this directory and the given frame.
BondPairs VMDReader::read_chains(const FrameRef& pos) { return get_connections(monomers_.get(with_slash(fdir)), pos); }

Positions DummyReader::read_pos(long start, long end) {
    if (end < start) throw FormatError("read_pos: end " + std::to_string(end) + " before start " + std::to_string(start));
    // One molecule with end - start + 1 frames of zeros.
    return positions_zeros(1, std::size_t(end - start + 1));
}

// Constructing one always throws.
XYZReader::XYZReader(const std::string&, const std::string&) { throw Error("XYZReader not yet developed"); }

}  // namespace kestory
