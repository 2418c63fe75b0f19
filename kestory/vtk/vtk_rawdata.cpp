/*
 * Lists a series' <name>.<step>.vtr files in step order, takes the grid and array kind from the
 * first, then serves record i as the i-th file. The constructor runs series_files, take_files and
 * read_first_file in that order. refresh repeats the listing and keeps steps, filelist, plotfreq
 * and maxrec to the complete files only. read fills records through read_records and read_record,
 * and the grid methods use the first file's points for every record.
 */
#include "kestory/vtk/vtk_rawdata.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"

namespace kestory {

namespace {

constexpr std::string_view suffix = ".vtr";

bool ends_with(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The step of a file name "<series>.<...>.<step>.vtr": the number between its
// last two "."; nothing when that is not a plain number.
std::optional<long> step_of(const std::string& name) {
    const std::string stem = name.substr(0, name.size() - suffix.size());
    // "flow.case.000250.vtr" gives stem "flow.case.000250" and step 250; is_vtr ensures a "."
    // before the suffix, so rfind finds one.
    const std::string digits = stem.substr(stem.rfind('.') + 1);
    // At most 18 digits keeps the value below 10^18, within a 64-bit long.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stol(digits);
}

// The series a file name belongs to: the name cut at its first ".".
std::string series_of(const std::string& name) { return name.substr(0, name.find('.')); }

// A "." must come before ".vtr" itself: "a.vtr" is not a series file, "a.1.vtr" is.
bool is_vtr(const std::string& name) { return ends_with(name, suffix) && name.find('.') < name.size() - suffix.size(); }

Axis1D midpoints(const std::vector<double>& points) {
    Axis1D centres(Axis1D::shape_type{points.size() - 1});
    for (std::size_t i = 0; i + 1 < points.size(); ++i) centres(i) = 0.5 * (points[i] + points[i + 1]);
    return centres;
}

// Cell width of an axis: the distance of the first two centres; a single cell
// spans its own two points.
double width_of(const std::vector<double>& points) {
    if (points.size() == 2) return points[1] - points[0];
    // Half the span of the first three points equals the gap between the first two centres.
    return 0.5 * (points[2] - points[0]);
}


// VTK's writers end every file with the root's closing tag; a file without it is still being written.
bool ends_with_closing_tag(const std::string& path) {
    auto file = InputFile::open(path);
    if (!file) return false;
    constexpr std::string_view tag = "</VTKFile>";
    const std::uintmax_t size = file->size();
    // At most the last 64 bytes are read; an empty file gives an empty tail and false.
    std::string tail(static_cast<std::size_t>(std::min<std::uintmax_t>(size, 64)), '\0');
    file->read_at(tail.data(), tail.size(), size - tail.size());
    const auto end = tail.find_last_not_of(" \t\r\n");
    return end != std::string::npos && end + 1 >= tag.size() && tail.compare(end + 1 - tag.size(), tag.size(), tag) == 0;
}

}  // namespace

std::vector<std::string> vtk_series_names(const std::string& fdir) {
    // The set drops repeats and orders by character, so each series appears once.
    std::set<std::string> names;
    for (const std::string& name : list_directory(fdir)) {
        if (is_vtr(name)) names.insert(series_of(name));
    }
    return {names.begin(), names.end()};
}

VTK_RawData::VTK_RawData(const std::string& fdir_in, const std::string& fname_in) {
    fdir = with_slash(fdir_in);
    fname = fname_in;
    const auto found = series_files(true);
    if (found.empty()) throw DataNotAvailable(fdir + ": no files " + fname + ".<step>.vtr");
    take_files(found);
    read_first_file();
}

std::vector<std::pair<long, std::string>> VTK_RawData::series_files(bool tell_skipped) const {
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : list_directory(fdir)) {
        if (!is_vtr(name) || series_of(name) != fname) continue;
        const auto step = step_of(name);
        if (!step) {
            if (tell_skipped) say(fdir + name + ": no step number between its last two \".\"; not read as part of series " + fname);
            continue;
        }
        found.emplace_back(*step, fdir + name);
    }
    // Pairs sort by step, so "a.5.vtr" and "a.05.vtr" meet as neighbours and throw.
    std::sort(found.begin(), found.end());
    const auto twice = std::adjacent_find(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twice != found.end()) {
        throw FormatError(twice->second + " and " + std::next(twice)->second + " are files of the same step " +
                          std::to_string(twice->first));
    }
    return found;
}

void VTK_RawData::take_files(const std::vector<std::pair<long, std::string>>& found) {
    steps.clear();
    filelist.clear();
    for (const auto& [step, path] : found) {
        steps.push_back(step);
        filelist.push_back(path);
    }
    // Files at steps 0, 10, 20 give plotfreq 10 and maxrec 2.
    plotfreq = steps.size() > 1 ? steps[1] - steps[0] : 1;
    maxrec = static_cast<double>(filelist.size()) - 1;
}

double VTK_RawData::refresh() {
    auto found = series_files(false);  // what opening said is not said again at every look
    // Only the newest files can still be being written; asking from the newest back is one look per poll.
    while (!found.empty() && !ends_with_closing_tag(found.back().second)) found.pop_back();
    // A file removed or cut short after it counted keeps its place: reading it says what is wrong.
    if (found.size() >= refreshed_count_) {
        refreshed_count_ = found.size();
        take_files(found);
    }
    return maxrec;
}

long VTK_RawData::get_maxrecNo() const {
    if (steps.empty()) throw DataNotAvailable(fdir + ": no complete file " + fname + ".<step>.vtr yet");
    // The last step number, not the last record index.
    return steps.back();
}

void VTK_RawData::read_first_file() {
    const VtrContents first = read_vtr(filelist.front());
    const std::string name = first.cell_arrays.empty() ? std::string() : first.cell_arrays.front();
    if (name != "Scalar" && name != "Vector") {
        throw FileError(filelist.front() + ": VTK format is not Scalar or Vector (its first cell array is " +
                        (first.cell_arrays.empty() ? std::string("missing") : "\"" + name + "\"") + ")");
    }
    key = name;
    nperbin = key == "Scalar" ? 1 : 3;
    points = first.points;
    for (std::size_t a = 0; a < 3; ++a) {
        // nbins is the points minus one per axis; domain is the last point, not the span.
        nbins[a] = static_cast<long>(points[a].size()) - 1;
        domain[a] = points[a].back();
        grid[a] = midpoints(points[a]);
    }
    dx = width_of(points[0]);
    dy = width_of(points[1]);
    dz = width_of(points[2]);
}

void VTK_RawData::read_record(long rec, FieldArray& out, std::size_t slot) const {
    const std::size_t ncells = out.shape(0) * out.shape(1) * out.shape(2);
    VtrArrayRequest request;
    request.name = key;
    request.points = &points;
    for (std::size_t c = 0; c < static_cast<std::size_t>(nperbin); ++c) {
        // Each component's plane for this slot starts at (c * shape(3) + slot) * ncells, so one
        // component's slots lie together.
        request.planes.push_back(out.data() + (c * out.shape(3) + slot) * ncells);
    }
    try {
        read_vtr(filelist[static_cast<std::size_t>(rec)], &request);
    } catch (const FormatError& e) {
        throw FormatError(std::string(e.what()) + " (record " + std::to_string(rec) + ")");
    }
}

FieldArray VTK_RawData::read(long startrec, long endrec, const ReadOptions& options) {
    // Both ends are inclusive: records 2 to 5 read four files, and endrec may equal maxrec.
    if (startrec < 0 || endrec < startrec || endrec > static_cast<long>(maxrec)) {
        throw OutsideRecRange(fdir + fname + ": records " + std::to_string(startrec) + " to " + std::to_string(endrec) +
                              " requested; the series has records 0 to " + std::to_string(static_cast<long>(maxrec)));
    }
    RecordSource source;
    source.paths = [this](long rec) { return std::vector<std::string>{filelist[static_cast<std::size_t>(rec)]}; };
    source.fill = [this, &options](long rec, FieldArray& out, std::size_t slot) {
        if (options.verbose) {
            char line[32];
            std::snprintf(line, sizeof line, "%5ld", rec);
            say("Reading " + fname + " rec " + line);
        }
        read_record(rec, out, slot);
    };
    const RecordShape shape{static_cast<std::size_t>(nbins[0]), static_cast<std::size_t>(nbins[1]),
                            static_cast<std::size_t>(nbins[2]), static_cast<std::size_t>(nperbin)};
    FieldArray out = read_records(startrec, endrec - startrec + 1, shape, options.missingrec, source);
    if (options.verbose) say("Reshaping and transposing " + fname + " ");
    if (!options.binlimits) return out;
    return trim_binlimits_verbose(*options.binlimits, out, options.verbose);
}

GridTopology VTK_RawData::get_gridtopology() {
    GridTopology t;
    t.nbins = nbins;
    t.centres = grid;
    t.widths = {dx, dy, dz};
    return t;
}

Volumes VTK_RawData::get_gridvolumes(const std::optional<BinLimits>& binlimits) {
    std::array<std::size_t, 3> n{};
    for (std::size_t a = 0; a < 3; ++a) {
        n[a] = static_cast<std::size_t>(nbins[a]);
        if (!binlimits || !(*binlimits)[a]) continue;
        // Each given limit is checked against its axis before the count becomes its second minus
        // its first.
        check_binrange(*(*binlimits)[a], a, n[a]);
        n[a] = static_cast<std::size_t>((*binlimits)[a]->second - (*binlimits)[a]->first);
    }
    Volumes vol(Volumes::shape_type{n[0], n[1], n[2], 1});
    // Every cell gets the same volume, from the first file's first cell widths.
    std::fill(vol.begin(), vol.end(), dx * dy * dz);
    return vol;
}

std::optional<RecordTime> VTK_RawData::record_time(long rec) const {
    return RecordTime::of_step_in(steps, rec);
}

}  // namespace kestory
