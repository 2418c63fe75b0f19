// A LAMMPS run directory: a chunk-average file "3dgrid" and, after the file
// separator, an optional "log.lammps" naming the output. Read through the
// catalogue (every field it builds, a few records each) and through
// LAMMPS_RawData directly.
#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/lammps/lammps_postproc.hpp"
#include "kestory/lammps/lammps_rawdata.hpp"

namespace qvfuzz {
namespace {

// A handful of records is enough to reach every path; more only costs time.
long last_record_to_read(double maxrec) { return static_cast<long>(std::min(std::floor(maxrec), 3.0)); }

void read_raw(const std::string& dir) {
    kestory::LAMMPS_RawData raw(dir, "3dgrid", {"Ncount", "vx"});
    accepted([&] { raw.get_gridvolumes(); });
    const long last = last_record_to_read(raw.maxrec);
    accepted([&] { raw.read(0, last); });
    accepted([&] { raw.read(last, last + 1); });
}

void read_catalogue(const std::string& dir) {
    kestory::LAMMPS_PostProc catalogue(dir);
    for (const auto& entry : catalogue.plotlist.entries()) {
        const auto& field = entry.second;  // clang 14 cannot capture a structured binding
        const long last = last_record_to_read(field->maxrec);
        accepted([&] { field->read(0, last); });
        accepted([&] { field->profile(1, 0, last); });
    }
}

}  // namespace

void lammps_chunk(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    const auto pieces = split_files(input);
    write_file(dir + "3dgrid", pieces.empty() ? std::string_view{} : pieces[0]);
    if (pieces.size() > 1) write_file(dir + "log.lammps", pieces[1]);
    accepted([&] { read_raw(dir); });
    accepted([&] { read_catalogue(dir); });
}

}  // namespace qvfuzz
