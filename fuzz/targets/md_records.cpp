// An MD results directory: a "simulation_header" and a binned record file,
// read through MD_RawData in the single-file or per-record form, and through
// the mass field. Input: one option byte, the header, the file separator, the
// record bytes (per-record form: one file per separated piece).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/md/mdfields.hpp"
#include "kestory/md/mdrawdata.hpp"

namespace qvfuzz {
namespace {

struct Options {
    std::string dtype;
    long nperbin;
    bool per_record;
};

// bit 0: integer or double elements; bits 1-2: values per bin - 1; bit 3: one file per record.
Options options_of(unsigned char byte) {
    return {(byte & 1) ? "i" : "d", 1 + ((byte >> 1) & 3), ((byte >> 3) & 1) != 0};
}

std::string record_name(long rec) {
    char name[32];
    std::snprintf(name, sizeof name, "mbins.%07ld", rec);
    return name;
}

// The header, then the record bytes as one file or split into one file per record.
void write_directory(const std::string& dir, std::string_view input, bool per_record) {
    const std::size_t at = input.find(kFileSeparator);
    write_file(dir + "simulation_header", input.substr(0, at));
    if (at == std::string_view::npos) return;
    const std::string_view records = input.substr(at + kFileSeparator.size());
    if (!per_record) {
        write_file(dir + "mbins", records);
        return;
    }
    const auto pieces = split_files(records);
    for (std::size_t rec = 0; rec < pieces.size(); ++rec) write_file(dir + record_name(static_cast<long>(rec)), pieces[rec]);
}

// A handful of records is enough to reach every path; more only costs time.
long last_record_to_read(double maxrec) { return static_cast<long>(std::min(std::floor(maxrec), 3.0)); }

void read_raw(const std::string& dir, const Options& o) {
    kestory::MD_RawData raw(dir, "mbins", o.dtype, o.nperbin);
    accepted([&] { raw.get_gridtopology(); });
    accepted([&] { raw.get_gridvolumes(); });
    if (!(raw.maxrec >= 0)) return;
    const long last = last_record_to_read(raw.maxrec);
    accepted([&] { raw.read(0, last); });
    accepted([&] { raw.read(last, last + 1); });
    accepted([&] { raw.for_each_record_block(0, last, {}, 64, [](const kestory::RecordBlock&) {}); });
}

void read_mass_field(const std::string& dir) {
    kestory::MD_mField field(dir);
    if (!(field.maxrec >= 0)) return;
    field.read(0, last_record_to_read(field.maxrec));
}

}  // namespace

void md_records(std::string_view input) {
    silence_messages();
    if (input.empty()) return;
    const Options o = options_of(static_cast<unsigned char>(input[0]));
    const std::string& dir = fresh_scratch_dir();
    write_directory(dir, input.substr(1), o.per_record);
    accepted([&] { read_raw(dir, o); });
    accepted([&] { read_mass_field(dir); });
}

}  // namespace qvfuzz
