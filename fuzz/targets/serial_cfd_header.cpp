// The serial Couette solver's "continuum_header" and the grid the reader
// builds from it, read beside a small velocity file.
#include <sstream>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/core/field.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/serial_cfd/serial_cfd_postproc.hpp"

namespace qvfuzz {

void serial_cfd_header(std::string_view input) {
    silence_messages();
    accepted([&] {
        std::istringstream stream{std::string(input)};
        kestory::HeaderData header(stream, "continuum_header");
        for (const auto& name : header.names()) {
            accepted([&] { header.get_int(name); });
            accepted([&] { header.get_double(name); });
        }
    });
    // Two records of 2 x (1 + 2 halo rows) cells and 3 values: a header that
    // says otherwise must be refused when the records are read.
    const std::string& dir = fresh_scratch_dir();
    write_file(dir + "continuum_header", input);
    write_file(dir + "continuum_vbins", std::string(2 * 2 * 3 * 3 * sizeof(double), '\0'));
    accepted([&] {
        kestory::Serial_CFD_PostProc catalogue(dir);
        for (const auto& entry : catalogue.plotlist.entries()) {
            kestory::Field& field = *entry.second;  // clang 14 captures no structured binding
            accepted([&] { field.read(0, 0); });
            accepted([&] { field.profile(1); });
        }
    });
}

}  // namespace qvfuzz
