// The CFD solver's "report": parsed alone, and as the report of a directory
// whose "input" and subdomain files are fixed (3 x 6 x 1 cells, 3 values), so
// a grid that differs from the files' reaches the layout checks.
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/cfd/cfd_postproc.hpp"
#include "kestory/cfd/cfd_rawdata.hpp"

namespace qvfuzz {

void cfd_report(std::string_view input) {
    silence_messages();
    accepted([&] { kestory::parse_cfd_report(std::string(input), "report"); });
    const std::string& dir = fresh_scratch_dir();
    write_file(dir + "report", input);
    write_file(dir + "input", "2 Re\n");
    const std::string record(3 * 6 * 1 * 3 * sizeof(double), '\0');
    write_file(dir + "SubDom.0", record);
    write_file(dir + "SubDom.1", record);
    accepted([&] {
        kestory::CFD_PostProc catalogue(dir);
        for (const auto& entry : catalogue.plotlist.entries()) {
            const auto& field = entry.second;
            accepted([&] { field->read(0, 0); });
        }
    });
}

}  // namespace qvfuzz
