#include "kestory/openfoam/openfoam_rawdata.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"
#include "kestory/openfoam/of_field_parser.hpp"
#include "kestory/openfoam/openfoam_lists.hpp"

namespace kestory {

namespace {

constexpr const char* binary_parallel_message =
    "OpenFOAM Binary data cannot be read in parallel, use reconstructPar, delete processor* folders and run Quorvex again.";

std::optional<double> as_number(std::string_view text) {
    text = foam::strip(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool begins_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

TextFile open_text(const std::string& path, const char* what) {
    auto file = TextFile::read(path);
    if (!file && !is_regular_file(path)) throw FileNotFound(path + ": no " + what + " file");
    if (!file) throw FileError(path + ": cannot open the " + what + " file");
    return std::move(*file);
}

// The parsed mesh of a case, shared by the readers that are alive at the same
// time (a catalogue builds one reader per field of the same case): parsing and
// building the topology of a large mesh takes seconds. A mesh file changed
// since (size or time) gives a new parse.
std::shared_ptr<FoamMesh> shared_mesh(const std::string& fdir) {
    namespace fs = std::filesystem;
    std::string key = fs::weakly_canonical(fs::path(fdir)).string();
    for (const char* name : {"boundary", "points", "faces", "owner", "neighbour"}) {
        const fs::path file = fs::path(fdir) / "constant/polyMesh" / name;
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        const auto time = fs::last_write_time(file, ec).time_since_epoch().count();
        key += "|" + std::to_string(ec ? 0 : size) + ":" + std::to_string(ec ? 0 : time);
    }
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<FoamMesh>> meshes;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = meshes.begin(); it != meshes.end();) it = it->second.expired() ? meshes.erase(it) : std::next(it);
    if (auto mesh = meshes[key].lock()) return mesh;
    auto mesh = std::make_shared<FoamMesh>(fdir);
    meshes[key] = mesh;
    return mesh;
}

// A record counts as missing only when nothing is there by its file's name: the
// missing-record modes are for those, not for files that cannot be read.
bool record_file_there(const std::string& path) { return !is_absent(path); }

FoamLines open_record_lines(const std::string& path) {
    auto lines = FoamLines::read(path);
    if (lines) return std::move(*lines);
    const int err = errno;
    const std::string message = path + ": cannot read the field file (" + std::strerror(err) + ")";
    if (err == ENOENT) throw FileNotFound(message);
    throw FileError(message);
}

// An empty record file, or one cut before its entries, is not a record of zeros.
void require_field_entries(bool found, const std::string& path) {
    if (!found) throw FormatError(path + ": neither internalField nor boundaryField in the field file (empty or cut short?)");
}

// Whether a line of the file begins with `key`.
bool has_line_beginning(std::string_view text, std::string_view key) {
    return begins_with(text, key) || text.find("\n" + std::string(key)) != std::string_view::npos;
}

bool has_line_beginning(const TextFile& file, std::string_view key) {
    return std::any_of(file.lines.begin(), file.lines.end(), [&](const std::string& l) { return begins_with(l, key); });
}

template <class Text>
bool has_field_entries(const Text& text) {
    return has_line_beginning(text, "internalField") || has_line_beginning(text, "boundaryField");
}

template <class Text>
bool has_boundary_field(const Text& text) {
    return has_line_beginning(text, "boundaryField");
}

// A field file is written internalField first, then boundaryField: one where
// `entry` gives no value and that has no boundaryField yet was cut short, as a
// file still being written is; its record is not there yet rather than zeros.
void require_boundary_field(bool found, const std::string& path, long rec, const std::string& entry) {
    if (!found) {
        throw FormatError(path + " (record " + std::to_string(rec) + "): " + entry +
                          " gives no value and no boundaryField follows (still being written?)");
    }
}

// A processor's record file: only text can be read per processor.
TextFile open_processor_record(const std::string& path) {
    TextFile file = open_text(path, "field file");
    if (file.binary) end_program(binary_parallel_message);
    require_field_entries(has_field_entries(file), path);
    return file;
}

bool holds_values(const FoamValue& value) {
    if (std::holds_alternative<double>(value)) return true;
    const Array* a = std::get_if<Array>(&value);
    return a && a->size() > 0;
}

// The line reader gives nothing for a list it cannot take apart (a count that
// is not the entries'); the field parser then says what is wrong, naming the line.
void confirm_no_values(const std::string& path, const std::string& entry) {
    const FoamLines lines = open_record_lines(path);
    bool found = false;
    if (entry == "internalField") {
        found = holds_values(parse_internal_field_content(lines));
    } else {
        const BoundaryData patches = parse_boundary_content(lines);
        const auto patch = patches.find(entry);
        found = patch != patches.end() && patch->second.count("value") && holds_values(patch->second.at("value"));
    }
    if (found) throw FormatError(path + ": the values of " + entry + " cannot be read");
}

// The named entry's values; nothing only when the file truly gives none.
EntryValues read_entry_checked(const TextFile& file, const std::string& entry) {
    EntryValues e = read_list_named_entry(file, entry);
    if (e.rows.empty()) confirm_no_values(file.path, entry);
    return e;
}

// Value c of cell g in record slot `slot` of a Field array.
double& cell_value(FieldArray& out, std::size_t g, std::size_t slot, std::size_t c) {
    const std::size_t ncells = out.shape(0) * out.shape(1) * out.shape(2);
    return out.data()[(c * out.shape(3) + slot) * ncells + g];
}

void fill_cells(FieldArray& out, std::size_t slot, const std::vector<double>& group, const std::vector<long>* cells = nullptr) {
    const std::size_t ncells = out.shape(0) * out.shape(1) * out.shape(2);
    for (std::size_t c = 0; c < group.size(); ++c) {
        if (!cells) {
            std::fill_n(&cell_value(out, 0, slot, c), ncells, group[c]);
            continue;
        }
        for (long g : *cells) cell_value(out, static_cast<std::size_t>(g), slot, c) = group[c];
    }
}

// Rows of a parsed internal field or patch value; `uniform` when it is one value.
EntryValues entry_of(const FoamValue& value, long npercell) {
    EntryValues e;
    if (const double* v = std::get_if<double>(&value)) {
        e.rows.push_back({*v});
        e.uniform = true;
    } else if (const Array* a = std::get_if<Array>(&value)) {
        if (a->dimension() == 1 && npercell > 1 && a->size() == static_cast<std::size_t>(npercell)) {
            e.rows.emplace_back(a->begin(), a->end());
            e.uniform = true;
        } else if (a->dimension() == 1) {
            for (double v : *a) e.rows.push_back({v});
        } else if (a->dimension() == 2) {
            for (std::size_t i = 0; i < a->shape(0); ++i) {
                std::vector<double> row(a->shape(1));
                for (std::size_t c = 0; c < row.size(); ++c) row[c] = (*a)(i, c);
                e.rows.push_back(std::move(row));
            }
        }
    }
    return e;
}

void check_widths(const ListRows& rows, long npercell, const std::string& path) {
    for (const auto& row : rows) {
        if (row.size() != static_cast<std::size_t>(npercell)) {
            throw FormatError(path + ": an entry holds " + std::to_string(row.size()) + " values, the field has " +
                              std::to_string(npercell) + " per cell");
        }
    }
}

void check_count(std::size_t found, std::size_t expected, const std::string& path, const char* what) {
    if (found != expected) {
        throw FormatError(path + ": " + std::to_string(found) + " " + what + " values, expected " + std::to_string(expected));
    }
}

// Where kov/COUPLER.in of a coupled run is: the case directory, else the
// nearest parent that has one.
std::optional<std::string> find_coupler_input(const std::string& fdir) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(fdir, ec).lexically_normal();
    if (ec) return std::nullopt;
    if (dir.filename().empty()) dir = dir.parent_path();
    for (;;) {
        const auto candidate = dir / "kov" / "COUPLER.in";
        if (is_regular_file(candidate.string())) return candidate.string();
        if (dir == dir.root_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

long read_nave(const std::string& fdir) {
    const auto path = find_coupler_input(fdir);
    if (!path) return 1;
    auto file = TextFile::read(*path);
    if (!file) return 1;
    for (std::size_t i = 0; i < file->lines.size(); ++i) {
        if (file->lines[i].find("TIMESTEP_RATIO") == std::string::npos) continue;
        const auto v = i + 1 < file->lines.size() ? as_number(file->lines[i + 1]) : std::nullopt;
        if (!v || *v != std::floor(*v) || *v < 1 || *v > 1e9) {
            throw FormatError(file->where(i + 1) + ": the line after TIMESTEP_RATIO must hold a positive integer");
        }
        return static_cast<long>(*v);
    }
    return 1;
}

double edge_length(const Array& pts, std::size_t i, std::size_t j, std::size_t k) {
    double sum = 0;
    for (std::size_t c = 0; c < 3; ++c) sum += std::pow(pts(i, j, k, c) - pts(0, 0, 0, c), 2);
    return std::sqrt(sum);
}

// Counts swapped between axes keep the product but not the layout: in a block
// numbered x fastest every point sits at p(i,0,0) + p(0,j,0) + p(0,0,k) - 2 p(0,0,0).
// A quarter of the shortest first edge allows for the digits written.
void check_block_layout(const Array& pts, const std::string& dictwhere, const std::string& pointspath) {
    const std::size_t nx = pts.shape(0), ny = pts.shape(1), nz = pts.shape(2);
    const double tolerance = 0.25 * std::min({edge_length(pts, 1, 0, 0), edge_length(pts, 0, 1, 0), edge_length(pts, 0, 0, 1)});
    for (std::size_t k = 0; k < nz; ++k)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i)
                for (std::size_t c = 0; c < 3; ++c) {
                    const double expected = pts(i, 0, 0, c) + pts(0, j, 0, c) + pts(0, 0, k, c) - 2 * pts(0, 0, 0, c);
                    if (std::abs(pts(i, j, k, c) - expected) <= tolerance) continue;
                    throw FormatError(dictwhere + ": the block's " + std::to_string(nx - 1) + " x " + std::to_string(ny - 1) + " x " +
                                      std::to_string(nz - 1) + " cells do not lay out the points of " + pointspath + " (point " +
                                      std::to_string(i + nx * (j + ny * k)) + " is not where such a block puts it)");
                }
}

// processor1/ ... without processor0/ is a decomposed case cut short, not a
// serial one: read as serial it would give the top level's records instead.
void check_processor0(const std::string& fdir) {
    if (is_directory(fdir + "processor0")) return;
    for (const auto& name : list_directory(fdir)) {
        const std::string_view number = std::string_view(name).substr(std::min<std::size_t>(9, name.size()));
        const bool numbered = begins_with(name, "processor") && !number.empty() &&
                              std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numbered && is_directory(fdir + name))
            throw FileNotFound(fdir + ": decomposed (" + name + "/) but there is no " + fdir + "processor0/");
    }
}


// Limits cut to the array's axes (ranges beyond them are clipped).
BinLimits clipped(const BinLimits& limits, const FieldArray& data) {
    BinLimits out = limits;
    for (std::size_t a = 0; a < 3; ++a) {
        if (!out[a]) continue;
        const long n = static_cast<long>(data.shape(a));
        const long lo = std::clamp(out[a]->first, 0L, n);
        out[a] = BinRange{lo, std::clamp(out[a]->second, lo, n)};
    }
    return out;
}

}  // namespace

OpenFOAM_RawData::OpenFOAM_RawData(const std::string& fdir_in, const std::string& fname_in, long nperbin,
                                   std::optional<bool> parallel_run_in) {
    fdir = with_slash(fdir_in);
    MeshObj = shared_mesh(fdir);
    if (parallel_run_in.value_or(true)) procxyz = get_proc_topology();
    procs = procxyz[0] * procxyz[1] * procxyz[2];
    // A decomposeParDict alone (as tutorials ship it) does not make a decomposed
    // run: undecided, that takes the processor directories too.
    if (!parallel_run_in) check_processor0(fdir);
    parallel_run = parallel_run_in.value_or(procs != 1 && is_directory(fdir + "processor0"));
    if (!parallel_run) {
        procxyz = {1, 1, 1};
        procs = 1;
    }
    grid = get_grid();
    reclist = get_reclist();
    maxrec = static_cast<double>(reclist.size()) - 1;
    fname = fname_in;
    if (nperbin < 1 || nperbin > 9) {
        throw FormatError(fdir + fname + ": values per cell must be 1 to 9, not " + std::to_string(nperbin));
    }
    npercell = nperbin;

    of_header = std::make_shared<openfoam_HeaderData>(fdir);
    header = of_header;
    const OFValue& deltaT = of_header->entry("controlDict", "deltaT");
    if (!deltaT.text()) throw FormatError(of_header->path_of("controlDict") + ": deltaT is not a single value");
    delta_t = *deltaT.text();
    nu = get_nu();
    Nave = read_nave(fdir);

    const std::string steps = std::to_string(static_cast<long>(maxrec) * Nave);
    header->set("vmd_skip", "1");
    header->set("vmd_start", "0");
    header->set("vmd_end", steps);
    header->set("Nsteps", steps);
    header->set("tplot", "1");
    header->set("delta_t", delta_t);
    header->set("initialstep", "0");
}

std::array<long, 3> OpenFOAM_RawData::get_proc_topology() const {
    const std::string path = fdir + "system/decomposeParDict";
    auto file = TextFile::read(path);
    if (!file) return {1, 1, 1};
    const auto& lines = file->lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!begins_with(lines[i], "simpleCoeffs")) continue;
        if (i + 2 >= lines.size() || lines[i + 2].find('(') == std::string::npos) {
            throw FormatError(file->where(i + 2) + ": expected the processor counts as n (px py pz);");
        }
        std::string text = lines[i + 2].substr(lines[i + 2].find('(') + 1);
        for (char& c : text) {
            if (c == ')' || c == ';') c = ' ';
        }
        std::array<long, 3> counts{};
        std::size_t found = 0;
        std::size_t pos = 0;
        while (pos < text.size()) {
            const auto start = text.find_first_not_of(" \t\r", pos);
            if (start == std::string::npos) break;
            const auto end = std::min(text.find_first_of(" \t\r", start), text.size());
            const auto v = as_number(std::string_view(text).substr(start, end - start));
            if (found == 3 || !v || *v != std::floor(*v) || *v < 1 || *v > 1e6) {
                throw FormatError(file->where(i + 2) + ": the processor counts must be three positive integers");
            }
            counts[found++] = static_cast<long>(*v);
            pos = end;
        }
        if (found != 3) throw FormatError(file->where(i + 2) + ": the processor counts must be three positive integers");
        return counts;
    }
    // Only the simple method says how the block is split.
    say(path + " has no simpleCoeffs: the case is read as a serial run");
    return {1, 1, 1};
}

Grid OpenFOAM_RawData::get_grid() {
    std::string dictpath = fdir + "constant/polyMesh/blockMeshDict";
    auto dict = TextFile::read(dictpath);
    if (!dict) dict = TextFile::read(dictpath = fdir + "system/blockMeshDict");
    if (!dict) throw DataNotAvailable(fdir + ": neither constant/polyMesh/blockMeshDict nor system/blockMeshDict exists");
    const auto& lines = dict->lines;
    const auto blocks = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return begins_with(l, "blocks"); });
    if (blocks == lines.end()) throw DataNotAvailable(dictpath + ": no line begins with \"blocks\"");
    const std::size_t hexline = static_cast<std::size_t>(blocks - lines.begin()) + 2;
    const std::string hex = hexline < lines.size() ? lines[hexline] : "";
    const auto open1 = hex.find('(');
    const auto open2 = open1 == std::string::npos ? open1 : hex.find('(', open1 + 1);
    const auto close = open2 == std::string::npos ? open2 : hex.find(')', open2);
    std::array<long, 3> n{};
    {
        std::string_view counts = close == std::string::npos ? std::string_view{} : std::string_view(hex).substr(open2 + 1, close - open2 - 1);
        std::size_t found = 0;
        while (!(counts = foam::strip(counts)).empty() && found <= 3) {
            const auto end = std::min(counts.find_first_of(" \t"), counts.size());
            const auto v = as_number(counts.substr(0, end));
            if (found == 3 || !v || *v != std::floor(*v) || *v < 1 || *v > 1e9) found = 4;
            else n[found++] = static_cast<long>(*v);
            counts.remove_prefix(end);
        }
        if (found != 3) throw FormatError(dict->where(hexline) + ": expected a block such as hex (0 1 2 3 4 5 6 7) (nx ny nz) ...");
    }
    // The counts decide every size below; they must describe the mesh that is there.
    const __int128 cells = static_cast<__int128>(n[0]) * n[1] * n[2];
    if (cells != MeshObj->num_cell) {
        throw FormatError(dict->where(hexline) + ": the block's " + std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " +
                          std::to_string(n[2]) + " cells do not match the mesh's " + std::to_string(MeshObj->num_cell));
    }
    ncx = n[0], ncy = n[1], ncz = n[2];
    ngx = ncx + 1, ngy = ncy + 1, ngz = ncz + 1;

    const std::string pointspath = fdir + "constant/polyMesh/points";
    auto pointsfile = TextFile::read(pointspath);
    if (!pointsfile) throw DataNotAvailable(pointspath + ": no points file");
    std::vector<double> flat;
    if (pointsfile->binary) {
        flat.assign(MeshObj->points.size(), 0.0);
        for (std::size_t p = 0; p < MeshObj->points.shape(0); ++p)
            for (std::size_t c = 0; c < 3; ++c) flat[3 * p + c] = MeshObj->points(p, c);
    } else {
        const ListRows rows = read_list(*pointsfile);
        check_count(rows.size(), static_cast<std::size_t>(ngx * ngy * ngz), pointspath, "points of");
        check_widths(rows, 3, pointspath);
        for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    }
    check_count(flat.size(), static_cast<std::size_t>(3 * ngx * ngy * ngz), pointspath, "point coordinate");
    const Array pts = reshape_list_to_grid(flat, 3);
    check_block_layout(pts, dict->where(hexline), pointspath);
    dx = pts(1, 0, 0, 0) - pts(0, 0, 0, 0);
    dy = pts(0, 1, 0, 1) - pts(0, 0, 0, 1);
    dz = pts(0, 0, 1, 2) - pts(0, 0, 0, 2);
    xL = pts(ngx - 1, 0, 0, 0) - pts(0, 0, 0, 0);
    yL = pts(0, ngy - 1, 0, 1) - pts(0, 0, 0, 1);
    zL = pts(0, 0, ngz - 1, 2) - pts(0, 0, 0, 2);
    xyzL = {xL, yL, zL};

    if (parallel_run) read_cellmap();
    return {linspace(dx / 2, xL - dx / 2, ncx), linspace(dy / 2, yL - dy / 2, ncy), linspace(dz / 2, zL - dz / 2, ncz)};
}

std::array<long, 3> OpenFOAM_RawData::block_cells(bool global) const {
    if (global) return {ncx, ncy, ncz};
    return {ncx / procxyz[0], ncy / procxyz[1], ncz / procxyz[2]};
}

void OpenFOAM_RawData::read_cellmap() {
    const auto b = block_cells(false);
    const long count = b[0] * b[1] * b[2];
    const long ncells = ncx * ncy * ncz;
    cellmap.clear();
    for (long p = 0; p < procs; ++p) {
        const std::string procdir = fdir + "processor" + std::to_string(p) + "/";
        if (!is_directory(procdir)) throw FileNotFound(procdir + ": no such processor directory of a decomposed run");
        const std::string path = procdir + "constant/polyMesh/cellProcAddressing";
        const TextFile file = open_text(path, "cell addressing");
        std::vector<long> cells;
        if (file.binary) {
            auto raw = FoamLines::read(path);
            auto labels = raw ? FoamMesh::parse_cellProcAddressing_content(*raw, true) : std::nullopt;
            if (!labels || labels->size() != static_cast<std::size_t>(count)) {
                say("Entry for number of cells " + std::to_string(count) + " not consistent with file " + path);
                throw FileError("Entry for number of cells " + std::to_string(count) + " not consistent with file " + path);
            }
            cells.assign(labels->begin(), labels->end());
        } else {
            cells = read_cells(file, count);
        }
        for (long g : cells) {
            if (g < 0 || g >= ncells) {
                throw FormatError(path + ": cell index " + std::to_string(g) + " outside the mesh's " + std::to_string(ncells) + " cells");
            }
        }
        cellmap.push_back(std::move(cells));
    }
}

std::vector<std::string> OpenFOAM_RawData::get_reclist(bool skip_inital) const {
    const std::string dir = parallel_run ? fdir + "processor0/" : fdir;
    if (!is_directory(dir)) throw FileNotFound(dir + ": cannot list the directory (no such directory)");
    std::vector<std::pair<double, std::string>> times;
    for (const auto& name : list_directory(dir)) {
        const auto t = as_number(name);
        if (t && name.find_first_of(" \t") == std::string::npos && is_directory(dir + name)) times.emplace_back(*t, name);
    }
    if (times.empty()) throw DataNotAvailable(dir + ": no time directories");
    std::sort(times.begin(), times.end());
    // "0.01" and "0.010" are one time written twice: which is the record is anyone's guess.
    const auto twice = std::adjacent_find(times.begin(), times.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twice != times.end()) {
        throw FormatError(dir + twice->second + "/ and " + dir + std::next(twice)->second + "/ are time directories of the same time");
    }
    std::vector<std::string> out;
    for (std::size_t i = skip_inital ? 1 : 0; i < times.size(); ++i) out.push_back(times[i].second + "/");
    return out;
}

// A record's time is the name of its time directory, as the solver wrote it.
std::optional<RecordTime> OpenFOAM_RawData::record_time(long rec) const {
    if (rec < 0 || static_cast<std::size_t>(rec) >= reclist.size()) return std::nullopt;
    std::string name = reclist[static_cast<std::size_t>(rec)];
    name.pop_back();  // the "/"
    const auto t = as_number(name);
    if (!t) return std::nullopt;
    return RecordTime{RecordTime::Kind::time, *t, name};
}

double OpenFOAM_RawData::get_nu() const {
    if (of_header) {
        if (const OFValue* dict = of_header->headerDict.find("transportProperties"); dict && dict->dict()) {
            if (const OFValue* v = dict->dict()->find("nu")) {
                if (const OFList* l = v->list(); l && !l->empty()) {
                    if (const double* d = std::get_if<double>(&l->front())) return *d;
                    if (const long* i = std::get_if<long>(&l->front())) return static_cast<double>(*i);
                }
                if (const std::string* t = v->text()) {
                    if (auto d = as_number(*t)) return *d;
                }
            }
        }
    }
    const std::string path = fdir + "constant/transportProperties";
    const TextFile file = open_text(path, "transport properties");
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const std::string& line = file.lines[i];
        if (!begins_with(line, "nu")) continue;
        const auto bracket = line.rfind(']');
        const auto start = bracket == std::string::npos ? 2 : bracket + 1;
        const auto v = as_number(std::string_view(line).substr(start, line.find(';', start) - start));
        if (!v) throw FormatError(file.where(i) + ": no viscosity value on the nu line");
        return *v;
    }
    throw DataNotAvailable(path + ": no line begins with \"nu\"");
}

long OpenFOAM_RawData::get_npercell() const {
    const TextFile file = open_text(record_path(parallel_run ? 0 : -1, 0), "field file");
    for (const auto& line : file.lines) {
        const auto open = line.find('(');
        const auto close = open == std::string::npos ? open : line.find(')', open);
        if (close == std::string::npos) continue;
        // The values of the group, not the words before it ("internalField uniform (0 0 0);").
        long n = 0;
        bool in_token = false;
        for (char c : line.substr(open + 1, close - open - 1)) {
            const bool blank = c == ' ' || c == '\t' || c == '\r';
            if (!blank && !in_token) ++n;
            in_token = !blank;
        }
        return n;
    }
    throw FormatError(file.path + ": no line holds both '(' and ')'");
}

// One uniform block: every cell has the volume dx dy dz.
Volumes OpenFOAM_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    std::array<std::size_t, 3> n{static_cast<std::size_t>(ncx), static_cast<std::size_t>(ncy), static_cast<std::size_t>(ncz)};
    if (binlimits) {
        for (std::size_t a = 0; a < 3; ++a) {
            if (!(*binlimits)[a]) continue;
            check_binrange(*(*binlimits)[a], a, n[a]);
            n[a] = static_cast<std::size_t>((*binlimits)[a]->second - (*binlimits)[a]->first);
        }
    }
    Volumes vol(Volumes::shape_type{n[0], n[1], n[2], 1});
    std::fill(vol.begin(), vol.end(), dx * dy * dz);
    return vol;
}

GridTopology OpenFOAM_RawData::get_gridtopology() {
    GridTopology t;
    t.nbins = {ncx, ncy, ncz};
    t.centres = grid;
    t.widths = {dx, dy, dz};
    return t;
}

Array OpenFOAM_RawData::reshape_list_to_grid(const std::vector<double>& values, long count) const {
    check_count(values.size(), static_cast<std::size_t>(ngx * ngy * ngz * count), "point list", "point");
    Array out = array_zeros({static_cast<std::size_t>(ngx), static_cast<std::size_t>(ngy), static_cast<std::size_t>(ngz),
                             static_cast<std::size_t>(count)});
    const std::size_t n = static_cast<std::size_t>(ngx * ngy * ngz);
    for (std::size_t g = 0; g < n; ++g)
        for (std::size_t c = 0; c < static_cast<std::size_t>(count); ++c) out.data()[c * n + g] = values[g * count + c];
    return out;
}

Array OpenFOAM_RawData::reshape_list_to_cells(const std::vector<double>& values, long count, bool global) const {
    const auto b = block_cells(global);
    const std::size_t n = static_cast<std::size_t>(b[0] * b[1] * b[2]);
    check_count(values.size(), n * static_cast<std::size_t>(count), "cell list", "cell");
    Array out = array_zeros({static_cast<std::size_t>(b[0]), static_cast<std::size_t>(b[1]), static_cast<std::size_t>(b[2]),
                             static_cast<std::size_t>(count)});
    for (std::size_t g = 0; g < n; ++g)
        for (std::size_t c = 0; c < static_cast<std::size_t>(count); ++c) out.data()[c * n + g] = values[g * count + c];
    return out;
}

std::string OpenFOAM_RawData::record_path(long proc, long rec) const {
    const std::string dir = proc < 0 ? fdir : fdir + "processor" + std::to_string(proc) + "/";
    return dir + reclist[static_cast<std::size_t>(rec)] + fname;
}

std::vector<std::string> OpenFOAM_RawData::record_paths(long rec) const {
    if (!parallel_run) return {record_path(-1, rec)};
    std::vector<std::string> paths;
    for (long p = 0; p < procs; ++p) paths.push_back(record_path(p, rec));
    return paths;
}

void OpenFOAM_RawData::check_records(long startrec, long endrec) const {
    if (startrec < 0 || endrec < startrec || endrec > static_cast<long>(maxrec)) {
        throw OutsideRecRange(fdir + fname + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " requested; the case has records 0 to " + std::to_string(static_cast<long>(maxrec)));
    }
}

void OpenFOAM_RawData::read_serial_record(long rec, FieldArray& out, std::size_t slot) const {
    const std::string path = record_path(-1, rec);
    const FoamLines lines = open_record_lines(path);
    require_field_entries(has_field_entries(lines.text()), path);
    const FoamValue value = parse_internal_field_content(lines);
    if (std::holds_alternative<std::monostate>(value)) {
        require_boundary_field(has_boundary_field(lines.text()), path, rec, "internalField");
    }
    const EntryValues e = entry_of(value, npercell);
    const std::size_t ncells = static_cast<std::size_t>(ncx * ncy * ncz);
    if (e.rows.empty()) return;
    if (e.uniform && e.rows.front().size() == 1) {  // a uniform scalar fills every component alike
        fill_cells(out, slot, std::vector<double>(static_cast<std::size_t>(npercell), e.rows.front()[0]));
        return;
    }
    check_widths(e.rows, npercell, path);
    if (e.rows.size() == 1) {
        fill_cells(out, slot, e.rows.front());
        return;
    }
    check_count(e.rows.size(), ncells, path, "internal field");
    for (std::size_t g = 0; g < ncells; ++g)
        for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c) cell_value(out, g, slot, c) = e.rows[g][c];
}

void OpenFOAM_RawData::read_decomposed_record(long rec, FieldArray& out, std::size_t slot) const {
    for (long p = 0; p < procs; ++p) {
        const std::string path = record_path(p, rec);
        const TextFile file = open_processor_record(path);
        const EntryValues e = read_entry_checked(file, "internalField");
        const auto& cells = cellmap[static_cast<std::size_t>(p)];
        if (e.rows.empty()) {
            require_boundary_field(has_boundary_field(file), path, rec, "internalField");
            continue;
        }
        check_widths(e.rows, npercell, path);
        if (e.uniform) {
            fill_cells(out, slot, e.rows.front(), &cells);
            continue;
        }
        check_count(e.rows.size(), cells.size(), path, "internal field");
        for (std::size_t i = 0; i < cells.size(); ++i)
            for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c)
                cell_value(out, static_cast<std::size_t>(cells[i]), slot, c) = e.rows[i][c];
    }
}

FieldArray OpenFOAM_RawData::read_each_record(long startrec, long endrec, std::size_t ny, MissingRec missingrec,
                                              const RecordFill& fill) const {
    check_records(startrec, endrec);
    RecordSource source;
    source.paths = [this](long rec) { return record_paths(rec); };
    source.present = record_file_there;
    source.fill = fill;
    const RecordShape shape{static_cast<std::size_t>(ncx), ny, static_cast<std::size_t>(ncz), static_cast<std::size_t>(npercell)};
    return read_records(startrec, endrec - startrec + 1, shape, missingrec, source);
}

FieldArray OpenFOAM_RawData::read(long startrec, long endrec, const ReadOptions& options) {
    FieldArray out = read_each_record(startrec, endrec, static_cast<std::size_t>(ncy), options.missingrec,
                                      [this](long rec, FieldArray& data, std::size_t slot) {
                                          if (parallel_run) read_decomposed_record(rec, data, slot);
                                          else read_serial_record(rec, data, slot);
                                      });
    if (!options.binlimits) return out;
    if (options.verbose) {
        say("odata.shape = " + shape_text(out));
        say("Extracting bins " + limits_text(*options.binlimits));
    }
    return trim_binlimits(clipped(*options.binlimits, out), out);
}

void OpenFOAM_RawData::read_halo_record(long rec, const std::string& haloname, FieldArray& out, std::size_t slot) const {
    const auto place = [&](const EntryValues& e, const TextFile& file, long i0, long k0, long bx, long bz) {
        if (e.rows.empty()) {
            require_boundary_field(has_boundary_field(file), file.path, rec, "patch " + haloname);
            return;
        }
        const std::string& path = file.path;
        if (i0 + bx > ncx || k0 + bz > ncz) throw FormatError(path + ": the processor's block lies outside the mesh");
        check_widths(e.rows, npercell, path);
        if (!e.uniform) check_count(e.rows.size(), static_cast<std::size_t>(bx * bz), path, ("patch " + haloname).c_str());
        for (long k = 0; k < bz; ++k)
            for (long i = 0; i < bx; ++i) {
                const auto& row = e.uniform ? e.rows.front() : e.rows[static_cast<std::size_t>(i + bx * k)];
                const auto g = static_cast<std::size_t>((i0 + i) + ncx * (k0 + k));
                for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c) cell_value(out, g, slot, c) = row[c];
            }
    };
    if (!parallel_run) {
        const std::string path = record_path(-1, rec);
        const TextFile file = open_text(path, "field file");
        require_field_entries(has_field_entries(file), path);
        EntryValues e;
        if (file.binary) {
            auto raw = FoamLines::read(path);
            const BoundaryData patches = raw ? parse_boundary_content(*raw) : BoundaryData{};
            const auto patch = patches.find(haloname);
            if (patch != patches.end() && patch->second.count("value")) e = entry_of(patch->second.at("value"), npercell);
        } else {
            e = read_entry_checked(file, haloname);
        }
        place(e, file, 0, 0, ncx, ncz);
        return;
    }
    // A processor's patch faces run x fastest over its own block, which starts
    // at its first cell.
    const auto b = block_cells(false);
    for (long p = 0; p < procs; ++p) {
        const std::string path = record_path(p, rec);
        const TextFile file = open_processor_record(path);
        const auto& cells = cellmap[static_cast<std::size_t>(p)];
        const long first = cells.empty() ? 0 : *std::min_element(cells.begin(), cells.end());
        place(read_entry_checked(file, haloname), file, first % ncx, first / (ncx * ncy), b[0], b[2]);
    }
}

FieldArray OpenFOAM_RawData::read_halo(long startrec, long endrec, const std::string& haloname, const ReadOptions& options) {
    return read_each_record(startrec, endrec, 1, options.missingrec, [&](long rec, FieldArray& data, std::size_t slot) {
        read_halo_record(rec, haloname, data, slot);
    });
}

FieldArray OpenFOAM_RawData::read_halo(long, long, const ReadOptions&) {
    throw MissingOperation(fdir + fname + ": an OpenFOAM halo is read by the name of its boundary patch");
}

}  // namespace kestory
