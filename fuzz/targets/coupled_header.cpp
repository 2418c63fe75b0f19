// A coupled run's "kov/coupler_header", parsed from memory and then read
// beside a small MD part and serial Couette part through the catalogue:
// every field it builds reads record 0 and gives its profiles with the
// constrained points along each axis.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/coupled/coupler_header.hpp"
#include "kestory/coupled/kov_fields.hpp"
#include "kestory/coupled/kov_postproc.hpp"

namespace qvfuzz {

namespace {

std::string doubles(std::size_t count, double value) {
    const std::vector<double> v(count, value);
    return std::string(reinterpret_cast<const char*>(v.data()), count * sizeof(double));
}

// MD: 4 x 4 x 2 bins over 4 x 4 x 2; continuum: 2 x 2 x 1 cells of 2 x 2 x 2
// (rows of 2 x 4 x 1 with the halos); two records each.
void write_sides(const std::string& dir) {
    const std::string md = dir + "zentrim/results/", cfd = dir + "couette_serial/results/";
    std::filesystem::create_directories(md);
    std::filesystem::create_directories(cfd);
    std::filesystem::create_directories(dir + "kov");
    write_file(md + "simulation_header",
               "d ;  sim_date ; 20240101\nd ;  gnbins(1) ; 4\nd ;  gnbins(2) ; 4\nd ;  gnbins(3) ; 2\n"
               "d ;  globaldomain(1) ; 4.0\nd ;  globaldomain(2) ; 4.0\nd ;  globaldomain(3) ; 2.0\n");
    write_file(md + "mbins", doubles(2 * 32, 10.0));
    write_file(md + "vbins", doubles(2 * 32 * 3, 1.0));
    write_file(cfd + "continuum_header",
               "d ;  nx ; 2\nd ;  ny ; 2\nd ;  nz ; 1\nd ;  lx ; 4.0\nd ;  ly ; 4.0\nd ;  lz ; 2.0\n"
               "d ;  rho ; 1.0\nd ;  continuum_tplot ; 1\n");
    write_file(cfd + "continuum_vbins", doubles(2 * 8 * 3, 0.5));
}

}  // namespace

void coupled_header(std::string_view input) {
    silence_messages();
    accepted([&] {
        std::istringstream stream{std::string(input)};
        kestory::HeaderData header(stream, "coupler_header");
        kestory::coupler_cells(header);
    });
    const std::string& dir = fresh_scratch_dir();
    write_sides(dir);
    write_file(dir + "kov/coupler_header", input);
    accepted([&] {
        kestory::KOV_PostProc catalogue(dir);
        for (const auto& entry : catalogue.plotlist.entries()) {
            auto& field = dynamic_cast<kestory::KOVField&>(*entry.second);
            accepted([&] { field.read(0, 1); });
            for (int axis = 0; axis < 3; ++axis) accepted([&] { field.profile_both_cnstinfo(axis); });
        }
    });
}

}  // namespace qvfuzz
