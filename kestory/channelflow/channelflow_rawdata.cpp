/*
 * Channelflow_RawData reads a directory of channelflow velocity records, u<time>.h5, into
 * column-major field arrays. The constructor lists the records and takes the grid sizes and
 * lengths from the first file's root attributes, or else from fieldprops. It then checks that
 * file's velocity dimensions, builds the point coordinates and loads the base flow. nx, ny, nz and
 * grid are shared by check_extent, read_record_into and the volume methods, so the geometry must
 * be read before any record. read hands read_records callbacks that check, scatter and add the
 * base flow to each record, and refresh re-lists the directory.
 */
#include "kestory/channelflow/channelflow_rawdata.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "kestory/channelflow/channelflow_h5.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"

namespace kestory {

namespace {

// The geometry comes from the file only when every one of these is a single-number root attribute;
// if any is missing, fieldprops is asked instead.
const char* const attribute_names[] = {"Nx", "Ny", "Nz", "Lx", "Lz", "a", "b"};
const char* const axis_names[3] = {"x", "y", "z"};

// Example: {"u0.h5", "u1.h5"} gives "['u0.h5', 'u1.h5']". The first entry gets no leading comma
// because out is then still just "[".
std::string list_text(const std::vector<std::string>& names) {
    std::string out = "[";
    for (const auto& n : names) out += (out.size() > 1 ? ", '" : "'") + n + "'";
    return out + "]";
}

// A size from the geometry: a whole number of at least `least` (and not absurd).
long grid_size(double value, const std::string& name, const std::string& from, long least) {
    if (!(value >= static_cast<double>(least) && value <= 1e9 && std::floor(value) == value)) {
        throw FormatError(from + ": " + name + " = " + repr_double(value) + " is not a grid size (a whole number of at least " +
                          std::to_string(least) + ")");
    }
    return static_cast<long>(value);
}

// Points start at 0 and step by length/n, leaving out the end: length 4 and n 4 give 0, 1, 2, 3.
Axis1D uniform_points(double length, long n) {
    Axis1D x = zeros_of<Axis1D>(Axis1D::shape_type{static_cast<std::size_t>(n)});
    for (long i = 0; i < n; ++i) x(i) = static_cast<double>(i) * length / static_cast<double>(n);
    return x;
}

Axis1D reversed(const Axis1D& v) {
    Axis1D r = v;
    std::reverse(r.begin(), r.end());
    return r;
}

// Widths of the cells of periodic points over a domain of `length`.
std::vector<double> periodic_widths(const Axis1D& x, double length) {
    const std::size_t n = x.size();
    std::vector<double> w(n, length);
    if (n < 2) return w;
    for (std::size_t i = 0; i < n; ++i) {
        const double left = i == 0 ? x(n - 1) - length : x(i - 1);
        const double right = i + 1 == n ? x(0) + length : x(i + 1);
        w[i] = 0.5 * (right - left);
    }
    return w;
}

// Widths of the cells of points between two walls that are the first and last points.
std::vector<double> walled_widths(const Axis1D& y) {
    const std::size_t n = y.size();
    std::vector<double> w(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const double lower = j == 0 ? y(0) : 0.5 * (y(j - 1) + y(j));
        const double upper = j + 1 == n ? y(n - 1) : 0.5 * (y(j) + y(j + 1));
        w[j] = upper - lower;
    }
    return w;
}

// Scatters one component stored (x, y, z) with z fastest and y from the upper
// wall down into a column-major [x, y, z] block with y rising. Tiled over x
// and z, the two axes that swap their place in memory.
void scatter_component(const double* in, double* out, std::size_t nx, std::size_t ny, std::size_t nz) {
    constexpr std::size_t tile = 16;
    // Example with nx = ny = nz = 2: the input for i 1, y-index 0, k 1 sits at 5 and goes to
    // y-index 1, at output position 1 + 1*2 + 1*4 = 7.
    for (std::size_t j = 0; j < ny; ++j) {
        const double* plane = in + j * nz;     // (i, k) at i * ny * nz + k
        double* row = out + (ny - 1 - j) * nx;  // (i, k) at i + k * nx * ny
        for (std::size_t i0 = 0; i0 < nx; i0 += tile) {
            for (std::size_t k0 = 0; k0 < nz; k0 += tile) {
                // The last tile on each axis is clipped, so the sizes need not be multiples of 16.
                const std::size_t i1 = std::min(nx, i0 + tile), k1 = std::min(nz, k0 + tile);
                for (std::size_t k = k0; k < k1; ++k) {
                    for (std::size_t i = i0; i < i1; ++i) row[i + k * nx * ny] = plane[i * ny * nz + k];
                }
            }
        }
    }
}

}  // namespace

// The order matters: the records name the first file, its geometry sets ny and grid[1], and
// read_base_flow needs both.
Channelflow_RawData::Channelflow_RawData(const std::string& fdir_in) {
    fdir = with_slash(fdir_in);
    records = channelflow_records(fdir);
    if (records.empty()) throw DataNotAvailable(fdir + ": no channelflow record files u<time>.h5");
    for (const auto& r : records) subdomlist.push_back(r.name);
    // Example: times 10 and 12.5 give a plotfreq of 2.5; a single record gives 1.
    plotfreq = records.size() > 1 ? records[1].time - records[0].time : 1.0;
    maxrec = static_cast<double>(records.size()) - 1;
    filename = fdir + subdomlist.front();
    fname = "u";
    read_geometry();
    read_base_flow();
}

// A record counts as whole when its velocity dataset opens and has exactly the grid's dimensions.
bool Channelflow_RawData::holds_whole_record(const std::string& path) const {
    try {
        check_extent(path);
        return true;
    } catch (const Error&) {
        // HDF5 refuses a file shorter than its superblock says, or without its datasets yet; a file gone is no record either.
        return false;
    }
}

double Channelflow_RawData::refresh() {
    // channelflow_records throws on a stray ".h5" name or a duplicate time, and that exception
    // leaves refresh.
    auto found = channelflow_records(fdir);
    // Only the newest files can still be being written; asking from the newest back is one look per poll.
    while (!found.empty() && !holds_whole_record(fdir + found.back().name)) found.pop_back();
    // A file removed or cut short after it counted keeps its place: reading it says what is wrong.
    if (found.size() >= refreshed_count_) {
        // A listing shorter than the largest one accepted so far is ignored, and the previous
        // records, subdomlist and maxrec stay.
        refreshed_count_ = found.size();
        records = std::move(found);
        subdomlist.clear();
        for (const auto& r : records) subdomlist.push_back(r.name);
        maxrec = static_cast<double>(records.size()) - 1;
    }
    return maxrec;
}

void Channelflow_RawData::read_geometry() {
    const channelflow_h5::FileGeometry file = channelflow_h5::read_geometry(filename);
    // Nd is checked when present but is not among the required attributes.
    const bool has_attributes = std::all_of(std::begin(attribute_names), std::end(attribute_names),
                                            [&](const char* n) { return file.attributes.count(n) > 0; });
    if (has_attributes) {
        geom = file.attributes;
        geometry_from = "attributes";
        nx = grid_size(geom.at("Nx"), "Nx", filename, 1);
        // Ny needs at least 2 points, while Nx and Nz need at least 1.
        ny = grid_size(geom.at("Ny"), "Ny", filename, 2);
        nz = grid_size(geom.at("Nz"), "Nz", filename, 1);
        if (geom.count("Nd") && geom.at("Nd") != 3) {
            throw FormatError(filename + ": Nd = " + repr_double(geom.at("Nd")) + ", a velocity field has 3 components");
        }
        a = geom.at("a");
        b = geom.at("b");
        xL = geom.at("Lx");
        zL = geom.at("Lz");
        yL = b - a;
    } else {
        geometry_from_fieldprops();
    }
    nrx = nx;
    nry = ny;
    nrz = nz;
    // dx, dy and dz are mean spacings. dy is yL/ny even though the y points are not evenly spaced.
    dx = xL / static_cast<double>(nx);
    dy = yL / static_cast<double>(ny);
    dz = zL / static_cast<double>(nz);
    // The first file's dataset must match the grid just derived before any point array is read
    // from it.
    check_extent(filename);
    read_grid(file.point_counts);
}

void Channelflow_RawData::geometry_from_fieldprops() {
    const auto program = find_channelflow_program("fieldprops");
    if (!program) {
        throw DataNotAvailable(filename + " holds no geometry (root attributes Nx, Ny, Nz, Lx, Lz, a, b) and channelflow's "
                               "fieldprops is neither in $" + std::string(channelflow_bin_variable) + " nor on PATH");
    }
    fieldprops = *program;
    geometry_from = fieldprops + " -g " + filename;
    // run_program throws if fieldprops cannot start or exits with a nonzero status. Lines it
    // printed that did not parse are only said, not treated as fatal.
    const FieldpropsOutput out = parse_fieldprops(run_program(fieldprops, {"-g", filename}));
    for (const auto& line : out.unparsed) say("Can't save self. " + line);
    for (const char* n : {"Nx", "Ny", "Nz", "Lx", "Lz"}) {
        if (!out.values.count(n)) throw DataNotAvailable(geometry_from + " printed no \"" + n + " == <number>\" line");
    }
    geom = out.values;
    // fieldprops reports the simulation's padded sizes; the file holds 2/3 of them in x and z.
    nx = 2 * grid_size(geom.at("Nx"), "Nx", geometry_from, 2) / 3;
    ny = grid_size(geom.at("Ny"), "Ny", geometry_from, 2);
    nz = 2 * grid_size(geom.at("Nz"), "Nz", geometry_from, 2) / 3;
    // Without a or b the walls default to -1 and 1. Ly, when fieldprops prints it, takes
    // precedence over b - a.
    a = geom.count("a") ? geom.at("a") : -1.0;
    b = geom.count("b") ? geom.at("b") : 1.0;
    xL = geom.at("Lx");
    zL = geom.at("Lz");
    yL = geom.count("Ly") ? geom.at("Ly") : b - a;
}

void Channelflow_RawData::check_extent(const std::string& path) const {
    const auto extent = channelflow_h5::velocity_extent(path);
    // Example: nx 32, ny 33 and nz 16 expect {3, 16, 33, 32}. Any other rank or order throws, with
    // both shapes in the message.
    const std::vector<std::size_t> expected{3, static_cast<std::size_t>(nz), static_cast<std::size_t>(ny),
                                            static_cast<std::size_t>(nx)};
    if (extent != expected) {
        std::vector<std::size_t> e(extent.begin(), extent.end());
        throw FormatError(path + ": the velocity dataset has dimensions " + shape_text(e) + ", the grid of " + geometry_from +
                          " (nx, ny, nz) = " + shape_text({expected[3], expected[2], expected[1]}) + " needs " +
                          shape_text(expected));
    }
}

void Channelflow_RawData::read_grid(const std::array<std::optional<std::size_t>, 3>& point_counts) {
    const std::array<long, 3> n{nx, ny, nz};
    for (int ax = 0; ax < 3; ++ax) {
        const auto count = point_counts[static_cast<std::size_t>(ax)];
        // A geom array of the wrong length is an error, while an absent one is replaced by
        // computed points.
        if (count && *count != static_cast<std::size_t>(n[ax])) {
            throw FormatError(filename + ": geom/" + axis_names[ax] + " holds " + std::to_string(*count) + " points, the grid has " +
                              std::to_string(n[ax]));
        }
        Axis1D points;
        if (count) {
            const auto values = channelflow_h5::read_points(filename, ax, *count);
            points = zeros_of<Axis1D>(Axis1D::shape_type{values.size()});
            std::copy(values.begin(), values.end(), points.begin());
        } else if (ax == 1) {
            // cosinegrid rises from a to b. Reversing it here to file order, and back below,
            // leaves every branch in the same rising orientation.
            points = reversed(cosinegrid(a, b, ny));  // as channelflow stores them: upper wall first
        } else {
            points = uniform_points(ax == 0 ? xL : zL, n[ax]);
        }
        // y runs from the upper wall down in the file: turned to rise with the data.
        grid[static_cast<std::size_t>(ax)] = ax == 1 ? reversed(points) : points;
    }
}

void Channelflow_RawData::read_base_flow() {
    const std::string path = fdir + "Ubase.asc";
    // With no Ubase.asc, the base flow is y itself, one value per y point in rising order.
    if (is_absent(path)) {
        base_flow.assign(grid[1].begin(), grid[1].end());
        base_flow_from = "U(y) = y";
        return;
    }
    auto in = open_input_stream(path);
    if (!in) throw FileError(unreadable_reason(path, errno));
    std::vector<double> values;
    std::string line;
    long lineno = 0;
    while (std::getline(*in, line)) {
        ++lineno;
        std::istringstream words(line);
        std::string word;
        // Blank lines and lines whose first word starts with % are skipped.
        if (!(words >> word) || word[0] == '%') continue;
        double value = 0;
        // The value is the first number on the line, and anything after it is ignored.
        std::istringstream number(line);
        // The (ny+1)-th value throws at once, naming its line, before it is stored.
        if (!(number >> value) || values.size() == static_cast<std::size_t>(ny)) {
            throw FormatError(path + ": line " + std::to_string(lineno) + (values.size() == static_cast<std::size_t>(ny)
                                                                                 ? ": more values than the " + std::to_string(ny) + " y points"
                                                                                 : ": \"" + line + "\" is not a number"));
        }
        values.push_back(value);
    }
    if (values.size() != static_cast<std::size_t>(ny)) {
        throw FormatError(path + ": " + std::to_string(values.size()) + " values, the grid has " + std::to_string(ny) + " y points");
    }
    // Listed in channelflow's point order, upper wall first, as the file's y.
    base_flow.assign(values.rbegin(), values.rend());
    base_flow_from = path;
}

void Channelflow_RawData::read_record_into(const std::string& path, double* out, std::size_t component_stride) const {
    // Each component holds nx * ny * nz doubles; the product is formed in long and then cast.
    const std::size_t ncells = static_cast<std::size_t>(nx * ny * nz);
    // One component at a time: the file's order is the transpose of ours, so
    // HDF5 cannot write into the output; a third of a record is the buffer.
    thread_local std::vector<double> buffer;
    // The buffer is per thread and its capacity only grows, so concurrent reads never share it and
    // repeated reads reuse its memory.
    buffer.resize(ncells);
    // Each component is scattered to out + c * component_stride before the next one overwrites the
    // buffer.
    channelflow_h5::read_velocity(path, buffer.data(), ncells, [&](std::size_t c) {
        scatter_component(buffer.data(), out + c * component_stride, static_cast<std::size_t>(nx),
                          static_cast<std::size_t>(ny), static_cast<std::size_t>(nz));
    });
}

void Channelflow_RawData::check_wallnormaldir(long wallnormaldir) const {
    if (wallnormaldir < 0 || wallnormaldir > 2) {
        throw FormatError("wallnormaldir " + std::to_string(wallnormaldir) + " is not an axis (0, 1 or 2)");
    }
    const std::array<long, 3> n{nx, ny, nz};
    // The chosen axis must have as many points as the base flow: wallnormaldir 1 with ny 33 needs
    // 33 values.
    if (static_cast<std::size_t>(n[static_cast<std::size_t>(wallnormaldir)]) != base_flow.size()) {
        throw FormatError(fdir + ": wallnormaldir " + std::to_string(wallnormaldir) + ": the " +
                          axis_names[wallnormaldir] + " axis has " + std::to_string(n[static_cast<std::size_t>(wallnormaldir)]) +
                          " points, the base flow (" + base_flow_from + ") " + std::to_string(base_flow.size()));
    }
}

void Channelflow_RawData::add_base_flow(FieldArray& out, std::size_t slot, long wallnormaldir) const {
    // Only component 0 of the given slot receives the base flow, each cell taking the value at its
    // index along the wall-normal axis.
    const auto axis = static_cast<std::size_t>(wallnormaldir);
    for (std::size_t k = 0; k < out.shape(2); ++k) {
        for (std::size_t j = 0; j < out.shape(1); ++j) {
            for (std::size_t i = 0; i < out.shape(0); ++i) {
                const std::size_t at[3] = {i, j, k};
                out(i, j, k, slot, 0) += base_flow[at[axis]];
            }
        }
    }
}

void Channelflow_RawData::say_if_out_of_range(long startrec, long endrec) const {
    // This only reports; the request still goes on. Example: with 5 records, a request for 3 to 6
    // gives nrecs 4, which is not over 5, but 3 + 4 > 5, so the range message is said.
    const long nrecs = endrec - startrec + 1;
    const long count = static_cast<long>(subdomlist.size());
    if (nrecs > count) {
        say("Number of records " + std::to_string(nrecs) + " greater than " + std::to_string(count) + " available:" +
            list_text(subdomlist));
    } else if (startrec + nrecs > count) {
        say("Range of records " + std::to_string(startrec) + " to " + std::to_string(endrec) + " outside " +
            std::to_string(startrec) + " to " + std::to_string(count + startrec) + " available:" + list_text(subdomlist));
    }
}

FieldArray Channelflow_RawData::read(long startrec, long endrec, const ReadOptions& options) {
    if (startrec < 0 || endrec < startrec) {
        throw OutsideRecRange(fdir + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " requested; the run has records 0 to " + maxrec_text(*this));
    }
    say_if_out_of_range(startrec, endrec);
    const long wallnormaldir = options.get<ChannelflowReadOptions>().wallnormaldir;
    check_wallnormaldir(wallnormaldir);
    // A record past the listing gets a descriptive path that names no real file, so messages stay
    // readable and is_absent reports it as missing.
    const auto path_of = [this](long rec) {
        return rec < static_cast<long>(subdomlist.size()) ? fdir + subdomlist[static_cast<std::size_t>(rec)]
                                                          : fdir + "u<record " + std::to_string(rec) + ">.h5 (no such record file)";
    };
    // With skip, every requested record must exist; any missing one throws instead of being
    // skipped.
    if (options.missingrec == MissingRec::skip) {
        for (long rec = startrec; rec <= endrec; ++rec) {
            if (rec >= static_cast<long>(subdomlist.size()) || is_absent(path_of(rec))) {
                throw DataNotAvailable("Skip not developed in Channelflow_rawdata class (record " + std::to_string(rec) + ": " +
                                       path_of(rec) + " missing)");
            }
        }
    }
    // The callbacks capture this call's locals by reference and are used by the read_records call
    // below.
    RecordSource source;
    source.paths = [&](long rec) { return std::vector<std::string>{path_of(rec)}; };
    source.check = [&](long rec) { check_extent(path_of(rec)); };
    source.fill = [&](long rec, FieldArray& out, std::size_t slot) {
        if (options.verbose) say("Reading " + path_of(rec));
        // out is indexed (x, y, z, slot, component) in column-major order: a slot starts at slot *
        // ncells, and components are out.shape(3) * ncells apart.
        const std::size_t ncells = out.shape(0) * out.shape(1) * out.shape(2);
        read_record_into(path_of(rec), out.data() + slot * ncells, out.shape(3) * ncells);
        add_base_flow(out, slot, wallnormaldir);  // not to a missing record's zeros
    };
    const RecordShape shape{static_cast<std::size_t>(nx), static_cast<std::size_t>(ny), static_cast<std::size_t>(nz), 3};
    FieldArray out = read_records(startrec, endrec - startrec + 1, shape, options.missingrec, source);
    if (!options.binlimits) return out;
    return trim_binlimits_verbose(*options.binlimits, out, options.verbose);
}

Array4 Channelflow_RawData::read_h5field(const std::string& path) const {
    check_extent(path);
    // The shape is (nx, ny, nz, 3) with components ncells apart, the same layout as one slot in
    // read.
    Array4 out = zeros_of<Array4>(Array4::shape_type{static_cast<std::size_t>(nx), static_cast<std::size_t>(ny),
                                                     static_cast<std::size_t>(nz), 3});
    read_record_into(path, out.data(), static_cast<std::size_t>(nx * ny * nz));
    return out;
}

Array4 Channelflow_RawData::read_asciifield(const std::string& path) const {
    auto in = open_input_stream(path);
    if (!in) throw FileError(unreadable_reason(path, errno));
    const std::size_t needed = static_cast<std::size_t>(3 * nx * ny * nz);
    std::vector<double> stored;  // as the HDF5 file stores them: component slowest, z fastest
    stored.resize(needed);
    std::size_t count = 0;
    double value = 0;
    while (*in >> value) {
        if (count == needed) throw FormatError(path + ": more than the " + std::to_string(needed) + " numbers of the grid");
        // The ASCII order is x, y, z, component (fastest).
        const std::size_t c = count % 3, cell = count / 3;
        stored[c * (needed / 3) + cell] = value;
        ++count;
    }
    // The loop ends either at end of input or at a word that is not a number. The second case
    // leaves eof unset and is reported by its position.
    if (!in->eof()) throw FormatError(path + ": number " + std::to_string(count + 1) + " is not a number");
    if (count != needed) {
        throw FormatError(path + ": " + std::to_string(count) + " numbers, the grid needs " + std::to_string(needed));
    }
    Array4 out = zeros_of<Array4>(Array4::shape_type{static_cast<std::size_t>(nx), static_cast<std::size_t>(ny),
                                                     static_cast<std::size_t>(nz), 3});
    // Because stored mirrors the HDF5 layout, the same scatter used for records turns each
    // component around.
    for (std::size_t c = 0; c < 3; ++c) {
        scatter_component(stored.data() + c * (needed / 3), out.data() + c * (needed / 3), static_cast<std::size_t>(nx),
                          static_cast<std::size_t>(ny), static_cast<std::size_t>(nz));
    }
    return out;
}

std::string Channelflow_RawData::convert(const std::string& path) const {
    // Only a path ending in ".h5" loses its suffix, so "run/u10.h5" looks for "run/u10.asc". Any
    // other path gets ".asc" appended.
    const std::string stem = is_channelflow_record_file(path) ? path.substr(0, path.size() - 3) : path;
    const std::string asc = stem + ".asc";
    // An existing ASCII file is reused without running any program.
    if (!is_absent(asc)) return asc;
    say("Output file in ascii format not founts, attempting to convert using field2ascii routine");
    const auto program = find_channelflow_program("field2ascii");
    if (!program) {
        throw FileNotFound(asc + " not found, and no field2ascii program in $" + std::string(channelflow_bin_variable) +
                           " or on PATH to make it (channelflow 2.0.2 has none)");
    }
    // run_program throws on a nonzero exit, and success is judged by the file appearing
    // afterwards.
    run_program(*program, {"-p", path, asc});
    if (is_absent(asc)) throw FileError(*program + " -p " + path + " " + asc + " did not write " + asc);
    return asc;
}

Axis1D Channelflow_RawData::cosinegrid(double lo, double hi, long N) {
    // N of zero or less gives an empty axis.
    Axis1D y = zeros_of<Axis1D>(Axis1D::shape_type{static_cast<std::size_t>(std::max(N, 0L))});
    for (long k = 0; k < N; ++k) {
        // Chebyshev extreme points from lo to hi, clustered at the walls. lo -1, hi 1 and N 3 give
        // -1, about 0 and 1; N 1 gives just lo.
        const double angle = N > 1 ? static_cast<double>(k) * std::numbers::pi / static_cast<double>(N - 1) : 0.0;
        y(k) = 0.5 * (lo + hi) - 0.5 * (hi - lo) * std::cos(angle);
    }
    return y;
}

GridTopology Channelflow_RawData::get_gridtopology() {
    GridTopology t;
    t.nbins = {nx, ny, nz};
    t.centres = grid;
    t.widths = {dx, dy, dz};
    return t;
}

Volumes Channelflow_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    // Per-axis cell widths: periodic in x and z, bounded by the wall points in y.
    const std::array<std::vector<double>, 3> widths{periodic_widths(grid[0], xL), walled_widths(grid[1]),
                                                    periodic_widths(grid[2], zL)};
    std::array<std::size_t, 3> lo{}, n{};
    for (std::size_t ax = 0; ax < 3; ++ax) {
        n[ax] = widths[ax].size();
        // An axis without limits keeps all of its cells, starting from 0.
        if (!binlimits || !(*binlimits)[ax]) continue;
        check_binrange(*(*binlimits)[ax], ax, n[ax]);
        lo[ax] = static_cast<std::size_t>((*binlimits)[ax]->first);
        // The limits are a half-open range, so first 2 and second 5 take cells 2, 3 and 4.
        n[ax] = static_cast<std::size_t>((*binlimits)[ax]->second) - lo[ax];
    }
    Volumes V = zeros_of<Volumes>(Volumes::shape_type{n[0], n[1], n[2], 1});
    for (std::size_t k = 0; k < n[2]; ++k) {
        for (std::size_t j = 0; j < n[1]; ++j) {
            for (std::size_t i = 0; i < n[0]; ++i) {
                // Each volume is the product of its cell's three widths.
                V(i, j, k, 0) = widths[0][lo[0] + i] * widths[1][lo[1] + j] * widths[2][lo[2] + k];
            }
        }
    }
    return V;
}

GridTopology Channelflow_RawData::get_grid() {
    say("Call to get_grid are depreciated, please use get_gridtopology instead");
    return get_gridtopology();
}

Volumes Channelflow_RawData::get_binvolumes(const std::optional<BinLimits>& binlimits) {
    say("Call to get_binvolumes are depreciated, please use get_binvolumes instead");
    return get_gridvolumes(binlimits);
}

std::optional<RecordTime> Channelflow_RawData::record_time(long rec) const {
    // Indices outside the current records give nothing. Otherwise the result carries the numeric
    // time and its text as written in the file name.
    if (rec < 0 || rec >= static_cast<long>(records.size())) return std::nullopt;
    const auto& r = records[static_cast<std::size_t>(rec)];
    return RecordTime{RecordTime::Kind::time, r.time, r.text};
}

}  // namespace kestory
