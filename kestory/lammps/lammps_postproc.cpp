/*
 * Finds the LAMMPS chunk-average file of a run directory and builds into the plot list every field
 * that the file's columns allow. lammps_output_name scans log.lammps for an "ave/chunk" line
 * directly after a "chunk/atom bin/3d" line and takes the word after "file". The constructor falls
 * back to "3dgrid", strips every "lammps/" from the name, and then tries each table entry in
 * order. An entry whose construction throws a column, data or file error is skipped, and the
 * directory counts as holding no results only when no entry succeeds.
 */
#include "kestory/lammps/lammps_postproc.hpp"

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/lammps/lammps_chunkfile.hpp"
#include "kestory/lammps/lammps_fields.hpp"

namespace kestory {

namespace {

// A substring match, not a word match: the text may sit inside a longer word.
bool holds(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

// The word after a word equal to "file" (a fix named "profile1" holds "file" too).
std::optional<std::string> word_after_file(const std::string& line) {
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
        if (w == "file") {
            if (words >> w) return w;
            // A "file" that is the last word gives nothing, the same as a line with no "file".
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string without_lammps_dirs(std::string name) {
    // Every occurrence is removed, and the search restarts from the front each time, so
    // "run/lammps/out" becomes "run/out".
    for (auto at = name.find("lammps/"); at != std::string::npos; at = name.find("lammps/")) name.erase(at, 7);
    return name;
}

// A table row: the key the field is stored under in the plot list, the class name printed in the
// progress message, and a builder taking the directory and the file name.
struct Entry {
    const char* key;
    const char* cls;
    std::function<std::shared_ptr<Field>(const std::string&, const std::string&)> build;
};

template <class F>
Entry entry(const char* key, const char* cls) {
    // The captureless lambda lets one template instance per field class build that class from the
    // directory and the file name.
    return {key, cls, [](const std::string& d, const std::string& f) { return std::make_shared<F>(d, f); }};
}

const std::vector<Entry>& entries() {
    // Built once, on the first call. The order of the rows is the order in which the fields are
    // constructed and their messages printed.
    static const std::vector<Entry> table{
        entry<LAMMPS_pField>("vsum", "LAMMPS_pField"),
        entry<LAMMPS_mField>("nsum", "LAMMPS_mField"),
        entry<LAMMPS_mSurfField>("mSurf", "LAMMPS_mSurfField"),
        entry<LAMMPS_mWaterField>("mWater", "LAMMPS_mWaterField"),
        entry<LAMMPS_dField>("Density", "LAMMPS_dField"),
        entry<LAMMPS_vField>("Velocity", "LAMMPS_vField"),
        entry<LAMMPS_momField>("Momentum", "LAMMPS_momField"),
        entry<LAMMPS_TField>("Temperature", "LAMMPS_TField"),
        entry<LAMMPS_PressureField>("Pressure", "LAMMPS_PressureField"),
        entry<LAMMPS_ShearStressField>("Shear Stess", "LAMMPS_ShearStressField"),
        entry<LAMMPS_KineticEnergyField>("Kinetic Energy", "LAMMPS_KineticEnergyField"),
        entry<LAMMPS_PotentialEnergyField>("Potential Energy", "LAMMPS_PotentialEnergyField"),
        entry<LAMMPS_TotalEnergyField>("Total Energy", "LAMMPS_TotalEnergyField"),
    };
    return table;
}

}  // namespace

std::optional<std::string> lammps_output_name(const std::string& logfile) {
    if (!is_regular_file(logfile)) return std::nullopt;
    auto in = open_input_stream(logfile);
    if (!in) throw FileError(unreadable_reason(logfile, errno));
    std::optional<std::string> name;
    std::string line, next;
    // The whole log is read, so a later matching pair replaces the name found by an earlier one.
    while (std::getline(*in, line)) {
        if (!holds(line, "chunk/atom bin/3d") || holds(line, "cfdbccompute")) continue;
        // The following line is consumed here, so when it is not an "ave/chunk" line it is never
        // tested as a "chunk/atom" line itself.
        if (!std::getline(*in, next)) break;
        if (!holds(next, "ave/chunk")) continue;
        if (auto found = word_after_file(next)) {
            name = found;
        } else {
            say("logfile " + logfile + " appears to be corrupted so cannot determine output filename");
        }
    }
    return name;
}

LAMMPS_PostProc::LAMMPS_PostProc(const std::string& dir) {
    resultsdir = dir;
    if (!is_directory(dir)) {
        say("Directory " + dir + " not found");
        throw FileNotFound("Directory " + dir + " not found");
    }
    const std::string fdir = with_slash(dir);
    // An absent log, or one with no match, falls back to "3dgrid". A log that exists but cannot be
    // opened throws FileError out of the constructor.
    if (auto name = lammps_output_name(fdir + "log.lammps")) {
        fname = *name;
    } else {
        say("fname not defined, trying 3dgrid");
        fname = "3dgrid";
    }
    // fname keeps the log's spelling, while path uses the stripped name: a log naming
    // "lammps/3dgrid" gives path fdir + "3dgrid".
    const std::string field_fname = without_lammps_dirs(fname);
    path = fdir + field_fname;
    if (is_absent(path)) throw NoResultsInDir(dir + " has no LAMMPS chunk file " + field_fname);
    // Held while the entries are built, so that the file is scanned once even
    // when one entry after another fails and drops its reader.
    std::shared_ptr<const ChunkFileIndex> scanned;
    if (auto file = InputFile::open(path)) scanned = chunk_file_index(*file);
    std::string why_none;
    for (const Entry& e : entries()) {
        say(std::string(e.key) + " " + e.cls + " " + dir + " " + fname);
        try {
            plotlist.set(e.key, e.build(fdir, field_fname));
        } catch (const ColumnNotFound& err) {
            why_none = err.what();
        } catch (const DataNotAvailable& err) {
            why_none = err.what();
        } catch (const FileError& err) {
            why_none = err.what();
        }
    }
    // why_none holds only the reason of the last entry that failed; earlier reasons are lost.
    if (plotlist.empty()) throw NoResultsInDir(path + " offers no LAMMPS field: " + why_none);
}

}  // namespace kestory
