// CFD subdomain files under a fixed report (nx 6, ny 7, nz 4: 3 x 6 x 1
// cells per record) and input. Pieces: record 0, optionally record 1, and
// optionally a file name for one more file holding record 0's bytes (names
// with no or two dots, hidden names, counters that sort first). Read through
// the reader and every field of the catalogue.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/cfd/cfd_postproc.hpp"
#include "kestory/cfd/cfd_rawdata.hpp"

namespace qvfuzz {
namespace {

bool usable_name(std::string_view name) {
    return !name.empty() && name.size() < 64 && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name != "." && name != ".." && name != "report" && name != "input";
}

}  // namespace

void cfd_subdomain(std::string_view input) {
    silence_messages();
    const std::string& dir = fresh_scratch_dir();
    const auto pieces = split_files(input);
    write_file(dir + "report", "report\n\n\nnx 6 | ny 7 | nz 4\nxL 3 | yL 2 | zL 1\nngx 3 | ngy 4 | ngz 1\n");
    write_file(dir + "input", "2 Re\n");
    write_file(dir + "SubDom_dble.0", pieces[0]);
    write_file(dir + "SubDom_dble.100", pieces[0]);
    if (pieces.size() > 1) write_file(dir + "SubDom_dble.200", pieces[1]);
    if (pieces.size() > 2 && usable_name(pieces[2])) write_file(dir + std::string(pieces[2]), pieces[0]);
    accepted([&] {
        kestory::CFD_RawData raw(dir);
        accepted([&] { raw.read(0, static_cast<long>(raw.maxrec)); });
    });
    accepted([&] {
        kestory::CFD_PostProc catalogue(dir);
        for (const auto& entry : catalogue.plotlist.entries()) {
            const auto& field = entry.second;  // clang 14 cannot capture a structured binding
            accepted([&] { field->read(0, static_cast<long>(field->maxrec)); });
            accepted([&] { field->profile(1, 0, 0); });
        }
    });
}

}  // namespace qvfuzz
