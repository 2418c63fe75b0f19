/*
 * Prepares a results directory for VMD around one field, with run progress read once at
 * construction. copy_tclfiles sets vmd_dir and vol_dir, which every writer checks first.
 * write_vmd_intervals fills vmdintervals, which write_dx_range turns into record ranges and DX
 * volumes. reformat hands conversion to VmdReformat only while the run is unfinished.
 */
#include "kestory/vmd/vmdfields.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/rawdata.hpp"
#include "kestory/vmd/run_progress.hpp"
#include "kestory/vmd/vmdreformat.hpp"

namespace kestory {

namespace fs = std::filesystem;

namespace {

// Nanoseconds since the epoch; 0 when stat fails, so a missing file is never newer than an
// existing one.
long long modified_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    write_file_atomically(path, [&](std::ostream& out) {
        for (const auto& l : lines) out << l << "\n";
    });
}

}  // namespace

VMDFields::VMDFields(std::shared_ptr<Field> field, std::optional<std::string> fdir_, std::optional<std::string> scriptdir_)
    : fdir(fdir_ ? with_slash(*fdir_) : with_slash(field->fdir)),
      scriptdir(scriptdir_ ? with_slash(*scriptdir_) : vmd_data_dir()),
      fieldobj(std::move(field)) {
    if (!fieldobj->Raw || !fieldobj->Raw->header) throw DataNotAvailable(fdir + ": the field has no simulation header");
    header = fieldobj->Raw->header;
    // Throws here when fdir + "simulation_progress" is missing or the header lacks Nsteps,
    // initialstep or any vmd_start.
    const RunProgress p = read_run_progress(*header, read_progress_file(fdir + "simulation_progress"));
    Nsteps = p.Nsteps;
    initialstep = p.initialstep;
    finished = p.finished;
    vmd_skip = p.vmd_skip;
    starts = p.starts;
    ends = p.ends;
    Nave = std::to_string(fieldobj->plotfreq);
}

void VMDFields::copy_tclfiles() {
    const std::string source = scriptdir + "vmd_tcl/";
    std::vector<std::string> entries;
    // Hidden names are skipped and the rest sorted, so copying and its printout run in a fixed
    // order.
    for (const auto& name : list_directory(source)) {
        if (!name.empty() && name[0] != '.') entries.push_back(name);
    }
    if (entries.empty()) throw FileNotFound("Error in copy_tclfiles -- Directory " + source + " is empty or not found ");
    std::sort(entries.begin(), entries.end());
    vmd_dir = fdir + "vmd/";
    vol_dir = vmd_dir + "vol_data/";
    std::error_code ec;
    fs::create_directories(vol_dir, ec);
    if (ec || !is_directory(vol_dir)) throw FileError(vol_dir + ": cannot create the directory: " + ec.message());
    for (const auto& name : entries) {
        say(source + name);
        say(vmd_dir + name);
        // overwrite_existing lets a second call refresh earlier copies; recursive copies whole
        // subfolders.
        fs::copy(source + name, vmd_dir + name,
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
        if (ec) throw FileError(source + name + ": cannot copy to " + vmd_dir + name + ": " + ec.message());
    }
}

void VMDFields::reformat() {
    const std::string dcd = fdir + vmdfile, raw = fdir + "vmd_temp.dcd";
    // An unfinished run is converted only when vmd_temp.dcd is newer than vmd_out.dcd, a missing
    // output counting as oldest; a finished run is never converted and must already have its DCD.
    if (!finished) {
        if (modified_ns(raw) > modified_ns(dcd)) {
            say("Attempting to reformat vmd_out.dcd from vmd_temp.dcd");
            reformat_vmdtemp();
        }
        return;
    }
    if (!is_regular_file(dcd)) {
        say(dcd);
        throw FileNotFound(dcd + ": Run has finished but vmd_out.dcd is missing");
    }
}

void VMDFields::reformat_vmdtemp() {
    say("Attempting to reformat vmd_temp.dcd in " + fdir + " to " + vmdfile);
    VmdReformat converter(with_slash(fs::absolute(fdir).lexically_normal().string()), "vmd_temp.dcd", scriptdir);
    converter.reformat();
}

void VMDFields::require_vol_dir(const std::string& writer) const {
    // vol_dir stays empty until copy_tclfiles sets it, which is how a writer called too early is
    // caught.
    if (vol_dir.empty() || !is_directory(vol_dir)) {
        throw FileNotFound(fdir + "vmd/vol_data/: no such directory (" + writer + " needs copy_tclfiles() first)");
    }
}

void VMDFields::write_vmd_header() {
    require_vol_dir("write_vmd_header");
    say("Writing VMD Header");
    write_lines(vol_dir + "vmd_header", {header->get("tplot"), header->get("delta_t"), Nave, std::to_string(vmd_skip)});
}

void VMDFields::write_vmd_intervals() {
    require_vol_dir("write_vmd_intervals");
    say("Writing VMD intervals data");
    // Starts and ends are sorted apart and paired by position, leftovers dropped: starts {900,
    // 200} and ends {1000, 600} give (200, 600) and (900, 1000).
    std::vector<long> s = starts, e = ends;
    std::sort(s.begin(), s.end());
    std::sort(e.begin(), e.end());
    vmdintervals.clear();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::min(s.size(), e.size()); ++i) {
        vmdintervals.emplace_back(s[i], e[i]);
        lines.push_back(std::to_string(s[i]));
        lines.push_back(std::to_string(e[i]));
    }
    write_lines(vol_dir + "vmd_intervals", lines);
}

std::pair<long, long> VMDFields::records_of(const std::pair<long, long>& interval) const {
    const long tplot = header->get_int("tplot");
    long steps_per_record = 0;
    // tplot times plotfreq is the steps per record; both must be at least 1 and the product must
    // not overflow.
    if (tplot < 1 || fieldobj->plotfreq < 1 || __builtin_mul_overflow(tplot, fieldobj->plotfreq, &steps_per_record)) {
        throw FormatError(header->source() + ": tplot " + std::to_string(tplot) + " times the averaging interval " +
                          Nave + " is not a number of steps per record");
    }
    const auto floor_div = [&](long step) {
        // Rounds toward negative infinity: with 50 steps per record, -30 gives -1 and 120 gives 2.
        return step / steps_per_record - (step % steps_per_record != 0 && step < 0 ? 1 : 0);
    };
    // The last record is one past the interval, so a cut keeps the field's last record.
    const long past_last_available = static_cast<long>(std::floor(fieldobj->maxrec)) + 1;
    // With 50 steps per record, interval (120, 430) gives records (2, 8); a maxrec of 5.0 cuts the
    // end to 6.
    return {floor_div(interval.first), std::min(floor_div(interval.second), past_last_available)};
}

void VMDFields::write_dx_range(long component, std::optional<std::vector<double>> clims) {
    require_vol_dir("write_dx_range");
    if (clims && clims->size() != 2) {
        throw FormatError("Error in write_dx_range - clims should be tuple length 2 of form (cmin,cmax)");
    }
    // Old .dx files go first, so volumes of an earlier call with other intervals do not linger.
    for (const auto& name : list_directory(vol_dir)) {
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".dx") == 0) ::unlink((vol_dir + name).c_str());
    }
    std::string listing;
    for (const auto& [s, e] : vmdintervals) {
        listing += (listing.empty() ? "" : ", ") + ("(" + std::to_string(s) + ", " + std::to_string(e) + ")");
    }
    say("Writing dx files intervals data [" + listing + "]");

    std::vector<double> minima, maxima;
    for (const auto& interval : vmdintervals) {
        const auto [first, last] = records_of(interval);
        // A negative first record is raised to 0; an interval left empty writes no volume and adds
        // no limits.
        const long from = std::max(first, 0L);
        if (last <= from) {
            say("Interval (" + std::to_string(interval.first) + ", " + std::to_string(interval.second) +
                ") holds no whole record: no DX volume for it");
            continue;
        }
        const auto [lo, hi] = fieldobj->write_dx_file(from, last, vol_dir, component, !clims);
        minima.push_back(lo);
        maxima.push_back(hi);
    }
    double cmin = 0, cmax = 0;
    if (clims) {
        cmin = (*clims)[0];
        cmax = (*clims)[1];
    } else {
        if (minima.empty()) throw DataNotAvailable(fdir + ": no trajectory interval covers a whole record of the field");
        // Without clims the range is the largest of the intervals' lows and the largest of their
        // highs.
        cmin = *std::max_element(minima.begin(), minima.end());
        cmax = *std::max_element(maxima.begin(), maxima.end());
    }
    write_lines(vol_dir + "colour_range", {repr_double(cmin), repr_double(cmax)});
}

void VMDFields::writecolormap(const std::string& cmap) {
    require_vol_dir("writecolormap");
    WriteColorMap(cmap, 1024).write(vol_dir);
}

}  // namespace kestory
