#include "kestory/openfoam/openfoam_rawdata.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <cstdlib>
#include <map>
#include <sstream>
#include <mutex>
#include <numeric>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/numerics.hpp"
#include "kestory/core/polyhedral_cells.hpp"
#include "kestory/core/recordloop.hpp"
#include "kestory/openfoam/of_field_parser.hpp"
#include "kestory/openfoam/of_resample.hpp"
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
// time (a catalogue builds one reader per field of the same case): parsing a
// large mesh takes seconds. The reader needs no cell topology. A mesh file changed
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
    auto mesh = std::make_shared<FoamMesh>(fdir, false);
    meshes[key] = mesh;
    return mesh;
}

// A record counts as missing only when nothing is there by its file's name: the
// missing-record modes are for those, not for files that cannot be read.
bool record_file_there(const std::string& path) { return !is_absent(path); }

FoamLines open_record_lines(const std::string& path, FoamLines::Scratch* scratch = nullptr) {
    auto lines = FoamLines::read(path, scratch);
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

// Where kov/COUPLER.in of a coupled run is: the case directory, else its
// parents up to the coupled run's directory (the first that has a kov/), never
// beyond it: an input higher up belongs to another run.
std::optional<std::string> find_coupler_input(const std::string& fdir) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(fdir, ec).lexically_normal();
    if (ec) return std::nullopt;
    if (dir.filename().empty()) dir = dir.parent_path();
    for (;;) {
        const auto candidate = dir / "kov" / "COUPLER.in";
        if (is_regular_file(candidate.string())) return candidate.string();
        if (is_directory((dir / "kov").string())) return std::nullopt;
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

// The points of one block numbered x fastest, read in place as (i, j, k, c):
// a copy reshaped to the grid would cost a fresh array the size of the points.
struct BlockPoints {
    const Array& points;
    std::size_t nx, ny, nz;
    double operator()(std::size_t i, std::size_t j, std::size_t k, std::size_t c) const { return points(i + nx * (j + ny * k), c); }
};

double edge_length(const BlockPoints& pts, std::size_t i, std::size_t j, std::size_t k) {
    double sum = 0;
    for (std::size_t c = 0; c < 3; ++c) sum += std::pow(pts(i, j, k, c) - pts(0, 0, 0, c), 2);
    return std::sqrt(sum);
}

// Counts swapped between axes keep the product but not the layout: in a block
// numbered x fastest every point sits at p(i,0,0) + p(0,j,0) + p(0,0,k) - 2 p(0,0,0).
// A quarter of the shortest first edge allows for the digits written.
void check_block_layout(const BlockPoints& pts, const std::string& dictwhere, const std::string& pointspath) {
    const std::size_t nx = pts.nx, ny = pts.ny, nz = pts.nz;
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

// Whether the hex line grades its block: simpleGrading (1 1 1) does not; any
// other grading, or none written, is left to the mesh.
bool uniform_grading(std::string_view hex) {
    const auto at = hex.find("simpleGrading");
    if (at == std::string_view::npos) return false;
    hex.remove_prefix(at + 13);
    const auto open = hex.find('('), close = hex.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    std::string_view ratios = hex.substr(open + 1, close - open - 1);
    int ones = 0;
    while (!(ratios = foam::strip(ratios)).empty()) {
        const auto end = std::min(ratios.find_first_of(" \t"), ratios.size());
        if (as_number(ratios.substr(0, end)) != 1.0) return false;
        ++ones;
        ratios.remove_prefix(end);
    }
    return ones == 3;
}

// Whether positions step evenly (to a millionth of the mean step).
bool steps_evenly(const std::vector<double>& positions) {
    if (positions.size() < 3) return true;
    const double mean = (positions.back() - positions.front()) / static_cast<double>(positions.size() - 1);
    for (std::size_t i = 1; i < positions.size(); ++i)
        if (std::abs(positions[i] - positions[i - 1] - mean) > 1e-6 * std::abs(mean)) return false;
    return true;
}

// Distinct values of a list: sorted, runs whose neighbours lie within `merge`
// of each other count as one value, their mean. `spread` gets the widest run.
std::vector<double> distinct_values(std::vector<double> values, double merge, double& spread) {
    std::sort(values.begin(), values.end());
    std::vector<double> out;
    spread = 0;
    std::size_t first = 0;
    for (std::size_t i = 1; i <= values.size(); ++i) {
        if (i < values.size() && values[i] - values[i - 1] <= merge) continue;
        double sum = 0;
        for (std::size_t k = first; k < i; ++k) sum += values[k];
        out.push_back(sum / static_cast<double>(i - first));
        spread = std::max(spread, values[i - 1] - values[first]);
        first = i;
    }
    return out;
}

double smallest_step(const std::vector<double>& v) {
    double s = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < v.size(); ++i) s = std::min(s, v[i] - v[i - 1]);
    return s;
}

struct AxisLayout {
    std::vector<double> centres, edges;  // n cell centres, n + 1 face positions
};

struct GridLayout {
    std::array<AxisLayout, 3> axes;
    std::vector<long> cell_order;  // mesh cell -> grid index, x fastest
};

// The centres and face positions along one axis, each list's values told apart
// with a tolerance relative to its smallest spacing; nothing when they do not
// make n cells between n + 1 faces.
std::optional<AxisLayout> axis_layout(const Array& points, const numerics::CellGeometry& cells, std::size_t a) {
    std::vector<double> p(points.shape(0)), c(cells.centres.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = points(i, a);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = cells.centres[i][a];
    if (p.empty() || c.empty()) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
    const double merge = 1e-6 * (*hi - *lo);
    double edge_spread = 0, centre_spread = 0;
    AxisLayout axis{distinct_values(std::move(c), merge, centre_spread), distinct_values(std::move(p), merge, edge_spread)};
    if (axis.edges.size() != axis.centres.size() + 1) return std::nullopt;
    const double tolerance = 1e-3 * std::min(smallest_step(axis.edges), smallest_step(axis.centres));
    if (std::max(edge_spread, centre_spread) > tolerance) return std::nullopt;
    return axis;
}

// Index of the value nearest x in a sorted list.
std::size_t nearest(const std::vector<double>& sorted, double x) {
    const auto above = std::lower_bound(sorted.begin(), sorted.end(), x);
    if (above == sorted.begin()) return 0;
    if (above == sorted.end() || x - *std::prev(above) < *above - x) return static_cast<std::size_t>(above - sorted.begin()) - 1;
    return static_cast<std::size_t>(above - sorted.begin());
}

// Whether a cell is the box between its grid faces: centre midway, volume the product of the widths.
bool is_grid_box(const GridLayout& g, const std::array<std::size_t, 3>& ijk, const std::array<double, 3>& centre, double volume) {
    double box = 1;
    for (std::size_t a = 0; a < 3; ++a) {
        const auto& e = g.axes[a].edges;
        const double width = e[ijk[a] + 1] - e[ijk[a]];
        if (std::abs(centre[a] - 0.5 * (e[ijk[a]] + e[ijk[a] + 1])) > 1e-3 * width) return false;
        box *= width;
    }
    return std::abs(volume - box) <= 1e-6 * box;
}

// The tensor-product grid the mesh's cells form, if they are boxes that do.
std::optional<GridLayout> box_grid_layout(const Array& points, const numerics::CellGeometry& cells) {
    GridLayout g;
    for (std::size_t a = 0; a < 3; ++a) {
        auto axis = axis_layout(points, cells, a);
        if (!axis) return std::nullopt;
        g.axes[a] = std::move(*axis);
    }
    const std::size_t nx = g.axes[0].centres.size(), ny = g.axes[1].centres.size(), nz = g.axes[2].centres.size();
    if (nx * ny * nz != cells.centres.size()) return std::nullopt;
    g.cell_order.resize(cells.centres.size());
    std::vector<bool> taken(cells.centres.size(), false);
    for (std::size_t cell = 0; cell < cells.centres.size(); ++cell) {
        const auto& c = cells.centres[cell];
        const std::array<std::size_t, 3> ijk{nearest(g.axes[0].centres, c[0]), nearest(g.axes[1].centres, c[1]),
                                             nearest(g.axes[2].centres, c[2])};
        const std::size_t index = ijk[0] + nx * (ijk[1] + ny * ijk[2]);
        if (taken[index] || !is_grid_box(g, ijk, c, cells.volumes[cell])) return std::nullopt;
        taken[index] = true;
        g.cell_order[cell] = static_cast<long>(index);
    }
    return g;
}

// "nx ny nz" of KESTORY_OPENFOAM_RESAMPLE: how the viewer and batch mode are told.
std::optional<std::array<long, 3>> resample_cells_from_environment() {
    const char* text = std::getenv("KESTORY_OPENFOAM_RESAMPLE");
    if (!text || !*text) return std::nullopt;
    std::istringstream in(text);
    std::array<long, 3> n{};
    if (!(in >> n[0] >> n[1] >> n[2])) throw FormatError(std::string("KESTORY_OPENFOAM_RESAMPLE=") + text + ": expected three cell counts nx ny nz");
    return n;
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
                                   std::optional<bool> parallel_run_in, std::optional<std::array<long, 3>> resample_cells_in) {
    fdir = with_slash(fdir_in);
    resample_cells = resample_cells_in ? resample_cells_in : resample_cells_from_environment();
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

// One uniform block read from its blockMeshDict and points (the mesh's own
// numbering is then x fastest); nothing when the dictionary holds several
// blocks, graded ones, or counts that are not the mesh's: the mesh decides those.
std::optional<Grid> OpenFOAM_RawData::single_block_grid() {
    std::string dictpath = fdir + "constant/polyMesh/blockMeshDict";
    auto dict = TextFile::read(dictpath);
    if (!dict) dict = TextFile::read(dictpath = fdir + "system/blockMeshDict");
    if (!dict) return std::nullopt;
    const auto& lines = dict->lines;
    const auto blocks = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return begins_with(l, "blocks"); });
    if (blocks == lines.end()) return std::nullopt;
    const auto blocks_end = std::find_if(blocks, lines.end(), [](const std::string& l) { return begins_with(l, ")"); });
    const auto hexes = std::count_if(blocks, blocks_end, [](const std::string& l) { return l.find("hex") != std::string::npos; });
    if (hexes != 1) return std::nullopt;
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
    // Counts that are not the mesh's: the mesh was made or refined otherwise.
    const __int128 cells = static_cast<__int128>(n[0]) * n[1] * n[2];
    if (cells != MeshObj->num_cell || !uniform_grading(std::string_view(hex).substr(close))) return std::nullopt;
    const long nx = n[0], ny = n[1], nz = n[2];
    if (MeshObj->points.shape(0) != static_cast<std::size_t>((nx + 1) * (ny + 1) * (nz + 1))) return std::nullopt;
    ncx = nx, ncy = ny, ncz = nz;
    ngx = ncx + 1, ngy = ncy + 1, ngz = ncz + 1;

    const std::string pointspath = fdir + "constant/polyMesh/points";
    const BlockPoints pts{MeshObj->points, static_cast<std::size_t>(ngx), static_cast<std::size_t>(ngy), static_cast<std::size_t>(ngz)};
    check_block_layout(pts, dict->where(hexline), pointspath);
    dx = pts(1, 0, 0, 0) - pts(0, 0, 0, 0);
    dy = pts(0, 1, 0, 1) - pts(0, 0, 0, 1);
    dz = pts(0, 0, 1, 2) - pts(0, 0, 0, 2);
    xL = pts(ngx - 1, 0, 0, 0) - pts(0, 0, 0, 0);
    yL = pts(0, ngy - 1, 0, 1) - pts(0, 0, 0, 1);
    zL = pts(0, 0, ngz - 1, 2) - pts(0, 0, 0, 2);
    xyzL = {xL, yL, zL};
    const double x0 = pts(0, 0, 0, 0), y0 = pts(0, 0, 0, 1), z0 = pts(0, 0, 0, 2);
    return Grid{linspace(x0 + dx / 2, x0 + xL - dx / 2, ncx), linspace(y0 + dy / 2, y0 + yL - dy / 2, ncy),
                linspace(z0 + dz / 2, z0 + zL - dz / 2, ncz)};
}

// Any other mesh: its cells must be boxes whose centres form a tensor-product
// grid (graded blocks, several blocks tiling a box); blockMesh numbers cells
// block by block, so each cell is mapped to its place in the grid.
Grid OpenFOAM_RawData::mesh_grid() {
    const FoamMesh& mesh = *MeshObj;
    const numerics::CellGeometry cells = numerics::polyhedral_cells(
        mesh.points, mesh.faces, mesh.owner, mesh.neighbour, static_cast<std::size_t>(mesh.num_inner_face),
        static_cast<std::size_t>(mesh.num_cell));
    const auto layout = box_grid_layout(mesh.points, cells);
    if (!layout) return resampled_grid();
    Grid g;
    for (std::size_t a = 0; a < 3; ++a) {
        const auto& axis = layout->axes[a];
        g[a] = Axis1D::from_shape({axis.centres.size()});
        std::copy(axis.centres.begin(), axis.centres.end(), g[a].begin());
        cell_edges[a] = axis.edges;
        uneven[a] = !steps_evenly(axis.edges);
    }
    cell_order = layout->cell_order;
    ncx = static_cast<long>(g[0].size()), ncy = static_cast<long>(g[1].size()), ncz = static_cast<long>(g[2].size());
    ngx = ncx + 1, ngy = ncy + 1, ngz = ncz + 1;
    xL = cell_edges[0].back() - cell_edges[0].front();
    yL = cell_edges[1].back() - cell_edges[1].front();
    zL = cell_edges[2].back() - cell_edges[2].front();
    xyzL = {xL, yL, zL};
    // The mean widths: exact where an axis is even, what a single number can say where not.
    dx = xL / static_cast<double>(ncx), dy = yL / static_cast<double>(ncy), dz = zL / static_cast<double>(ncz);
    return g;
}

// The regular grid over the mesh's bounding box, each point given the mesh
// cell that holds it by VTK's locator.
Grid OpenFOAM_RawData::resampled_grid() {
    const FoamMesh& mesh = *MeshObj;
    const std::string where = fdir + "constant/polyMesh";
    if (parallel_run) {
        throw FormatError(where + ": the mesh's cells are not boxes on a tensor-product grid; such a decomposed case is read after reconstructPar");
    }
    std::array<double, 3> lengths{};
    for (std::size_t a = 0; a < 3; ++a) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t p = 0; p < mesh.points.shape(0); ++p) lo = std::min(lo, mesh.points(p, a)), hi = std::max(hi, mesh.points(p, a));
        lengths[a] = mesh.points.shape(0) ? hi - lo : 0.0;
    }
    const std::array<long, 3> n = resample_cells.value_or(resample_counts(lengths, mesh.num_cell));
    for (long c : n) {
        if (c < 1 || c > 100000) throw FormatError(where + ": resampling grid counts must be 1 to 100000, not " + std::to_string(c));
    }
    if (static_cast<double>(n[0]) * static_cast<double>(n[1]) * static_cast<double>(n[2]) > 2e8) {
        throw FormatError(where + ": a resampling grid of more than 2e8 cells");
    }
    const ResampledGrid rg = resample_mesh(mesh, n);
    sample_cell = rg.cell_of;
    ncx = n[0], ncy = n[1], ncz = n[2];
    ngx = ncx + 1, ngy = ncy + 1, ngz = ncz + 1;
    xL = rg.hi[0] - rg.lo[0], yL = rg.hi[1] - rg.lo[1], zL = rg.hi[2] - rg.lo[2];
    xyzL = {xL, yL, zL};
    dx = xL / static_cast<double>(ncx), dy = yL / static_cast<double>(ncy), dz = zL / static_cast<double>(ncz);
    const auto outside = std::count(sample_cell.begin(), sample_cell.end(), -1L);
    say(where + ": the mesh's " + std::to_string(mesh.num_cell) + " cells are not boxes on a tensor-product grid: resampled onto a regular " +
        std::to_string(ncx) + " x " + std::to_string(ncy) + " x " + std::to_string(ncz) + " grid over its bounding box (" +
        std::to_string(outside) + " grid cells outside the mesh are NaN)");
    return rg.centres;
}

Grid OpenFOAM_RawData::get_grid() {
    sample_cell.clear();
    cell_order.clear();
    cell_edges = {};
    uneven = {false, false, false};
    std::optional<Grid> g = single_block_grid();
    if (!g) g = mesh_grid();
    if (parallel_run) read_cellmap();
    return *g;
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
        for (long& g : cells) g = grid_index(g);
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

namespace {

// OpenFOAM closes every file it writes, ASCII or binary, with a banner line
// "// ***...*** //"; a file without it is still being written.
bool ends_with_closing_banner(const std::string& path) {
    auto file = InputFile::open(path);
    if (!file) return false;
    const std::uintmax_t size = file->size();
    const std::uintmax_t tail_bytes = std::min<std::uintmax_t>(size, 256);
    std::string tail(tail_bytes, '\0');
    file->read_at(tail.data(), tail.size(), size - tail_bytes);
    const auto end = tail.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return false;
    const auto start = tail.find_last_of('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string line = tail.substr(from, end + 1 - from);
    if (line.size() < 5 || line.compare(0, 2, "//") != 0 || line.compare(line.size() - 2, 2, "//") != 0) return false;
    const std::string inner = line.substr(2, line.size() - 4);
    return inner.find('*') != std::string::npos && inner.find_first_not_of(" *") == std::string::npos;
}

}  // namespace

bool OpenFOAM_RawData::record_complete(long rec) const {
    const auto paths = record_paths(rec);
    return std::all_of(paths.begin(), paths.end(), ends_with_closing_banner);
}

double OpenFOAM_RawData::refresh() {
    reclist = get_reclist();
    // Only the newest time directories can be unfinished; older ones stay as a reopen would list them.
    while (!reclist.empty() && !record_complete(static_cast<long>(reclist.size()) - 1)) reclist.pop_back();
    maxrec = static_cast<double>(reclist.size()) - 1;
    return maxrec;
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

// The product of the cell's widths: dx dy dz for one uniform block.
Volumes OpenFOAM_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    std::array<std::size_t, 3> n{static_cast<std::size_t>(ncx), static_cast<std::size_t>(ncy), static_cast<std::size_t>(ncz)};
    std::array<std::size_t, 3> lo{};
    if (binlimits) {
        for (std::size_t a = 0; a < 3; ++a) {
            if (!(*binlimits)[a]) continue;
            check_binrange(*(*binlimits)[a], a, n[a]);
            lo[a] = static_cast<std::size_t>((*binlimits)[a]->first);
            n[a] = static_cast<std::size_t>((*binlimits)[a]->second) - lo[a];
        }
    }
    Volumes vol(Volumes::shape_type{n[0], n[1], n[2], 1});
    if (cell_edges[0].empty()) {
        std::fill(vol.begin(), vol.end(), dx * dy * dz);
        return vol;
    }
    const auto width = [&](std::size_t a, std::size_t i) { return cell_edges[a][lo[a] + i + 1] - cell_edges[a][lo[a] + i]; };
    for (std::size_t k = 0; k < n[2]; ++k)
        for (std::size_t j = 0; j < n[1]; ++j)
            for (std::size_t i = 0; i < n[0]; ++i) vol(i, j, k, 0) = width(0, i) * width(1, j) * width(2, k);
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
    const auto [first, last] = parts_read();
    for (long p = first; p <= last; ++p) paths.push_back(record_path(p, rec));
    return paths;
}

void OpenFOAM_RawData::check_records(long startrec, long endrec) const {
    if (startrec < 0 || endrec < startrec || endrec > static_cast<long>(maxrec)) {
        throw OutsideRecRange(fdir + fname + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " requested; the case has records 0 to " + std::to_string(static_cast<long>(maxrec)));
    }
}

void OpenFOAM_RawData::read_serial_record(long rec, FieldArray& out, std::size_t slot, FoamLines::Scratch& scratch) const {
    const std::string path = record_path(-1, rec);
    const FoamLines lines = open_record_lines(path, &scratch);
    require_field_entries(has_field_entries(lines.text()), path);
    // Cells in the file's order fill the slot as they are parsed.
    const std::size_t ncells = static_cast<std::size_t>(ncx * ncy * ncz);
    if (!resampled() && cell_order.empty() && ncells >= 2 &&
        read_internal_field_into(lines, ncells, static_cast<std::size_t>(npercell), &cell_value(out, 0, slot, 0), out.shape(3) * ncells))
        return;
    // The paths below may leave cells as they were: the slot starts cleared.
    for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c) std::fill_n(&cell_value(out, 0, slot, c), ncells, 0.0);
    const FoamValue value = parse_internal_field_content(lines);
    if (std::holds_alternative<std::monostate>(value)) {
        require_boundary_field(has_boundary_field(lines.text()), path, rec, "internalField");
    }
    if (const Array* list = std::get_if<Array>(&value); list && copy_cell_list(*list, path, out, slot)) return;
    const EntryValues e = entry_of(value, npercell);
    if (e.rows.empty()) return mask_outside(out, slot);
    if (e.uniform && e.rows.front().size() == 1) {  // a uniform scalar fills every component alike
        fill_cells(out, slot, std::vector<double>(static_cast<std::size_t>(npercell), e.rows.front()[0]));
        return mask_outside(out, slot);
    }
    check_widths(e.rows, npercell, path);
    if (e.rows.size() == 1) {
        fill_cells(out, slot, e.rows.front());
        return mask_outside(out, slot);
    }
    if (resampled()) {
        check_count(e.rows.size(), static_cast<std::size_t>(MeshObj->num_cell), path, "internal field");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t g = 0; g < ncells; ++g) {
            const long cell = sample_cell[g];
            for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c)
                cell_value(out, g, slot, c) = cell < 0 ? nan : e.rows[static_cast<std::size_t>(cell)][c];
        }
        return;
    }
    check_count(e.rows.size(), ncells, path, "internal field");
    for (std::size_t g = 0; g < ncells; ++g) {
        const auto cell = static_cast<std::size_t>(grid_index(static_cast<long>(g)));
        for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c) cell_value(out, cell, slot, c) = e.rows[g][c];
    }
}

// A list of one row of npercell values per cell goes into the slot straight
// from the parsed array, which already holds each component's values together:
// one copy per component. Anything else (a uniform value, rows of another
// width) is left to the general path and its messages.
bool OpenFOAM_RawData::copy_cell_list(const Array& list, const std::string& path, FieldArray& out, std::size_t slot) const {
    const bool rows = list.dimension() == 2 && list.shape(1) == static_cast<std::size_t>(npercell);
    const bool scalars = list.dimension() == 1 && npercell == 1;
    if (!(rows || scalars) || list.shape(0) < 2) return false;
    const std::size_t n = list.shape(0);
    const std::size_t ncells = static_cast<std::size_t>(ncx * ncy * ncz);
    check_count(n, resampled() ? static_cast<std::size_t>(MeshObj->num_cell) : ncells, path, "internal field");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c) {
        const double* src = list.data() + c * n;
        double* dst = &cell_value(out, 0, slot, c);
        if (resampled()) {
            for (std::size_t g = 0; g < ncells; ++g) dst[g] = sample_cell[g] < 0 ? nan : src[sample_cell[g]];
        } else if (cell_order.empty()) {
            std::copy_n(src, n, dst);
        } else {
            for (std::size_t cell = 0; cell < n; ++cell) dst[cell_order[cell]] = src[cell];
        }
    }
    return true;
}

// Grid cells outside a resampled mesh hold no value, whatever the record says.
void OpenFOAM_RawData::mask_outside(FieldArray& out, std::size_t slot) const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t g = 0; g < sample_cell.size(); ++g)
        if (sample_cell[g] < 0)
            for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c) cell_value(out, g, slot, c) = nan;
}

void OpenFOAM_RawData::read_only_parts(long first, long last) {
    if (!parallel_run || first < 0 || last >= procs || first > last) {
        throw FormatError(fdir + fname + ": processor directories " + std::to_string(first) + " to " +
                          std::to_string(last) + " asked of a case with " + std::to_string(parallel_run ? procs : 0));
    }
    only_parts_ = {first, last};
}

void OpenFOAM_RawData::read_decomposed_record(long rec, FieldArray& out, std::size_t slot) const {
    const auto [first, last] = parts_read();
    for (long p = first; p <= last; ++p) {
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
                                              const RecordFill& fill, bool fill_writes_slot) const {
    check_records(startrec, endrec);
    RecordSource source;
    source.paths = [this](long rec) { return record_paths(rec); };
    source.present = record_file_there;
    source.fill = fill;
    source.fill_writes_slot = fill_writes_slot;
    const RecordShape shape{static_cast<std::size_t>(ncx), ny, static_cast<std::size_t>(ncz), static_cast<std::size_t>(npercell)};
    return read_records(startrec, endrec - startrec + 1, shape, missingrec, source);
}

FieldArray OpenFOAM_RawData::read(long startrec, long endrec, const ReadOptions& options) {
    FoamLines::Scratch scratch;
    FieldArray out = read_each_record(
        startrec, endrec, static_cast<std::size_t>(ncy), options.missingrec,
        [&](long rec, FieldArray& data, std::size_t slot) {
            if (parallel_run) read_decomposed_record(rec, data, slot);
            else read_serial_record(rec, data, slot, scratch);
        },
        !parallel_run);
    if (!options.binlimits) return out;
    if (options.verbose) {
        say("odata.shape = " + shape_text(out));
        say("Extracting bins " + limits_text(*options.binlimits));
    }
    return trim_binlimits(clipped(*options.binlimits, out), out);
}

namespace {

// Twice the face's area vector (Newell's sum about its first point): outward
// from the owner cell.
std::array<double, 3> face_area_vector(const FoamMesh& mesh, std::size_t face) {
    const auto verts = mesh.faces[face];
    std::array<double, 3> n{};
    if (verts.empty()) return n;
    const auto point = [&](std::size_t v, std::size_t c) {
        return mesh.points(static_cast<std::size_t>(verts[v]), c) - mesh.points(static_cast<std::size_t>(verts[0]), c);
    };
    for (std::size_t v = 1; v + 1 < verts.size(); ++v) {
        const std::array<double, 3> a{point(v, 0), point(v, 1), point(v, 2)};
        const std::array<double, 3> b{point(v + 1, 0), point(v + 1, 1), point(v + 1, 2)};
        n[0] += a[1] * b[2] - a[2] * b[1];
        n[1] += a[2] * b[0] - a[0] * b[2];
        n[2] += a[0] * b[1] - a[1] * b[0];
    }
    return n;
}

// +1 for a face facing +y, -1 for -y, 0 for any other direction.
int y_facing(const std::array<double, 3>& n) {
    const double size = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (size == 0 || std::abs(n[0]) > 1e-6 * size || std::abs(n[2]) > 1e-6 * size) return 0;
    return n[1] > 0 ? 1 : -1;
}

}  // namespace

// The halo column (i + ncx k) of each face of the patch in one part's mesh,
// through the face's owner cell; `grid_of` gives an owner's grid index. The
// faces must all face out of the grid's top row (+y) or all out of its bottom
// row (-y), else their values are no halo plane.
std::vector<long> OpenFOAM_RawData::patch_columns(const FoamMesh& mesh, const std::function<long(long)>& grid_of,
                                                  const std::string& haloname, const std::string& path) const {
    const Boundary* patch = mesh.find_patch(haloname);
    if (!patch) throw FormatError(path + ": patch " + haloname + " has values but is no patch of " + mesh.path + "boundary");
    const auto refuse = [&](const std::string& why) {
        throw MissingOperation(path + ": patch " + haloname + " is not a y-normal plane at the top or bottom of the grid (" + why +
                               "): its values make no halo");
    };
    std::vector<long> columns;
    int side = 0;
    for (Label f = patch->start; f < patch->start + patch->num; ++f) {
        const long g = grid_of(static_cast<long>(mesh.owner[static_cast<std::size_t>(f)]));
        const long j = g / ncx % ncy;
        const int facing = y_facing(face_area_vector(mesh, static_cast<std::size_t>(f)));
        if (facing == 0) refuse("face " + std::to_string(f) + " of " + mesh.path + "faces is not normal to y");
        if (side != 0 && facing != side) refuse("its faces face both +y and -y");
        side = facing;
        if ((side > 0 && j != ncy - 1) || (side < 0 && j != 0))
            refuse("face " + std::to_string(f) + " closes row j = " + std::to_string(j) + " of " + std::to_string(ncy));
        columns.push_back(g % ncx + ncx * (g / (ncx * ncy)));
    }
    return columns;
}

// Every part's patch faces placed on the halo plane, which they must cover
// once: a column left out would read as zeros, one met twice is not a plane.
OpenFOAM_RawData::PatchColumns OpenFOAM_RawData::halo_columns(const std::string& haloname, const std::string& path) const {
    PatchColumns parts;
    if (!parallel_run) {
        parts.push_back(patch_columns(*MeshObj, [this](long cell) { return grid_index(cell); }, haloname, path));
    } else {
        for (long p = 0; p < procs; ++p) {
            const FoamMesh mesh(fdir + "processor" + std::to_string(p), false);
            const auto& cells = cellmap[static_cast<std::size_t>(p)];
            const auto grid_of = [&](long cell) {
                if (cell < 0 || static_cast<std::size_t>(cell) >= cells.size())
                    throw FormatError(mesh.path + "owner: cell " + std::to_string(cell) + " beyond the processor's " +
                                      std::to_string(cells.size()) + " cells");
                return cells[static_cast<std::size_t>(cell)];
            };
            parts.push_back(patch_columns(mesh, grid_of, haloname, path));
        }
    }
    std::vector<int> hits(static_cast<std::size_t>(ncx * ncz), 0);
    for (const auto& part : parts)
        for (long column : part) ++hits[static_cast<std::size_t>(column)];
    const auto once = std::count(hits.begin(), hits.end(), 1);
    if (once != static_cast<long>(hits.size())) {
        throw MissingOperation(path + ": patch " + haloname + " covers " + std::to_string(once) + " of the grid's " +
                               std::to_string(hits.size()) + " top or bottom cells once (each must be covered once): its values make no halo");
    }
    return parts;
}

// Each face's value goes to the column of its owner cell; a uniform value
// fills the part's block (the whole plane for a serial case).
void OpenFOAM_RawData::read_halo_record(long rec, const std::string& haloname, std::optional<PatchColumns>& columns, FieldArray& out,
                                        std::size_t slot) const {
    if (resampled()) throw MissingOperation(fdir + fname + ": a resampled mesh has no patch laid out on its grid");
    const auto place = [&](const EntryValues& e, const TextFile& file, std::size_t part, long i0, long k0, long bx, long bz) {
        if (e.rows.empty()) {
            require_boundary_field(has_boundary_field(file), file.path, rec, "patch " + haloname);
            return;
        }
        const std::string& path = file.path;
        if (i0 + bx > ncx || k0 + bz > ncz) throw FormatError(path + ": the processor's block lies outside the mesh");
        check_widths(e.rows, npercell, path);
        const auto put = [&](long column, const std::vector<double>& row) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(npercell); ++c) cell_value(out, static_cast<std::size_t>(column), slot, c) = row[c];
        };
        if (e.uniform) {
            for (long k = 0; k < bz; ++k)
                for (long i = 0; i < bx; ++i) put((i0 + i) + ncx * (k0 + k), e.rows.front());
            return;
        }
        if (!columns) columns = halo_columns(haloname, path);
        const auto& faces = (*columns)[part];
        check_count(e.rows.size(), faces.size(), path, ("patch " + haloname).c_str());
        for (std::size_t f = 0; f < faces.size(); ++f) put(faces[f], e.rows[f]);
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
        place(e, file, 0, 0, 0, ncx, ncz);
        return;
    }
    // A uniform value covers the processor's own block, which starts at its first cell.
    const auto b = block_cells(false);
    for (long p = 0; p < procs; ++p) {
        const std::string path = record_path(p, rec);
        const TextFile file = open_processor_record(path);
        const auto& cells = cellmap[static_cast<std::size_t>(p)];
        const long first = cells.empty() ? 0 : *std::min_element(cells.begin(), cells.end());
        place(read_entry_checked(file, haloname), file, static_cast<std::size_t>(p), first % ncx, first / (ncx * ncy), b[0], b[2]);
    }
}

FieldArray OpenFOAM_RawData::read_halo(long startrec, long endrec, const std::string& haloname, const ReadOptions& options) {
    std::optional<PatchColumns> columns;  // laid out once, on the first list of values met
    return read_each_record(startrec, endrec, 1, options.missingrec, [&](long rec, FieldArray& data, std::size_t slot) {
        read_halo_record(rec, haloname, columns, data, slot);
    });
}

FieldArray OpenFOAM_RawData::read_halo(long, long, const ReadOptions&) {
    throw MissingOperation(fdir + fname + ": an OpenFOAM halo is read by the name of its boundary patch");
}

}  // namespace kestory
